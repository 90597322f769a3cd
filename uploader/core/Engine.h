// The uploader's engine: the link to the programmer board (COM buttons, probe, identification),
// the chip operations and the frame of Send and Read, everything the main window does apart
// from its widgets, its file dialogs and its texts (uploader/app/WindowAdapter.h shows them).
//
// Threading: every member is used on ONE worker thread; the window posts each event to it
// (queued, so a tick that comes while a workflow runs waits until the workflow ends) and gets
// everything back through IView. Nothing here is locked; the window must not read the public
// fields below from the GUI thread while the worker runs.
//
// Errors: chip operations raise Exception (HexRead.h) with the user's message; RunWorkflow
// catches it and shows it through IView. The one exception that leaves the entry
// points is serial::Interrupted, from a port or clock whose StopSignal was raised: it is
// never shown, and the caller decides what the stop means (exit, release, scan).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/Calendar.h"
#include "serial/Port.h"
#include "uploader/core/CommPortDriver.h"
#include "uploader/core/HexRead.h"
#include "uploader/core/View.h"

namespace uploader {

// The state of the window's option controls, taken by the window when Send or Read is clicked
// (input is blocked while a workflow runs, so it cannot change half-way).
struct WorkflowOptions {
    int memoryItem = 0;       // rdgMemory's item index: 0 "2048 Bytes", 1 "4096 Bytes"
    bool fastVerify = false;  // ChkFastVerify ticked
    bool lock = false;        // ChkLock ticked
};

// The chips, as data. The probe's banner names the family; the 89C5x family then tells its
// chip by a code in the 'p' answer. Adding a chip is one row.
struct ChipFamilyRow {
    uint8_t family;            // ChipFamily
    const char* banner;        // text in the probe's answer that names the family
    const char* panel;         // link panel once found; null: the chip code tells
    bool sizeFromChoice;       // memory size from rdgMemory (no code to tell it)
    bool fastVerify;           // the board's checksum is offered (GrpVerify)
    bool blankCheckByReading;  // erase checked by reading the chip back, not by 'p'
    const char* name;          // the chip's name; null: the chip code tells
};
inline constexpr std::array<ChipFamilyRow, 2> ChipFamilies{{
    {1, "051", "2051/4051 Found", true, false, true, "89C2051/4051"},
    {2, "55", nullptr, false, true, false, nullptr},
}};

struct ChipCodeRow {
    const char* code;     // the first two characters of the 'p' answer, blanks trimmed
    uint16_t memorySize;  // bytes
    const char* name;
};
inline constexpr std::array<ChipCodeRow, 3> ChipCodes{{
    {"51", 4096, "89C51"},
    {"52", 8192, "89C52"},
    {"55", 20480, "89C55"},
}};

const ChipFamilyRow* FindFamily(uint8_t family);
const ChipFamilyRow* FindFamilyByBanner(const std::string& banner);
const ChipCodeRow* FindChipCode(const std::string& code);

// Why a chip operation broke off: the exchange that did not go as the board must answer it.
enum class LinkFault {
    CounterTimeout,      // the byte count's echo or handshake did not come
    CommunicationError,  // a handshake byte was wrong or its echo did not come
    PromptTimeout,       // a command's prompt or the write's echo did not come
    ByteTimeout,         // a byte of a transfer did not come
    MalformedNumber,     // a hex field of an answer (a read-back pair, the checksum) was none
};

struct LinkFailure {
    LinkFault fault;
    std::string field;  // MalformedNumber: the field as it came
};

// The engine's own words for a failure, which its Exception carries.
std::string LinkFailureMessage(const LinkFailure& failure);

// What a chip operation reports while it runs, beside its exceptions: a window shows lines and
// gauge colours for the phases, the programmer interface makes its progress of the rest.
enum class ChipPhase {
    EraseAttempt,   // an erase attempt begins (attempt of attempts)
    Write,          // the write begins (before its pause)
    WriteTransfer,  // its bytes begin to go out
    Read,           // a read of the whole chip begins (the programmer interface's Read)
    Verify,         // a verify begins (the programmer interface's Verify)
    Lock,           // the lock begins
};

class IChipEvents {
public:
    virtual ~IChipEvents() = default;
    // The transfer count: the gauge's maximum.
    virtual void TransferCount(int count) = 0;
    // Bytes done of the running transfer; 0 when a transfer starts over.
    virtual void Progress(int done) = 0;
    virtual void Phase(ChipPhase phase, int attempt, int attempts) = 0;
};

// What the link shows as it goes, beside its buttons, groups and timer: Information's lines and
// the link panel. The window's adapter shows them; unset, they go nowhere.
enum class LinkLine {
    Connecting,   // a COM button went down
    Lost,         // the probe went unanswered after it had been answered
    Identifying,  // the chip is asked for
};
enum class LinkPanel {
    Online,    // the probe was answered and no chip is known yet
    Offline,   // no answer, or a chip code outside the table
    Family,    // a family its banner names (family)
    ChipCode,  // the chip code the board named (code), known or not
};

class ILinkEvents {
public:
    virtual ~ILinkEvents() = default;
    virtual void Line(LinkLine line) = 0;
    virtual void Panel(LinkPanel panel, const ChipFamilyRow* family, const std::string& code) = 0;
};

// What the last exchanges saw, beside the lines the window shows: the programmer interface
// (uploader/core/Programmer.h) decides by these, never by a message text.
struct LinkRecord {
    std::string banner;                // the probe answer SeekMCU identified from
    bool chipAsked = false;            // "p" went out to tell the 89C5x chip
    std::string chipCode;              // its answer's code, blanks trimmed ("" for none)
    bool eraseSent = false;            // an "e" went out
    int notBlank = 0;                  // erase attempts whose blank check showed data
    uint32_t sent = 0;                 // data bytes of the last write handed to the board
    bool echoed = false;               // the last read-back's echo arrived
    uint32_t stored = 0;               // its well-formed pairs stored, from address 0
    bool badPair = false;              // a malformed pair ended it
    std::optional<unsigned> checksum;  // the board's checksum, when its answer held one
    bool lockAnswered = false;         // the board answered "l" with its prompt
    std::optional<LinkFailure> fault;  // what raised the last Exception
};

class TEngine {
public:
    static constexpr size_t ReadBufferSize = 20480;
    static constexpr uint32_t Timer1Interval = 2000;

