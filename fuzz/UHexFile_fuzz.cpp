// Feeds arbitrary text to the downloader's HEX reader in images of several sizes, then from a
// file: once as it is and once behind a comment line that puts the reader's chunk seam inside it.
// Only the reader's own format, range and size errors may come out; a file must load exactly as
// the same text in memory does. Anything else, a sanitizer report or a broken invariant is a
// finding.
#include <algorithm>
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
    std::vector<uint8_t> data;
    bool operator==(const Outcome&) const = default;
};

template <class Load>
Outcome Run(Load load) {
    THexFile image;
    image.SetSize(65535);
    Outcome outcome;
    try {
        load(image);
    } catch (const EHexFile& error) {
        outcome.failed = true;
        outcome.message = error.what();
    } catch (const EInOutError& error) {
        Require(false, error.what());  // the file is ours and readable
    }
    outcome.data = image.Data();
    return outcome;
}

void CompareFileWithText(const std::string& name, std::string_view text) {
    const std::string path = vexofuzz::WriteFile(vexofuzz::TempFolder("uhexfile") / name, text);
    const Outcome fromFile = Run([&](THexFile& image) { image.LoadFromFile(path); });
    const Outcome fromText = Run([&](THexFile& image) { image.LoadFromText(text); });
    Require(fromFile == fromText, "LoadFromFile differs from LoadFromText on the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // 0: every byte is out of range; 65535: the largest image, where the 16-bit address sum
    // of a record can wrap.
    for (uint16_t imageSize : {uint16_t{0}, uint16_t{2048}, uint16_t{65535}}) {
        THexFile image;
        image.SetSize(imageSize);
        try {
            image.LoadFromText(text);
        } catch (const EHexFile&) {
        }
        Require(image.Size() == imageSize && image.Data().size() == imageSize,
                "image size changed by a load");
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
