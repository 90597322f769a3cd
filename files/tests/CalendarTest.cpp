// The system calendar and the locale-pattern reading behind it; the test calendar.
#include "files/Calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "files/testing/FixedCalendar.h"

using files::testing::FixedCalendar;

TEST(Calendar, PatternSeparatorIsTheFirstLiteralOfALocalePattern) {
    struct Case {
        const char* pattern;
        char expected;
    };
    // Flags such as "-" and the E modifier are skipped together with their letter, so "%Ey/%m/%d"
    // still gives '/'. "%F" has no literal at all, and a first literal byte outside printable
    // ASCII also gives the fallback, because only the first literal is looked at.
    const Case cases[] = {
        {"%m/%d/%y", '/'},         {"%d.%m.%Y", '.'},  {"%Y-%m-%d", '-'}, {"%H:%M:%S", ':'},
        {"%-d.%-m.%Y", '.'},       {"%Ey/%m/%d", '/'}, {"%H.%M.%S", '.'}, {"%F", '?'},
        {"%Y\xE5\xB9\xB4%m", '?'}, {"", '?'},          {nullptr, '?'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files::PatternSeparator(c.pattern, '?'), c.expected)
            << (c.pattern ? c.pattern : "null");
    }
}

TEST(Calendar, SystemCalendarIsTheWallClock) {
    const std::time_t before = std::time(nullptr);
    std::tm now = files::SystemCalendar().Now();
    const std::time_t after = std::time(nullptr);
    // With tm_isdst at -1, mktime decides daylight saving itself, so the round trip to time_t does
    // not shift by an hour.
    now.tm_isdst = -1;
    const std::time_t seen = std::mktime(&now);
    // The moment read back must lie between the two clock reads, with a second of slack on each
    // side.
    EXPECT_GE(seen, before - 1);
    EXPECT_LE(seen, after + 1);
}

TEST(Calendar, SystemCalendarInTheCLocaleWritesWhatTheTestCalendarWrites) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows formats from the user's regional settings, not the C locale";
#else
    // The tests run in the C locale (nothing calls setlocale), as a program does before Qt
    // switches to the user's.
    const std::tm moment = FixedCalendar::Moment(2007, 3, 5, 21, 8, 7);
    const files::ICalendar& system = files::SystemCalendar();
    const FixedCalendar fixed(moment);
    // In the C locale "%x %X" writes mm/dd/yy HH:MM:SS, which is the layout FixedCalendar builds
    // by hand.
    EXPECT_EQ(system.DateTimeText(moment), "03/05/07 21:08:07");
    EXPECT_EQ(fixed.DateTimeText(moment), system.DateTimeText(moment));
    EXPECT_EQ(system.DateSeparator(), '/');
    EXPECT_EQ(system.TimeSeparator(), ':');
#endif
}
