// The tape counter: its texts and lamps, when it repaints, its figures lining
// up, its glass and what a screen reader hears.
#include <gtest/gtest.h>

#include "ui/look/Skin.h"
#include "ui/widgets/CounterDisplay.h"

namespace lorikeet::ui
{

namespace
{
using Reading = CounterDisplay::Reading;

// PrintTo names a failing parameter by its seconds instead of by its raw bytes.
struct TimeCase
{
    double seconds;
    const char* text;
};

void PrintTo (const TimeCase& c, std::ostream* os)
{
    *os << c.seconds << " s";
}
} // namespace

class CounterTime : public ::testing::TestWithParam<TimeCase>
{
};

// Tenths are truncated, not rounded: 59.99 shows 00:59.9, not 01:00.0. An hours field appears at
// 3600 s without zero padding (1:00:00.0). 36125.47 s is 10 h 2 min 5.47 s, which shows
// 10:02:05.4, and a negative time shows as zero.
TEST_P (CounterTime, ShowsThePositionAndLengthInTenthsNeverRoundedUp)
{
    Reading reading;
    reading.position = GetParam().seconds;
    reading.length = GetParam().seconds;
    reading.selection = GetParam().seconds;
    const auto shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.position, GetParam().text);
    EXPECT_EQ (shown.length, GetParam().text);
    EXPECT_EQ (shown.selection, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Times, CounterTime,
                          ::testing::Values (TimeCase { 0.0, "00:00.0" }, TimeCase { 59.95, "00:59.9" },
                                             TimeCase { 59.99, "00:59.9" }, TimeCase { 60.0, "01:00.0" },
                                             TimeCase { 3599.9, "59:59.9" }, TimeCase { 3599.99, "59:59.9" },
                                             TimeCase { 3600.0, "1:00:00.0" }, TimeCase { 36125.47, "10:02:05.4" },
                                             TimeCase { -3.0, "00:00.0" }));

// A default Reading has no selection, so the selection text is drawn dim.
TEST (CounterDisplay, TheSelectionIsDimWithoutOne)
{
    Reading reading;
    reading.length = 600.0;
    auto shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.length, "10:00.0");
    EXPECT_TRUE (shown.selectionDim);
    reading.selection = 0.0; // an empty selection is still one
    EXPECT_FALSE (CounterDisplay::shownFor (reading).selectionDim);
    reading.selection = 5.26;
    shown = CounterDisplay::shownFor (reading);
    EXPECT_FALSE (shown.selectionDim);
    EXPECT_EQ (shown.selection, "00:05.2");
}

struct LampCase
{
    const char* name;
    bool recording, playing, paused, blink;
    bool rec, play, pause;
};

void PrintTo (const LampCase& c, std::ostream* os)
{
    *os << c.name;
}

class CounterLamps : public ::testing::TestWithParam<LampCase>
{
};

// PAUSE follows paused and PLAY follows playing. REC follows recording, except while paused, when
// it goes dark on the off half of the blink. Blink has no effect in any other state.
TEST_P (CounterLamps, LightAsTheDeckRuns)
{
    const auto& c = GetParam();
    Reading reading;
    reading.recording = c.recording;
    reading.playing = c.playing;
    reading.paused = c.paused;
    reading.blink = c.blink;
    const auto shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.rec, c.rec);
    EXPECT_EQ (shown.play, c.play);
    EXPECT_EQ (shown.pause, c.pause);
}

INSTANTIATE_TEST_SUITE_P (
    States, CounterLamps,
    ::testing::Values (LampCase { "stopped", false, false, false, true, false, false, false },
                       LampCase { "recording", true, false, false, true, true, false, false },
                       LampCase { "recording between blinks", true, false, false, false, true, false, false },
                       LampCase { "recording paused, blink on", true, false, true, true, true, false, true },
                       LampCase { "recording paused, blink off", true, false, true, false, false, false, true },
                       LampCase { "playing", false, true, false, false, false, true, false },
                       LampCase { "playing paused", false, true, true, false, false, true, true }));

TEST (CounterDisplay, TheJobLampSaysSaveWithItsPercentOrLoad)
{
    Reading reading;
    auto shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.job, "SAVE");
    EXPECT_FALSE (shown.jobLit);
    reading.jobPercent = 45.67;
    shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.job, "SAVE 45%");
    EXPECT_TRUE (shown.jobLit);
    reading.jobPercent = 99.99;
    EXPECT_EQ (CounterDisplay::shownFor (reading).job, "SAVE 99%");
    reading.jobPercent = 0.0;
    EXPECT_EQ (CounterDisplay::shownFor (reading).job, "SAVE 0%");
    reading.jobPercent.reset();
    reading.loading = true;
    shown = CounterDisplay::shownFor (reading);
    EXPECT_EQ (shown.job, "LOAD");
    EXPECT_TRUE (shown.jobLit);
}

TEST (CounterDisplay, RepaintsOnlyWhenWhatItShowsChanged)
{
    CounterDisplay counter;
    counter.setSize (330, 55);
    int expected = 0;
    // Each step adds one to the expected repaint count only when the text or a lamp changes.
    const auto show = [&] (const Reading& r, bool changes)
    {
        counter.setReading (r);
        if (changes)
            ++expected;
        EXPECT_EQ (counter.getRepaints(), expected);
    };

    Reading reading;
    show (reading, false); // what it showed from the start
    reading.position = 10.01;
    show (reading, true);
    reading.position = 10.08; // still 00:10.0
    show (reading, false);
    reading.position = 10.1;
    show (reading, true);
    reading.length = 10.15; // the length's tenth does not change
    // The length moves from 00:00.0 to 00:10.1, so the display repaints, while 10.19 still shows
    // 00:10.1.
    show (reading, true);
    reading.length = 10.19;
    show (reading, false);
    reading.selection = 0.0; // dim to lit
    show (reading, true);
    reading.selection = 0.04;
    show (reading, false);
    reading.recording = true;
    show (reading, true);
    reading.blink = false; // recording: the REC lamp stays lit
    show (reading, false);
    reading.paused = true;
    show (reading, true);
    reading.blink = true; // paused in recording: it blinks
    show (reading, true);
    reading.jobPercent = 12.3;
    show (reading, true);
    // 12.3 and 12.9 both show SAVE 12%, so there is no repaint until the text becomes 13%.
    reading.jobPercent = 12.9;
    show (reading, false);
    reading.jobPercent = 13.0;
    show (reading, true);
}

