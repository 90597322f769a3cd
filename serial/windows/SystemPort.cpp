// The Win32 serial port: overlapped ReadFile and WriteFile on \\.\COMn, each waited for together
// with the stop's event, so a stop request ends any wait at once and nothing polls.
#include "serial/SystemPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "serial/windows/Win32Support.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
DWORD MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// "COM7" and "com7" open as \\.\COM7 (the only form that reaches COM10 and above); a name
// given with the device prefix already is taken as it is.
std::wstring DevicePath(const std::string& name) {
    const std::wstring wide = windows::Widen(name);
    if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    return L"\\\\.\\" + wide;
}

// The port's name without the device prefix, in capitals: "com7" and "\\.\COM7" are COM7.
std::wstring PortKey(const std::string& name) {
    std::wstring key = DevicePath(name).substr(4);
    for (wchar_t& c : key) c = static_cast<wchar_t>(::towupper(c));
    return key;
}

// A named object that exists while one of our programs has the port open. Windows' COM
// drivers refuse a second opener by themselves; Wine's mapped ports do not, and a second
// program writing into a board's handshake would corrupt the chip. Throws PortOpenError
// (InUse) when another holder has it.
HANDLE HoldName(const std::string& name) {
    const std::wstring objectName = L"Global\\vexo-serial-" + PortKey(name);
    HANDLE guard = ::CreateMutexW(nullptr, FALSE, objectName.c_str());
    const DWORD error = ::GetLastError();
    if (guard != nullptr && error != ERROR_ALREADY_EXISTS) return guard;
    if (guard != nullptr) ::CloseHandle(guard);
    if (guard == nullptr && error != ERROR_ACCESS_DENIED) {
        throw PortOpenError(name, OpenFailure::Other, windows::SystemText(error));
    }
    throw PortOpenError(name, OpenFailure::InUse, windows::SystemText(ERROR_SHARING_VIOLATION));
}

// A handle's I/O event and its OVERLAPPED block, one per direction.
class Overlapped {
public:
    Overlapped() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Overlapped() {
        if (event_ != nullptr) ::CloseHandle(event_);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    OVERLAPPED* Fresh() {
        block_ = OVERLAPPED{};
        block_.hEvent = event_;
        ::ResetEvent(event_);
        return &block_;
    }
    HANDLE Event() const { return event_; }

private:
    HANDLE event_;
    OVERLAPPED block_{};
};

}  // namespace

struct SystemPort::Impl {
    explicit Impl(StopSignal* stopSignal) : stop(stopSignal) {}

    StopSignal* stop;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string name;
    uint32_t baud = 9600;
    // Held while the port is open, see HoldName.
    HANDLE guard = nullptr;
    Overlapped reading;
    Overlapped writing;

    bool Open() const { return handle != INVALID_HANDLE_VALUE; }

    void CheckOpen() const {
        if (!Open()) throw PortError("Port " + name + " is not open");
    }

    void CheckStop() const {
        if (stop) stop->ThrowIfRequested();
    }

    void CloseHandleNow() {
        if (!Open()) return;
        // Output the line has not sent yet is dropped: closing must not wait for it.
        ::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        if (guard != nullptr) ::CloseHandle(guard);
        guard = nullptr;
    }

    // A removed adapter fails every status query on its handle. Under Wine a hung-up tty
    // still answers the queue counts, but no longer its line settings.
    bool LineGone() const {
        DWORD errors = 0;
        COMSTAT status{};
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        return ::ClearCommError(handle, &errors, &status) == 0 || ::GetCommState(handle, &dcb) == 0;
    }

    // The codes a read or write gets from a device that went away: USB-serial drivers answer
    // with the first ones, Wine on a hung-up tty with an invalid handle.
    static bool DeviceGoneCode(DWORD error) {
        switch (error) {
            case ERROR_BAD_COMMAND:
            case ERROR_DEVICE_REMOVED:
            case ERROR_DEVICE_NOT_CONNECTED:
            case ERROR_GEN_FAILURE:
            case ERROR_NOT_READY:
            case ERROR_ACCESS_DENIED:
            case ERROR_INVALID_HANDLE:
                return true;
            default:
                return false;
        }
    }

