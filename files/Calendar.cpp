#include "files/Calendar.h"

#include <cctype>
#include <cstring>

namespace files {

char PatternSeparator(const char* pattern, char fallback) {
    if (pattern == nullptr) return fallback;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '%') {
            // Skip the conversion: flags, width, the E/O modifier and its letter.
            ++p;
            while (*p != '\0' && std::strchr("_-0^#123456789EO", *p) != nullptr) ++p;
            if (*p == '\0') break;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x21 && c < 0x7F && !std::isalnum(c)) return *p;
        return fallback;
    }
    return fallback;
}

}  // namespace files