    // comPorts: the device names behind COM1 to COM4 (ComPortsForUploader on this platform).
    // The view, port and clock must outlive the engine. Nothing is sent until FormCreate.
    TEngine(serial::IPort& port, serial::IClock& clock, IView& view,
            std::array<std::string, 4> comPorts);
    // The date, time and locale of a saved file's header; the system's unless a test sets
    // another. The calendar must outlive the engine.
    void SetCalendar(const files::ICalendar& calendar) { calendar_ = &calendar; }
    // Where the chip operations report their phases and progress (the window's adapter shows
    // them in its texts); unset, they go nowhere. The listener must outlive the engine or be
    // reset first.
    void SetChipEvents(IChipEvents& events) { chipEvents_ = &events; }
    void ResetChipEvents() { chipEvents_ = &unheard_; }
    // The same for the link's lines and panel.
    void SetLinkEvents(ILinkEvents& events) { linkEvents_ = &events; }
    void ResetLinkEvents() { linkEvents_ = &unheard_; }

    // ---- Entry points for the window; post each one to the worker. ----

    // Window creation: ScanPorts, then Online false and ChipFamily 0.
    void FormCreate();
    // "Scan Port": ScanPorts.
    void BtnCheckPortClick();
    // Exit: Disconnect. The window closes itself once this has run.
    void BtnExitClick();
    // A COM button clicked; tag 1 to 4 (BtnCom1 .. BtnCom4), isDown its state after the click.
    // Pressing a second button while one is down: the window's button group raises the first
    // one without a click (as ReleaseComButtons does), then calls this for the second one.
    void BtnCom1Click(int tag, bool isDown);
    // A port chosen from the menu of COM button `tag`: disconnect, put the device behind the
    // button for this run, then connect through it as a press of the button does. The window
    // shows the button down.
    void ChooseComDevice(int tag, const std::string& device);
    // One tick of Timer1: repaint, probe, and identify when no target is known. A tick that
    // was queued before Timer1 got disabled (Disconnect, a workflow start) does nothing.
    void Timer1Timer();
    // The frame of Send and Read as the window shows them: Timer1 stops, body runs, then the gauge
    // hides and Timer1 restarts. An error's message goes to Send's box before that clean-up, or to
    // the application's box after it; a stop hides the gauge and leaves as serial::Interrupted.
    enum class ErrorBox { Send, Application };
    void RunWorkflow(ErrorBox box, const std::function<void()>& body);
    // Timer1's Enabled property; mirrored to IView::SetTimer1Enabled. Recommended use around
    // the file dialogs: on the click stop the QTimer and post SetTimer1Enabled(false), so a
    // probe running at that moment cannot restart the timer while the dialog is open.
    void SetTimer1Enabled(bool enabled);
    bool Timer1Enabled() const { return Timer1Enabled_; }

