// The command line itself: usage errors, help and exit statuses.
#include "cli/CliFixture.h"

namespace lorikeet::test
{

// One row of the usage table: the words after the program name, the exit status expected, and a
// piece of text that standard error must hold.
struct UsageCase
{
    const char* args;
    int status;
    // Matched as a substring, so the rest of the message may change without failing the row.
    const char* says; // on standard error
};

// Lets gtest name a failing row by its command line, for example "lorikeet-cli convert a.wav",
// instead of printing the struct's raw bytes.
void PrintTo (const UsageCase& c, std::ostream* os)
{
    *os << "lorikeet-cli " << c.args;
}

class CliUsage
    : public CliTest
    , public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P (CliUsage, AMistakeOnTheCommandLineExitsWith2AndSaysWhat)
{
    // Most rows name a.wav, so it is made first and exists when they run.
    tone ("a.wav", 0.5);
    juce::StringArray args;
    // Splits on spaces, with double quotes grouping words, so "info --colour a.wav" becomes three
    // arguments.
    args.addTokens (GetParam().args, " ", "\"");
    // The empty row would otherwise pass one empty argument; with this line it passes none.
    args.removeEmptyStrings();
    const auto r = cli (args);
    EXPECT_EQ (r.status, GetParam().status) << r.err;
    EXPECT_TRUE (r.err.contains (GetParam().says)) << r.err;
    // A usage error must write nothing to standard output.
    EXPECT_TRUE (r.out.isEmpty()) << r.out;
    // No out.mp3 may be written: the mistake has to stop the run before any output file is made.
    EXPECT_FALSE (dir().getChildFile ("out.mp3").exists());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CliUsage,
    ::testing::Values (UsageCase { "", 2, "Usage: lorikeet-cli COMMAND" },
                       UsageCase { "play a.wav", 2, "there is no command \"play\"" },
                       UsageCase { "info", 2, "name at least one file" },
                       UsageCase { "info --colour a.wav", 2, "unknown option --colour" },
                       UsageCase { "convert a.wav", 2, "--format is needed" },
                       UsageCase { "convert --format ape a.wav", 2, "--format is one of" },
                       UsageCase { "convert --format mp3 --bitrate 100 a.wav", 2, "--bitrate for MP3 is one of" },
                       UsageCase { "convert --format flac --bitrate 320 a.wav", 2, "has no bit rate" },
                       UsageCase { "convert --format mp3 --jobs 0 a.wav", 2, "--jobs is a whole number" },
                       UsageCase { "save a.wav", 2, "say where to save with -o OUT" },
                       UsageCase { "save a.wav -o out.mp3 --normalize -20", 2, "--normalize is peak, -14, -16 or -23" },
                       UsageCase { "save a.wav -o out.mp3 --clean hum=55", 2, "--clean hum= is 50, 60 or find" },
                       UsageCase { "save a.wav -o out.mp3 --speed 3", 2, "--speed is a factor" },
                       UsageCase { "save a.wav -o out.ape", 2, "give the output one of those endings" },
                       UsageCase { "save a.wav -o out.mp3 --format flac", 2, "should end in .flac" },
                       UsageCase { "save a.wav -o out.mp3 --reverb loud", 2, "--reverb is off, subtle" },
                       UsageCase { "album a.wav --format mp3", 2, "--into DIR" },
                       UsageCase { "album a.wav --into x --format mp3 --gap 3", 2, "--gap is 1, 2 or 0.5" },
                       UsageCase { "record -o out.mp3 --for soon", 2, "--for is a length" },
                       UsageCase { "record -o out.mp3 --until 25:00", 2, "--until is a time of day" },
                       UsageCase { "record -o out.mp3 --keep-before 2", 2, "--keep-before goes with --wait-for-sound" },
                       UsageCase { "record a.wav", 2, "record takes no file names" }));

TEST_F (CliTest, HelpGoesToStandardOutputForEveryCommand)
{
    for (const auto* command : { "info", "loudness", "convert", "save", "album", "record" })
    {
        // Each command's help must exit with 0 and begin standard output with that command's own
        // usage line.
        const auto r = cli ({ command, "--help" });
        EXPECT_EQ (r.status, 0) << command;
        EXPECT_TRUE (r.out.startsWith ("Usage: lorikeet-cli " + juce::String (command))) << r.out;
    }
    const auto r = cli ({ "--help" });
    EXPECT_EQ (r.status, 0);
    // The general help must list every command as a word with two spaces before it and one space
    // after it.
    for (const auto* command : { "info", "loudness", "convert", "save", "album", "record" })
        EXPECT_TRUE (r.out.contains ("  " + juce::String (command) + " ")) << command;
}

} // namespace lorikeet::test
