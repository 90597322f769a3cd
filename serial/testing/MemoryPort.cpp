#include "serial/testing/MemoryPort.h"

#include <algorithm>

namespace serial {

MemoryPort::MemoryPort(VirtualClock& clock) : clock_(clock) {}

void MemoryPort::AddDevice(const std::string& name, IDevice* device) { devices_[name] = device; }

void MemoryPort::Unplug() {
    unplugged_ = true;
    devices_.erase(name_);  // the adapter is gone: its name no longer opens either
}

void MemoryPort::Open(const std::string& name, const LineSettings& settings) {
    if (open_) return;
    auto it = devices_.find(name);
    if (it == devices_.end()) throw PortError("Cannot open " + name + ": no such device");
    device_ = it->second;
    name_ = name;
    settings_ = settings;
    open_ = true;
    unplugged_ = false;
    ++openCount_;
    input_.clear();
    if (device_) {
        // Whatever the device said while nobody listened is lost, as on a real line.
        std::vector<uint8_t> lost;
        device_->Transmit(clock_.NowUs(), lost);
    }
}

void MemoryPort::Close() {
    open_ = false;
    device_ = nullptr;
    input_.clear();
}

void MemoryPort::CheckLine() const {
    if (!open_) throw PortError("Port " + name_ + " is not open");
    if (unplugged_) throw PortError("Port " + name_ + ": input/output error (device disconnected)");
}

void MemoryPort::Write(const uint8_t* data, size_t count) {
    CheckLine();
    for (size_t i = 0; i < count; ++i) {
        written_.push_back(data[i]);
        if (device_) device_->Receive(data[i], clock_.NowUs());
    }
}

void MemoryPort::Pull() {
    if (device_) device_->Transmit(clock_.NowUs(), input_);
}

size_t MemoryPort::BytesWaiting() {
    CheckLine();
    Pull();
    return input_.size();
}

size_t MemoryPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    CheckLine();
    // The port shares the clock's stop request, as a real port and clock share one.
    if (clock_.Stop() != nullptr && timeoutMs > 0) clock_.Stop()->ThrowIfRequested();
    Pull();
    if (input_.empty() && timeoutMs > 0) {
        const uint64_t deadline = clock_.NowUs() + uint64_t{timeoutMs} * 1000;
        const auto next = device_ ? device_->NextOutputAtUs() : std::nullopt;
        if (next && *next <= deadline) {
            clock_.AdvanceToUs(*next);
            Pull();
        } else {
            clock_.AdvanceToUs(deadline);
        }
    }
    const size_t n = std::min(maxCount, input_.size());
    std::copy_n(input_.begin(), n, buffer);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void MemoryPort::Flush(bool input, bool /*output*/) {
    CheckLine();
    // Output never waits in memory: every written byte reached the device at once.
    if (input) {
        Pull();
        input_.clear();
    }
}

}  // namespace serial