    // ---- The link. ----

    // Pause 1000 ms, flush, send command, gather the answer in Reply until '>' or the deadline
    // (timeoutSeconds whole seconds). Timer1 is off while it runs and on when it returns.
    bool SendCommand(uint8_t command, uint8_t timeoutSeconds);
    void Connect();
    void Disconnect();
    void GoOnline();
    void GoOffline();
    bool ProbeProgrammer();
    void ScanPorts();
    void SeekMCU();

    // ---- Chip operations; they move TransferCount() bytes and raise Exception. ----

    void SendCounter();
    bool EraseChip();
    void WriteChip();
    void ReadChip();
    // The board's checksum against the image's; raises for a malformed answer.
    bool FastVerify();
    bool LockChip();
    // Writes MemorySize bytes of ReadBuffer as a read-back HEX file; raises EInOutError.
    bool SaveFile(const std::string& fileName);

    // The transfer count, Gauge1's maximum: set here and mirrored to the view. At most
    // ReadBufferSize; larger values are cut to it.
    uint16_t TransferCount() const { return TransferCount_; }
    void SetTransferCount(uint16_t count);

    // ---- State of the window that the link and the operations own. ----

    LinkRecord Record;       // what the last exchanges saw (reset by the programmer)
    std::string Reply;       // the last answer, 70 characters after each SendCommand
    bool Online = false;     // the last probe was answered
    uint8_t ChipFamily = 0;  // 0 none, 1 the 89C2051/4051, 2 the 89C5x family
    std::array<uint8_t, ReadBufferSize> ReadBuffer{};  // the chip read-back; index = address
    THexRead HexRead1;                                 // the program image
    CommPortDriver CommPort;                           // the serial port component

private:
    // Where the events go until a listener is set: nowhere (their texts are the window's).
    class Unheard final : public IChipEvents, public ILinkEvents {
    public:
        void TransferCount(int) override {}
        void Progress(int) override {}
        void Phase(ChipPhase, int, int) override {}
        void Line(LinkLine) override {}
        void Panel(LinkPanel, const ChipFamilyRow*, const std::string&) override {}
    };

    [[noreturn]] void Fail(LinkFault fault, std::string field = {});
    // The message-processing pause of the original: the window stays live on its own thread,
    // so this only waits; the component's polling drops whatever arrives meanwhile.
    void Pause(uint32_t ms);

    serial::IClock& clock_;
    IView& view_;
    Unheard unheard_;
    IChipEvents* chipEvents_ = &unheard_;
    ILinkEvents* linkEvents_ = &unheard_;
    const files::ICalendar* calendar_ = &files::SystemCalendar();
    bool Timer1Enabled_ = false;
    bool comButtonDown_ = false;  // from a COM button press until Disconnect
    uint16_t TransferCount_ = 0;
};

}  // namespace uploader
