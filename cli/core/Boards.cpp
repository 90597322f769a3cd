#include "cli/core/Boards.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "files/Files.h"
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
bool HoldsRecord(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const size_t first = text.find_first_not_of(" \t\r", at);
        if (first < end && text[first] == ':') return true;
        at = end + 1;
    }
    return false;
}

bool Blank(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// The bytes to program, for a chip of size bytes: a raw binary as it is, from address 0; an
// Intel HEX file read by the generation's own reader. whole: the chip's whole memory (the
// 2051/4051, as both windows send it); otherwise up to the last byte the file gives. Empty
// when the file holds nothing but 0xFF.
std::vector<uint8_t> ImageFor(Generation generation, const Input& input, uint32_t size,
                              bool whole) {
    std::vector<uint8_t> bytes;
    if (input.binary) {
        if (input.bytes.size() > size)
            throw std::runtime_error("the file holds " + std::to_string(input.bytes.size()) +
                                     " bytes, more than the chip's " + std::to_string(size));
        bytes.assign(input.bytes.begin(), input.bytes.end());
        if (whole) bytes.resize(size, 0xFF);
        return Blank(bytes) ? std::vector<uint8_t>{} : bytes;
    }
    if (generation == Generation::New) {
        downloader::THexFile hex;
        hex.SetSize(static_cast<uint16_t>(size));
        hex.LoadFromText(input.bytes);
        const int last = downloader::TEngine::LastUsedAddress(hex);
        if (last < 0) return {};
        const size_t count = whole ? size : static_cast<size_t>(last) + 1;
        bytes.assign(hex.Data().begin(), hex.Data().begin() + static_cast<std::ptrdiff_t>(count));
        return bytes;
    }
    uploader::THexRead hex;
    hex.SetNotifier([](const std::string&) {});
    hex.SetMemorySize(static_cast<uint16_t>(size));
    hex.LoadHexText(input.bytes);
    const size_t count =
        std::min<size_t>(whole ? hex.MemorySize() : hex.UsedMemory(), hex.Buffer().size());
    bytes.assign(hex.Buffer().begin(), hex.Buffer().begin() + static_cast<std::ptrdiff_t>(count));
    return Blank(bytes) ? std::vector<uint8_t>{} : bytes;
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

Outcome FileError(const std::string& text) { return {ExitFileError, text, ""}; }

}  // namespace

std::optional<Outcome> LoadInput(const Options& options, std::istream& in, Input& input) {
    if (options.command != Command::Write && options.command != Command::Verify)
        return std::nullopt;
    const bool stdinput = options.file == "-";
    const std::string name = stdinput ? "standard input" : options.file;
    input.binary = BinaryFile(options);
    try {
        if (stdinput) {
            input.bytes.clear();
            char chunk[65536];
            while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
                input.bytes.append(chunk, static_cast<size_t>(in.gcount()));
                if (input.bytes.size() > files::MaxReadSize)
                    return FileError("standard input holds more than " +
                                     std::to_string(files::MaxReadSize) +
                                     " bytes: no chip image is that large");
            }
            if (in.bad()) return FileError("standard input could not be read");
        } else {
            input.bytes = files::ReadAll(options.file);
        }
    } catch (const std::exception& e) {
        return FileError(e.what());
    }
    if (!input.binary && !HoldsRecord(input.bytes))
        return FileError(name + ": not an Intel HEX file (for a raw binary give --format bin)");
    const Generation reader = options.board == BoardChoice::Old ? Generation::Old : Generation::New;
    try {
        if (ImageFor(reader, input, LargestChip, false).empty())
            return FileError(name + ": nothing to " + CommandName(options.command) +
                             ": every byte of the file is FF");
    } catch (const std::exception& e) {
        return FileError(name + ": " + e.what());
    }
    return std::nullopt;
}

std::string PlainHex(const std::vector<uint8_t>& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    const auto put = [&](unsigned value, unsigned& sum) {
        text += Digits[(value >> 4) & 0xF];
        text += Digits[value & 0xF];
        sum += value;
    };
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const auto count = static_cast<unsigned>(std::min<size_t>(16, bytes.size() - at));
        unsigned sum = 0;
        text += ':';
        put(count, sum);
        put(static_cast<unsigned>(at >> 8) & 0xFF, sum);
        put(static_cast<unsigned>(at) & 0xFF, sum);
        put(0, sum);
        for (size_t i = 0; i < count; ++i) put(bytes[at + i], sum);
        unsigned ignored = 0;
        put((0x100 - (sum & 0xFF)) & 0xFF, ignored);
        text += '\n';
    }
    return text + ":00000001FF\n";
}

BoardSession::BoardSession(const Options& options, std::vector<std::string> ports,
                           const Input& input, std::ostream& out, serial::IPort& port,
                           serial::IClock& clock, serial::StopSignal& stop, BoardReporter& reporter)
    : options_(options),
      ports_(std::move(ports)),
      input_(input),
      out_(out),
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

void BoardSession::Begin(const char* step) {
    step_ = step;
    reporter_.Text(step_);
}

