// Both HEX readers from a file: arbitrary text is written to a file once as it is and once
// behind a comment line that puts the readers' read-chunk seam inside it, and each reader must
// load the file exactly as it loads the same text from memory (the same error text, image and
// counters). A file error, a sanitizer report or a difference is a finding. This is the slow
// path (two files written per input); the text targets explore the readers themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/core/UHexFile.h"
#include "files/Files.h"
#include "fuzz/Support.h"
#include "uploader/core/HexRead.h"

using vexofuzz::Require;

namespace {

// What a load left behind: the error text (empty on success), the image and the counters.
struct Outcome {
    bool failed = false;
    std::string message;
    std::vector<uint8_t> data;
    uint16_t usedMemory = 0;
    uint16_t address = 0;
    bool operator==(const Outcome&) const = default;
};

template <class Load>
Outcome Downloader(Load load) {
    static downloader::THexFile image;
    image.SetSize(65535);
    Outcome outcome;
    try {
        load(image);
    } catch (const downloader::EHexFile& error) {
        outcome.failed = true;
        outcome.message = error.what();
    } catch (const downloader::EInOutError& error) {
        Require(false, error.what());  // the file is ours and readable
    }
    outcome.data = image.Data();
    return outcome;
}

template <class Load>
Outcome Uploader(Load load) {
    static uploader::THexRead hex = [] {
        uploader::THexRead made;
        made.SetNotifier([](const std::string&) { Require(false, "a load moved the address"); });
        made.SetMemorySize(65535);
        return made;
    }();
    Outcome outcome;
    try {
        load(hex);
    } catch (const uploader::EInOutError& error) {
        Require(false, error.what());  // the file is ours and readable
    } catch (const uploader::Exception& error) {
        outcome.failed = true;
        outcome.message = error.what();
    }
    outcome.data = hex.Buffer();
    outcome.usedMemory = hex.UsedMemory();
    outcome.address = hex.Address();
    return outcome;
}

void CompareFileWithText(const std::string& name, std::string_view text) {
    const std::string path = vexofuzz::WriteFile(vexofuzz::TempFolder("hexfile") / name, text);
    Require(Downloader([&](downloader::THexFile& image) { image.LoadFromFile(path); }) ==
                Downloader([&](downloader::THexFile& image) { image.LoadFromText(text); }),
            "LoadFromFile differs from LoadFromText on the same text");
    Require(Uploader([&](uploader::THexRead& hex) {
                hex.SetHexFileName(path);
                hex.LoadHexFile();
            }) == Uploader([&](uploader::THexRead& hex) { hex.LoadHexText(text); }),
            "LoadHexFile differs from LoadHexText on the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CompareFileWithText("plain.hex", text);
    // A line that is no record changes nothing but where the chunks end.
    const size_t span = std::min<size_t>(size, files::ReadChunkSize);
    const size_t seam = (size_t{size > 0 ? data[size - 1] : 0u} * 131u + size) % (span + 1);
    std::string padded = vexofuzz::Padding(files::ReadChunkSize - seam);
    padded.append(text);
    CompareFileWithText("seam.hex", padded);
    return 0;
}
