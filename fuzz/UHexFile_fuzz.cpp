// Feeds arbitrary text to the downloader's HEX reader in images of several sizes. Only the
// reader's own format, range and size errors may come out; anything else, a sanitizer report
// or a broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloader/core/UHexFile.h"

using namespace downloader;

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
        if (image.Size() != imageSize || image.Data().size() != imageSize) std::abort();
    }
    return 0;
}
