// Contrast: how it is measured, how a colour is made readable on what it is
// drawn on, and that every skin's words, scales and needle read on the deck.
#include <cmath>

#include <gtest/gtest.h>

#include "support/Tools.h"
#include "ui/look/ColourMath.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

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

//==============================================================================
// Every skin on the deck.

namespace
{
/** A skin made to vanish: each word and scale nearly the colour it is drawn on. */
const char* const fogSkin = R"({
  "name": "Fog",
  "face": "matte",
  "colours": {
    "faceLight": "#8A8A8A", "faceDark": "#7A7A7A", "engraving": "#858585", "badge": "#808080",
    "bandText": "#8C8C8C", "wave": "#8A8670", "band": "#303030", "bandLight": "#383838", "cream": "#3A3A3A",
    "keyFace": "#444444", "keySymbol": "#4A4A4A", "recKey": "#802020",
    "smallKeyLight": "#A0A0A0", "smallKeyDark": "#909090", "smallKeyText": "#989898",
    "vfd": "#1A2A2A", "vfdGlass": "#182828",
    "vuFaceLight": "#303844", "vuFaceDark": "#283038", "vuScale": "#2C343E", "vuRed": "#402020",
    "vuNeedle": "#2A323C", "screen": "#202020"
  }
})";

struct SkinUnderTest
{
    Skin skin;
    juce::String origin;
};

std::vector<SkinUnderTest> everySkin (const juce::File& folder)
{
    std::vector<SkinUnderTest> skins;
    for (const auto& skin : Skin::builtIn())
        skins.push_back ({ skin, "built in" });
    const auto file = folder.getChildFile ("Fog.tapecolors");
    file.replaceWithText (fogSkin);
    if (auto loaded = SkinFile::read (file))
        skins.push_back ({ *loaded, "read from " + file.getFileName() });
    return skins;
}

/** What each use writes in and on, as the skin gives them. */
struct Pairing
{
    Inks::Use use;
    Skin::Slot writtenIn;
    std::vector<Skin::Slot> drawnOn;
};

const Pairing pairings[] = {
    { Inks::vuScale, Skin::vuScale, { Skin::vuFaceLight, Skin::vuFaceDark } },
    { Inks::vuNeedle, Skin::vuNeedle, { Skin::vuFaceLight, Skin::vuFaceDark } },
    { Inks::faceText, Skin::engraving, { Skin::faceLight, Skin::faceDark } },
    { Inks::faceKeyName, Skin::bandText, { Skin::faceLight, Skin::faceDark } },
    { Inks::faceBadge, Skin::badge, { Skin::faceLight, Skin::faceDark } },
    { Inks::faceFigure, Skin::wave, { Skin::faceLight, Skin::faceDark } },
    { Inks::counterLit, Skin::vfd, { Skin::vfdGlass } },
    { Inks::keySymbol, Skin::keySymbol, { Skin::keyFace } },
    { Inks::smallKeyText, Skin::smallKeyText, { Skin::smallKeyLight, Skin::smallKeyDark } },
    { Inks::bandTitle, Skin::cream, { Skin::bandLight, Skin::band } },
    { Inks::bandText, Skin::bandText, { Skin::bandLight, Skin::band } },
    { Inks::fieldText, Skin::cream, {} },
};
} // namespace

class EverySkin : public ::testing::Test
{
protected:
    ::test::TempFolder temp;
};

TEST_F (EverySkin, EachWordScaleAndNeedleStandsThreeToOneFromWhatItIsDrawnOn)
{
    const auto skins = everySkin (temp.dir);
    ASSERT_EQ (skins.size(), Skin::builtIn().size() + 1) << "the skin file was not read";
    for (const auto& [skin, origin] : skins)
    {
        SCOPED_TRACE ((skin.name + " (" + origin + ")").toStdString());
        const Inks inks (skin);
        for (const auto& ink : inks.all())
        {
            ASSERT_FALSE (ink.under.empty()) << ink.name;
            for (const auto& under : ink.under)
                EXPECT_GE (contrastRatio (ink.colour, under), minimumContrast)
                    << ink.name << ": " << ink.colour.toDisplayString (true) << " on " << under.toDisplayString (true);
        }
    }
}

