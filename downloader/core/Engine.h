// The downloader's board without a window: the link to the programmer, target detection and
// the chip operations, with the state they work on. Front ends reach it through the programmer
// interface (downloader/core/Programmer.h), which turns what the operations saw into results.
//
// Threading: a TEngine is used from ONE thread only (the window's worker thread): every call
// below, including the accessors of the images, runs there. The engine reports only through
// IView, whose calls arrive on that worker thread too.
//
// Errors: port errors (serial::PortError) and image errors leave the operations as exceptions,
// all derived from std::runtime_error and carrying the text the user sees. A stop request (the
// port and clock built with a serial::StopSignal) cuts the current wait short with
// serial::Interrupted, which leaves polls and operations the same way and is never counted as a
// failed port.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "downloader/core/ComPort.h"
#include "downloader/core/UHexFile.h"
#include "downloader/core/View.h"
#include "serial/Port.h"

namespace downloader {

// The chips the board can hold. Adding a chip is one row.
struct ChipInfo {
    uint8_t code;  // TargetChip
    // The two characters after the first of the "p" answer; for a chip named by the banner
    // itself (sizeFromChoice), the text the banner holds.
    const char* key;
    const char* name;      // LblTargetChip
    uint16_t memSize;      // bytes; 0 when sizeFromChoice
    bool sizeFromChoice;   // the size is the user's Code Memory choice (2KB / 4KB)
    bool fastVerify;       // the board's checksum ("c") works for it
    bool eraseByReadBack;  // the board's erase answer says nothing: a blank read-back is proof
};

inline constexpr ChipInfo Chips[] = {
    {1, "51", "89C51", 4096, false, true, false},
    {2, "61", "89LV51", 4096, false, true, false},
    {3, "52", "89C52", 8192, false, true, false},
    {4, "62", "89LV52", 8192, false, true, false},
    {5, "55", "89C55", 20480, false, true, false},
    {6, "65", "89LV55", 20480, false, true, false},
    {7, "2051", "89C2051/4051", 0, true, false, true},
};

// The row of a TargetChip code; null for 0 (none) and unknown codes.
const ChipInfo* FindChip(uint8_t code);

// What the last exchanges saw: the programmer interface (downloader/core/Programmer.h) decides
// by these.
struct ReadBackRecord {
    bool echoed = false;  // the board answered "r" with its echo
    std::string answer;   // what came instead of the echo ("" for nothing)
    uint32_t stored = 0;  // well-formed pairs stored, from address 0
    std::string badPair;  // the malformed pair that ended it ("" when none)
};

struct LinkRecord {
    std::string banner;      // the probe answer that named a programmer
    bool chipAsked = false;  // "p" went out to identify the chip
    std::string chipAnswer;  // its answer ("" for none)
    std::string openError;   // why the scan could not open or use a port
    bool eraseSent = false;  // an "e" went out
    int notBlank = 0;        // erase attempts whose blank check the board answered with data
    uint32_t sent = 0;       // data bytes of the last write handed to the board
    std::optional<unsigned> checksum;  // the board's checksum, when its answer held one
    bool lockAnswered = false;         // the board answered "l"
    ReadBackRecord readBack;           // the last read-back
};

class TEngine {
public:
    // SendAndWait keeps at most this much of one answer; the rest is read and dropped.
    static constexpr size_t MaxAnswerBytes = 64 * 1024;

    // The status line's tooltip after a scan: for a port that opened but held no programmer,
    // and when there was no port to try.
    static constexpr const char* NoProgrammerText = "no programmer answered";
    static constexpr const char* NoPortsText = "no serial port to try";

    using PortLister = std::function<std::vector<std::string>()>;

    // The engine keeps references to port, clock and view; they must outlive it. The lister
    // returns the names of the machine's serial ports in scan order, normally
    // serial::ListPorts (the system's ports sorted as text, then --port devices); it may
    // throw, see Timer1Timer. A scan that finds no programmer puts each port it tried and why
    // into the status hint; the first port of the run that may not be opened also goes to
    // IView::Warn. Initial state: TargetChip 0, both images empty (size 0), the port closed
    // under the name "COM1".
    TEngine(serial::IPort& port, serial::IClock& clock, PortLister lister, IView& view);
    // The system's words for a port ("FT232R USB UART"), shown beside its name in the status
    // hint; "" when it has none. Asked after the lister, on the same thread.
    using PortDescriber = std::function<std::string(const std::string& name)>;
    void SetPortDescriber(PortDescriber describer) { describer_ = std::move(describer); }