    // Throws for a failed call: the disconnected device when the line is gone (the port then
    // closes, so a caller's loop cannot spin on it), the system's text otherwise.
    [[noreturn]] void Fail(const std::string& action, DWORD error) {
        if (DeviceGoneCode(error) || LineGone()) Disconnected();
        throw PortError(name + ": " + action + " failed: " + windows::SystemText(error));
    }

    [[noreturn]] void Disconnected() {
        CloseHandleNow();
        throw PortError("Device disconnected: " + name);
    }

    // Received bytes not yet read.
    size_t Queued() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status)) Disconnected();
        return status.cbInQue;
    }

    // As Queued, for callers that may poll it: an empty queue is confirmed to be a live line,
    // or a hung-up one would read as quiet for ever.
    size_t QueuedOnLiveLine() {
        const size_t waiting = Queued();
        if (waiting == 0 && LineGone()) Disconnected();
        return waiting;
    }

    // Waits for the overlapped operation on `io` until the deadline or a stop. Returns the
    // bytes it moved; on a time-out or a stop the operation is cancelled first (what it moved
    // before the cancel still counts), and `timedOut` / Interrupted tell which.
    DWORD Finish(Overlapped& io, OVERLAPPED* block, Clock::time_point deadline, bool* timedOut,
                 const char* action) {
        *timedOut = false;
        HANDLE events[2] = {io.Event(), stop ? static_cast<HANDLE>(stop->WakeEvent()) : nullptr};
        const DWORD count = events[1] != nullptr ? 2 : 1;
        const DWORD woken = ::WaitForMultipleObjects(count, events, FALSE, MsLeft(deadline));
        DWORD moved = 0;
        if (woken != WAIT_OBJECT_0) {
            ::CancelIoEx(handle, block);
            if (::GetOverlappedResult(handle, block, &moved, TRUE)) return moved;
            const DWORD error = ::GetLastError();
            if (error != ERROR_OPERATION_ABORTED) Fail(action, error);
            if (woken == WAIT_OBJECT_0 + 1) throw Interrupted();
            if (woken == WAIT_FAILED) Fail(action, ::GetLastError());
            *timedOut = true;
            return 0;
        }
        if (!::GetOverlappedResult(handle, block, &moved, FALSE)) Fail(action, ::GetLastError());
        return moved;
    }

    // One overlapped ReadFile of exactly `count` bytes, waited for until the deadline.
    // Returns 0 on a time-out.
    size_t ReadExactly(uint8_t* buffer, size_t count, Clock::time_point deadline) {
        OVERLAPPED* block = reading.Fresh();
        DWORD got = 0;
        bool timedOut = false;
        if (!::ReadFile(handle, buffer, static_cast<DWORD>(count), &got, block)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) Fail("read", error);
            got = Finish(reading, block, deadline, &timedOut, "read");
        }
        // Without driver time-outs a read ends with its count; ending with nothing is the end
        // of file of a line that hung up, which would end every later read at once as well.
        if (got == 0 && !timedOut) Disconnected();
        return got;
    }

    // What is waiting, up to maxCount, or else the first byte to come before the deadline
    // and whatever came with it. The driver's reads have no time-out of their own (they end
    // when the count is there), so no byte is asked for that is not there or awaited: a read
    // of one byte is the wait. Returns 0 on a time-out.
    size_t ReadSome(uint8_t* buffer, size_t maxCount, Clock::time_point deadline) {
        // One byte (the handshake's case): the read itself ends at once when it is there.
        if (maxCount == 1) return ReadExactly(buffer, 1, deadline);
        const auto cap = [maxCount](size_t n) { return std::min<size_t>({n, maxCount, 1 << 20}); };
        size_t waiting = Queued();
        if (waiting > 0) return ReadExactly(buffer, cap(waiting), deadline);
        if (ReadExactly(buffer, 1, deadline) == 0) return 0;
        waiting = maxCount > 1 ? Queued() : 0;
        if (waiting == 0) return 1;
        return 1 + ReadExactly(buffer + 1, std::min(waiting, cap(maxCount - 1)),
                               Clock::now() + std::chrono::milliseconds(1000));
    }
};

SystemPort::SystemPort(StopSignal* stop) : impl_(std::make_unique<Impl>(stop)) {}

SystemPort::~SystemPort() { Close(); }

