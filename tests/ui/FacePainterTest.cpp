// The face in a skin's finish: textures made once per size, the picture in
// place of the finish, cheeks only on skins that have them.
#include <gtest/gtest.h>

#include "ui/look/FacePainter.h"

namespace lorikeet::ui
{

namespace
{
juce::Image paintFace (FacePainter& painter, const Skin& skin, const juce::Image& picture = {}, int w = 400,
                       int h = 200)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    painter.paint (g, { 0, 0, w, h }, skin, picture);
    return image;
}

/** The average colour of an area, so noise does not matter. */
juce::Colour average (const juce::Image& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}
} // namespace

TEST (FacePainter, TexturesAreMadeOncePerSize)
{
    FacePainter painter;
    for (const auto& skin : Skin::builtIn())
        paintFace (painter, skin);
    EXPECT_EQ (painter.texturesMade(), 1);
    paintFace (painter, Skin::builtIn()[0], {}, 500, 200);
    EXPECT_EQ (painter.texturesMade(), 2);
}

TEST (FacePainter, TheFaceFollowsItsGradientUnderTheFinish)
{
    FacePainter painter;
    for (const auto& skin : Skin::builtIn())
    {
        SCOPED_TRACE (skin.name);
        const auto image = paintFace (painter, skin);
        // Near the top the face is near faceLight, near the bottom near
        // faceDark (a glass face's reflection brightens its top a little).
        const auto top = average (image, { 60, 6, 280, 8 }), bottom = average (image, { 60, 186, 280, 8 });
        EXPECT_LT (distance (top, skin[Skin::faceLight]), skin.finish == Finish::glass ? 110 : 40);
        EXPECT_LT (distance (bottom, skin[Skin::faceDark]), 40);
    }
}

TEST (FacePainter, CheeksOnlyOnSkinsWithWoodAndAPictureReplacesTheFinish)
{
    FacePainter painter;
    auto plain = Skin::builtIn()[0];
    auto wooden = plain;
    wooden.woodCheeks = true;
    const auto without = paintFace (painter, plain), with = paintFace (painter, wooden);
    const juce::Rectangle<int> cheek { 6, 40, 18, 120 }, middle { 150, 40, 100, 120 };
    EXPECT_GT (distance (average (without, cheek), average (with, cheek)), 60) << "the cheek is wood";
    EXPECT_LT (distance (average (without, middle), average (with, middle)), 3) << "the middle is the same face";

    juce::Image picture (juce::Image::RGB, 10, 10, false);
    picture.clear (picture.getBounds(), juce::Colour (0xFF2050A0));
    const auto pictured = paintFace (painter, plain, picture);
    EXPECT_LT (distance (average (pictured, middle), juce::Colour (0xFF2050A0)), 4);
    // Scaled to the face once, not on every paint.
    paintFace (painter, plain, picture);
    EXPECT_EQ (painter.picturesScaled(), 1);
}

} // namespace lorikeet::ui
