// How the command line reads its words: options, lengths and times of day.
#include <gtest/gtest.h>

#include "cli/Arguments.h"

namespace lorikeet::cli
{

// Accepted forms are plain seconds, unit suffixes that combine (1h30m = 3600 + 1800 = 5400) and
// colon forms M:SS or H:MM:SS (1:02:03 = 3723), with surrounding spaces ignored; signs, exponents,
// bare units, a 60 in a seconds field and four fields are refused.
TEST (CliArguments, LengthsAreReadInEveryUsualForm)
{
    const std::pair<const char*, double> good[] = { { "90", 90.0 },        { "1.5", 1.5 },      { "90s", 90.0 },
                                                    { "5m", 300.0 },       { "1h30m", 5400.0 }, { "1:30", 90.0 },
                                                    { "1:02:03", 3723.0 }, { " 2m ", 120.0 } };
    for (const auto& [text, seconds] : good)
    {
        const auto read = parseDuration (text);
        // The ASSERT keeps the next line from dereferencing an empty optional.
        ASSERT_TRUE (read.has_value()) << text;
        EXPECT_DOUBLE_EQ (*read, seconds) << text;
    }
    for (const auto* bad : { "", "soon", "-3", "1:60", "1:2:3:4", "5x", "1e3", "m", "1..5", "+-2" })
        EXPECT_FALSE (parseDuration (bad).has_value()) << bad;
}

TEST (CliArguments, TimesOfDayAreHoursAndMinutesWithOptionalSeconds)
{
    // Results are seconds since midnight: 23:00 is 82800 and 07:05:09 is 25509.
    EXPECT_EQ (parseTimeOfDay ("23:00"), 23 * 3600);
    EXPECT_EQ (parseTimeOfDay ("07:05:09"), 7 * 3600 + 5 * 60 + 9);
    EXPECT_EQ (parseTimeOfDay ("0:00"), 0);
    // Refused: hour 24, minute or second 60, no colon, letters, trailing junk and a three-digit
    // hour.
    for (const auto* bad : { "24:00", "12:60", "12", "12:00:60", "ab:cd", "12:5x", "123:00" })
        EXPECT_FALSE (parseTimeOfDay (bad).has_value()) << bad;
}

TEST (CliArguments, OptionsTakeTheirValuesEitherWayAndOperandsAreKept)
{
    // format and output need a value, output also answers to -o, and force is a bare switch.
    const std::vector<OptionSpec> accepted { { "format", true }, { "output", true, 'o' }, { "force" } };
    Arguments args;
    // An empty string means the words parsed; both --name=value and -o value forms work, and "--"
    // ends the options so "--odd name.wav" is kept as an operand.
    ASSERT_EQ (args.parse ({ "in.wav", "--format=mp3", "-o", "out.mp3", "--force", "--", "--odd name.wav" }, accepted),
               "");
    EXPECT_EQ (args.value ("format"), "mp3");
    EXPECT_EQ (args.value ("output"), "out.mp3");
    EXPECT_TRUE (args.has ("force"));
    EXPECT_EQ (args.operands(), (juce::StringArray { "in.wav", "--odd name.wav" }));

    const std::pair<juce::StringArray, const char*> wrong[] = {
        { { "--format" }, "--format needs a value" },
        { { "--force=yes" }, "--force takes no value" },
        { { "--format", "a", "--format", "b" }, "--format is given twice" },
        { { "-x" }, "unknown option -x" },
    };
    for (const auto& [words, problem] : wrong)
    {
        // A fresh Arguments for each case, so no value from an earlier case can trip "given
        // twice".
        Arguments a;
        EXPECT_EQ (a.parse (words, accepted), problem);
    }
}

} // namespace lorikeet::cli
