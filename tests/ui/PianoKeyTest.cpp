// The transport keys: each glyph drawn on the key's face and different from
// the others, the key's colours, how far a pressed or lit key sinks, the
// disabled glyph, and what a screen reader hears.
#include <gtest/gtest.h>

#include "ui/look/ColourMath.h"
#include "ui/widgets/PianoKey.h"

namespace lorikeet::ui
{

namespace
{
// Every key is laid out at 66×86 logical pixels, and the fixed sample coordinates below assume
// this. For example, x = 33 is the horizontal middle.
constexpr int keyWidth = 66, keyHeight = 86;

// Selects skin 0 on the shared SkinList and returns it. This changes shared state, so each test
// calls it first to make its expected colours the ones the key paints with.
const Skin& silver()
{
    SkinList::shared().select (0);
    return SkinList::shared().current();
}

// The largest single-channel difference, alpha included, from 0 to 255.
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

// Renders the key with its children at the given device scale.
juce::Image paint (PianoKey& key, float scale)
{
    return key.createComponentSnapshot (key.getLocalBounds(), true, scale);
}

// Converts a logical coordinate to a device pixel by scaling it and then truncating.
juce::Colour at (const juce::Image& image, float scale, float x, float y)
{
    return image.getPixelAt ((int) (x * scale), (int) (y * scale));
}

/** The pixels of the key's face that are not the face's colour: the glyph. */
std::vector<bool> glyphMask (const juce::Image& image, juce::Colour face)
{
    // A row-major mask indexed y·width + x. Only pixels more than 48 away from the face colour
    // count, so gentle shading on the face does not read as glyph.
    std::vector<bool> mask ((size_t) (image.getWidth() * image.getHeight()));
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            mask[(size_t) (y * image.getWidth() + x)] = distance (image.getPixelAt (x, y), face) > 48;
    return mask;
}

/** The first row of a column, from the top, in a colour. */
int firstRowIn (const juce::Image& image, int x, juce::Colour colour)
{
    // Returns the first row, from the top, within 2 of the colour, or −1 if the column never shows
    // it. Used to find where the top surface and the front lip begin.
    for (int y = 0; y < image.getHeight(); ++y)
        if (distance (image.getPixelAt (x, y), colour) <= 2)
            return y;
    return -1;
}
} // namespace

class PianoKeyGlyph : public ::testing::TestWithParam<int>
{
};

TEST_P (PianoKeyGlyph, IsDrawnOnTheFaceInsideItsBox)
{
    const auto& skin = silver();
    const int index = GetParam();
    PianoKey key (index);
    key.setBounds (0, 0, keyWidth, keyHeight);
    const float scale = 2.0f;
    const auto image = paint (key, scale);
    // The raised, enabled colours. A sunk key sets the first flag and a disabled one clears the
    // last, as the later tests do.
    const auto colours = PianoKey::coloursOf (skin, index, false, false, true);
    const auto mask = glyphMask (image, colours.face);

    const auto parts = PianoKey::partsOf (key.getLocalBounds().toFloat(), false);
    const auto box = PianoKey::glyphBox (parts.face);
    // The glyph box is grown by 1 device pixel to take in anti-aliased edges. The face is shrunk
    // by 3 so that its own edges, which differ from the flat face colour, are not counted as
    // strays.
    const auto inBox = (box * scale).expanded (1.0f).toNearestIntEdges();
    const auto inFace = (parts.face * scale).reduced (3.0f).toNearestIntEdges();
    int inside = 0, strays = 0;
    for (int y = inFace.getY(); y < inFace.getBottom(); ++y)
        for (int x = inFace.getX(); x < inFace.getRight(); ++x)
            if (mask[(size_t) (y * image.getWidth() + x)])
                (inBox.contains (x, y) ? inside : strays)++;
    // At least 12% of the box must be glyph, so an empty or barely drawn glyph fails.
    EXPECT_GT (inside, (int) (0.12f * (float) (inBox.getWidth() * inBox.getHeight()))) << PianoKey::nameOf (index);
    EXPECT_EQ (strays, 0) << PianoKey::nameOf (index);
    // In the glyph's colour where it is solid.
    int solid = 0;
    for (int y = inBox.getY(); y < inBox.getBottom(); ++y)
        for (int x = inBox.getX(); x < inBox.getRight(); ++x)
            solid += distance (image.getPixelAt (x, y), colours.glyph) <= 3 ? 1 : 0;
    // At least a third of the glyph's pixels must be within 3 of the glyph colour. The rest can be
    // edge blending.
    EXPECT_GT (solid, inside / 3);
}

// Names each run "index0", "index1" and so on.
INSTANTIATE_TEST_SUITE_P (EveryKey, PianoKeyGlyph, ::testing::Range (0, (int) PianoKey::numKeys),
                          [] (const auto& test) { return "index" + std::to_string (test.param); });

TEST (PianoKey, EveryGlyphDiffersFromEveryOther)
{
    const auto& skin = silver();
    std::vector<std::vector<bool>> masks;
    for (int index = 0; index < PianoKey::numKeys; ++index)
    {
        PianoKey key (index);
        key.setBounds (0, 0, keyWidth, keyHeight);
        // Every mask is taken at scale 2 with the same bounds, so all masks have the same size and
        // compare pixel for pixel.
        masks.push_back (glyphMask (paint (key, 2.0f), PianoKey::coloursOf (skin, index, false, false, true).face));
    }
    const auto box = PianoKey::glyphBox (PianoKey::partsOf ({ (float) keyWidth, (float) keyHeight }, false).face);
    // The glyph box area in device pixels: scale 2 squared is 4. Each pair must differ in more
    // than a twentieth of it.
    const auto boxArea = (int) (box.getWidth() * box.getHeight() * 4.0f);
    for (int a = 0; a < PianoKey::numKeys; ++a)
        for (int b = a + 1; b < PianoKey::numKeys; ++b)
        {
            int differing = 0;
            for (size_t i = 0; i < masks[(size_t) a].size(); ++i)
                differing += masks[(size_t) a][i] != masks[(size_t) b][i] ? 1 : 0;
            EXPECT_GT (differing, boxArea / 20) << PianoKey::nameOf (a) << " and " << PianoKey::nameOf (b);
        }
}

TEST (PianoKey, IsNamedAfterItsPlaceInTheRow)
{
    // The names in index order. The key's title must match nameOf for the same index.
    const juce::StringArray names { "REC",   "PLAY", "PAUSE", "STOP", "REW", "F.FWD",
                                    "START", "END",  "EJECT", "LOAD", "SAVE" };
    for (int index = 0; index < PianoKey::numKeys; ++index)
    {
        PianoKey key (index);
        EXPECT_EQ (key.getIndex(), index);
        EXPECT_EQ (PianoKey::nameOf (index), names[index]);
        EXPECT_EQ (key.getTitle(), names[index]);
    }
}

struct ColourCase
{
    const char* name;
    int index;
    enum
    {
        raised,
        lit,
        pressed,
        hovered
    } state;
    // The scale is the snapshot scale. The two shade values say how the expected top and face
    // colours are shaded for the state: hovered keys brighten by 0.15 and 0.1, lit or pressed keys
    // darken by 0.18 and 0.12.
    float scale;
    float topShade, faceShade; // brightened (> 0) or darkened (< 0) by
};

void PrintTo (const ColourCase& c, std::ostream* out)
{
    *out << c.name << " at scale " << c.scale;
}

class PianoKeyColours : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P (PianoKeyColours, TopFaceAndFrontAreTheSkinsWhereTheyAreFlat)
{
    const auto& c = GetParam();
    const auto& skin = silver();
    PianoKey key (c.index);
    key.setBounds (0, 0, keyWidth, keyHeight);
    // A raised case sets nothing. Lit and pressed are reached by different calls but are expected
    // to look the same.
    if (c.state == ColourCase::lit)
        key.setLit (true);
    else if (c.state == ColourCase::pressed)
        key.setState (juce::Button::buttonDown);
    else if (c.state == ColourCase::hovered)
        key.setState (juce::Button::buttonOver);
    const auto image = paint (key, c.scale);

