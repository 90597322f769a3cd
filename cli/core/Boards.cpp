#include "cli/core/Boards.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "downloader/core/Engine.h"
#include "uploader/core/Engine.h"

namespace vexoprog {

namespace {

constexpr const char* ChipTwoK = "89C2051/4051";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string DiffDetail(const uint8_t* file, const uint8_t* chip, size_t count) {
    size_t differ = 0;
    size_t first = 0;
    for (size_t i = 0; i < count; ++i) {
        if (file[i] == chip[i]) continue;
        if (differ == 0) first = i;
        ++differ;
    }
    if (differ == 0) return "";
    char text[128];
    std::snprintf(text, sizeof text,
                  "verify: %zu byte%s differ%s; first at 0x%04zX: file %02X, chip %02X", differ,
                  differ == 1 ? "" : "s", differ == 1 ? "s" : "", first,
                  static_cast<unsigned>(file[first]), static_cast<unsigned>(chip[first]));
    return text;
}

// ---- The new board: the downloader's engine ---------------------------------------------------

class NewBoard final : public downloader::IView {
public:
    NewBoard(BoardSession& s, std::vector<std::string> ports)
        : s_(s),
          engine_(
              s.port_, s.clock_, [ports] { return ports; }, *this) {}
    ~NewBoard() override { engine_.ComPort().Close(); }

    bool Detect() {
        engine_.Timer1Timer();
        // The scan treats a failing candidate as "no board there", an interruption included.
        s_.stop_.ThrowIfRequested();
        if (engine_.TargetChip() == 0) {
            engine_.ComPort().Close();
            return false;
        }
        twoK_ = engine_.TargetChip() == 7;
        const downloader::ChipInfo* row = engine_.SizeImagesForTarget(MemIndex());
        s_.info_ = {engine_.ComPort().Port(), "new", row != nullptr ? row->name : "",
                    twoK_ ? s_.options_.size : engine_.ChipImage().Size(), ""};
        return true;
    }
    bool TwoK() const { return twoK_; }

    Outcome Write() {
        const Options& o = s_.options_;
        if (o.verify != VerifyMode::None) {
            downloader::WorkflowOptions w;
            w.lock = o.lock;
            w.fastVerifyEnabled = !twoK_;
            w.fastVerifyChecked = o.verify == VerifyMode::Checksum;
            w.memSizeIndex = MemIndex();
            if (engine_.ProgramChip(o.file, w)) return {ExitDone, status_, ""};
            return Failed();
        }
        // Without a verify the window's Send has no equivalent: its steps, one by one.
        engine_.SourceImage().LoadFromFile(o.file);
        const int last = downloader::TEngine::LastUsedAddress(engine_.SourceImage());
        if (last < 0) return Blank();
        const auto n = static_cast<uint16_t>(last + 1);
        Status("Erasing...");
        if (!engine_.EraseChip()) return Fail("Erase Failed!");
        Status("Initial for Writing");
        if (!engine_.SendCounter(n)) return Fail("Set Counter Failed!");
        Status("Writing... [" + std::to_string(n) + " Bytes]");
        if (!engine_.WriteImage(n)) return Fail("Write Failed!");
        if (o.lock) {
            Status("Verify Locked code");
            if (!engine_.LockChip(n)) return Fail("Lock Failed!");
        }
        Status("Complete!");
        return {ExitDone, status_, ""};
    }

    Outcome Read() {
        downloader::WorkflowOptions w;
        w.memSizeIndex = MemIndex();
        if (engine_.ReadChipToFile(s_.options_.file, w)) return {ExitDone, status_, ""};
        return {ExitChipFailed, status_, ""};
    }

    Outcome Verify() {
        engine_.SourceImage().LoadFromFile(s_.options_.file);
        const int last = downloader::TEngine::LastUsedAddress(engine_.SourceImage());
        if (last < 0) return Blank();
        const auto n = static_cast<uint16_t>(last + 1);
        const bool checksum = s_.options_.verify == VerifyMode::Checksum;
        Status(checksum ? "Fast Verify..." : "Verify...");
        if (!engine_.SendCounter(n)) return Fail("Set Counter Failed!");
        if (checksum ? engine_.FastVerify(n) : engine_.VerifyImage(n)) {
            Status("Complete!");
            return {ExitDone, status_, ""};
        }
        Status(checksum ? "Fast Verify Failed!" : "Verify Failed!");
        return Failed();
    }

    Outcome Erase() {
        Status("Erasing...");
        if (!engine_.EraseChip()) return Fail("Erase Failed!");
        Status("Complete!");
        return {ExitDone, status_, ""};
    }

