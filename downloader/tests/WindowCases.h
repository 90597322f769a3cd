// The window's Send and Read, main path and faults, each from the first tick on: what the
// window shows (texts, paints, bar, boxes, cursor, tooltip) and every byte that goes out,
// summed up in one line per case. fixtures/window_before.txt holds the lines the window gave
// before its workflows moved onto the programmer interface; WindowCases_test checks that they
// still come out byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/tests/EngineFixture.h"
#include "files/testing/FixedCalendar.h"

namespace dltest {

struct WindowCase {
    const char* name;
    bool send;  // Send, else Read
    boardsim::Chip chip;
    uint32_t size;      // the board's size (the 2051/4051: 2048 or 4096); 0 its default
    int memSizeIndex;   // the Code Memory choice
    const char* fault;  // boardsim's --fault text; "" for none
    bool fastVerify;    // Fast Verify checked (it counts only where the box is enabled)
    bool lock;
    uint32_t used;         // Send: data bytes in the file, from address 0
    const char* unplugAt;  // pull the adapter when a status text begins with this ("": never)
    int ticksAfter;        // ticks after the workflow
};

inline const WindowCase WindowCases[] = {
    {"send-readback", true, boardsim::Chip::AT89C52, 0, 0, "", false, false, 300, "", 1},
    {"send-fast", true, boardsim::Chip::AT89C52, 0, 0, "", true, false, 300, "", 0},
    {"send-fast-lock", true, boardsim::Chip::AT89C51, 0, 0, "", true, true, 200, "", 0},
    {"send-readback-lock", true, boardsim::Chip::AT89C55, 0, 0, "", false, true, 100, "", 0},
    {"send-2051-2k", true, boardsim::Chip::AT89C2051, 2048, 0, "", true, false, 150, "", 0},
    {"send-2051-4k-lock", true, boardsim::Chip::AT89C2051, 4096, 1, "", false, true, 3000, "", 0},
    {"send-erase-2", true, boardsim::Chip::AT89C52, 0, 0, "erase:2", false, false, 64, "", 0},
    {"send-erase-never", true, boardsim::Chip::AT89C52, 0, 0, "erase:99", false, false, 64, "", 0},
    {"send-2051-erase-3", true, boardsim::Chip::AT89C2051, 2048, 0, "erase:3", false, false, 64, "",
     0},
    {"send-2051-erase-never", true, boardsim::Chip::AT89C2051, 2048, 0, "erase:99", false, false,
     64, "", 0},
    {"send-2051-no-s", true, boardsim::Chip::AT89C2051, 2048, 0, "no-answer:s", false, false, 64,
     "", 1},
    {"send-no-s", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:s", true, false, 64, "", 0},
    {"send-no-e", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:e", true, false, 64, "", 0},
    {"send-no-w", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:w", true, false, 64, "", 0},
    {"send-handshake", true, boardsim::Chip::AT89C52, 0, 0, "handshake:50", false, false, 200, "",
     1},
    {"send-drop", true, boardsim::Chip::AT89C52, 0, 0, "drop:120", false, false, 200, "", 2},
    {"send-checksum", true, boardsim::Chip::AT89C52, 0, 0, "checksum", true, false, 200, "", 0},
    {"send-no-c", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:c", true, false, 200, "", 0},
    {"send-hex", true, boardsim::Chip::AT89C52, 0, 0, "hex:20", false, false, 200, "", 0},
    {"send-no-r", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:r", false, false, 200, "", 0},
    {"send-store", true, boardsim::Chip::AT89C52, 0, 0, "store:7", false, false, 200, "", 0},
    {"send-lock", true, boardsim::Chip::AT89C52, 0, 0, "lock", true, true, 200, "", 0},
    {"send-no-l", true, boardsim::Chip::AT89C52, 0, 0, "no-answer:l", true, true, 200, "", 0},
    {"send-split", true, boardsim::Chip::AT89LV52, 0, 0, "split:300", true, true, 100, "", 0},
    {"send-unplug-write", true, boardsim::Chip::AT89C52, 0, 0, "", true, false, 64, "Writing", 2},
    {"send-unplug-verify", true, boardsim::Chip::AT89C51, 0, 0, "", false, false, 64, "Verify", 2},
    {"read", false, boardsim::Chip::AT89C51, 0, 0, "", false, false, 0, "", 1},
    {"read-89c55", false, boardsim::Chip::AT89C55, 0, 0, "", false, false, 0, "", 0},
    {"read-2051-4k", false, boardsim::Chip::AT89C2051, 4096, 1, "", false, false, 0, "", 0},
    {"read-no-s", false, boardsim::Chip::AT89C51, 0, 0, "no-answer:s", false, false, 0, "", 0},
    {"read-hex", false, boardsim::Chip::AT89C51, 0, 0, "hex:100", false, false, 0, "", 0},
    {"read-no-r", false, boardsim::Chip::AT89C51, 0, 0, "no-answer:r", false, false, 0, "", 1},
    {"read-drop", false, boardsim::Chip::AT89C51, 0, 0, "drop:8", false, false, 0, "", 2},
    {"read-unplug", false, boardsim::Chip::AT89C51, 0, 0, "", false, false, 0, "Reading", 2},
    {"scan-unknown-code", false, boardsim::Chip::AT89C51, 0, 0, "code:77", false, false, 0, "", 1},
};

inline uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Runs one case on a rig: Tick(memSizeIndex) is the window's tick; Send and Read its workflows
// (each may throw, as they do towards the window's error box). The rig owns view, port, ports
// and boards as EngineTest does, and a first port "COM0" on which a device stays silent.
template <class Rig>
std::string RunWindowCase(Rig& rig, const WindowCase& c, const TempDir& dir) {
    static const files::testing::FixedCalendar calendar(
        files::testing::FixedCalendar::Moment(2026, 12, 13, 21, 8, 7));
    rig.SetCalendar(calendar);
    boardsim::Board silent{boardsim::Config{}};
    silent.SetSilent(true);
    rig.port.AddDevice("COM0", &silent);
    rig.ports.push_back("COM0");
    std::vector<boardsim::Fault> faults;
    if (*c.fault != '\0') faults.push_back(*boardsim::ParseFault(c.fault));
    boardsim::Board& board = rig.AddBoard("COM1", c.chip, faults, c.size);
    std::vector<uint8_t> flash(board.Flash().size());
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 13 + 5);
    board.Flash() = flash;

    if (*c.unplugAt != '\0') {
        const std::string prefix = c.unplugAt;
        rig.view.onStatus = [&rig, prefix](const std::string& text) {
            if (text.rfind(prefix, 0) == 0) rig.port.Unplug();
        };
    }
    WorkflowOptions options;
    options.lock = c.lock;
    options.fastVerifyEnabled = c.chip != boardsim::Chip::AT89C2051;
    options.fastVerifyChecked = c.fastVerify;
    options.memSizeIndex = c.memSizeIndex;

    std::string error;
    const std::string out = dir.File(std::string(c.name) + ".hex");
    const auto run = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            error += std::string(e.what()) + ";";
        }
    };
    run([&] { rig.Tick(c.memSizeIndex); });
    if (rig.TargetChip() != 0) {
        if (c.send) {
            const uint32_t chipSize = c.size != 0 ? c.size : boardsim::DefaultSize(c.chip);
            std::vector<uint8_t> image(chipSize, 0xFF);
            for (uint32_t i = 0; i < c.used; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
            const std::string in = dir.Write(std::string(c.name) + "-in.hex", HexText(image));
            run([&] { rig.Send(in, options); });
        } else {
            run([&] { rig.Read(out, options); });
        }
    }
    rig.view.onStatus = nullptr;
    for (int tick = 0; tick < c.ticksAfter; ++tick) run([&] { rig.Tick(c.memSizeIndex); });

    std::string saved;
    if (std::filesystem::exists(out)) {
        std::ifstream file(out, std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const auto& written = rig.port.Written();
    const std::string wire(written.begin(), written.end());
    std::ostringstream line;
    line << c.name << "\t";
    for (const std::string& event : rig.view.events) line << event << "|";
    line << "\tpositions=" << rig.view.positionCount << " paints=" << rig.view.positionPaints
         << " at=" << rig.view.position << " range=" << rig.view.rangeMin << "-"
         << rig.view.rangeMax << " cursor=" << rig.view.cursorDepth << "\thint=" << rig.view.hint
         << "\terror=" << error << "\twire=" << wire.size() << ":" << std::hex << Fnv1a(wire)
         << "\tfile=" << std::dec << saved.size() << ":" << std::hex << Fnv1a(saved)
         << "\tflash=" << Fnv1a(std::string(board.Flash().begin(), board.Flash().end()))
         << (board.Locked() ? " locked" : "");
    std::string text = line.str();
    for (char& ch : text)
        if (ch == '\n') ch = '~';  // the hint may hold several lines
    return text;
}

}  // namespace dltest
