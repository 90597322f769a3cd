#include "boardsim/server/ByteLog.h"

#include <cstring>

#include "boardsim/server/Options.h"

namespace boardsim {

ByteLog::ByteLog(const std::string& path, uint64_t startUs) : startUs_(startUs) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) Fail(SystemError("cannot write log " + path));
}

void ByteLog::Byte(uint64_t atUs, bool fromPc, uint8_t byte) {
    if (!file_) return;
    const uint64_t t = atUs - startUs_;
    char shown[8];
    switch (byte) {
        case 10:
            std::strcpy(shown, "LF");
            break;
        case 13:
            std::strcpy(shown, "CR");
            break;
        case 0x11:
            std::strcpy(shown, "XON");
            break;
        case 0x13:
            std::strcpy(shown, "XOFF");
            break;
        default:
            if (byte >= 32 && byte < 127) {
                std::snprintf(shown, sizeof shown, "'%c'", byte);
            } else {
                shown[0] = '\0';
            }
    }
    std::fprintf(file_, "%llu.%06llu %s %02X %s\n", static_cast<unsigned long long>(t / 1000000),
                 static_cast<unsigned long long>(t % 1000000), fromPc ? "PC>" : "<BD", byte, shown);
}

void ByteLog::Note(uint64_t atUs, const std::string& text) {
    if (!file_) return;
    const uint64_t t = atUs - startUs_;
    std::fprintf(file_, "%llu.%06llu -- %s\n", static_cast<unsigned long long>(t / 1000000),
                 static_cast<unsigned long long>(t % 1000000), text.c_str());
}

}  // namespace boardsim
