// A calendar for tests: one fixed moment, given separators, and the date-and-time text of the
// C locale ("03/05/07 21:08:07"), so that a saved file is the same on every machine.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "files/Calendar.h"

namespace files::testing {

class FixedCalendar : public ICalendar {
public:
    explicit FixedCalendar(const std::tm& moment, char dateSeparator = '/',
                           char timeSeparator = ':')
        : moment_(moment), dateSeparator_(dateSeparator), timeSeparator_(timeSeparator) {}

    std::tm Now() const override { return moment_; }
    char DateSeparator() const override { return dateSeparator_; }
    char TimeSeparator() const override { return timeSeparator_; }
    std::string DateTimeText(const std::tm& time) const override {
        char text[64];
        std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", time.tm_mon + 1,
                      time.tm_mday, time.tm_year % 100, time.tm_hour, time.tm_min, time.tm_sec);
        return text;
    }

    // A moment from its parts: year as written, month 1-12.
    static std::tm Moment(int year, int month, int day, int hour, int minute, int second) {
        std::tm time{};
        time.tm_year = year - 1900;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        time.tm_min = minute;
        time.tm_sec = second;
        return time;
    }

private:
    std::tm moment_;
    char dateSeparator_;
    char timeSeparator_;
};

}  // namespace files::testing