void SystemPort::Open(const std::string& name, const LineSettings& settings) {
    if (IsOpen()) return;
    impl_->name = name;
    impl_->baud = settings.baud;

    HANDLE guard = HoldName(name);
    // Share mode 0: the port is ours alone until closed; a second opener gets access denied.
    HANDLE handle = ::CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(guard);
        throw PortOpenError(name, ClassifyWindowsOpenFailure(error), windows::SystemText(error));
    }
    const auto refuse = [&](const char* what) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::CloseHandle(guard);
        throw PortOpenError(name, OpenFailure::Other,
                            std::string(what) + ": " + windows::SystemText(error));
    };

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) refuse("cannot read the line settings");
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No flow control of any kind: XON and XOFF are the board's handshake bytes, data to us.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!::SetCommState(handle, &dcb)) {
        // A line without modem control (a pseudo-terminal behind Wine) refuses the raised
        // lines; a board behind it works all the same. The rest of the settings must hold.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!::SetCommState(handle, &dcb)) refuse("cannot set 8N1");
        if (settings.dtr) ::EscapeCommFunction(handle, SETDTR);
        if (settings.rts) ::EscapeCommFunction(handle, SETRTS);
    }
    // No driver time-outs: a read ends when its count is there, a write when the driver took
    // it; the waits have their own deadlines.
    COMMTIMEOUTS timeouts{};
    if (!::SetCommTimeouts(handle, &timeouts)) refuse("cannot set the time-outs");
    // Input that came before the open belongs to nobody.
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    impl_->handle = handle;
    impl_->guard = guard;
}

void SystemPort::Close() { impl_->CloseHandleNow(); }

bool SystemPort::IsOpen() const { return impl_->Open(); }

const std::string& SystemPort::Name() const { return impl_->name; }

// Windows has no call for it: the FTDI driver's latency timer is set in the port's Device
// Manager page (Advanced, Latency Timer), where 1 ms gives the same effect.
bool SystemPort::LowLatency() const { return false; }

void SystemPort::Write(const uint8_t* data, size_t count) {
    impl_->CheckOpen();
    impl_->CheckStop();
    if (count == 0) return;
    const auto wireMs =
        static_cast<int64_t>(count) * 10 * 1000 / std::max<uint32_t>(impl_->baud, 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + wireMs);
    size_t sent = 0;
    while (sent < count) {
        OVERLAPPED* block = impl_->writing.Fresh();
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - sent, 1 << 20));
        DWORD moved = 0;
        if (!::WriteFile(impl_->handle, data + sent, ask, &moved, block)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) impl_->Fail("write", error);
            bool timedOut = false;
            try {
                moved = impl_->Finish(impl_->writing, block, deadline, &timedOut, "write");
            } catch (const Interrupted&) {
                // What the stopped write left queued must not go out with a later one.
                ::PurgeComm(impl_->handle, PURGE_TXABORT | PURGE_TXCLEAR);
                throw;
            }
            if (timedOut) {
                ::PurgeComm(impl_->handle, PURGE_TXABORT | PURGE_TXCLEAR);
                throw PortError(impl_->name +
                                ": write failed: the port did not take the bytes in time");
            }
        }
        sent += moved;
    }
}

size_t SystemPort::BytesWaiting() {
    impl_->CheckOpen();
    impl_->CheckStop();
    return impl_->QueuedOnLiveLine();
}

size_t SystemPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    impl_->CheckOpen();
    impl_->CheckStop();
    if (maxCount == 0) return 0;
    if (timeoutMs == 0) {
        // Only what is there: a read of waiting bytes completes at once.
        const size_t waiting = std::min(impl_->QueuedOnLiveLine(), maxCount);
        if (waiting == 0) return 0;
        return impl_->ReadExactly(buffer, waiting, Clock::now() + std::chrono::milliseconds(1000));
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t got = impl_->ReadSome(buffer, maxCount, deadline);
        if (got > 0) return got;
        // The system's wait may end a little before the deadline.
        if (MsLeft(deadline) == 0) return 0;
    }
}

void SystemPort::Flush(bool input, bool output) {
    impl_->CheckOpen();
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags == 0) return;
    if (!::PurgeComm(impl_->handle, flags)) impl_->Fail("clear", ::GetLastError());
}

}  // namespace serial
