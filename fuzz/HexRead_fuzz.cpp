// Feeds arbitrary text to the uploader's HEX reader in buffers of several sizes, then from a
// file: once as it is and once behind a comment line that puts the reader's chunk seam inside it.
// Only the reader's load errors may come out; a file must load exactly as the same text in
// memory does. Anything else, a sanitizer report or a broken invariant is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Support.h"
#include "uploader/core/HexRead.h"

using namespace uploader;
using vexofuzz::Require;

namespace {

// What a load left behind: the error text (empty on success), the buffer and the counters.
struct Outcome {
    bool failed = false;
    std::string message;
    std::vector<uint8_t> buffer;
    uint16_t usedMemory = 0;
    uint16_t address = 0;
    bool operator==(const Outcome&) const = default;
};

template <class Load>
Outcome Run(Load load) {
    THexRead hex;
    hex.SetNotifier([](const std::string&) { Require(false, "a load moved the address"); });
    hex.SetMemorySize(65535);
    Outcome outcome;
    try {
        load(hex);
    } catch (const EInOutError& error) {
        Require(false, error.what());  // the file is ours and readable
    } catch (const Exception& error) {
        outcome.failed = true;
        outcome.message = error.what();
    }
    outcome.buffer = hex.Buffer();
    outcome.usedMemory = hex.UsedMemory();
    outcome.address = hex.Address();
    return outcome;
}

void CompareFileWithText(const std::string& name, std::string_view text) {
    const std::string path = vexofuzz::WriteFile(vexofuzz::TempFolder("hexread") / name, text);
    const Outcome fromFile = Run([&](THexRead& hex) {
        hex.SetHexFileName(path);
        hex.LoadHexFile();
    });
    const Outcome fromText = Run([&](THexRead& hex) { hex.LoadHexText(text); });
    Require(fromFile == fromText, "LoadHexFile differs from LoadHexText on the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (uint16_t memorySize : {uint16_t{16}, uint16_t{2048}, uint16_t{65535}}) {
        THexRead hex;
        hex.SetNotifier([](const std::string&) { std::abort(); });  // a load never moves past
        hex.SetMemorySize(memorySize);
        bool loaded = false;
        try {
            loaded = hex.LoadHexText(text);
        } catch (const EInOutError&) {
            std::abort();  // no file is involved
        } catch (const Exception&) {
        }
        if (hex.Buffer().size() != memorySize || hex.Address() > memorySize) std::abort();
        if (!loaded) continue;
        // UsedMemory is the highest end address any record reached: nothing above it was
        // written, so the blank fill must still be there.
        if (hex.UsedMemory() > memorySize) std::abort();
        for (size_t i = hex.UsedMemory(); i < memorySize; ++i) {
            if (hex.Buffer()[i] != 0xFF) std::abort();
        }
    }

    CompareFileWithText("plain.hex", text);
    // A line that is no record changes nothing but where the chunks end.
    const size_t span = std::min<size_t>(size, VEXO_FUZZ_READ_CHUNK);
    const size_t seam = (size_t{size > 0 ? data[size - 1] : 0u} * 131u + size) % (span + 1);
    std::string padded = vexofuzz::Padding(VEXO_FUZZ_READ_CHUNK - seam);
    padded.append(text);
    CompareFileWithText("seam.hex", padded);
    return 0;
}
