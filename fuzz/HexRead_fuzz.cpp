// Feeds arbitrary text to the uploader's HEX reader, from memory, in buffers of several sizes.
// Only the reader's load errors may come out; the buffer keeps its size, nothing above
// UsedMemory is written, and a load depends on nothing but its text: loading the same text
// again gives the same outcome. Anything else, a sanitizer report or a broken invariant is a
// finding. The file path has a target of its own (HexFile_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Support.h"
#include "uploader/core/HexRead.h"

using namespace uploader;
using vexofuzz::Require;

namespace {

// What a load left behind besides the buffer: the error text (empty on success), the counters.
struct Outcome {
    bool failed = false;
    std::string message;
    uint16_t usedMemory = 0;
    uint16_t address = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome Load(THexRead& hex, std::string_view text) {
    Outcome outcome;
    try {
        hex.LoadHexText(text);
    } catch (const EInOutError&) {
        Require(false, "a file error without a file");
    } catch (const Exception& error) {
        outcome.failed = true;
        outcome.message = error.what();
    }
    outcome.usedMemory = hex.UsedMemory();
    outcome.address = hex.Address();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The readers live as long as the process, so that no input pays for a fresh 64 KiB
    // buffer; each load fills its buffer first.
    static THexRead readers[3];
    static std::vector<uint8_t> first;
    static const uint16_t sizes[3] = {16, 2048, 65535};
    static const bool notifierSet = [] {
        for (THexRead& hex : readers)
            hex.SetNotifier([](const std::string&) { Require(false, "a load moved the address"); });
        return true;
    }();
    (void)notifierSet;
    for (size_t i = 0; i < 3; ++i) {
        THexRead& hex = readers[i];
        const uint16_t memorySize = sizes[i];
        hex.SetMemorySize(memorySize);
        const Outcome once = Load(hex, text);
        Require(hex.Buffer().size() == memorySize && hex.Address() <= memorySize,
                "buffer resized or address past it");
        if (!once.failed) {
            // UsedMemory is the highest end address any record reached: nothing above it was
            // written, so the blank fill must still be there.
            Require(hex.UsedMemory() <= memorySize, "UsedMemory past the buffer");
            for (size_t a = hex.UsedMemory(); a < memorySize; ++a)
                Require(hex.Buffer()[a] == 0xFF, "a byte above UsedMemory was written");
        }
        if (memorySize != 65535) continue;
        // Only the largest buffer holds every record, so only there can a load leave state
        // (a base address) that a later load could pick up.
        first = hex.Buffer();
        const Outcome again = Load(hex, text);
        Require(once == again && hex.Buffer() == first,
                "the same text loads differently after another load");
    }
    return 0;
}
