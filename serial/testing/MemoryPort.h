// An in-memory port on a virtual clock, joined to devices by name. Reads that find nothing
// advance the clock to the device's next answer or to the time-out, whichever is first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "serial/Port.h"
#include "serial/testing/Device.h"
#include "serial/testing/VirtualClock.h"

namespace serial {

class MemoryPort : public IPort {
public:
    explicit MemoryPort(VirtualClock& clock);

    // Makes a name openable. A null device opens but never answers (a port with no board).
    void AddDevice(const std::string& name, IDevice* device);
    // Simulates an unplugged adapter: every later operation on the open port throws PortError.
    void Unplug();
    // The name opened last (empty when none), and every byte written since construction.
    const std::string& OpenedName() const { return name_; }
    const std::vector<uint8_t>& Written() const { return written_; }
    // Settings passed to the last Open, to check the modem lines each program asks for.
    const LineSettings& Settings() const { return settings_; }
    // Number of successful opens, to check when a program reopens its port.
    int OpenCount() const { return openCount_; }

    void Open(const std::string& name, const LineSettings& settings) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    void Write(const uint8_t* data, size_t count) override;
    size_t BytesWaiting() override;
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override;

private:
    void Pull();  // moves the device's due bytes into the input queue
    void CheckLine() const;

    VirtualClock& clock_;
    std::map<std::string, IDevice*> devices_;
    IDevice* device_ = nullptr;
    std::string name_;
    LineSettings settings_;
    bool open_ = false;
    bool unplugged_ = false;
    int openCount_ = 0;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> written_;
};

}  // namespace serial
