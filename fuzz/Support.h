// What every fuzz target needs besides the code under test: a check that names the broken
// promise, and the files the targets read and write.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexofuzz {

// A broken promise is a finding: say which one before the fuzzer records the input.
inline void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// VEXO_FUZZ_VERBOSE=1: a target says what each run reached (to check by hand that seeds get
// where they should); off while fuzzing.
inline bool Verbose() {
    static const bool verbose = [] {
        const char* value = std::getenv("VEXO_FUZZ_VERBOSE");
        return value != nullptr && std::string(value) == "1";
    }();
    return verbose;
}

// VEXO_FUZZ_KNOWN=name,name,...: findings already reported and waiting for their fix, which the
// targets let pass so that they can look for others meanwhile. Names: long-answer (the
// downloader keeps an answer past 64 KiB), cut-message (an uploader error text cut short at a
// NUL byte that came from the board).
inline bool Known(const std::string& name) {
    const char* value = std::getenv("VEXO_FUZZ_KNOWN");
    const std::string list = "," + std::string(value != nullptr ? value : "") + ",";
    return list.find("," + name + ",") != std::string::npos;
}

// A folder of the fuzzer process's own for the files its targets write and read, removed when
// the process ends normally. A crashing run leaves it behind; its name tells whose it was.
inline const std::filesystem::path& TempFolder(const char* owner) {
    static const std::filesystem::path folder = [owner] {
        auto path = std::filesystem::temp_directory_path() /
                    (std::string("vexo-fuzz-") + owner + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    // Registered after the folder's name exists, so it runs before that name is destroyed.
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::remove_all(TempFolder(nullptr), ignored);
                                      }) == 0;
    (void)removedAtExit;
    return folder;
}

inline std::string WriteFile(const std::filesystem::path& path, std::string_view text) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.string().c_str());
        std::abort();
    }
    return path.string();
}

// Text of the given length that no HEX reader takes for a record: a comment line, or a bare
// line break when there is no room for one.
inline std::string Padding(size_t length) {
    if (length < 2) return std::string(length, '\n');
    return ";" + std::string(length - 2, 'x') + "\n";
}

// Intel HEX data records of 16 bytes for the bytes of image from `from` on, and an end record.
inline std::string HexText(const std::vector<uint8_t>& image, size_t from) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    auto put = [&](unsigned value) {
        text += digits[(value >> 4) & 0xF];
        text += digits[value & 0xF];
    };
    for (size_t base = from; base < image.size(); base += 16) {
        const size_t length = std::min<size_t>(16, image.size() - base);
        unsigned sum = static_cast<unsigned>(length + (base >> 8) + (base & 0xFF));
        text += ':';
        put(static_cast<unsigned>(length));
        put(static_cast<unsigned>(base >> 8));
        put(static_cast<unsigned>(base & 0xFF));
        put(0);
        for (size_t i = 0; i < length; ++i) {
            put(image[base + i]);
            sum += image[base + i];
        }
        put((0x100 - (sum & 0xFF)) & 0xFF);
        text += "\r\n";
    }
    return text + ":00000001FF\r\n";
}

// The files the engine targets send, written once: 16 bytes at 0, 16 bytes of 0xFF at 0 (nothing
// to write), 16 bytes ending at 2 KB, 16 bytes ending at 4 KB (past a 2 KB chip).
inline const std::string& ProgramFile(const char* owner, unsigned index) {
    static const std::vector<std::string> files = [owner] {
        std::vector<std::string> paths;
        for (const size_t from : {size_t{0}, size_t{0}, size_t{0x7F0}, size_t{0xFF0}}) {
            std::vector<uint8_t> image(from + 16, 0xFF);
            if (paths.size() != 1) {
                for (size_t i = 0; i < 16; ++i) image[from + i] = static_cast<uint8_t>(i * 37 + 1);
            }
            const std::string name = "program" + std::to_string(paths.size()) + ".hex";
            paths.push_back(WriteFile(TempFolder(owner) / name, HexText(image, from)));
        }
        return paths;
    }();
    return files[index % files.size()];
}

}  // namespace vexofuzz
