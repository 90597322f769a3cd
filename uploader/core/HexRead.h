// The uploader's program image: a memory block of MemorySize bytes with a current address
// stepped byte by byte, loaded from an Intel HEX file.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace uploader {

// Load errors (format and conversion); the message is the text the user sees.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened or read.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

enum class THexFormat { INTEL8 };

class THexRead {
public:
    // Shows a modal message (the window turns it into a box; the core has no Qt).
    using Notifier = std::function<void(const std::string& message)>;

    THexRead();

    uint16_t Address() const { return Address_; }
    // A value below MemorySize becomes the address; any other leaves everything as it was
    // and notifies "New Address was exceed memorysize" (no exception).
    void SetAddress(uint16_t value);

    THexFormat Format() const { return Format_; }
    void SetFormat(THexFormat value) { Format_ = value; }
    const std::string& HexFileName() const { return HexFileName_; }
    void SetHexFileName(const std::string& value) { HexFileName_ = value; }

    uint16_t MemorySize() const { return MemorySize_; }
    // A different value reallocates the buffer (content undefined until filled or loaded).
    void SetMemorySize(uint16_t value);
    uint16_t UsedMemory() const { return UsedMemory_; }

    // The byte at Address; std::out_of_range when Address has reached MemorySize.
    uint8_t CurrentByte() const;
    bool NextAddress();
    void FillMemory(uint8_t value);
    // False for a line that is no record (empty, or not beginning with ":"); true for a record
    // of exactly its byte count, blanks or tabs after it allowed. Anything else beginning with
    // ":" throws "Invalid Hexfile format", so that no record is ever dropped silently.
    bool IsValidRecord(std::string_view line) const;
    // Loads HexFileName into the buffer. Returns true; every failure throws.
    bool LoadHexFile();
    // LoadHexFile on text already in memory (the fuzzer and tests use it); same rules.
    bool LoadHexText(std::string_view text);

    // The image as given from address 0 (at most MemorySize bytes), the rest blank; UsedMemory
    // becomes its length and Address 0. For callers that hold the bytes already.
    void SetImage(const std::vector<uint8_t>& data);

    // Without a notifier the message goes to stderr.
    void SetNotifier(Notifier notifier) { Notifier_ = std::move(notifier); }
    // The whole buffer, for tests and the read-back comparison.
    const std::vector<uint8_t>& Buffer() const { return Buffer_; }

private:
    void ReallocBuffer();
    void StartLoad();
    void LoadLine(std::string_view line);

    uint16_t Address_ = 0;
    THexFormat Format_ = THexFormat::INTEL8;
    std::string HexFileName_;
    uint16_t MemorySize_ = 2048;
    uint16_t UsedMemory_ = 0;
    std::vector<uint8_t> Buffer_;
    Notifier Notifier_;
    // Base address set by the last extended address record (02 or 04) of the current load.
    uint32_t Base_ = 0;
};

}  // namespace uploader
