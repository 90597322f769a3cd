// The moment a file is saved and the user's way of writing it. The cores ask a calendar
// instead of reading the wall clock or the locale, so that a saved file is exact in tests.
#pragma once

#include <ctime>
#include <string>

namespace files {

class ICalendar {
public:
    virtual ~ICalendar() = default;
    // The local date and time now (fields as in std::tm).
    virtual std::tm Now() const = 0;
    // The user's separator in a short date ('/' in 05/03/07) and in a time (':' in 21:08:07).
    virtual char DateSeparator() const = 0;
    virtual char TimeSeparator() const = 0;
    // The user's short date and long time of a moment, as the platform writes them by default.
    virtual std::string DateTimeText(const std::tm& time) const = 0;
};

// The system's calendar: the wall clock, the time zone and the user's locale.
const ICalendar& SystemCalendar();

// The first literal character of a strftime-style pattern such as nl_langinfo(D_FMT), or the
// fallback when the pattern has none that is a plain ASCII separator.
char PatternSeparator(const char* pattern, char fallback);

}  // namespace files
