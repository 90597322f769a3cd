#include "boardsim/Replay.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace boardsim {

namespace {

[[noreturn]] void BadLine(size_t line, const std::string& what) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + what);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "12.345" milliseconds (any number of decimals, micro-seconds kept) as microseconds.
std::optional<uint64_t> Milliseconds(std::string_view text) {
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) whole = whole * 10 + (text[i] - '0');
    if (i == 0 || whole > 1'000'000'000'000) return std::nullopt;
    uint64_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        size_t digits = 0;
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
            if (digits < 3) fraction = fraction * 10 + (text[i] - '0');
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) fraction *= 10;
    }
    if (i != text.size()) return std::nullopt;
    return whole * 1000 + fraction;
}

std::optional<uint8_t> HexByte(std::string_view text) {
    if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text.substr(2)) {
        value <<= 4;
        if (IsDigit(c)) {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return static_cast<uint8_t>(value);
}

// The next word of text from `at` on, skipping blanks.
std::string_view Word(std::string_view text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return text.substr(start, at - start);
}

std::string Describe(uint8_t value) {
    char text[16];
    if (value >= 0x20 && value < 0x7F) {
        std::snprintf(text, sizeof text, "0x%02X '%c'", value, value);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", value);
    }
    return text;
}

}  // namespace

std::vector<TraceByte> ParseTrace(std::istream& in) {
    std::vector<TraceByte> bytes;
    std::string text;
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t at = 0;
        const std::string_view stamp = Word(text, at);
        if (stamp.empty() || stamp[0] == '#') continue;
        const auto atUs = Milliseconds(stamp);
        if (!atUs) BadLine(line, "no time in milliseconds at the start");
        const std::string_view what = Word(text, at);
        if (what == "open" || what == "close" || what == "flush" || what == "error") continue;
        if (what != ">" && what != "<") {
            BadLine(line, "neither a byte ('>' or '<') nor open, close, flush or error");
        }
        const auto value = HexByte(Word(text, at));
        if (!value) BadLine(line, "no byte as 0xHH after '" + std::string(what) + "'");
        bytes.push_back({what == ">", *value, *atUs, line});
    }
    return bytes;
}

Replay::Replay(std::vector<TraceByte> trace, bool paced) : trace_(std::move(trace)), paced_(paced) {
    pcTotal_ = static_cast<size_t>(
        std::count_if(trace_.begin(), trace_.end(), [](const TraceByte& b) { return b.fromPc; }));
    // What the board sent before the PC's first byte is there when the PC looks: when the PC
    // opened the port is not seen here, so there is nothing to pace it from.
    QueueAnswers(0, std::numeric_limits<uint64_t>::max());
}

void Replay::QueueAnswers(uint64_t atUs, uint64_t recordedUs) {
    uint64_t last = due_.empty() ? atUs : due_.back().atUs;
    for (; next_ < trace_.size() && !trace_[next_].fromPc; ++next_) {
        const TraceByte& byte = trace_[next_];
        uint64_t when = atUs;
        if (paced_ && byte.atUs > recordedUs) when += byte.atUs - recordedUs;
        // A hand-edited trace may put a byte before the one it follows; the line keeps order.
        last = std::max(last, when);
        due_.push_back({last, byte.value});
    }
}

void Replay::Receive(uint8_t byte, uint64_t atUs) {
    if (!divergence_.empty()) return;
    const size_t position = pcSent_ + 1;
    if (next_ >= trace_.size()) {
        divergence_ = "PC byte " + std::to_string(position) +
                      " differs: expected none (the trace " + "ends), got " + Describe(byte);
    } else if (trace_[next_].value != byte) {
        divergence_ = "PC byte " + std::to_string(position) + " (trace line " +
                      std::to_string(trace_[next_].line) + ") differs: expected " +
                      Describe(trace_[next_].value) + ", got " + Describe(byte);
    }
    if (!divergence_.empty()) {
        due_.clear();
        return;
    }
    ++pcSent_;
    const uint64_t recordedUs = trace_[next_].atUs;
    ++next_;
    QueueAnswers(atUs, recordedUs);
}

std::optional<uint64_t> Replay::NextOutputAtUs() const {
    if (due_.empty()) return std::nullopt;
    return due_.front().atUs;
}

size_t Replay::Transmit(uint64_t untilUs, std::vector<uint8_t>& out) {
    size_t count = 0;
    for (; !due_.empty() && due_.front().atUs <= untilUs; ++count) {
        out.push_back(due_.front().value);
        due_.pop_front();
    }
    return count;
}

bool Replay::Complete() const { return divergence_.empty() && pcSent_ == pcTotal_; }

std::string Replay::Progress() const {
    std::string text = "the PC sent " + std::to_string(pcSent_) + " of the trace's " +
                       std::to_string(pcTotal_) + " bytes";
    if (divergence_.empty() && next_ < trace_.size()) {
        text += "; the next expected is " + Describe(trace_[next_].value) + " (trace line " +
                std::to_string(trace_[next_].line) + ")";
    }
    return text;
}

}  // namespace boardsim
