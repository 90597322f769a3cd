#include "downloader/core/ComPort.h"

#include <algorithm>

namespace downloader {

void TComPort::SetPort(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    if (!port_.IsOpen()) return;
    Close();
    Open();  // a failure leaves the port closed under the new name
}

void TComPort::Open() {
    if (port_.IsOpen()) return;
    // DTR and RTS stay off: the board's reset and power may hang on those lines.
    serial::LineSettings settings;
    settings.baud = 9600;
    settings.dtr = false;
    settings.rts = false;
    Consume(PendingCount());
    port_.Open(name_, settings);
}

void TComPort::Close() {
    Consume(PendingCount());
    port_.Close();
}

void TComPort::ClearBuffers() {
    Consume(PendingCount());
    port_.Flush(true, true);
}

void TComPort::WriteByte(uint8_t byte) { port_.WriteByte(byte); }

size_t TComPort::InputCount() { return PendingCount() + port_.BytesWaiting(); }

void TComPort::Consume(size_t count) {
    head_ += count;
    if (head_ < pending_.size()) return;
    pending_.clear();
    head_ = 0;
}

std::string TComPort::ReadText(size_t count) {
    std::string text = pending_.substr(head_, count);
    Consume(text.size());
    if (text.size() < count) {
        const size_t have = text.size();
        text.resize(count);
        const size_t n =
            port_.Read(reinterpret_cast<uint8_t*>(text.data() + have), count - have, 0);
        text.resize(have + n);
    }
    return text;
}

std::string TComPort::WaitText(uint32_t timeoutMs) {
    if (PendingCount() > 0) {
        // Bytes put back count as arrived; take whatever else is waiting without waiting.
        // Without waiting, and no more than one driver queue of them, so that a board
        // streaming without pause cannot make one read grow without end.
        std::string text = pending_.substr(head_);
        Consume(text.size());
        return text + ReadText(std::min<size_t>(port_.BytesWaiting(), ChunkBytes));
    }
    // Whatever is left comes with the next call. The driver queue's buffer is kept: a fresh
    // 4 KiB one per call would cost an allocation for every byte of a paced answer.
    buffer_.resize(ChunkBytes);
    const size_t n = port_.Read(buffer_.data(), buffer_.size(), timeoutMs);
    return std::string(reinterpret_cast<const char*>(buffer_.data()), n);
}

size_t TComPort::ReadByte(uint8_t& byte) {
    if (PendingCount() > 0) {
        byte = static_cast<uint8_t>(pending_[head_]);
        Consume(1);
        return 1;
    }
    return port_.Read(&byte, 1, ReadByteTimeoutMs);
}

void TComPort::Unread(const std::string& text) {
    pending_.replace(0, head_, text);
    head_ = 0;
}

}  // namespace downloader