Outcome BoardSession::Run() {
    std::unique_ptr<programmer::IProgrammer> found;
    std::optional<programmer::Detection> unknown;
    std::optional<programmer::Detection> inside;
    std::vector<std::string> reasons;
    // Ports where something answered or nothing could open: the other generation's probe
    // would find nothing more, and inside a write it would program another byte.
    std::vector<std::string> settled;
    const auto isSettled = [&](const std::string& name) {
        return std::find(settled.begin(), settled.end(), name) != settled.end();
    };
    try {
        for (const Generation generation : {Generation::New, Generation::Old}) {
            if (options_.board == BoardChoice::Old && generation == Generation::New) continue;
            if (options_.board == BoardChoice::New && generation == Generation::Old) continue;
            for (const std::string& name : ports_) {
                if (isSettled(name)) continue;
                auto candidate = MakeProgrammer(generation, port_, clock_);
                const programmer::Detection detection = candidate->Detect(name);
                stop_.ThrowIfRequested();
                switch (detection.kind) {
                    case Detected::Board:
                        info_ = {
                            name, programmer::GenerationName(generation), detection.chip.name,
                            detection.chip.sizeFromChoice ? options_.size : detection.chip.size,
                            ""};
                        chipRow_ = detection.chip;
                        found = std::move(candidate);
                        break;
                    case Detected::UnknownChip:
                        if (!unknown) unknown = detection;
                        settled.push_back(name);
                        break;
                    case Detected::InsideWrite:
                        if (!inside) inside = detection;
                        settled.push_back(name);
                        break;
                    case Detected::PortFailed:
                        if (std::find(reasons.begin(), reasons.end(), detection.why) ==
                            reasons.end())
                            reasons.push_back(detection.why);
                        settled.push_back(name);
                        break;
                    case Detected::NoBoard:
                        break;
                }
                if (found) break;
            }
            if (found) break;
        }
        if (!found) {
            if (inside) {
                info_ = {inside->port, "", "", 0, ""};
                Outcome outcome{ExitNoBoard,
                                "the board on " + inside->port +
                                    " is still inside an interrupted write and took the probe "
                                    "for a data byte: switch the board off and on (or reset "
                                    "it), then write the chip again; " +
                                    ChipAdvice(ChipState::PartlyWritten),
                                ""};
                outcome.chip = programmer::ChipStateName(ChipState::PartlyWritten);
                return outcome;
            }
            if (unknown) {
                info_ = {unknown->port, programmer::GenerationName(unknown->generation), "", 0, ""};
                Outcome outcome{ExitChipFailed, "unknown chip: " + unknown->why, ""};
                outcome.chip = programmer::ChipStateName(ChipState::Untouched);
                return outcome;
            }
            std::string tried;
            for (const std::string& name : ports_) tried += (tried.empty() ? "" : ", ") + name;
            std::string why;
            for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
            Outcome none{ExitNoBoard,
                         !why.empty()    ? "no board found: " + why
                         : tried.empty() ? "no serial port to search: name one with --port"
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
        if (step_ != programmer::StepName(step)) Begin(programmer::StepName(step));
        reporter_.Position(done, total);
    });
    const uint32_t size = twoK ? o.size : chipRow_.size;
    const bool checksum = o.verify == VerifyMode::Checksum;
    const programmer::VerifyMethod method =
        checksum ? programmer::VerifyMethod::Checksum : programmer::VerifyMethod::ReadBack;
    const auto generation = board.Kind();
    std::vector<uint8_t> image;
    if (o.command == Command::Write || o.command == Command::Verify) {
        try {
            image = ImageFor(generation, input_, size, twoK);
        } catch (const std::exception& e) {
            return FileError((o.file == "-" ? "standard input" : o.file) + ": " + e.what());
        }
        if (image.empty())
            return FileError(std::string("nothing to ") + CommandName(o.command) +
                             ": every byte of the file is FF");
    }
    programmer::Result r;
    switch (o.command) {
        case Command::Detect:
            return Done(ChipState::Untouched);
        case Command::Erase:
            Begin("erase");
            r = board.Erase();
            break;
        case Command::Write:
            Begin("erase");
            r = board.Write(image);
            if (r.Ok() && o.verify != VerifyMode::None) {
                Begin(checksum ? "checksum" : "verify");
                r = board.Verify(image, method);
            }
            if (r.Ok() && o.lock) {
                Begin("lock");
                r = board.Lock(static_cast<uint32_t>(image.size()));
            }
            break;
        case Command::Verify:
            Begin(checksum ? "checksum" : "verify");
            r = board.Verify(image, method);
            break;
        case Command::Read: {
            Begin("read");
            std::vector<uint8_t> bytes;
            r = board.Read(bytes);
            if (r.Ok()) return Save(generation, bytes);
            break;
        }
    }
    if (!r.Ok()) return Failed(r);
    reporter_.Text("done");
    return Done(r.chip);
}

Outcome BoardSession::Save(Generation generation, const std::vector<uint8_t>& bytes) {
    const std::string& file = options_.file;
    try {
        if (options_.header) {
            // The generation's own writer, comment line included, as its window saves it.
            if (generation == Generation::New) {
                downloader::THexFile hex;
                hex.SetSize(static_cast<uint16_t>(bytes.size()));
                for (size_t a = 0; a < bytes.size(); ++a)
                    hex.SetByte(static_cast<uint16_t>(a), bytes[a]);
                hex.SaveToFile(file);
            } else {
                uploader::WriteReadBackHex(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
            }
        } else {
            const std::string content =
                BinaryFile(options_) ? std::string(bytes.begin(), bytes.end()) : PlainHex(bytes);
            if (file == "-") {
                out_.write(content.data(), static_cast<std::streamsize>(content.size()));
                out_.flush();
                if (!out_) return FileError("standard output could not be written");
            } else {
                files::SaveReplacing(file, content);
            }
        }
    } catch (const std::exception& e) {
        Outcome outcome = FileError(e.what());
        outcome.chip = programmer::ChipStateName(ChipState::Untouched);
        return outcome;
    }
    reporter_.Text("done");
    return Done(ChipState::Untouched);
}

}  // namespace vexoprog
