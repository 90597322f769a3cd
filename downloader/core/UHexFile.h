// The downloader's memory image: a byte array addressed from 0, sized for the target chip,
// with range-checked access and Intel HEX reading and writing.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/Calendar.h"

namespace downloader {

// Format, range and size errors of an image; the message is the text the user sees.
// The value of a run of hexadecimal digits of either case; nothing when the run is empty or
// holds anything else. Written once for the file reader and the board's answers.
std::optional<unsigned> HexValue(std::string_view digits);

class EHexFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read, created or written.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class THexFile {
public:
    THexFile() = default;

    // Resizes; bytes below the smaller size keep their values, added bytes are 0x00.
    // Throws EHexFile "Cannot set new memory size to %d" when the memory cannot be had.
    void SetSize(uint16_t newSize);
    uint16_t Size() const { return Size_; }
    uint8_t RecordLength() const { return RecordLength_; }
    const std::vector<uint8_t>& Data() const { return Data_; }

    void Fill(uint8_t value);
    void Clear();  // Fill(0xFF): the erased state of the chip's flash
    // Both throw EHexFile "Exceed Memory Size[Target:%X Size:%X]" for address >= Size.
    uint8_t GetByte(uint16_t address) const;
    void SetByte(uint16_t address, uint8_t value);

    // Clears the image and reads an Intel HEX file into it. Returns true; every failure throws
    // (EHexFile for the format, EInOutError for the file).
    bool LoadFromFile(const std::string& fileName);
    // LoadFromFile on text already in memory (the fuzzer and tests use it); same rules.
    bool LoadFromText(std::string_view text);
    // Writes the whole image as 16-byte records with a header and an end record; the header
    // takes its date, time and separators from the calendar. Returns true; every failure throws
    // EInOutError. A failed save leaves an existing file as it was.
    bool SaveToFile(const std::string& fileName,
                    const files::ICalendar& calendar = files::SystemCalendar()) const;

    // The header's date and time, "dd/mm/yy hh:nn:ss" with the given separators.
    static std::string HeaderDateTime(const std::tm& time, char dateSeparator, char timeSeparator);

private:
    void LoadLine(std::string_view line, uint32_t lineNumber);

    // Set by the last type 02 (x16) or 04 (x65536) record of the file being loaded; the data
    // records after it land at base + their own address. 0 at the start of every load.
    uint32_t Base_ = 0;

    std::vector<uint8_t> Data_;
    uint16_t Size_ = 0;
    uint8_t RecordLength_ = 16;
};

}  // namespace downloader
