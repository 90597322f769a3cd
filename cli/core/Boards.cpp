#include "cli/core/Boards.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "uploader/core/HexWriter.h"
#include "uploader/core/Programmer.h"

namespace vexoprog {

namespace {

using programmer::ChipState;
using programmer::Detected;
using programmer::Generation;
using programmer::Step;

constexpr uint32_t LargestChip = 20480;

// A file in which no line is a record is no Intel HEX file (a raw binary, for one); both
// readers would take it for an image without data.
bool HoldsRecord(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find_first_not_of(" \t\r");
        if (at != std::string::npos && line[at] == ':') return true;
    }
    return false;
}

// The bytes to program, read by the generation's own HEX reader for a chip of size bytes.
// whole: the chip's whole memory (the 2051/4051, as both windows send it); otherwise up to the
// generation's last byte. Empty when the file holds nothing but 0xFF.
std::vector<uint8_t> LoadImage(Generation generation, const std::string& file, uint32_t size,
                               bool whole, const std::function<void(const std::string&)>& notify) {
    std::vector<uint8_t> bytes;
    if (generation == Generation::New) {
        downloader::THexFile hex;
        hex.SetSize(static_cast<uint16_t>(size));
        hex.LoadFromFile(file);
        const int last = downloader::TEngine::LastUsedAddress(hex);
        if (last < 0) return {};
        const size_t count = whole ? size : static_cast<size_t>(last) + 1;
        bytes.assign(hex.Data().begin(), hex.Data().begin() + static_cast<std::ptrdiff_t>(count));
        return bytes;
    }
    uploader::THexRead hex;
    hex.SetNotifier(notify);
    hex.SetMemorySize(static_cast<uint16_t>(size));
    hex.SetHexFileName(file);
    hex.LoadHexFile();
    const size_t count =
        std::min<size_t>(whole ? hex.MemorySize() : hex.UsedMemory(), hex.Buffer().size());
    bytes.assign(hex.Buffer().begin(), hex.Buffer().begin() + static_cast<std::ptrdiff_t>(count));
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; })) return {};
    return bytes;
}

std::unique_ptr<programmer::IProgrammer> MakeProgrammer(Generation generation, serial::IPort& port,
                                                        serial::IClock& clock) {
    if (generation == Generation::New)
        return std::make_unique<downloader::TProgrammer>(port, clock);
    return std::make_unique<uploader::TProgrammer>(port, clock);
}

std::string ChipAdvice(ChipState state) {
    std::string text = std::string("the chip is ") + programmer::ChipStateName(state);
    if (state == ChipState::PartlyWritten) text += " and must be erased before use";
    return text;
}

}  // namespace

BoardSession::BoardSession(const Options& options, std::vector<std::string> ports,
                           serial::IPort& port, serial::IClock& clock, serial::StopSignal& stop,
                           BoardReporter& reporter)
    : options_(options),
      ports_(std::move(ports)),
      port_(port),
      clock_(clock),
      stop_(stop),
      reporter_(reporter) {}

Outcome BoardSession::Failed(const programmer::Result& result) const {
    Outcome outcome;
    outcome.code = result.outcome == programmer::Outcome::PortFailed ? ExitNoBoard : ExitChipFailed;
    outcome.result = std::string(programmer::StepName(result.step)) + " failed: " + result.why +
                     "; " + ChipAdvice(result.chip);
    outcome.chip = programmer::ChipStateName(result.chip);
    if (result.detail) outcome.detail = "verify: " + programmer::DescribeMismatch(*result.detail);
    return outcome;
}

Outcome BoardSession::Done(ChipState state) const {
    Outcome outcome;
    outcome.result = "done";
    outcome.chip = programmer::ChipStateName(state);
    return outcome;
}

std::optional<Outcome> BoardSession::CheckFile() const {
    const bool needsFile =
        options_.command == Command::Write || options_.command == Command::Verify;
    if (!needsFile) return std::nullopt;
    try {
        if (!HoldsRecord(options_.file)) {
            // Tell an unreadable file from one that is readable but no HEX.
            LoadImage(Generation::New, options_.file, LargestChip, false, {});
            return Outcome{ExitFileError, options_.file + ": not an Intel HEX file", ""};
        }
        const Generation reader =
            options_.board == BoardChoice::Old ? Generation::Old : Generation::New;
        if (LoadImage(reader, options_.file, LargestChip, false, {}).empty())
            return Outcome{ExitFileError, "nothing to write: the file is blank (all FF)", ""};
    } catch (const std::exception& e) {
        return Outcome{ExitFileError, e.what(), ""};
    }
    return std::nullopt;
}

