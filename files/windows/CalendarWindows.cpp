// The Windows branch of the system calendar: the local time and the user's short date and
// long time formats from the locale settings.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>

#include "files/Calendar.h"

namespace files {

namespace {

std::string Narrow(const wchar_t* text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string narrow(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

// The first plain ASCII character of a locale picture such as "dd/MM/yyyy" that is neither a
// letter, a digit nor a quote.
char PictureSeparator(LCTYPE type, char fallback) {
    wchar_t picture[80] = {};
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, picture, 80) == 0) return fallback;
    for (const wchar_t* p = picture; *p != L'\0'; ++p) {
        if (*p >= 0x21 && *p < 0x7F && *p != L'\'' && !std::isalnum(static_cast<int>(*p))) {
            return static_cast<char>(*p);
        }
    }
    return fallback;
}

class WindowsCalendar : public ICalendar {
public:
    std::tm Now() const override {
        SYSTEMTIME now{};
        ::GetLocalTime(&now);
        std::tm local{};
        local.tm_year = now.wYear - 1900;
        local.tm_mon = now.wMonth - 1;
        local.tm_mday = now.wDay;
        local.tm_hour = now.wHour;
        local.tm_min = now.wMinute;
        local.tm_sec = now.wSecond;
        local.tm_wday = now.wDayOfWeek;
        return local;
    }
    char DateSeparator() const override { return PictureSeparator(LOCALE_SSHORTDATE, '/'); }
    char TimeSeparator() const override { return PictureSeparator(LOCALE_STIMEFORMAT, ':'); }
    std::string DateTimeText(const std::tm& time) const override {
        SYSTEMTIME moment{};
        moment.wYear = static_cast<WORD>(time.tm_year + 1900);
        moment.wMonth = static_cast<WORD>(time.tm_mon + 1);
        moment.wDay = static_cast<WORD>(time.tm_mday);
        moment.wDayOfWeek = static_cast<WORD>(time.tm_wday);
        moment.wHour = static_cast<WORD>(time.tm_hour);
        moment.wMinute = static_cast<WORD>(time.tm_min);
        moment.wSecond = static_cast<WORD>(time.tm_sec);
        wchar_t date[80] = {};
        wchar_t clock[80] = {};
        ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &moment, nullptr, date, 80,
                          nullptr);
        ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &moment, nullptr, clock, 80);
        return Narrow(date) + " " + Narrow(clock);
    }
};

}  // namespace

const ICalendar& SystemCalendar() {
    static const WindowsCalendar calendar;
    return calendar;
}

}  // namespace files
