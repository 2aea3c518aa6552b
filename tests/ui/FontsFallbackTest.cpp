// Text in scripts the deck's own faces lack, drawn into images with no
// window: judged against the same text drawn directly with the installed face
// that holds it, and against the missing-character box the deck drew before.
// The test command installs WenQuanYi Micro Hei (Chinese, Japanese, Korean)
// and Garuda (Thai); DejaVu Sans (Cyrillic, Hebrew, Arabic, emoji) comes with
// the program's own packages. A script whose face is missing must still draw
// the box, whole, without a crash.
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/desktop/FallbackFonts.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/look/FallbackTypeface.h"
#include "ui/look/Fonts.h"

namespace lorikeet::ui
{

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// The deck's faces as the font files they are compiled from.
struct OwnFace
{
    const char* name;
    std::function<juce::Font (float)> make;
    const char* file;
    FallbackFonts::Preference preference;
};

const OwnFace ownFaces[] = {
    { "interface",
      [] (float h) { return Fonts::interface (h); },
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
      { "Liberation Sans", 400 } },
    { "interfaceBold",
      [] (float h) { return Fonts::interface (h, true); },
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
      { "Liberation Sans", 700 } },
    { "heavy",
      [] (float h) { return Fonts::heavy (h); },
      "/usr/share/fonts/truetype/lato/Lato-Black.ttf",
      { "Lato", 900 } },
    { "handwriting",
      [] (float h) { return Fonts::handwriting (h); },
      "/usr/share/fonts/opentype/comic-neue/ComicNeue-Bold.otf",
      { "Comic Neue", 700 } },
    { "mono",
      [] (float h) { return Fonts::mono (h); },
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      { "DejaVu Sans Mono", 400, false, true } },
    { "monoBold",
      [] (float h) { return Fonts::mono (h, true); },
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
      { "DejaVu Sans Mono", 700, false, true } },
};

const OwnFace& ownFace (const char* name)
{
    for (const auto& face : ownFaces)
        if (juce::String (face.name) == name)
            return face;
    throw std::logic_error ("no such face");
}

juce::MemoryBlock fileData (const juce::String& path)
{
    juce::MemoryBlock data;
    juce::File (path).loadFileAsData (data);
    return data;
}

// A face straight from its file, as the framework alone would draw with it.
juce::Typeface::Ptr direct (const juce::String& path)
{
    const auto data = fileData (path);
    return data.isEmpty() ? nullptr : juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

float emPerHeight (const juce::String& path, int index = 0)
{
    const auto details = FallbackFonts::read (InstalledFace { path, index, {}, {} });
    return details ? details->emPerHeight() : 0.0f;
}

constexpr int imageWidth = 420, imageHeight = 90;
constexpr float baseline = 62.0f;

// The framework keeps laid-out lines and glyph shapes by the font's name,
// style and size, so a face straight from its file and the deck's face of
// the same name would share them: each picture here is drawn afresh.
juce::Image draw (const juce::Font& font, const juce::String& text, bool afresh = true)
{
    if (afresh)
        juce::Typeface::clearTypefaceCache();
    juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 8.0f, baseline);
    glyphs.draw (g);
    return image;
}

// How much ink: the sum of the pixels' coverage, in whole pixels.
double ink (const juce::Image& image)
{
    double sum = 0.0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += pixels.getPixelColour (x, y).getAlpha() / 255.0;
    return sum;
}

// How much ink lies where the other image has none, and the other way round.
double difference (const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            sum += std::abs (pa.getPixelColour (x, y).getAlpha() - pb.getPixelColour (x, y).getAlpha()) / 255.0;
    return sum;
}

bool identical (const juce::Image& a, const juce::Image& b)
{
    return difference (a, b) == 0.0;
}

// Where LORIKEET_TEST_IMAGES names a folder, the images are kept there to be
// looked at.
void keep (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("LORIKEET_TEST_IMAGES", {});
    if (folder.isEmpty())
        return;
    juce::File file = juce::File (folder).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

FallbackTypeface& fallbackOf (const juce::Font& font)
{
    auto* typeface = dynamic_cast<FallbackTypeface*> (font.getTypefacePtr().get());
    if (typeface == nullptr)
        throw std::logic_error ("not a face with fallbacks");
    return *typeface;
}

struct Script
{
    const char* name;
    const char* face; // which of the deck's faces draws it
    const char* text;
    const char* drawn; // the same in the order and forms it is drawn in
    bool installedByTheTestCommand;
};

void PrintTo (const Script& script, std::ostream* os)
{
    *os << script.name;
}

const Script scripts[] = {
    // 東京の夜
    { "Japanese", "interface", "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c", nullptr, true },
    // 你好世界
    { "Chinese", "interfaceBold", "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c", nullptr, true },
    // 한국어
    { "Korean", "heavy", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", nullptr, true },
    // 東京 in the counters' and lists' face
    { "JapaneseMono", "mono", "\xe6\x9d\xb1\xe4\xba\xac", nullptr, true },
    // Мария in the cassette's handwriting, which has no Cyrillic
    { "Cyrillic", "handwriting", "\xd0\x9c\xd0\xb0\xd1\x80\xd0\xb8\xd1\x8f", nullptr, false },
    // שלום, drawn right to left
    { "Hebrew", "handwriting", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9", false },
    // مرحبا, right to left and joined
    { "Arabic", "interface", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
      "\xef\xba\x8e\xef\xba\x92\xef\xba\xa3\xef\xba\xae\xef\xbb\xa3", false },
    // สวัสดี, with marks above and below its letters
    { "Thai", "interface", "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", nullptr, true },
    // 😀 in a face without colour
    { "Emoji", "interface", "\xf0\x9f\x98\x80", nullptr, false },
};

} // namespace

class FontsFallbackScript : public ::testing::TestWithParam<Script>
{
};

TEST_P (FontsFallbackScript, DrawsItsLettersAsTheFaceThatHoldsThemDoes)
{
    const auto& script = GetParam();
    const auto& own = ownFace (script.face);
    const auto text = utf8 (script.text);
    const auto drawnOrder = utf8 (script.drawn != nullptr ? script.drawn : script.text);
    constexpr float height = 40.0f;

    const auto font = own.make (height);
    const auto withFallback = draw (font, text);
    const auto box = draw (juce::Font (direct (own.file)).withHeight (height), text);
    keep (withFallback, juce::String ("fallback-") + script.name);
    keep (box, juce::String ("box-") + script.name);

    const auto first = text[0];
    const auto installed = FallbackFonts::faceFor ((juce::juce_wchar) first, own.preference);
    if (script.installedByTheTestCommand)
    {
        ASSERT_TRUE (installed.has_value()) << "the test command installs a face for " << script.name;
    }
    if (! installed)
    {
        // No face on this machine: the box the deck's face draws, as before.
        EXPECT_TRUE (identical (withFallback, box));
        EXPECT_GT (ink (box), 0.0);
        return;
    }
    EXPECT_EQ (fallbackOf (font).faceFor (first).get() == nullptr, false);

    // The same letters drawn straight from the installed face, at the size
    // that gives them the deck's face's em, on the same baseline.
    const auto holderData = FallbackFonts::dataWithFaceFirst (*installed);
    ASSERT_FALSE (holderData.isEmpty());
    const auto holder = juce::Typeface::createSystemTypefaceFor (holderData.getData(), holderData.getSize());
    ASSERT_EQ (holder->getName(), installed->family);
    const auto scale = emPerHeight (own.file) / emPerHeight (installed->path, installed->index);
    const auto expected = draw (juce::Font (holder).withHeight (height * scale), drawnOrder);
    keep (expected, juce::String ("direct-") + script.name);

    const auto expectedInk = ink (expected);
    ASSERT_GT (expectedInk, 20.0);
    EXPECT_NEAR (ink (withFallback), expectedInk, 0.02 * expectedInk);
    EXPECT_LT (difference (withFallback, expected), 0.05 * expectedInk);
    // ... and not the boxes.
    EXPECT_GT (difference (withFallback, box), 0.3 * expectedInk);
}

INSTANTIATE_TEST_SUITE_P (Scripts, FontsFallbackScript, ::testing::ValuesIn (scripts),
                          [] (const auto& test) { return std::string (test.param.name); });

class FontsFallbackOwnFace : public ::testing::TestWithParam<OwnFace>
{
};

// Text the deck's faces hold is drawn exactly as the face alone draws it,
// pixel for pixel, at the sizes the deck uses.
TEST_P (FontsFallbackOwnFace, DrawsItsOwnCharactersAsBefore)
{
    const auto& own = GetParam();
    const auto plain = direct (own.file);
    ASSERT_NE (plain, nullptr);
    const auto latin = utf8 ("Caf\xc3\xa9 \xe2\x80\x93 Tape 12:34.5 (WAV) AVA Wo \xc2\xbd \xc3\x85\xc3\x9f");
    for (float height : { 11.0f, 15.0f, 24.0f, 40.0f })
    {
        SCOPED_TRACE (height);
        EXPECT_TRUE (identical (draw (own.make (height), latin), draw (juce::Font (plain).withHeight (height), latin)));
        EXPECT_FLOAT_EQ (own.make (height).getStringWidthFloat (latin),
                         juce::Font (plain).withHeight (height).getStringWidthFloat (latin));
    }

    // Its glyph numbers are the characters, as the face's own are.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    own.make (15.0f).getGlyphPositions ("Av1", glyphs, offsets);
    EXPECT_EQ (glyphs, juce::Array<int> ({ 'A', 'v', '1' }));
}

INSTANTIATE_TEST_SUITE_P (Faces, FontsFallbackOwnFace, ::testing::ValuesIn (ownFaces),
                          [] (const auto& test) { return std::string (test.param.name); });

// "Café – 東京の夜": the stand-in's letters have the deck's face's em and sit
// on its baseline; the Latin part is untouched, and the line's metrics are
// the deck's face's.
TEST (FontsFallback, MixedTextSharesSizeAndBaseline)
{
    constexpr float height = 40.0f;
    const auto font = Fonts::interface (height);
    const auto latin = utf8 ("Caf\xc3\xa9 \xe2\x80\x93 ");
    const auto text = latin + utf8 ("\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c");
    const auto own = direct (ownFace ("interface").file);
    const auto plain = juce::Font (own).withHeight (height);
    keep (draw (font, text), "mixed");

    EXPECT_FLOAT_EQ (font.getAscent(), plain.getAscent());
    EXPECT_FLOAT_EQ (font.getDescent(), plain.getDescent());

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    ASSERT_EQ (glyphs.getNumGlyphs(), text.length());
    const auto ink = [&] (int index)
    {
        juce::Path path;
        glyphs.getGlyph (index).createPath (path);
        return path.getBounds();
    };
    // The Latin glyphs where the face alone puts them.
    juce::GlyphArrangement plainGlyphs;
    plainGlyphs.addLineOfText (plain, latin, 0.0f, 0.0f);
    for (int i = 0; i < latin.length(); ++i)
        EXPECT_FLOAT_EQ (glyphs.getGlyph (i).getLeft(), plainGlyphs.getGlyph (i).getLeft()) << i;

    const auto em = height * emPerHeight (ownFace ("interface").file);
    const auto c = ink (latin.length()); // 東
    const auto capital = ink (0);        // C
    EXPECT_NEAR (capital.getBottom(), 0.0f, 0.03f * em);
    EXPECT_NEAR (c.getBottom(), 0.0f, 0.15f * em); // an ideograph reaches a little below the baseline
    EXPECT_GT (c.getHeight(), 0.75f * em);         // and fills most of the em
    EXPECT_LT (c.getHeight(), 1.05f * em);
    EXPECT_GT (c.getX(), glyphs.getGlyph (latin.length() - 1).getRight() - 0.01f * em); // after the space

    // Its size relative to the em is the installed face's own.
    const auto installed = FallbackFonts::faceFor (0x6771, { "Liberation Sans", 400 });
    ASSERT_TRUE (installed.has_value());
    const auto holder = direct (installed->path);
    ASSERT_NE (holder, nullptr);
    juce::GlyphArrangement alone;
    alone.addLineOfText (juce::Font (holder).withHeight (100.0f), utf8 ("\xe6\x9d\xb1"), 0.0f, 0.0f);
    juce::Path path;
    alone.getGlyph (0).createPath (path);
    const auto aloneEm = 100.0f * emPerHeight (installed->path);
    EXPECT_NEAR (c.getHeight() / em, path.getBounds().getHeight() / aloneEm, 0.01f);
    EXPECT_NEAR (c.getBottom() / em, path.getBounds().getBottom() / aloneEm, 0.01f);
}

// A character no installed face draws stays the deck's face's box: the same
// pixels as before, the line around it unharmed.
TEST (FontsFallback, ACharacterNoFaceHoldsStaysTheBox)
{
    const auto own = direct (ownFace ("interface").file);
    const auto text = juce::String ("A") + juce::String::charToString (0x10fffd) + "B";
    const auto withFallback = draw (Fonts::interface (30.0f), text);
    const auto before = draw (juce::Font (own).withHeight (30.0f), text);
    keep (withFallback, "no-face");
    EXPECT_TRUE (identical (withFallback, before));

    // The box is a hollow rectangle: ink at its edge, none in its middle.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (Fonts::interface (30.0f), text, 8.0f, baseline);
    const auto box = glyphs.getGlyph (1).getBounds();
    juce::Path outline;
    glyphs.getGlyph (1).createPath (outline);
    ASSERT_FALSE (outline.isEmpty());
    const auto inkBounds = outline.getBounds();
    EXPECT_FALSE (outline.contains (inkBounds.getCentre()));
    EXPECT_GT (box.getWidth(), 0.0f);
    EXPECT_EQ (fallbackOf (Fonts::interface (30.0f)).faceFor (0x10fffd), nullptr);
}

// Zero-width format characters (a variation selector after an emoji, a
// joiner) take no room and draw nothing rather than a box.
TEST (FontsFallback, FormatCharactersDrawNothing)
{
    const auto font = Fonts::interface (30.0f);
    const auto bare = utf8 ("ab");
    for (const char* format : { "\xef\xb8\x8f", "\xe2\x80\x8d", "\xe2\x80\x8b" }) // VS16, ZWJ, ZWSP
    {
        const auto text = utf8 ("a") + utf8 (format) + utf8 ("b");
        EXPECT_FLOAT_EQ (font.getStringWidthFloat (text), font.getStringWidthFloat (bare)) << format;
        EXPECT_NEAR (ink (draw (font, text)), ink (draw (font, bare)), 0.5) << format;
    }
}

// Several threads drawing text that needs stand-ins at once (snapshots are
// painted off the message thread) all get the picture one thread gets.
TEST (FontsFallback, DrawsFromManyThreadsAtOnce)
{
    const auto text =
        utf8 ("\xe5\xa4\x9c\xe6\x9b\xb2 \xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xe0\xb8\x82"); // 夜曲 Жизнь ข
    std::vector<juce::Image> images (4);
    std::vector<std::thread> threads;
    for (auto& image : images)
        threads.emplace_back ([&image, &text] { image = draw (Fonts::handwriting (28.0f), text, false); });
    for (auto& t : threads)
        t.join();
    const auto alone = draw (Fonts::handwriting (28.0f), text, false);
    EXPECT_GT (ink (alone), 50.0);
    for (const auto& image : images)
        EXPECT_TRUE (identical (image, alone));
}

// The framework's widgets draw with the deck's faces through the look and
// feel, as the program sets it: a label in a plain font of the framework's
// shows the Japanese, not boxes.
TEST (FontsFallback, FrameworkWidgetsFallBackToo)
{
    TapeLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    juce::Typeface::clearTypefaceCache();
    const auto text = utf8 ("Caf\xc3\xa9 \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c");
    const juce::Font plainFont (20.0f);
    EXPECT_NE (dynamic_cast<FallbackTypeface*> (plainFont.getTypefacePtr().get()), nullptr);

    juce::Image shown;
    {
        juce::Label label ({}, text);
        label.setFont (plainFont);
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label.setSize (300, 40);
        shown = label.createComponentSnapshot (label.getLocalBounds());
    }
    keep (shown, "label");

    const auto lineIn = [&] (const juce::Font& font)
    {
        juce::Typeface::clearTypefaceCache();
        juce::Image image (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        juce::GlyphArrangement glyphs;
        // Where a label puts its text: its border's inset, left and centred.
        glyphs.addFittedText (font, text, 5.0f, 1.0f, 290.0f, 38.0f, juce::Justification::centredLeft, 1, 0.7f);
        glyphs.draw (g);
        return image;
    };
    const auto expected = lineIn (Fonts::interface (20.0f));
    const auto boxes = lineIn (juce::Font (direct (ownFace ("interface").file)).withHeight (20.0f));
    keep (boxes, "label-boxes");
    EXPECT_LT (difference (shown, expected), 0.02 * ink (expected));
    EXPECT_GT (difference (shown, boxes), 0.2 * ink (expected));

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

// A text field's caret walks Latin text exactly as it did with the face alone.
TEST (FontsFallback, TextFieldCaretIsUnchangedForLatin)
{
    const auto text = utf8 ("Caf\xc3\xa9 tape AVA 12");
    const auto own = direct (ownFace ("interface").file);
    juce::TextEditor withFallback, plain;
    withFallback.setFont (Fonts::interface (18.0f));
    plain.setFont (juce::Font (own).withHeight (18.0f));
    for (auto* editor : { &withFallback, &plain })
    {
        editor->setSize (400, 30);
        editor->setText (text, false);
    }
    for (int i = 0; i <= text.length(); ++i)
        EXPECT_EQ (withFallback.getCaretRectangleForCharIndex (i), plain.getCaretRectangleForCharIndex (i)) << i;
    EXPECT_GT (withFallback.getCaretRectangleForCharIndex (text.length()).getX(),
               withFallback.getCaretRectangleForCharIndex (0).getX() + 50);
    EXPECT_EQ (withFallback.getTextBounds ({ 2, 8 }).getBounds(), plain.getTextBounds ({ 2, 8 }).getBounds());
}

} // namespace lorikeet::ui