Outcome BoardSession::Run() {
    if (auto refused = CheckFile()) return *refused;
    std::unique_ptr<programmer::IProgrammer> found;
    std::optional<programmer::Detection> unknown;
    std::string reasons;
    try {
        for (const Generation generation : {Generation::New, Generation::Old}) {
            if (options_.board == BoardChoice::Old && generation == Generation::New) continue;
            if (options_.board == BoardChoice::New && generation == Generation::Old) continue;
            for (const std::string& name : ports_) {
                auto candidate = MakeProgrammer(generation, port_, clock_);
                const programmer::Detection detection = candidate->Detect(name);
                stop_.ThrowIfRequested();
                if (detection.kind == Detected::Board) {
                    info_ = {name, programmer::GenerationName(generation), detection.chip.name,
                             detection.chip.sizeFromChoice ? options_.size : detection.chip.size,
                             ""};
                    chipRow_ = detection.chip;
                    found = std::move(candidate);
                    break;
                }
                if (detection.kind == Detected::UnknownChip && !unknown) unknown = detection;
                if (detection.kind == Detected::PortFailed)
                    reasons += (reasons.empty() ? "" : "; ") + detection.why;
            }
            if (found) break;
        }
        if (!found) {
            if (unknown) {
                info_ = {unknown->port, programmer::GenerationName(unknown->generation), "", 0, ""};
                return {ExitChipFailed, "unknown chip: " + unknown->why, ""};
            }
            std::string tried;
            for (const std::string& name : ports_) tried += (tried.empty() ? "" : ", ") + name;
            Outcome none{ExitNoBoard,
                         !reasons.empty() ? "no board found: " + reasons
                         : tried.empty()  ? "no serial port to search: name one with --port"
                                          : "no board answered on " + tried,
                         ""};
            none.noBoard = true;
            return none;
        }
        reporter_.SetLabel(info_.port);
        return RunCommand(*found);
    } catch (const serial::Interrupted&) {
        const ChipState state = found ? found->State() : ChipState::Untouched;
        Outcome outcome{
            state == ChipState::PartlyWritten ? ExitChipFailed : ExitNoBoard,
            "interrupted" + (step_.empty() ? "" : " during " + step_) + "; " + ChipAdvice(state),
            ""};
        outcome.chip = programmer::ChipStateName(state);
        return outcome;
    } catch (const downloader::EHexFile& e) {
        return {ExitFileError, e.what(), ""};
    } catch (const downloader::EInOutError& e) {
        return {ExitFileError, e.what(), ""};
    } catch (const uploader::Exception& e) {
        return {ExitFileError, e.what(), ""};
    }
}

Outcome BoardSession::RunCommand(programmer::IProgrammer& board) {
    const Options& o = options_;
    const bool twoK = chipRow_.sizeFromChoice;
    if (twoK) {
        if (o.size == 0 && o.command != Command::Detect)
            return {ExitUsage, "the 89C2051/4051 needs --size 2048 or --size 4096", ""};
        if ((o.command == Command::Write || o.command == Command::Verify) &&
            o.verify == VerifyMode::Checksum)
            return {ExitUsage,
                    "--verify checksum is not available for the 89C2051/4051: use --verify read",
                    ""};
        if (o.size != 0) board.SetSize(o.size);
    } else if (o.size != 0) {
        return {ExitUsage, "--size applies to the 89C2051/4051 only", ""};
    }
    board.SetProgress([this](Step step, uint32_t done, uint32_t total) {
        if (step_ != programmer::StepName(step)) {
            step_ = programmer::StepName(step);
            reporter_.Text(step_);
        }
        reporter_.Position(done, total);
    });
    const auto notify = [this](const std::string& m) { reporter_.Error(m); };
    const uint32_t size = twoK ? o.size : chipRow_.size;
    const programmer::VerifyMethod method = o.verify == VerifyMode::Checksum
                                                ? programmer::VerifyMethod::Checksum
                                                : programmer::VerifyMethod::ReadBack;
    const auto generation = board.Kind();
    switch (o.command) {
        case Command::Detect:
            return Done(ChipState::Untouched);
        case Command::Erase: {
            const programmer::Result r = board.Erase();
            return r.Ok() ? Done(r.chip) : Failed(r);
        }
        case Command::Write: {
            const std::vector<uint8_t> image = LoadImage(generation, o.file, size, twoK, notify);
            if (image.empty())
                return {ExitFileError, "nothing to write: the file is blank (all FF)", ""};
            step_ = "erase";
            programmer::Result r = board.Write(image);
            if (r.Ok() && o.verify != VerifyMode::None) r = board.Verify(image, method);
            if (r.Ok() && o.lock) r = board.Lock(static_cast<uint32_t>(image.size()));
            return r.Ok() ? Done(r.chip) : Failed(r);
        }
        case Command::Verify: {
            const std::vector<uint8_t> image = LoadImage(generation, o.file, size, twoK, notify);
            if (image.empty())
                return {ExitFileError, "nothing to verify: the file is blank (all FF)", ""};
            const programmer::Result r = board.Verify(image, method);
            return r.Ok() ? Done(r.chip) : Failed(r);
        }
        case Command::Read: {
            std::vector<uint8_t> bytes;
            const programmer::Result r = board.Read(bytes);
            if (!r.Ok()) return Failed(r);
            try {
                if (generation == Generation::New) {
                    downloader::THexFile hex;
                    hex.SetSize(static_cast<uint16_t>(bytes.size()));
                    for (size_t a = 0; a < bytes.size(); ++a)
                        hex.SetByte(static_cast<uint16_t>(a), bytes[a]);
                    hex.SaveToFile(o.file);
                } else {
                    uploader::WriteReadBackHex(o.file, bytes.data(),
                                               static_cast<uint32_t>(bytes.size()));
                }
            } catch (const std::exception& e) {
                return {ExitFileError, e.what(), ""};
            }
            return Done(r.chip);
        }
    }
    return {ExitUsage, "unknown command", ""};
}

}  // namespace vexoprog
