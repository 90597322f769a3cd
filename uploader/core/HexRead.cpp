#include "uploader/core/HexRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "files/Files.h"
#include "files/LineCutter.h"
#include "uploader/core/HexNumber.h"

namespace uploader {

namespace {

// The field of `length` characters at 1-based `position` as the number parser reads it: the
// text is taken as "$" + field, and a failure carries the parser's own message.
unsigned Field(std::string_view line, size_t position, size_t length) {
    return HexNumber(line.substr(position - 1, length));
}

}  // namespace

THexRead::THexRead() { ReallocBuffer(); }

void THexRead::SetAddress(uint16_t value) {
    if (value < MemorySize_) {
        Address_ = value;
        return;
    }
    const std::string message = "New Address was exceed memorysize";
    if (Notifier_) {
        Notifier_(message);
    } else {
        std::cerr << message << '\n';
    }
}

void THexRead::SetMemorySize(uint16_t value) {
    if (value == MemorySize_) return;
    MemorySize_ = value;
    ReallocBuffer();
}

void THexRead::ReallocBuffer() {
    // The content is not kept. The block starts blank rather than undefined, and Address goes
    // back to 0 so that it can never point past the new block.
    std::vector<uint8_t>(MemorySize_, 0xFF).swap(Buffer_);
    Address_ = 0;
}

uint8_t THexRead::CurrentByte() const {
    if (Address_ >= MemorySize_) throw std::out_of_range("CurrentByte: Address is past the buffer");
    return Buffer_[Address_];
}

bool THexRead::NextAddress() {
    if (Address_ >= MemorySize_) return false;
    ++Address_;
    return true;
}

void THexRead::SetImage(const std::vector<uint8_t>& data) {
    std::fill(Buffer_.begin(), Buffer_.end(), uint8_t{0xFF});
    const size_t count = std::min(data.size(), Buffer_.size());
    std::copy_n(data.begin(), count, Buffer_.begin());
    UsedMemory_ = static_cast<uint16_t>(count);
    Address_ = 0;
}

void THexRead::FillMemory(uint8_t value) {
    SetAddress(0);
    std::fill(Buffer_.begin(), Buffer_.end(), value);
    Address_ = MemorySize_;
}

bool THexRead::IsValidRecord(std::string_view line) const {
    if (line.empty() || line[0] != ':') return false;
    unsigned count = 0;
    if (!ParseHex(line.substr(1, 2), count)) throw Exception("Invalid Hexfile format");
    const size_t length = 2 * count + 11;
    if (line.size() < length) throw Exception("Invalid Hexfile format");
    if (line.find_first_not_of(" \t", length) != std::string_view::npos) {
        throw Exception("Invalid Hexfile format");
    }
    return true;
}

void THexRead::StartLoad() {
    FillMemory(0xFF);
    UsedMemory_ = 0;
    Address_ = 0;
    Base_ = 0;
}

void THexRead::LoadLine(std::string_view line) {
    if (!IsValidRecord(line)) return;
    // A type field that is not hexadecimal is a damaged record, not one to skip in silence.
    Field(line, 8, 2);
    const std::string_view type = line.substr(7, 2);

    if (type == "02" || type == "04") {
        // Extended segment (value x 16) or linear (value x 65536) address: later data records
        // are placed relative to it.
        unsigned count = Field(line, 2, 2);
        if (count != 2) throw Exception("Invalid Hexfile format");
        unsigned sum = count + Field(line, 4, 2) + Field(line, 6, 2) + Field(line, 8, 2);
        unsigned value = Field(line, 10, 4);
        sum += (value >> 8) + (value & 0xFF);
        unsigned checksum = Field(line, 14, 2);
        if (checksum != ((0x100 - (sum & 0xFF)) & 0xFF)) throw Exception("Invalid HexFileFormat");
        Base_ = type == "02" ? value * 16u : value * 65536u;
        return;
    }
    if (type != "00") return;

    const uint32_t address = Base_ + Field(line, 4, 4);
    if (address >= MemorySize_) throw Exception("Exceed Memory size!");
    Address_ = static_cast<uint16_t>(address);

    const unsigned count = Field(line, 2, 2);
    unsigned sum = count + Field(line, 4, 2) + Field(line, 6, 2) + Field(line, 8, 2);
    for (unsigned i = 0; i < count; ++i) {
        unsigned value = Field(line, 10 + 2 * i, 2);
        if (Address_ >= MemorySize_) throw Exception("Exceed Memory size");
        Buffer_[Address_] = static_cast<uint8_t>(value);
        sum += value;
        NextAddress();
        UsedMemory_ = std::max(UsedMemory_, Address_);
    }
    unsigned checksum = Field(line, 10 + 2 * count, 2);
    if (checksum != ((0x100 - (sum & 0xFF)) & 0xFF)) throw Exception("Invalid HexFileFormat");
}

bool THexRead::LoadHexText(std::string_view text) {
    StartLoad();
    auto onLine = [this](std::string_view line) { LoadLine(line); };
    files::LineCutter::Cut(text, onLine);
    return true;
}

bool THexRead::LoadHexFile() {
    // The buffer is blank before the file is even opened, so a failed open leaves it so.
    StartLoad();
    auto onLine = [this](std::string_view line) { LoadLine(line); };
    files::LineCutter cutter;
    try {
        files::ReadChunks(HexFileName_,
                          [&](std::string_view chunk) { cutter.Feed(chunk, onLine); });
    } catch (const files::FileError& e) {
        throw EInOutError(e.what());
    }
    cutter.Finish(onLine);
    return true;
}

}  // namespace uploader