    const auto shade = [] (juce::Colour colour, float by) {
        // A shade of zero leaves the colour exactly as the skin gives it.
        return by > 0.0f ? brightened (colour, by) : by < 0.0f ? darkened (colour, -by) : colour;
    };
    auto top = skin[Skin::keyTop], face = skin[Skin::keyFace], front = skin[Skin::keyFront];
    // REC derives all three surfaces from the skin's recKey colour: the top brightened by 0.1, the
    // face darkened by 0.3, the front by 0.6. Other keys take keyTop, keyFace and keyFront
    // directly.
    if (c.index == PianoKey::rec)
    {
        top = brightened (skin[Skin::recKey], 0.1f);
        face = darkened (skin[Skin::recKey], 0.3f);
        front = darkened (skin[Skin::recKey], 0.6f);
    }
    // Only the top and the face are shaded by the state. The front lip is expected unchanged.
    top = shade (top, c.topShade);
    face = shade (face, c.faceShade);

    // A lit or pressed key sinks 7 px over a 7 px lip; otherwise the lip is 5 px and nothing
    // sinks. The lip is sampled at its middle: y = 83.5 raised, or 82.5 sunk.
    const float sink = c.state == ColourCase::lit || c.state == ColourCase::pressed ? 7.0f : 0.0f;
    const float lip = sink > 0.0f ? 7.0f : 5.0f;
    EXPECT_LE (distance (at (image, c.scale, 33.0f, sink + 6.5f), top), 2) << "top";
    // x = 6 and 21 px below the sunk top lies on the face but clear of the glyph.
    EXPECT_LE (distance (at (image, c.scale, 6.0f, sink + 13.0f + 8.0f), face), 2) << "face, beside the glyph";
    EXPECT_LE (distance (at (image, c.scale, 33.0f, keyHeight - lip / 2.0f), front), 2) << "front lip";
}

INSTANTIATE_TEST_SUITE_P (
    Keys, PianoKeyColours,
    ::testing::Values (ColourCase { "REC", 0, ColourCase::raised, 1.0f, 0.0f, 0.0f },
                       ColourCase { "REC", 0, ColourCase::raised, 2.0f, 0.0f, 0.0f },
                       ColourCase { "lit REC", 0, ColourCase::lit, 1.0f, -0.18f, -0.12f },
                       ColourCase { "STOP", 3, ColourCase::raised, 1.0f, 0.0f, 0.0f },
                       ColourCase { "STOP", 3, ColourCase::raised, 2.0f, 0.0f, 0.0f },
                       ColourCase { "pressed PLAY", 1, ColourCase::pressed, 2.0f, -0.18f, -0.12f },
                       ColourCase { "STOP under the mouse", 3, ColourCase::hovered, 1.0f, 0.15f, 0.1f },
                       ColourCase { "REC under the mouse", 0, ColourCase::hovered, 2.0f, 0.15f, 0.1f }),
    [] (const auto& test) { return "case" + std::to_string (test.index); });

class PianoKeySinking : public ::testing::TestWithParam<std::tuple<bool, float>>
{
};

TEST_P (PianoKeySinking, APressedOrLitKeysTopDropsSevenPixelsOverADeeperLip)
{
    // Whether the key is sunk by being lit or by being pressed, and the snapshot scale. Combine
    // gives four runs.
    const auto [lit, scale] = GetParam();
    const auto& skin = silver();
    PianoKey key (PianoKey::stop);
    key.setBounds (0, 0, keyWidth, keyHeight);
    const int column = (int) (33 * scale);

    const auto raised = paint (key, scale);
    const auto raisedColours = PianoKey::coloursOf (skin, PianoKey::stop, false, false, true);
    if (lit)
        key.setLit (true);
    else
        key.setState (juce::Button::buttonDown);
    const auto sunk = paint (key, scale);
    // Sunk colours come from the first flag alone, the same whether the key is lit or pressed.
    const auto sunkColours = PianoKey::coloursOf (skin, PianoKey::stop, true, false, true);

    const int raisedTop = firstRowIn (raised, column, raisedColours.top);
    const int sunkTop = firstRowIn (sunk, column, sunkColours.top);
    ASSERT_GE (raisedTop, 0);
    ASSERT_GE (sunkTop, 0);
    // The raised top starts within the first device pixel row or so.
    EXPECT_LE (raisedTop, (int) scale);
    // At scale 2 the top must start exactly 14 device rows lower once sunk.
    EXPECT_EQ (sunkTop - raisedTop, (int) (7 * scale));

    // The lip: 5 px raised, 7 px sunk.
    const int raisedFront = firstRowIn (raised, column, raisedColours.front);
    const int sunkFront = firstRowIn (sunk, column, sunkColours.front);
    // The sunk lip is 2 px deeper, so the front starts 2 logical px (4 rows at scale 2) higher.
    EXPECT_EQ (raisedFront - sunkFront, (int) (2 * scale));
    // The raised front must not start more than 5 px above the bottom.
    EXPECT_GE (raisedFront, (int) ((keyHeight - 5) * scale));
}

INSTANTIATE_TEST_SUITE_P (PressedAndLit, PianoKeySinking,
                          ::testing::Combine (::testing::Bool(), ::testing::Values (1.0f, 2.0f)));

TEST (PianoKey, ADisabledKeyDrawsItsGlyphAtAThirdOfItsStrength)
{
    const auto& skin = silver();
    for (const int index : { (int) PianoKey::stop, (int) PianoKey::rec })
        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (PianoKey::nameOf (index) + " at scale " + juce::String (scale));
            PianoKey key (index);
            key.setBounds (0, 0, keyWidth, keyHeight);
            // The glyph box's centre is taken to be solid glyph, so it is sampled there.
            const auto centre =
                PianoKey::glyphBox (PianoKey::partsOf (key.getLocalBounds().toFloat(), false).face).getCentre();
            const auto enabled = PianoKey::coloursOf (skin, index, false, false, true);
            EXPECT_LE (distance (at (paint (key, scale), scale, centre.x, centre.y), enabled.glyph), 2);

            key.setEnabled (false);
            // A disabled key's glyph is the enabled glyph colour at alpha 0.35, and the pixel is
            // expected to be that colour composited over the face.
            const auto glyph = enabled.glyph.withAlpha (0.35f);
            EXPECT_EQ (PianoKey::coloursOf (skin, index, false, false, false).glyph, glyph);
            EXPECT_LE (distance (at (paint (key, scale), scale, centre.x, centre.y), enabled.face.overlaidWith (glyph)),
                       2);
        }
    // REC's glyph is a fixed colour rather than a skin slot. PLAY's glyph is the skin's keySymbol.
    EXPECT_EQ (PianoKey::coloursOf (skin, PianoKey::rec, false, false, true).glyph.getARGB(), 0xFFFFF4F2u);
    EXPECT_EQ (PianoKey::coloursOf (skin, PianoKey::play, false, false, true).glyph, skin[Skin::keySymbol]);
}

TEST (PianoKey, ShowsThePointingHand)
{
    PianoKey key (PianoKey::play);
    EXPECT_TRUE (key.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (PianoKey, AScreenReaderHearsItsNameAndWhetherItIsLit)
{
    PianoKey stop (PianoKey::stop);
    auto handler = stop.createAccessibilityHandler();
    EXPECT_EQ (handler->getTitle(), "STOP");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    EXPECT_FALSE (handler->getCurrentState().isCheckable());
    EXPECT_EQ (handler->getValueInterface(), nullptr);
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::press));

    // Unlike STOP, REC is announced as a toggle button with a checked state and an "On"/"Off"
    // value.
    PianoKey rec (PianoKey::rec);
    rec.setLit (true);
    handler = rec.createAccessibilityHandler();
    EXPECT_EQ (handler->getTitle(), "REC");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_TRUE (handler->getCurrentState().isChecked());
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "On");
    // The handler was created while the key was lit, yet it must report the key's state at the
    // time it is asked, not when it was created.
    rec.setLit (false);
    EXPECT_FALSE (handler->getCurrentState().isChecked());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Off");
    EXPECT_FALSE (rec.isLit());
}

} // namespace lorikeet::ui
