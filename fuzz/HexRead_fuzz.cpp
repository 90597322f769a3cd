// Feeds arbitrary text to the uploader's HEX reader in buffers of several sizes. Only the
// reader's load errors may come out; anything else, a sanitizer report or a broken invariant
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uploader/core/HexRead.h"

using namespace uploader;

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
    return 0;
}
