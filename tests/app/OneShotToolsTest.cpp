// The one-shot tools that write a skin file or draw the icon.
#include <gtest/gtest.h>

#include "app/LorikeetApplication.h"
#include "support/Tools.h"
#include "ui/look/Skin.h"

namespace lorikeet
{

TEST (WriteSkin, ABuiltInSkinByItsNumberClampedIntoTheList)
{
    ::test::TempFolder folder;
    // 99 clamps to the last built-in skin and -3 to the first. The nested "deep/er" folders must
    // be made on the way.
    for (const auto& [number, name] : std::vector<std::pair<int, juce::String>> {
             { 0, "Silver" }, { 3, "Cherry" }, { 99, "1940s Studio" }, { -3, "Silver" } })
    {
        const auto file = folder["deep/er/skin" + juce::String (number) + ".tapecolors"];
        ASSERT_TRUE (writeSkinFile (file, number));
        const auto skin = ui::SkinFile::read (file);
        ASSERT_TRUE (skin.has_value()) << number;
        EXPECT_EQ (skin->name, name);
    }
    // A folder that cannot be made.
    folder["blocked"].replaceWithText ("a file");
    // A plain file named "blocked" stands where the folder would have to be, so the write must
    // fail.
    EXPECT_FALSE (writeSkinFile (folder["blocked/skin.tapecolors"], 0));
}

TEST (AppIcon, IsASquarePngInTheSkinsColours)
{
    ::test::TempFolder folder;
    const auto silver = folder["silver.png"], cherry = folder["cherry.png"];
    ASSERT_TRUE (writeAppIcon (silver, 64, 0));
    // Skins 0 and 3 are drawn at the same size so that pixels can be compared between them.
    ASSERT_TRUE (writeAppIcon (cherry, 64, 3));
    const auto a = juce::ImageFileFormat::loadFrom (silver), b = juce::ImageFileFormat::loadFrom (cherry);
    ASSERT_TRUE (a.isValid());
    EXPECT_EQ (a.getWidth(), 64);
    EXPECT_EQ (a.getHeight(), 64);
    // A fully clear corner shows the icon is a card with clear corners, not a filled square.
    EXPECT_EQ (a.getPixelAt (0, 0).getAlpha(), 0) << "the card's corners are clear";
    // The card's edge is the skin's face edge, so the two skins differ there.
    EXPECT_NE (a.getPixelAt (32, 5).getARGB(), b.getPixelAt (32, 5).getARGB());
    // Exactly the two PNGs remain, so writing leaves no work file beside its output.
    EXPECT_EQ (folder.dir.findChildFiles (juce::File::findFiles, false).size(), 2) << "no work file is left";
}

TEST (AppIcon, TheWindowsIconIsThePictureTheFileHolds)
{
    ::test::TempFolder folder;
    // 16 is the smallest size the command line accepts; MainWindow::iconSize is the one the window
    // uses.
    for (const int size : { 16, MainWindow::iconSize })
    {
        const auto file = folder["icon" + juce::String (size) + ".png"];
        ASSERT_TRUE (writeAppIcon (file, size));
        const auto written = juce::ImageFileFormat::loadFrom (file);
        const auto drawn = drawAppIcon (size);
        ASSERT_EQ (drawn.getBounds(), written.getBounds()) << size;
        // Equal but for the PNG's rounding of partly clear pixels.
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto a = drawn.getPixelAt (x, y), b = written.getPixelAt (x, y);
                const bool opaque = a.getAlpha() == 255;
                // Opaque pixels must match within 1 in every channel. Partly clear pixels are
                // checked on alpha only, because 255 lets any colour difference through.
                const int tolerance = opaque ? 1 : 255;
                if (std::abs (a.getAlpha() - b.getAlpha()) > 1 || std::abs (a.getRed() - b.getRed()) > tolerance
                    || std::abs (a.getGreen() - b.getGreen()) > tolerance
                    || std::abs (a.getBlue() - b.getBlue()) > tolerance)
                    ++differing;
            }
        EXPECT_EQ (differing, 0) << size;
        // Guards against two blank images, which would also compare equal.
        EXPECT_GT (drawn.getPixelAt (size / 2, size / 2).getAlpha(), 0) << "the middle is drawn";
    }
}

TEST (Snapshot, EachStateIsDrawnAtItsOwnSize)
{
    ::test::TempFolder folder;
    struct Case
    {
        const char* state;
        float scale;
        int width, height;
    };
    // Each state draws at its own size. A scale of 2 doubles advanced's 1500 × 846 to 3000 × 1692.
    const Case cases[] = { { "demo", 1.0f, 1200, 780 }, { "advanced", 1.0f, 1500, 846 }, { "album", 1.0f, 1200, 780 },
                           { "fx", 1.0f, 1200, 780 },   { "cleanup", 1.0f, 440, 300 },   { "songs", 1.0f, 540, 236 },
                           { "timer", 1.0f, 420, 236 }, { "advanced", 2.0f, 3000, 1692 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        const auto file = folder[juce::String (c.state) + juce::String (c.width) + ".png"];
        ASSERT_TRUE (writeSnapshot (file, c.scale, c.state, 2));
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
}

} // namespace lorikeet
