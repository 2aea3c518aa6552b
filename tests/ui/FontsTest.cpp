#include <functional>

#include <gtest/gtest.h>

#include "ui/look/Fonts.h"

namespace lorikeet::ui
{

namespace
{
float width (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}

// How wide the ink of a glyph with one upright stem is: the stem's thickness.
float stemWidth (const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "I", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds().getWidth();
}

struct Face
{
    const char* name;
    std::function<juce::Font (float)> make;
    const char* family;
    const char* style;
    bool bold;
};

void PrintTo (const Face& face, std::ostream* os)
{
    *os << face.name;
}

const Face faces[] = {
    { "interface", [] (float h) { return Fonts::interface (h); }, "Liberation Sans", "Regular", false },
    { "interfaceBold", [] (float h) { return Fonts::interface (h, true); }, "Liberation Sans", "Bold", true },
    { "heavy", [] (float h) { return Fonts::heavy (h); }, "Lato", "Black", false },
    { "handwriting", [] (float h) { return Fonts::handwriting (h); }, "Comic Neue", "Bold", true },
    { "mono", [] (float h) { return Fonts::mono (h); }, "DejaVu Sans Mono", "Book", false },
    { "monoBold", [] (float h) { return Fonts::mono (h, true); }, "DejaVu Sans Mono", "Bold", true },
};
} // namespace

class FontsFace : public ::testing::TestWithParam<Face>
{
};

TEST_P (FontsFace, IsTheBundledFontMeantAtTheHeightAsked)
{
    const auto& face = GetParam();
    for (float height : { 11.0f, 15.0f, 40.0f })
    {
        SCOPED_TRACE (height);
        const auto font = face.make (height);
        const auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), face.family);
        EXPECT_EQ (typeface->getStyle(), face.style);
        EXPECT_EQ (font.getTypefaceName(), face.family);
        EXPECT_EQ (font.isBold(), face.bold);
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        // Drawn from the face's own outlines, which scale with the height.
        EXPECT_NEAR (width (font, "SLOW + VERB") / height, width (face.make (20.0f), "SLOW + VERB") / 20.0f, 1.0e-3f);
        EXPECT_GT (stemWidth (font), 0.0f);
    }
}

TEST_P (FontsFace, IsLoadedOnce)
{
    const auto& face = GetParam();
    EXPECT_EQ (face.make (12.0f).getTypefacePtr(), face.make (30.0f).getTypefacePtr());
}

INSTANTIATE_TEST_SUITE_P (Faces, FontsFace, ::testing::ValuesIn (faces),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (Fonts, BoldInterfaceIsDrawnBold)
{
    const auto plain = Fonts::interface (40.0f);
    const auto bold = Fonts::interface (40.0f, true);
    EXPECT_NE (plain.getTypefacePtr(), bold.getTypefacePtr());
    EXPECT_GT (stemWidth (bold), 1.3f * stemWidth (plain));
    EXPECT_GT (width (bold, "SLOW + VERB"), width (plain, "SLOW + VERB"));
}

// Arial Black's stand-in is blacker and wider than the bold interface face.
TEST (Fonts, HeavyFaceIsHeavierThanTheBoldInterface)
{
    EXPECT_GT (stemWidth (Fonts::heavy (40.0f)), 1.2f * stemWidth (Fonts::interface (40.0f, true)));
    EXPECT_GT (width (Fonts::heavy (15.0f), "SLOW + VERB"), width (Fonts::interface (15.0f, true), "SLOW + VERB"));
}

// A button's caption in the bold interface face fits the button it was
// designed for (the unnamed fallback JUCE gives for "Arial" needed 100.5 px).
TEST (Fonts, BoldCaptionFitsItsButton)
{
    EXPECT_LE (width (Fonts::interface (15.0f, true), "SLOW + VERB"), 96.0f);
}

// JUCE kerns the digits of a proportional face ("11" closes up), so a counter
// drawn in it would jitter as it runs.
TEST (Fonts, InterfaceFaceKernsDigits)
{
    for (bool bold : { false, true })
        EXPECT_LT (width (Fonts::interface (15.0f, bold), "1111"),
                   width (Fonts::interface (15.0f, bold), "8888") - 1.0f);
}

class FontsMono : public ::testing::TestWithParam<bool>
{
};

TEST_P (FontsMono, EveryFigureIsAsWideAsTheNext)
{
    const auto font = Fonts::mono (15.0f, GetParam());
    const auto eights = width (font, "8888");
    EXPECT_GT (eights, 0.0f);
    for (char digit = '0'; digit <= '9'; ++digit)
        EXPECT_FLOAT_EQ (width (font, juce::String::repeatedString (juce::String::charToString (digit), 4)), eights)
            << digit;
    EXPECT_FLOAT_EQ (width (font, "11:11.1"), width (font, "88:88.8"));
    EXPECT_FLOAT_EQ (width (font, "iiii.wav"), width (font, "WWWW.wav"));
}

INSTANTIATE_TEST_SUITE_P (PlainAndBold, FontsMono, ::testing::Bool());

} // namespace lorikeet::ui
