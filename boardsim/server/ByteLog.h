// --log: every byte each way with a timestamp, and notes about the line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace boardsim {

class ByteLog {
public:
    // Nothing is logged for an empty path; a log that cannot be written ends the program.
    ByteLog(const std::string& path, uint64_t startUs);
    ~ByteLog() {
        if (file_) std::fclose(file_);
    }
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    // One line per byte: seconds since start, direction (PC> from the PC, <BD from the
    // board), the byte in hex and a readable form.
    void Byte(uint64_t atUs, bool fromPc, uint8_t byte);
    void Note(uint64_t atUs, const std::string& text);
    void Flush() {
        if (file_) std::fflush(file_);
    }

private:
    FILE* file_ = nullptr;
    uint64_t startUs_;
};

}  // namespace boardsim
