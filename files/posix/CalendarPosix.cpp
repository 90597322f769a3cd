// The POSIX branch of the system calendar: localtime_r, the locale's patterns (nl_langinfo)
// and strftime.
#include <langinfo.h>

#include <ctime>

#include "files/Calendar.h"

namespace files {

namespace {

class PosixCalendar : public ICalendar {
public:
    std::tm Now() const override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    }
    char DateSeparator() const override { return PatternSeparator(nl_langinfo(D_FMT), '/'); }
    char TimeSeparator() const override { return PatternSeparator(nl_langinfo(T_FMT), ':'); }
    std::string DateTimeText(const std::tm& time) const override {
        char text[128];
        if (std::strftime(text, sizeof text, "%x %X", &time) == 0) text[0] = '\0';
        return text;
    }
};

}  // namespace

const ICalendar& SystemCalendar() {
    static const PosixCalendar calendar;
    return calendar;
}

}  // namespace files
