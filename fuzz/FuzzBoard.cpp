// The bench's per-byte paths, compiled apart from the targets: see fuzz/CMakeLists.txt for why.
#include "fuzz/FuzzBoard.h"

namespace vexofuzz {

void FuzzBoard::Receive(uint8_t byte, uint64_t atUs) {
    if (unplugged_) return;
    board_.Receive(byte, atUs);
    // The board plans its whole answer when the byte arrives, so it can be taken at once
    // with each byte's own moment.
    bool cut = false;
    while (const auto at = board_.NextOutputAtUs()) {
        due_.clear();
        board_.Transmit(*at, due_);
        for (size_t i = 0; i < due_.size() && !cut && !unplugged_; ++i) {
            if (!armed_ || script_.Done()) {  // every op from here on is a pass
                SendAll(*at, due_.data() + i, due_.data() + due_.size());
                break;
            }
            cut = Apply(due_[i], *at);
        }
    }
}

size_t FuzzBoard::Transmit(uint64_t untilUs, std::vector<uint8_t>& out) {
    size_t sent = 0;
    while (head_ < queue_.size() && queue_[head_].atUs <= untilUs) {
        Run& run = queue_[head_];
        const uint64_t due =
            run.spacingUs == 0
                ? run.count
                : std::min<uint64_t>(run.count, 1 + (untilUs - run.atUs) / run.spacingUs);
        if (run.literal != NoLiteral) {
            const auto first = literals_.begin() + static_cast<std::ptrdiff_t>(run.literal);
            out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(run.count));
        } else if (due == 1) {
            out.push_back(run.byte);  // most runs are one answer byte
        } else {
            out.insert(out.end(), due, run.byte);
        }
        sent += due;
        run.count -= static_cast<uint32_t>(due);
        if (run.count > 0) {
            run.atUs += due * run.spacingUs;
            break;
        }
        if (++head_ == queue_.size()) {
            queue_.clear();
            literals_.clear();
            head_ = 0;
        }
    }
    return sent;
}

void FuzzBoard::Send(uint64_t atUs, uint8_t byte, uint32_t count, uint32_t spacingUs) {
    atUs = std::max(atUs, lineFreeUs_);
    if (head_ > 1024 && head_ > queue_.size() / 2) {  // a line that never drains
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    queue_.push_back({atUs, byte, count, spacingUs});
    lineFreeUs_ = atUs + uint64_t{count - 1} * spacingUs;
}

void FuzzBoard::SendAll(uint64_t atUs, const uint8_t* first, const uint8_t* last) {
    if (first == last) return;
    atUs = std::max(atUs, lineFreeUs_);
    queue_.push_back(
        {atUs, 0, static_cast<uint32_t>(last - first), 0, static_cast<uint32_t>(literals_.size())});
    literals_.insert(literals_.end(), first, last);
    lineFreeUs_ = atUs;
}

bool FuzzBoard::Apply(uint8_t byte, uint64_t atUs) {
    if (skip_ > 0 || !armed_) {
        if (skip_ > 0) --skip_;
        Send(atUs, byte);
        return false;
    }
    const uint8_t op = script_.Next();
    if (op < 0xC0) {
        Send(atUs, byte);
        return false;
    }
    const unsigned arg = op & 7u;
    if (op < 0xFA) faulted_ = true;  // the last six ops only pass bytes
    switch ((op >> 3) & 7u) {
        case 0:
            Send(atUs, script_.Next());
            break;
        case 1:
            break;
        case 2:
            Send(atUs + Spend(uint64_t{Delays[arg]} * 1000), byte);
            break;
        case 3:
            for (unsigned i = 0; i <= arg; ++i) Send(atUs, script_.Next());
            Send(atUs, byte);
            break;
        case 4: {
            const uint8_t fill = script_.Next();
            const uint32_t count = std::min(((arg & 3u) + 1) * FloodUnit, floodLeft_);
            floodLeft_ -= count;
            if (count > 0) {
                const uint32_t spacing = arg >= 4 && Spend(uint64_t{count} * 100) > 0 ? 100 : 0;
                Send(atUs, fill, count, spacing);
            }
            Send(atUs, byte);
            break;
        }
        case 5:
            return true;
        case 6:
            Send(atUs, byte, arg + 2);
            break;
        default:
            if (arg == 0) {
                unplugged_ = true;
                port_.Unplug();
                return true;
            }
            if (arg == 1) {
                board_.SetSilent(true);
                board_.SetSilent(false);
                return true;
            }
            skip_ = 1u << (arg + 3);
            Send(atUs, byte);
            break;
    }
    return false;
}

size_t LinearPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    // Bytes held are what the driver has: they are handed over without asking the line
    // again (what arrived meanwhile follows with the next read), unless the line is dead.
    size_t held = Held();
    if (held == 0) {
        Take(timeoutMs);
        held = Held();
    } else if (board_.Unplugged()) {
        port_.BytesWaiting();  // throws, as every call on a dead line does
    }
    const size_t count = std::min(maxCount, held);
    if (count == 1) {
        *buffer = held_[head_];  // the engines read their answers a byte at a time
    } else {
        std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(head_), count, buffer);
    }
    head_ += count;
    if (head_ == held_.size()) Drop();
    return count;
}

void LinearPort::Take(uint32_t timeoutMs) {
    size_t waiting = port_.BytesWaiting();  // throws on a dead line, as a read would
    if (waiting > 0) {
        Append(waiting, 0);
        return;
    }
    if (timeoutMs == 0) return;
    const uint64_t deadlineUs = clock_.NowUs() + uint64_t{timeoutMs} * 1000;
    if (Append(1, timeoutMs) == 0) return;  // waits for the first byte
    clock_.AdvanceToUs(std::min(clock_.NowUs() + gatherUs_, deadlineUs));
    waiting = port_.BytesWaiting();
    if (waiting > 0) Append(waiting, 0);
}

size_t LinearPort::Append(size_t count, uint32_t timeoutMs) {
    if (head_ > held_.size() / 2) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    const size_t before = held_.size();
    held_.resize(before + count);
    const size_t got = port_.Read(held_.data() + before, count, timeoutMs);
    held_.resize(before + got);
    return got;
}

}  // namespace vexofuzz
