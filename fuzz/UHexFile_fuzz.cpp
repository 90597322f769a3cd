// Feeds arbitrary text to the downloader's HEX reader, from memory, in images of several sizes.
// Only the reader's own format and range errors may come out, the image keeps its size, and a
// load depends on nothing but its text: loading the same text again into the image the first
// load left gives the same outcome. Anything else, a sanitizer report or a broken invariant is a
// finding. The file path has a target of its own (HexFile_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/core/UHexFile.h"
#include "fuzz/Support.h"

using namespace downloader;
using vexofuzz::Require;

namespace {

// What a load left behind: the error text (empty on success) and the image.
struct Outcome {
    bool failed = false;
    std::string message;
    bool operator==(const Outcome&) const = default;
};

Outcome Load(THexFile& image, std::string_view text) {
    Outcome outcome;
    try {
        image.LoadFromText(text);
    } catch (const EHexFile& error) {
        outcome.failed = true;
        outcome.message = error.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The images live as long as the process: sizing a fresh 64 KiB image for every input
    // costs more than the load itself. Each load clears its image first.
    // 0: every byte is out of range; 65535: the largest image, where the 16-bit address sum
    // of a record can wrap.
    static THexFile images[3];
    static std::vector<uint8_t> first;
    static const uint16_t sizes[3] = {0, 2048, 65535};
    for (size_t i = 0; i < 3; ++i) {
        THexFile& image = images[i];
        image.SetSize(sizes[i]);
        const Outcome once = Load(image, text);
        Require(image.Size() == sizes[i] && image.Data().size() == sizes[i],
                "image size changed by a load");
        if (sizes[i] != 65535) continue;
        // Only the largest image holds every record, so only there can a load leave state
        // (a base address) that a later load could pick up.
        first = image.Data();
        const Outcome again = Load(image, text);
        Require(once == again && image.Data() == first,
                "the same text loads differently after another load");
    }
    return 0;
}