    // ---- downloader::IView
    void SetStatus(const std::string& text) override { Status(text); }
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int minimum, int maximum) override {
        total_ = static_cast<uint64_t>(maximum - minimum + 1);
    }
    void SetProgressPosition(int position) override {
        // The engine puts the bar back to 0 after a transfer; that is no byte done.
        if (position > 0 || !atZero_)
            s_.reporter_.Position(static_cast<uint64_t>(position) + 1, total_);
        atZero_ = position == 0;
    }
    void ShowMessage(const std::string& text) override {
        s_.reporter_.Error("the board answered '" + text + "' instead of starting the read");
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ShowError(const std::string& text) override { s_.reporter_.Error(text); }

private:
    int MemIndex() const { return s_.options_.size == 4096 ? 1 : 0; }

    void Status(const std::string& text) {
        if (text.empty()) return;
        status_ = text;
        if (StartsWith(text, "Erasing") || StartsWith(text, "Writing")) {
            s_.chipTouched_ = true;
        } else if (StartsWith(text, "Verify") || StartsWith(text, "Fast Verify") ||
                   text == "Complete!") {
            s_.chipTouched_ = false;
        }
        s_.step_ = text;
        atZero_ = true;
        s_.reporter_.Text(text);
    }

    Outcome Fail(const std::string& text) {
        Status(text);
        return {ExitChipFailed, text, ""};
    }

    Outcome Blank() {
        Status(downloader::TEngine::NothingToWriteText);
        return {ExitFileError, status_, ""};
    }

    // The engine's failing step is in the status line; a refused blank file is a file error.
    Outcome Failed() {
        if (status_ == downloader::TEngine::NothingToWriteText) return {ExitFileError, status_, ""};
        Outcome outcome{ExitChipFailed, status_, ""};
        if (status_ == "Verify Failed!") {
            const int last = downloader::TEngine::LastUsedAddress(engine_.SourceImage());
            const auto& file = engine_.SourceImage().Data();
            const auto& chip = engine_.ChipImage().Data();
            const size_t n = std::min({static_cast<size_t>(last + 1), file.size(), chip.size()});
            outcome.detail = DiffDetail(file.data(), chip.data(), n);
        }
        return outcome;
    }

    BoardSession& s_;
    downloader::TEngine engine_;
    std::string status_;
    uint64_t total_ = 0;
    bool atZero_ = true;
    bool twoK_ = false;
};

// ---- The old board: the uploader's engine ------------------------------------------------------

class OldBoard final : public uploader::HeadlessView {
public:
    OldBoard(BoardSession& s, const std::string& port)
        : s_(s), engine_(s.port_, s.clock_, *this, {port, "", "", ""}) {}
    ~OldBoard() override { engine_.CommPort.Close(); }

    bool Detect() {
        engine_.BtnCom1Click(1, true);
        if (!engine_.CommPort.IsOpen()) return false;
        engine_.Timer1Timer();
        if (engine_.ChipFamily == 0) {
            engine_.CommPort.Close();
            return false;
        }
        twoK_ = engine_.ChipFamily == 1;
        std::string chip = ChipTwoK;
        if (!twoK_) {
            chip = panel_;
            const size_t found = chip.find(" Found");
            if (found != std::string::npos) chip.erase(found);
        }
        s_.info_ = {engine_.CommPort.DeviceName(uploader::PortNumber::pnCOM1), "old", chip,
                    twoK_ ? s_.options_.size : engine_.HexRead1.MemorySize(), ""};
        return true;
    }
    bool TwoK() const { return twoK_; }

    Outcome Write() {
        const Options& o = s_.options_;
        if (auto refused = CheckFile()) return *refused;
        uploader::WorkflowOptions w = Workflow();
        w.lock = o.lock;
        if (o.verify != VerifyMode::None) {
            error_.clear();
            engine_.SendFile(o.file, w);
            if (!error_.empty()) return Classify(error_);
            if (info_ == "Complete!") return {ExitDone, info_, ""};
            Outcome outcome{ExitChipFailed, info_, ""};
            if (info_ == "Verify Error !!!") outcome.detail = Detail();
            return outcome;
        }
        // Without a verify the window's Send has no equivalent: its steps, one by one.
        try {
            engine_.SetOptions(w);
            engine_.SetTimer1Enabled(false);
            Load();
            engine_.SetTransferCount(Count());
            if (!engine_.EraseChip()) return Fail("Erasing Error !!!");
            engine_.WriteChip();
            if (o.lock && !engine_.LockChip()) return Fail("Locking Error!!!");
            Info("Complete!");
            return {ExitDone, info_, ""};
        } catch (const uploader::Exception& e) {
            return Classify(e.what());
        }
    }

