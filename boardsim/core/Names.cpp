// Chip names, default sizes and the --fault syntax.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "boardsim/Board.h"

namespace boardsim {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A whole decimal number, or hexadecimal after "0x"; nothing for anything else.
std::optional<uint32_t> Number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The byte of "no-answer:C": one character stands for itself (so "no-answer:p" and
// "no-answer:1" mean those characters); CR and LF by name; anything longer is a number.
std::optional<uint8_t> CommandByte(std::string_view text) {
    if (text.size() == 1) return static_cast<uint8_t>(text[0]);
    const std::string lower = Lower(text);
    if (lower == "cr") return uint8_t{13};
    if (lower == "lf") return uint8_t{10};
    const auto value = Number(text);
    if (!value || *value > 255) return std::nullopt;
    return static_cast<uint8_t>(*value);
}

}  // namespace

std::optional<Chip> ChipFromName(std::string_view name) {
    std::string n = Lower(name);
    if (n.rfind("at", 0) == 0) n.erase(0, 2);
    static const struct {
        const char* name;
        Chip chip;
    } ChipNameTable[] = {
        {"89c51", Chip::AT89C51},     {"89lv51", Chip::AT89LV51}, {"89c52", Chip::AT89C52},
        {"89lv52", Chip::AT89LV52},   {"89c55", Chip::AT89C55},   {"89lv55", Chip::AT89LV55},
        {"2051", Chip::AT89C2051},    {"4051", Chip::AT89C2051},  {"89c2051", Chip::AT89C2051},
        {"89c4051", Chip::AT89C2051},
    };
    for (const auto& entry : ChipNameTable) {
        if (n == entry.name) return entry.chip;
    }
    return std::nullopt;
}

uint32_t DefaultSize(Chip chip) {
    switch (chip) {
        case Chip::AT89C51:
        case Chip::AT89LV51:
            return 4096;
        case Chip::AT89C52:
        case Chip::AT89LV52:
            return 8192;
        case Chip::AT89C55:
        case Chip::AT89LV55:
            return 20480;
        case Chip::AT89C2051:
            return 2048;
    }
    return 0;
}

std::optional<Fault> ParseFault(std::string_view text) {
    const size_t colon = text.find(':');
    const std::string name = Lower(text.substr(0, colon));
    const bool hasArgument = colon != std::string_view::npos;
    const std::string_view argument = hasArgument ? text.substr(colon + 1) : std::string_view{};

    Fault fault{};
    if (name == "silence" || name == "lock" || name == "checksum" || name == "stream") {
        if (hasArgument) return std::nullopt;
        fault.kind = name == "silence"  ? FaultKind::Silence
                     : name == "lock"   ? FaultKind::LockFails
                     : name == "stream" ? FaultKind::Stream
                                        : FaultKind::WrongChecksum;
        return fault;
    }
    if (!hasArgument) return std::nullopt;
    if (name == "code") {
        if (argument.size() != 2) return std::nullopt;
        fault.kind = FaultKind::UnknownCode;
        fault.code = std::string(argument);
        return fault;
    }
    if (name == "no-answer") {
        const auto command = CommandByte(argument);
        if (!command) return std::nullopt;
        fault.kind = FaultKind::NoAnswer;
        fault.command = *command;
        return fault;
    }
    const auto value = Number(argument);
    if (!value) return std::nullopt;
    if (name == "handshake") {
        fault.kind = FaultKind::WrongHandshake;
        fault.k = *value;
    } else if (name == "hex") {
        fault.kind = FaultKind::BadHexDigit;
        fault.k = *value;
    } else if (name == "erase") {
        fault.kind = FaultKind::EraseNotBlank;
        fault.n = *value;
    } else if (name == "store") {
        fault.kind = FaultKind::WrongByte;
        fault.k = *value;
    } else if (name == "drop") {
        fault.kind = FaultKind::DropAfter;
        fault.k = *value;
    } else if (name == "split") {
        fault.kind = FaultKind::SplitReplies;
        fault.pauseMs = *value;
    } else {
        return std::nullopt;
    }
    return fault;
}

}  // namespace boardsim
