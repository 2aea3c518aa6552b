/*
 * Tests the command-line parser and the window fit. Each CommandLine test builds a parser from a
 * list of parameters through line() and checks one concern: option values and their defaults, the
 * limits a picture mode puts on scale and size, which one-shot action wins, which parameter counts
 * as the file to open, and the settings file. Files gives the file tests real files on disk, and
 * the WindowFit test closes the file with worked sizes.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/WindowFit.h"

namespace lorikeet
{

namespace
{
// Copies the parameters in order into a juce::StringArray, so each case can be written as a brace
// list of C strings.
CommandLine line (std::initializer_list<const char*> params)
{
    juce::StringArray a;
    for (auto* p : params)
        a.add (p);
    return CommandLine (a);
}

// The text in the two files does not matter; only their existence and extensions do.
struct Files
{
    Files()
    {
        // createTempFile only picks a fresh name in the temporary directory, which the next line
        // turns into a folder.
        folder = juce::File::createTempFile ("lorikeet-cmd");
        folder.createDirectory();
        wav = folder.getChildFile ("song.wav");
        wav.replaceWithText ("x");
        tape = folder.getChildFile ("Session.LORIKEET");
        tape.replaceWithText ("x");
    }
    // Runs even when an ASSERT ends the test early, so no folder is left behind.
    ~Files() { folder.deleteRecursively(); }
    juce::File folder, wav, tape;
};
} // namespace

TEST (CommandLine, OptionValuesAndTheirDefaults)
{
    struct Case
    {
        std::initializer_list<const char*> params;
        float scale;
        int size;
        int skin;
        const char* state;
    };
    // A zero or negative scale and a zero size fall back to 1 and 512. Single or double quotes
    // around a value are stripped, so '1.5' gives 1.5. A negative skin number is kept as it is.
    const Case cases[] = {
        { { "--snapshot", "a.png" }, 1.0f, 512, 0, "demo" },
        { { "--scale", "0" }, 1.0f, 512, 0, "demo" },
        { { "--scale", "-2" }, 1.0f, 512, 0, "demo" },
        { { "--scale", "'1.5'", "--size", "0" }, 1.5f, 512, 0, "demo" },
        { { "--size", "64", "--skin", "-3", "--state", "\"advanced fx\"" }, 1.0f, 64, -3, "advanced fx" },
        { { "--state" }, 1.0f, 512, 0, "demo" },      // an option as the last parameter has no value
        { { "--SIZE", "64" }, 1.0f, 512, 0, "demo" }, // names match exactly
    };
    for (auto& c : cases)
    {
        auto cl = line (c.params);
        EXPECT_FLOAT_EQ (cl.scale(), c.scale);
        EXPECT_EQ (cl.iconSize(), c.size);
        EXPECT_EQ (cl.skinNumber(), c.skin);
        EXPECT_EQ (cl.stateName(), c.state);
    }
}

TEST (CommandLine, PictureModesRefuseScalesAndSizesTheyCannotDraw)
{
    struct Case
    {
        std::initializer_list<const char*> params;
        bool usable;
    };
    // Scales from 0.5 to 8 pass, while 100, inf, 1e9 and nan are refused. Icon sizes from 16 to
    // 4096 pass, while 8 and 40000 are refused.
    const Case cases[] = {
        { { "--snapshot", "a.png" }, true },
        { { "--snapshot", "a.png", "--scale", "0" }, true }, // the default, 1
        { { "--snapshot", "a.png", "--scale", "8" }, true },
        { { "--snapshot", "a.png", "--scale", "0.5" }, true },
        { { "--snapshot", "a.png", "--scale", "100" }, false },
        { { "--snapshot", "a.png", "--scale", "inf" }, false },
        { { "--snapshot", "a.png", "--scale", "1e9" }, false },
        { { "--snapshot", "a.png", "--scale", "nan" }, false },
        { { "--icon", "i.png" }, true },
        { { "--icon", "i.png", "--size", "0" }, true }, // the default, 512
        { { "--icon", "i.png", "--size", "16" }, true },
        { { "--icon", "i.png", "--size", "4096" }, true },
        { { "--icon", "i.png", "--size", "8" }, false },
        { { "--icon", "i.png", "--size", "40000" }, false },
        { { "--write-skin", "s.tapecolors", "--size", "40000" }, true }, // no picture: the size plays no part
    };
    for (auto& c : cases)
    {
        // An empty problem means the options are usable; otherwise the message is printed after
        // the parameters.
        const auto problem = line (c.params).pictureOptionsProblem();
        EXPECT_EQ (problem.isEmpty(), c.usable) << juce::StringArray (c.params).joinIntoString (" ") << ": " << problem;
    }
}

TEST (CommandLine, TheFirstOneShotModeWins)
{
    // The snapshot wins here only because it comes first; its position decides, not its kind.
    EXPECT_EQ (line ({ "--write-skin", "s.tapecolors", "--snapshot", "a.png" }).action(),
               CommandLine::Action::snapshot);
    EXPECT_EQ (line ({ "--icon", "i.png", "--write-skin", "s" }).action(), CommandLine::Action::writeSkin);
    EXPECT_EQ (line ({ "--icon", "i.png" }).action(), CommandLine::Action::icon);
    // --qa-batch-convert is neither a one-shot action nor QA mode, while --qa-about turns QA mode
    // on.
    EXPECT_EQ (line ({ "--qa-batch-convert" }).action(), CommandLine::Action::normalStart);
    EXPECT_TRUE (line ({ "--qa-about" }).qaMode());
    EXPECT_FALSE (line ({ "--qa-batch-convert" }).qaMode());
}

TEST (CommandLine, FileArgumentSkipsOptionValuesAndMissingFiles)
{
    Files f;
    const auto wav = f.wav.getFullPathName();
    const auto missing = f.folder.getChildFile ("gone.wav").getFullPathName();

    // "--settings" takes the next parameter as its value, even when it is a sound file.
    EXPECT_EQ (line ({ "--settings", wav.toRawUTF8() }).fileArgument(), juce::File());
    // Once "x.settings" has taken the settings value, the sound file after it becomes the file
    // argument.
    EXPECT_EQ (line ({ "--settings", "x.settings", wav.toRawUTF8() }).fileArgument(), f.wav);
    // A path that does not exist is skipped, and the next existing file is taken.
    EXPECT_EQ (line ({ missing.toRawUTF8(), wav.toRawUTF8() }).fileArgument(), f.wav);
    EXPECT_EQ (line ({ "--qa-play", wav.toRawUTF8() }).fileArgument(), f.wav); // a switch without a value
    EXPECT_EQ (line ({ f.folder.getFullPathName().toRawUTF8() }).fileArgument(), juce::File()); // folders are not files

    // The surrounding quotes are stripped before the file is looked up, and the upper-case
    // .LORIKEET extension still counts as a tape.
    const auto quoted = "\"" + f.tape.getFullPathName() + "\"";
    const auto found = line ({ quoted.toRawUTF8() }).fileArgument();
    EXPECT_EQ (found, f.tape);
    EXPECT_TRUE (CommandLine::isTapeFile (found));
    EXPECT_FALSE (CommandLine::isTapeFile (f.wav));
}

TEST (CommandLine, SettingsFileOnlyWhenGiven)
{
    // With no --settings, the result is a default juce::File rather than some fallback path.
    EXPECT_EQ (line ({}).settingsFile(), juce::File());
    EXPECT_EQ (line ({ "--settings", "/tmp/a.settings" }).settingsFile(), juce::File ("/tmp/a.settings"));
}

TEST (WindowFit, KeepsTheZoomAndNeverGrowsPastTheScreen)
{
    // Centring starts at zoom 1 and fits a small screen.
    auto fit = WindowFit::compute (0, 0, 1200, 780, 1200, 780, true, 1024, 700);
    // The limit is 0.94 of 1024 wide and of 660 high. The height is tighter: 660 × 0.94 / 780 ≈
    // 0.7954, giving about 954 × 620.
    EXPECT_EQ (fit.width, (int) std::lround (1200 * std::min (1024 * 0.94 / 1200, 660 * 0.94 / 780)));
    EXPECT_EQ (fit.height, (int) std::lround (780 * std::min (1024 * 0.94 / 1200, 660 * 0.94 / 780)));

    // A user zoom of 0.8 carries over to new content.
    fit = WindowFit::compute (960, 624, 1200, 780, 1400, 900, false, 3000, 2000);
    // 960 / 1200 = 0.8, and 0.8 × 1400 × 900 gives 1120 × 720.
    EXPECT_EQ (fit.width, 1120);
    EXPECT_EQ (fit.height, 720);

    // A base of zero counts as one.
    fit = WindowFit::compute (100, 100, 0, 0, 10, 10, false, 100000, 100000);
    // A current width of 100 over a base of 1 is a zoom of 100, so content 10 wide becomes 1000,
    // well inside the screen.
    EXPECT_EQ (fit.width, 1000);
}

} // namespace lorikeet