TEST (CounterDisplay, ItsFiguresLineUpWhateverTheDigits)
{
    const float height = 40.0f;
    const auto font = CounterDisplay::digitFont (height);
    EXPECT_EQ (font.getTypefaceName(), "DejaVu Sans Mono");
    // Because the font is monospaced, strings of 1s and 8s come out the same width.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("1111"), font.getStringWidthFloat ("8888"));

    // Each character centred in its cell: 0.76 x height a digit, 0.32 a colon, 0.24 a point.
    EXPECT_FLOAT_EQ (CounterDisplay::textWidth ("00:00.0", height), (5 * 0.76f + 0.32f + 0.24f) * height);
    // The arguments to arrange are the text, the height, the left x and the baseline y. Each glyph
    // is centred in its cell: the first cell spans 10 to 40.4 (0.76 × 40), so its midpoint is
    // 25.2, and left + right = 2 × 10 + 30.4.
    auto ones = CounterDisplay::arrange ("11:11.1", height, 10.0f, 50.0f);
    auto eights = CounterDisplay::arrange ("88:88.8", height, 10.0f, 50.0f);
    ASSERT_EQ (ones.getNumGlyphs(), 7);
    ASSERT_EQ (eights.getNumGlyphs(), 7);
    float cellLeft = 10.0f;
    for (int i = 0; i < 7; ++i)
    {
        const auto& one = ones.getGlyph (i);
        const auto& eight = eights.getGlyph (i);
        EXPECT_FLOAT_EQ (one.getLeft(), eight.getLeft()) << i;
        EXPECT_FLOAT_EQ (one.getBaselineY(), 50.0f);
        const juce::juce_wchar c = juce::String ("88:88.8")[i];
        const float cell = (c == ':' ? 0.32f : c == '.' ? 0.24f : 0.76f) * height;
        EXPECT_NEAR (eight.getLeft() + eight.getRight(), 2.0f * cellLeft + cell, 1.0e-3f) << i; // centred
        cellLeft += cell;
    }

    // Right-aligned, the seconds stay where they were when the hours appear.
    const float right = 400.0f;
    auto minutes =
        CounterDisplay::arrange ("59:59.9", height, right - CounterDisplay::textWidth ("59:59.9", height), 50.0f);
    auto hours =
        CounterDisplay::arrange ("1:00:00.0", height, right - CounterDisplay::textWidth ("1:00:00.0", height), 50.0f);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (minutes.getGlyph (i).getLeft(), hours.getGlyph (i + 2).getLeft(), 1.0e-3f) << i;
}

TEST (CounterDisplay, IsDrawnOnItsGlassAtScaleOneAndTwo)
{
    const auto glass = SkinList::shared().current()[Skin::vfdGlass];
    CounterDisplay counter;
    counter.setSize (660, 110);
    Reading reading;
    reading.position = 3725.4;
    reading.length = 4000.0;
    reading.selection = 12.0;
    reading.playing = true;
    counter.setReading (reading);
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = counter.createComponentSnapshot (counter.getLocalBounds(), true, scale);
        // Between the position's last digit and the divider, below the glass's sheen: bare glass.
        const auto pixel = image.getPixelAt ((int) (420.0f * scale), (int) (104.0f * scale));
        EXPECT_EQ (pixel.getARGB(), glass.getARGB()) << pixel.toDisplayString (true) << " at scale " << scale;
    }

    // Scaled uniformly and centred: a box twice as wide shows the glass's edges inside it.
    counter.setSize (1320, 110);
    const auto image = counter.createComponentSnapshot (counter.getLocalBounds(), true, 1.0f);
    // The 660 × 110 design scaled to a height of 110 stays 660 wide and is centred, which puts the
    // glass from x = 330 to 990. Pixel (100, 55) is outside it and transparent, and 330 + 420 is
    // the earlier bare-glass spot.
    EXPECT_EQ (image.getPixelAt (100, 55).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (330 + 420, 104).getARGB(), glass.getARGB());
}

TEST (CounterDisplay, AScreenReaderHearsWhatItShows)
{
    CounterDisplay counter;
    const auto handler = counter.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getTitle(), "Tape counter");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    // With a default Reading, the spoken text says there is no selection, matching the dim field.
    EXPECT_EQ (value->getCurrentValueAsString(), "00:00.0, length 00:00.0, no selection");

    Reading reading;
    reading.position = 59.95;
    reading.length = 600.0;
    reading.selection = 5.0;
    reading.recording = true;
    reading.paused = true;
    reading.blink = false; // the lamp is dark for now, but it is still paused in recording
    reading.jobPercent = 45.5;
    counter.setReading (reading);
    // The spoken text truncates like the display (59.95 is said as 00:59.9, 45.5 as 45%).
    // getCurrentValue returns the exact position, 59.95.
    EXPECT_EQ (value->getCurrentValueAsString(),
               "00:59.9, length 10:00.0, selection 00:05.0, recording paused, saving 45%");
    EXPECT_DOUBLE_EQ (value->getCurrentValue(), 59.95);
}

} // namespace lorikeet::ui
