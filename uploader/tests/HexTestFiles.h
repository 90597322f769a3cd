// Helpers of the HEX tests: a temporary folder, whole-file text, hand-made records, and the
// image that srec_cat (an independent Intel HEX reader) makes of a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "uploader/tests/HexText.h"

using namespace uploader;

namespace hextest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // A fresh name of our own: mkdtemp is not there on Windows.
        std::random_device random;
        do {
            path_ = fs::temp_directory_path() / ("hexread-" + std::to_string(random()));
        } while (!fs::create_directory(path_));
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One Intel HEX record with its checksum, for building inputs.
inline std::string Record(unsigned address, unsigned type, const std::vector<uint8_t>& data) {
    return HexRecord(address, type, data);
}

// The lines of a text in which every line ends with CR LF; a stray break fails the test.
inline std::vector<std::string> SplitCrLf(const std::string& text, bool& clean) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    clean = start == text.size();
    for (const std::string& line : lines) {
        clean = clean && line.find_first_of("\r\n") == std::string::npos;
    }
    return lines;
}

inline bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

struct SrecResult {
    int status = -1;
    std::string messages;
    std::vector<uint8_t> binary;
};

// The binary image srec_cat makes of a HEX file. With fillTo, holes and the rest up to fillTo
// are 0xFF; without it, the image ends at the highest address the file holds and holes are
// filled with 0xFF as well (the data filled over by itself).
inline SrecResult SrecImage(const TempDir& dir, const std::string& hexFile, long fillTo = -1) {
    std::string bin = dir.File("srec.bin");
    std::string log = dir.File("srec.log");
    std::string input = "'" + hexFile + "' -intel";
    std::string fill =
        fillTo >= 0 ? "-fill 0xFF 0 " + std::to_string(fillTo) : "-fill 0xFF -over " + input;
    std::string command =
        "srec_cat " + input + " " + fill + " -o '" + bin + "' -binary 2>'" + log + "'";
    SrecResult result;
    result.status = std::system(command.c_str());
    result.messages = ReadText(log);
    std::string data = ReadText(bin);
    result.binary.assign(data.begin(), data.end());
    fs::remove(bin);
    return result;
}

inline std::string Fixture(const std::string& name) {
    return std::string(VEXO_SOURCE_DIR) + "/tests/fixtures/sdcc/" + name;
}

}  // namespace hextest
