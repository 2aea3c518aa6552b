// What the waveform says: its tooltips, its ruler and the names of dragged-out
// files.
#include <gtest/gtest.h>

#include "model/TakeEdits.h"
#include "ui/look/Skin.h"
#include "ui/waveform/TimeRuler.h"
#include "ui/waveform/WaveformTexts.h"

namespace lorikeet::ui
{

TEST (WaveformTexts, TooltipsSayLengthsGainsAndTimesAsTheDeckDoes)
{
    namespace t = waveformText;
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { t::fadeIn (2.5, fadeSCurve), "Fade in 2.50 s  (S-Curve)" },
        { t::fadeOut (12.34, fadeLinear), "Fade out 00:12.3  (Linear)" },
        { t::volume (2.0), "Volume +2.0 dB" },
        { t::volume (-3.46), "Volume -3.5 dB" },
        { t::volume (-0.04), "Volume 0.0 dB" },
        { t::trimStart (65.47), "Starts at 01:05.4" },
        { t::trimEnd (3725.0), "Ends at 1:02:05.0" },
        { t::selectionGain (6.0), "Selection +6.0 dB  (drag up or down)" },
        { t::slideTake (3.0), "Starts on the tape at 00:03.0  (drag to slide)" },
        { t::divider (3, "Nina Simone - Sinnerman", 61.0),
          "Track 3, Nina Simone - Sinnerman, starts at 01:01.0  (drag; right-click to remove)" },
        { t::divider (2, {}, 5.0), "Track 2 starts at 00:05.0  (drag; right-click to remove)" },
        { t::dividerOutsideTheTake(), "This divider is outside the take: it starts no track  (right-click to remove)" },
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ (got, want);
}

TEST (WaveformTexts, TheRulerLabelsStandAtLeast78PixelsApart)
{
    namespace t = waveformText;
    EXPECT_DOUBLE_EQ (t::rulerStep (100000.0), 0.001);
    EXPECT_DOUBLE_EQ (t::rulerStep (78.0), 1.0);
    EXPECT_DOUBLE_EQ (t::rulerStep (77.9), 2.0);
    EXPECT_DOUBLE_EQ (t::rulerStep (0.001), 3600.0); // none is far enough: the longest
    EXPECT_EQ (t::rulerLabel (1.234, 0.002), "00:01.234");
    EXPECT_EQ (t::rulerLabel (1.2, 0.2), "00:01.2");
    EXPECT_EQ (t::rulerLabel (3600.0, 600.0), "1:00:00");
}

TEST (TimeRuler, ALabelAtTheRulersEndIsDrawnWholeLeftOfItsTick)
{
    // 80 px a second: a labelled tick every second, the last one 5 px from the ruler's end.
    const juce::Rectangle<int> area (0, 0, 400, 20);
    ViewRange range;
    range.samplesPerPixel = 48000.0 / 80.0;
    range.startSample = 5.0 * range.samplesPerPixel;
    RulerMarks marks;
    marks.withTimes = true;
    marks.playhead = DeckPosition (-48000); // off the ruler
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (image);
        paintTimeRuler (g, area, range, 0.0, marks);
    }
    const auto label = SkinList::shared().current()[Skin::wave];
    const auto inkIn = [&] (int fromX, int toX)
    {
        int ink = 0;
        for (int x = fromX; x < toX; ++x)
            for (int y = 0; y < area.getHeight() - 8; ++y)
                ink += image.getPixelAt (x, y).getBrightness() > 0.5f * label.getBrightness() ? 1 : 0;
        return ink;
    };
    // "00:04" right of its tick at 315, "00:05" left of its tick at 395, as much of it as of the other.
    const int before = inkIn (318, 356), last = inkIn (357, 394);
    EXPECT_GT (before, 20);
    EXPECT_GT (last, before * 3 / 4) << "the last label is cut short";
}

} // namespace lorikeet::ui