    // ---- State -------------------------------------------------------------------------
    uint8_t TargetChip() const { return TargetChip_; }
    const std::vector<std::string>& PortList() const { return PortList_; }
    THexFile& SourceImage() { return SourceImage_; }
    THexFile& ChipImage() { return ChipImage_; }
    TComPort& ComPort() { return ComPort_; }
    const LinkRecord& Record() const { return record_; }
    void ResetRecord() { record_ = LinkRecord{}; }
    // Where the engine reports from now on; must outlive its use.
    void SetView(IView& view) { view_ = &view; }

    // ---- Window events -----------------------------------------------------------------
    // The window's one-second tick: runs PollProgrammer and returns whether TargetChip changed
    // across the poll; on true the caller runs SizeImagesForTarget (the window then shows the
    // chip's row). The window keeps its own Busy, which keeps a tick from starting another.
    // A port error while polling a programmer that was found earlier does not escape: it is
    // reported once through IView::ShowError, the port is closed, TargetChip becomes 0 (so the
    // result is true) and the next tick scans again. After an operation ended in a port error
    // (which closes the port; the window has shown that error) the next tick counts the
    // programmer as lost without a second report. An error of the port lister does escape;
    // the window shows it and keeps ticking.
    bool Timer1Timer();

    // After a poll that changed TargetChip: the chip's table row (null for code 0). For a chip
    // whose size is the user's choice (code 7) it sizes SourceImage to (memSizeIndex + 1) x 2048
    // and ChipImage to the same size; SetTargetChip has sized the others. memSizeIndex is
    // rdoMemSize's item index, 0 or 1 (std::invalid_argument otherwise).
    const ChipInfo* SizeImagesForTarget(int memSizeIndex);

    // rdoMemSizeClick: sizes SourceImage to (itemIndex + 1) x 2048, then ChipImage to
    // SourceImage's size. itemIndex 0 or 1 (std::invalid_argument otherwise).
    void SetMemSizeChoice(int itemIndex);

    // ---- Link and detection ------------------------------------------------------------
    // Sends command (nothing when 0) and gathers the answer until terminator has arrived or
    // timeoutMs has passed. reply gets everything gathered up to and including the
    // terminator; empty means no answer. Bytes left from an earlier exchange count as part of
    // the answer; bytes that arrive together with the terminator but after it stay in the
    // input for the next read (the first XON of a write follows its "w" echo closely).
    // Waits block in the port, never spin. Only the first MaxAnswerBytes of an answer are
    // kept; later bytes are read and watched for the terminator, then dropped.
    void SendAndWait(uint8_t command, uint8_t terminator, std::string& reply, uint32_t timeoutMs);
    void PollProgrammer();
    void IdentifyTarget(const std::string& banner);
    void SetTargetChip(uint8_t code);

    // ---- Chip operations (each true on success) ----------------------------------------
    // The highest address whose byte is not 0xFF; -1 when there is none (an all-0xFF or
    // empty image).
    static int LastUsedAddress(const THexFile& image);
    bool SendCounter(uint16_t count);
    bool EraseChip();
    bool WriteImage(uint16_t count);  // bytes 0 .. count-1 of SourceImage
    bool ReadChip(uint16_t count);    // into bytes 0 .. count-1 of ChipImage
    bool FastVerify(uint16_t count);
    bool LockChip(uint16_t count);

private:
    serial::IClock& clock_;
    PortLister lister_;
    PortDescriber describer_;
    IView* view_;

    uint8_t TargetChip_ = 0;
    THexFile ChipImage_;
    THexFile SourceImage_;
    std::vector<std::string> PortList_;
    TComPort ComPort_;
    bool permissionWarned_ = false;  // the first permission failure of a run goes to Warn
    LinkRecord record_;
};

}  // namespace downloader
