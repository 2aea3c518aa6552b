/*
 * Checks formatTapeTime and formatDuration against tables of seconds and the text each must give.
 * Tape time shows two-digit minutes and seconds, adds an unpadded hour field from 3600 s on, and
 * cuts tenths down instead of rounding; negative, NaN and infinite input all show as zero.
 * Duration rounds to whole seconds and writes minutes and seconds without ever moving to hours.
 */
#include "settings/Formatting.h"

#include <gtest/gtest.h>

#include <limits>

namespace lorikeet
{
namespace
{

TEST (Formatting, TapeTime)
{
    struct Case
    {
        double seconds;
        const char* plain;
        const char* withTenths;
    };
    // Not-a-number and the infinities are inputs here; each must come out as the zero time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const Case cases[] = {
        { 0.0,          "00:00",    "00:00.0"   },
        { 0.05,         "00:00",    "00:00.0"   },   // cut down, never rounded up
        { 0.1,          "00:00",    "00:00.1"   },
        { 0.999,        "00:00",    "00:00.9"   },
        { 0.9999999,    "00:01",    "00:01.0"   },   // within a millionth of a tenth counts as reached
        { 1.0,          "00:01",    "00:01.0"   },
        { 59.99,        "00:59",    "00:59.9"   },
        { 60.0,         "01:00",    "01:00.0"   },
        { 205.4,        "03:25",    "03:25.4"   },
        { 14400.0 / 48000.0, "00:00", "00:00.3" }, // frames over a rate
        { 599.96,       "09:59",    "09:59.9"   },
        { 3599.95,      "59:59",    "59:59.9"   },
        { 3600.0,       "1:00:00",  "1:00:00.0" },
        { 3805.4,       "1:03:25",  "1:03:25.4" },
        { 6000.0,       "1:40:00",  "1:40:00.0" },
        { 36000.0,      "10:00:00", "10:00:00.0"},
        { 86399.9,      "23:59:59", "23:59:59.9"},
        { 360000.0,     "100:00:00","100:00:00.0"},
        { -5.0,         "00:00",    "00:00.0"   },
        { nan,          "00:00",    "00:00.0"   },
        { -inf,         "00:00",    "00:00.0"   },
        { inf,          "00:00",    "00:00.0"   },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // The failing input is printed with any mismatch, since a case has no name of its own.
        SCOPED_TRACE (c.seconds);
        EXPECT_EQ (formatTapeTime (c.seconds, false), c.plain);
        EXPECT_EQ (formatTapeTime (c.seconds, true), c.withTenths);
    }

    // Absurdly long times still give a time, not garbage from an overflow.
    const auto huge = formatTapeTime (1.0e300, true);
    // Any hour digits, then two-digit minutes and seconds and one tenth, with no minus sign from a
    // wrapped integer.
    EXPECT_TRUE (huge.matchesWildcard ("*:??:??.?", false)) << huge;
    EXPECT_FALSE (huge.startsWithChar ('-')) << huge;
}

TEST (Formatting, Duration)
{
    // Rounding is half up: 0.4 gives 0 s and 0.5 gives 1 s; 59.5 and 119.6 round onto whole
    // minutes and so show no seconds part, and 3600 stays "60 min".
    const std::pair<double, const char*> cases[] = {
        { 0.0, "0 s" },        { 0.4, "0 s" },
        { 0.5, "1 s" },        { 3.0, "3 s" },
        { 10.0, "10 s" },      { 59.0, "59 s" },
        { 59.5, "1 min" },     { 60.0, "1 min" },
        { 61.0, "1 min 1 s" }, { 90.0, "1 min 30 s" },
        { 119.6, "2 min" },    { 300.0, "5 min" },
        { 3600.0, "60 min" },  { 3725.0, "62 min 5 s" },
        { -3.0, "0 s" },       { std::numeric_limits<double>::quiet_NaN(), "0 s" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatDuration (seconds), text) << seconds;

    // An integer argument is taken as whole seconds with nothing to round.
    EXPECT_EQ (formatDuration (30), "30 s") << "whole seconds pass straight through";
}

} // namespace
} // namespace lorikeet
