// The timer's text fields: clock times, lengths and the next time a clock
// time comes round.

#include <gtest/gtest.h>

#include "record/RecordTimer.h"

using namespace lorikeet;

// Checks the timer's text functions against tables of inputs. parseClockTime takes hours and
// two-digit minutes joined by a colon, a dot or nothing, with spaces allowed around them, and
// returns minutes since midnight: "21:30" is 21·60+30 = 1290, and an empty optional is counted as
// -1 here. parseDuration reads a bare number as minutes and H:MM or H:MM:SS as hours, so "1:30" is
// 5400 s. nextOccurrence returns the first matching moment strictly after the given time, rolling
// over both day and month; juce::Time months start at 0, so 0 is January and 1 is February.
// timerLengthText shows 3599.6 s as "1:00:00" and a length under an hour as MM:SS.
TEST (RecordTimer, ClockTimes)
{
    const struct
    {
        const char* text;
        int minutes; // -1: refused
    } cases[] = { { "21:30", 1290 }, { "2130", 1290 }, { "21.30", 1290 }, { " 9:05 ", 545 }, { "0:00", 0 },
                  { "23:59", 1439 }, { "24:00", -1 },  { "7:5", -1 },     { "9", -1 },       { "21:60", -1 },
                  { "123:00", -1 },  { "", -1 },       { "ab:cd", -1 },   { "-1:30", -1 },   { "213", -1 } };
    for (auto& c : cases)
    {
        const auto parsed = parseClockTime (c.text);
        EXPECT_EQ (parsed.value_or (-1), c.minutes) << c.text;
    }
}

TEST (RecordTimer, Lengths)
{
    const struct
    {
        const char* text;
        double seconds; // -1: refused
    } cases[] = { { "45", 2700 },      { "90", 5400 },    { "1:30", 5400 }, { "1.30", 5400 }, { "0:45:30", 2730 },
                  { "2:00:05", 7205 }, { "0", 0 },        { "abc", -1 },    { "", -1 },       { "1:60", -1 },
                  { "1:30:60", -1 },   { "1:2:3:4", -1 }, { "1:xx", -1 } };
    for (auto& c : cases)
        EXPECT_EQ (parseDuration (c.text).value_or (-1.0), c.seconds) << c.text;
}

TEST (RecordTimer, NextOccurrenceIsTodayWhenStillAheadElseTomorrow)
{
    const juce::Time at2200 (2026, 5, 10, 22, 0, 0, 0, true);
    const auto late = nextOccurrence (21 * 60 + 30, at2200);
    EXPECT_EQ (late.getDayOfMonth(), 11);
    EXPECT_EQ (clockText (late), "21:30");

    const juce::Time at2100 (2026, 5, 10, 21, 0, 0, 0, true);
    const auto early = nextOccurrence (21 * 60 + 30, at2100);
    EXPECT_EQ (early.getDayOfMonth(), 10);
    EXPECT_EQ ((early - at2100).inMinutes(), 30.0);

    // exactly now is not later than now: the next day
    EXPECT_EQ (nextOccurrence (21 * 60, at2100).getDayOfMonth(), 11);

    // the last day of a month rolls into the next month
    const juce::Time monthEnd (2026, 0, 31, 23, 0, 0, 0, true);
    const auto next = nextOccurrence (60, monthEnd);
    EXPECT_EQ (next.getMonth(), 1);
    EXPECT_EQ (next.getDayOfMonth(), 1);
}

TEST (RecordTimer, LengthTexts)
{
    EXPECT_EQ (timerLengthText (45 * 60), "45:00");
    EXPECT_EQ (timerLengthText (90 * 60), "1:30:00");
    EXPECT_EQ (timerLengthText (3599.6), "1:00:00");
    EXPECT_EQ (timerLengthText (65), "01:05");
}