    Outcome Read() {
        error_.clear();
        engine_.ReadToFile(s_.options_.file, Workflow());
        if (!error_.empty()) {
            // The save is the workflow's last step; an error there is the file's.
            if (info_ == "Saving..." && !s_.stop_.Requested()) return {ExitFileError, error_, ""};
            return Classify(error_);
        }
        return {ExitDone, info_, ""};
    }

    Outcome Verify() {
        if (auto refused = CheckFile()) return *refused;
        try {
            engine_.SetOptions(Workflow());
            Load();
            engine_.SetTransferCount(Count());
            engine_.SendCounter();
            if (engine_.VerifyAfterWrite()) {
                Info("Complete!");
                return {ExitDone, info_, ""};
            }
            Outcome outcome = Fail("Verify Error !!!");
            if (s_.options_.verify == VerifyMode::Read) outcome.detail = Detail();
            return outcome;
        } catch (const uploader::Exception& e) {
            return Classify(e.what());
        }
    }

    Outcome Erase() {
        try {
            if (twoK_) engine_.HexRead1.SetMemorySize(static_cast<uint16_t>(s_.options_.size));
            engine_.SetTransferCount(engine_.HexRead1.MemorySize());
            if (!engine_.EraseChip()) return Fail("Erasing Error !!!");
            Info("Complete!");
            return {ExitDone, info_, ""};
        } catch (const uploader::Exception& e) {
            return Classify(e.what());
        }
    }

    // ---- uploader::IView
    void AppendInformation(const std::string& line) override { Info(line); }
    void SetLinkPanel(const std::string& text) override { panel_ = text; }
    void SetGaugeMaxValue(int maxValue) override { total_ = static_cast<uint64_t>(maxValue); }
    void SetGaugeProgress(int progress) override {
        if (progress > 0) s_.reporter_.Position(static_cast<uint64_t>(progress), total_);
    }
    void ShowSendError(const std::string& message) override { error_ = message; }
    void ShowApplicationError(const std::string& message) override { error_ = message; }
    void ShowNotification(const std::string& message) override { s_.reporter_.Error(message); }

private:
    uint16_t MemorySize() const {
        return twoK_ ? static_cast<uint16_t>(s_.options_.size) : engine_.HexRead1.MemorySize();
    }
    uint16_t Count() const {
        return twoK_ ? engine_.HexRead1.MemorySize() : engine_.HexRead1.UsedMemory();
    }
    uploader::WorkflowOptions Workflow() const {
        uploader::WorkflowOptions w;
        w.memoryItem = s_.options_.size == 4096 ? 1 : 0;
        w.fastVerify = s_.options_.verify == VerifyMode::Checksum;
        return w;
    }

    void Load() {
        engine_.HexRead1.SetHexFileName(s_.options_.file);
        if (twoK_) engine_.HexRead1.SetMemorySize(MemorySize());
        engine_.HexRead1.LoadHexFile();
    }

    // The file is read once before anything reaches the board: a damaged file, data past the
    // chip or a file with no byte to program stops here (the window's Send finds the first
    // two only after its own checks, and sends an all-0xFF image to a 2051/4051).
    std::optional<Outcome> CheckFile() {
        uploader::THexRead image;
        image.SetNotifier([this](const std::string& m) { s_.reporter_.Error(m); });
        image.SetMemorySize(MemorySize());
        image.SetHexFileName(s_.options_.file);
        image.LoadHexFile();
        const uint16_t count = twoK_ ? image.MemorySize() : image.UsedMemory();
        const auto& data = image.Buffer();
        const auto end = data.begin() + std::min<size_t>(count, data.size());
        if (image.UsedMemory() == 0 ||
            std::all_of(data.begin(), end, [](uint8_t b) { return b == 0xFF; })) {
            Info("No data to send !!!");
            return Outcome{ExitFileError, info_, ""};
        }
        return std::nullopt;
    }

    void Info(const std::string& line) {
        info_ = line;
        if (StartsWith(line, "Erasing(") || StartsWith(line, "Writing")) {
            s_.chipTouched_ = true;
        } else if (StartsWith(line, "Verify") || line == "Complete!") {
            s_.chipTouched_ = false;
        }
        s_.step_ = line;
        s_.reporter_.Text(line);
    }

    Outcome Fail(const std::string& text) {
        Info(text);
        return {ExitChipFailed, text, ""};
    }

    // An error that broke a workflow off: a stop request, a lost line (the port driver closes
    // a dead port), or the board's answer.
    Outcome Classify(const std::string& error) {
        if (s_.stop_.Requested()) return s_.Interrupted();
        if (!engine_.CommPort.IsOpen()) return {ExitNoBoard, "port lost: " + error, ""};
        s_.reporter_.Text(error);
        return {ExitChipFailed, error, ""};
    }