TEST_F (EverySkin, InksComeFromTheSkinsOwnColoursAndKeepThemWhereTheyAlreadyRead)
{
    for (const auto& [skin, origin] : everySkin (temp.dir))
    {
        SCOPED_TRACE ((skin.name + " (" + origin + ")").toStdString());
        const Inks inks (skin);
        for (const auto& pairing : pairings)
        {
            const auto& ink = inks.all()[(size_t) pairing.use];
            EXPECT_EQ (ink.use, pairing.use);
            for (const auto slot : pairing.drawnOn)
                EXPECT_NE (std::find (ink.under.begin(), ink.under.end(), skin[slot]), ink.under.end())
                    << ink.name << " is not checked against " << Skin::slotName (slot);
            const auto given = skin[pairing.writtenIn];
            if (leastContrast (given, ink.under) >= minimumContrast)
            {
                EXPECT_EQ (ink.colour, given) << ink.name;
            }
            else
            {
                EXPECT_NE (ink.colour, given) << ink.name;
                EXPECT_EQ (ink.colour.getAlpha(), given.getAlpha()) << ink.name;
                if (given.getSaturationHSL() > 0.2f && lightnessOf (ink.colour) > 0.05f
                    && lightnessOf (ink.colour) < 0.95f)
                {
                    EXPECT_LT (hueDistance (hueOf (ink.colour), hueOf (given)), 0.02f) << ink.name;
                }
            }
        }
    }
}

TEST_F (EverySkin, TheMetersThatVanishedNowReadAndTheSkinsKeepTheColoursTheyWereGiven)
{
    const auto& futureTech = Skin::builtIn()[7];
    const auto& alien = Skin::builtIn()[8];
    ASSERT_EQ (futureTech.name, "Future Tech");
    ASSERT_EQ (alien.name, "Alien");
    // The table's values stay: a skin written out is the skin as designed.
    EXPECT_EQ (futureTech[Skin::vuScale].getARGB(), 0xFF17181Bu);
    EXPECT_EQ (futureTech[Skin::vuNeedle].getARGB(), 0xFF101113u);
    EXPECT_EQ (alien[Skin::vuScale].getARGB(), 0xFF17181Bu);
    for (const auto* skin : { &futureTech, &alien })
    {
        SCOPED_TRACE (skin->name.toStdString());
        const auto written = SkinFile::parse (SkinFile::toText (*skin));
        ASSERT_TRUE (written.has_value());
        EXPECT_EQ (written->colours, skin->colours);
        // What the deck draws is lighter than the dark face: the dark colours were the fault.
        const auto& inks = Inks::of (*skin);
        for (const auto use : { Inks::vuScale, Inks::vuNeedle })
            EXPECT_GT (relativeLuminance (inks[use]), relativeLuminance ((*skin)[Skin::vuFaceLight]));
    }
    EXPECT_GT (contrastRatio (Inks::of (futureTech)[Inks::vuNeedle], futureTech[Skin::vuFaceDark]), 3.0);

    // A skin file keeps its own colours too, however badly they read: saved
    // again it is the same file.
    const auto file = temp.dir.getChildFile ("Fog.tapecolors");
    file.replaceWithText (fogSkin);
    const auto fog = SkinFile::read (file);
    ASSERT_TRUE (fog.has_value());
    EXPECT_EQ ((*fog)[Skin::vuScale].getARGB(), 0xFF2C343Eu);
    EXPECT_EQ ((*fog)[Skin::engraving].getARGB(), 0xFF858585u);
    const Inks inks (*fog);
    EXPECT_NE (inks[Inks::vuScale], (*fog)[Skin::vuScale]);
    const auto again = SkinFile::parse (SkinFile::toText (*fog));
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->colours, fog->colours);
}

} // namespace lorikeet::ui
