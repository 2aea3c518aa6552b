// Contrast: how it is measured, and how a colour is made readable on what it
// is drawn on.
#include <cmath>

#include <gtest/gtest.h>

#include "ui/look/ColourMath.h"

namespace lorikeet::ui
{

namespace
{
struct ContrastCase
{
    const char* name;
    juce::uint32 foreground, background;
    double ratio;
};

void PrintTo (const ContrastCase& c, std::ostream* out)
{
    *out << c.name;
}

float hueOf (juce::Colour c)
{
    float h = 0.0f, s = 0.0f, l = 0.0f;
    c.getHSL (h, s, l);
    return h;
}

float lightnessOf (juce::Colour c)
{
    float h = 0.0f, s = 0.0f, l = 0.0f;
    c.getHSL (h, s, l);
    return l;
}

/** How far apart two hues are on the colour wheel, 0..0.5. */
float hueDistance (float a, float b)
{
    const float d = std::abs (a - b);
    return std::min (d, 1.0f - d);
}
} // namespace

class Contrast : public ::testing::TestWithParam<ContrastCase>
{
};

TEST_P (Contrast, IsTheLighterLuminanceOverTheDarkerEachPlusFivePercent)
{
    const auto& c = GetParam();
    const juce::Colour fg (c.foreground), bg (c.background);
    EXPECT_NEAR (contrastRatio (fg, bg), c.ratio, 0.01);
    if (fg.isOpaque())
    {
        EXPECT_NEAR (contrastRatio (bg, fg), c.ratio, 0.01); // the same both ways round
    }
}

INSTANTIATE_TEST_SUITE_P (Pairs, Contrast,
                          ::testing::Values (ContrastCase { "blackOnWhite", 0xFF000000, 0xFFFFFFFF, 21.0 },
                                             ContrastCase { "whiteOnWhite", 0xFFFFFFFF, 0xFFFFFFFF, 1.0 },
                                             ContrastCase { "greyOnWhite", 0xFF777777, 0xFFFFFFFF, 4.48 },
                                             ContrastCase { "redOnWhite", 0xFFFF0000, 0xFFFFFFFF, 4.0 },
                                             ContrastCase { "blueOnBlack", 0xFF0000FF, 0xFF000000, 2.44 },
                                             // Half-white over black shows as #808080.
                                             ContrastCase { "halfWhiteOnBlack", 0x80FFFFFF, 0xFF000000, 5.32 },
                                             ContrastCase { "clearOnAnything", 0x00FFFFFF, 0xFF336699, 1.0 }),
                          [] (const auto& row) { return std::string (row.param.name); });

struct ReadableCase
{
    const char* name;
    juce::uint32 foreground;
    std::vector<juce::uint32> backgrounds;
    int lighter; // +1 it must get lighter, -1 darker, 0 it stays as it is
};

void PrintTo (const ReadableCase& c, std::ostream* out)
{
    *out << c.name;
}

class Readable : public ::testing::TestWithParam<ReadableCase>
{
};

TEST_P (Readable, MovesOnlyTheLightnessAndOnlyAsFarAsThreeToOneNeeds)
{
    const auto& c = GetParam();
    const juce::Colour given (c.foreground);
    std::vector<juce::Colour> under;
    for (const auto argb : c.backgrounds)
        under.push_back (juce::Colour (argb));

    const auto made = readableOn (given, under);
    EXPECT_GE (leastContrast (made, under), minimumContrast) << made.toDisplayString (true);
    if (c.lighter == 0)
    {
        EXPECT_EQ (made, given);
        return;
    }
    EXPECT_EQ (made.getAlpha(), given.getAlpha());
    if (c.lighter > 0)
        EXPECT_GT (lightnessOf (made), lightnessOf (given));
    else
        EXPECT_LT (lightnessOf (made), lightnessOf (given));
    if (given.getSaturationHSL() > 0.2f) // a grey's hue is lost in rounding to 8 bits
    {
        EXPECT_LT (hueDistance (hueOf (made), hueOf (given)), 0.02f) << made.toDisplayString (true);
    }
    // Just enough: a little less of the move and it would not read.
    EXPECT_LT (leastContrast (made, under), 3.15) << made.toDisplayString (true);
    const float back = lightnessOf (made) - 0.02f * (float) c.lighter;
    float h = 0.0f, s = 0.0f, l = 0.0f;
    made.getHSL (h, s, l);
    EXPECT_LT (leastContrast (juce::Colour::fromHSL (h, s, back, made.getFloatAlpha()), under), minimumContrast);
}

INSTANTIATE_TEST_SUITE_P (
    Colours, Readable,
    ::testing::Values (
        ReadableCase { "alreadyReadsAndStays", 0xFF35373A, { 0xFFE6E7E5, 0xFFA6A9A9 }, 0 },
        ReadableCase { "seeThroughThatReadsStays", 0xCCFFFFFF, { 0xFF101010 }, 0 },
        ReadableCase { "darkScaleOnADarkMeterGetsLighter", 0xFF17181B, { 0xFF122033, 0xFF070E18 }, 1 },
        ReadableCase { "darkNeedleOnADarkMeterGetsLighter", 0xFF101113, { 0xFF122033, 0xFF070E18 }, 1 },
        ReadableCase { "paleNamesOnAPaleFaceGetDarker", 0xFFF1EFE9, { 0xFFE6E7E5, 0xFFA6A9A9 }, -1 },
        ReadableCase { "aWarmRedOnSilverGetsDarkerAndStaysRed", 0xFFFF6B5E, { 0xFFE6E7E5, 0xFFA6A9A9 }, -1 },
        ReadableCase { "aSaturatedGreenOnBlackGetsLighter", 0xFF0A4A0A, { 0xFF000000 }, 1 },
        // A see-through colour counts as it shows on each background.
        ReadableCase { "halfSeeThroughDarkOnSilverGetsDarker", 0x8035373A, { 0xFFE6E7E5, 0xFFA6A9A9 }, -1 },
        // Both ends of a gradient: it must read on the lighter end too.
        ReadableCase { "onBothEndsOfAGradient", 0xFF3060C0, { 0xFF102040, 0xFF405060 }, 1 }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST (ReadableColour, RaisesTheAlphaOnlyWhenNoLightnessReads)
{
    // A faint white over mid grey: even white at 10 % is too faint, so it shows more.
    const std::vector<juce::Colour> grey { juce::Colour (0xFF606060) };
    const auto made = readableOn (juce::Colours::white.withAlpha (0.1f), grey);
    EXPECT_GE (leastContrast (made, grey), minimumContrast);
    EXPECT_GT (made.getFloatAlpha(), 0.1f);
    EXPECT_LT (made.getFloatAlpha(), 1.0f);

    // Nothing reads on both black and white at 3:1 while being close to one of
    // them; a grey between them does (about 4.6:1 each).
    const std::vector<juce::Colour> blackAndWhite { juce::Colours::black, juce::Colours::white };
    const auto between = readableOn (juce::Colours::black, blackAndWhite);
    EXPECT_GE (leastContrast (between, blackAndWhite), minimumContrast) << between.toDisplayString (true);

    // And where nothing can read, the best there is: black, white and the grey between.
    const std::vector<juce::Colour> everything { juce::Colours::black, juce::Colour (0xFF777777),
                                                 juce::Colours::white };
    const auto best = readableOn (juce::Colours::red, everything);
    EXPECT_TRUE (best.isOpaque());
    for (int l = 0; l <= 20; ++l)
        EXPECT_GE (leastContrast (best, everything) + 1.0e-9,
                   leastContrast (juce::Colour::fromHSL (0.0f, 1.0f, (float) l / 20.0f, 1.0f), everything));
}

} // namespace lorikeet::ui