    std::string Detail() {
        const size_t n =
            std::min<size_t>(engine_.TransferCount(), engine_.HexRead1.Buffer().size());
        return DiffDetail(engine_.HexRead1.Buffer().data(), engine_.ReadBuffer.data(), n);
    }

    BoardSession& s_;
    uploader::TEngine engine_;
    std::string info_;
    std::string panel_;
    std::string error_;
    uint64_t total_ = 0;
    bool twoK_ = false;
};

// ---- The session ------------------------------------------------------------------------------

BoardSession::BoardSession(const Options& options, std::vector<std::string> ports,
                           serial::IPort& port, serial::IClock& clock, serial::StopSignal& stop,
                           BoardReporter& reporter)
    : options_(options),
      ports_(std::move(ports)),
      port_(port),
      clock_(clock),
      stop_(stop),
      reporter_(reporter) {}

Outcome BoardSession::Interrupted() const {
    if (chipTouched_)
        return {ExitChipFailed,
                "interrupted during \"" + step_ +
                    "\": the chip is partly written and must be erased before use",
                ""};
    return {ExitNoBoard, step_.empty() ? "interrupted" : "interrupted during \"" + step_ + "\"",
            ""};
}

namespace {

// Choices that depend on the chip found: the 2051/4051 needs a size and has no Fast Verify;
// the others have a fixed size.
std::optional<Outcome> CheckChoices(const Options& o, bool twoK) {
    const bool verifies = o.command == Command::Write || o.command == Command::Verify;
    if (twoK) {
        if (o.size == 0 && o.command != Command::Detect)
            return Outcome{ExitUsage, "the 89C2051/4051 needs --size 2048 or --size 4096", ""};
        if (verifies && o.verify == VerifyMode::Checksum)
            return Outcome{ExitUsage,
                           "--verify checksum is not available for the 89C2051/4051 (no Fast "
                           "Verify): use --verify read",
                           ""};
    } else if (o.size != 0) {
        return Outcome{ExitUsage, "--size applies to the 89C2051/4051 only", ""};
    }
    return std::nullopt;
}

template <class Board>
Outcome RunCommand(const Options& o, Board& board) {
    if (auto refused = CheckChoices(o, board.TwoK())) return *refused;
    switch (o.command) {
        case Command::Detect:
            return {ExitDone, "Found", ""};
        case Command::Write:
            return board.Write();
        case Command::Read:
            return board.Read();
        case Command::Verify:
            return board.Verify();
        case Command::Erase:
            return board.Erase();
    }
    return {ExitUsage, "unknown command", ""};
}

}  // namespace

Outcome BoardSession::Run() {
    try {
        if (options_.board != BoardChoice::Old) {
            NewBoard board(*this, ports_);
            if (board.Detect()) {
                reporter_.SetLabel(info_.port);
                return RunCommand(options_, board);
            }
        }
        if (options_.board != BoardChoice::New) {
            for (const std::string& name : ports_) {
                OldBoard board(*this, name);
                if (board.Detect()) {
                    reporter_.SetLabel(info_.port);
                    return RunCommand(options_, board);
                }
                stop_.ThrowIfRequested();
            }
        }
        // The probes pass over a port that cannot be opened; say why, as the user's next
        // question is whether it is the wiring or the permissions.
        std::string where;
        std::string reasons;
        for (const std::string& name : ports_) {
            try {
                port_.Open(name, serial::LineSettings{});
                port_.Close();
                where += (where.empty() ? "" : ", ") + name;
            } catch (const serial::PortError& e) {
                reasons += (reasons.empty() ? "" : "; ") + std::string(e.what());
            }
        }
        if (!reasons.empty()) return {ExitNoBoard, "no board found: " + reasons, "", true};
        return {ExitNoBoard,
                where.empty() ? "Available port not found!" : "no board answered on " + where, "",
                true};
    } catch (const serial::Interrupted&) {
        return Interrupted();
    } catch (const serial::PortError& e) {
        return {ExitNoBoard, std::string("port failed: ") + e.what(), ""};
    } catch (const downloader::EHexFile& e) {
        return {ExitFileError, e.what(), ""};
    } catch (const downloader::EInOutError& e) {
        return {ExitFileError, e.what(), ""};
    } catch (const uploader::Exception& e) {
        // Only the uploader's file loading lets its exceptions out this far.
        return {ExitFileError, e.what(), ""};
    } catch (const std::exception& e) {
        if (stop_.Requested()) return Interrupted();
        return {ExitChipFailed, e.what(), ""};
    }
}

}  // namespace vexoprog
