// Skins: the built-in ones, skin files read and written, the skin folders,
// choosing the current skin and saving a copy to edit.
#include <gtest/gtest.h>

#include "support/Tools.h"
#include "ui/look/ColourMath.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
// The first built-in skin, Silver, whose values a file falls back to where it gives none.
const Skin& silver()
{
    return Skin::builtIn().front();
}

// Creates the parent folder first so files can go into folders not yet made, and returns the file
// so the call can be passed straight on.
juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}
} // namespace

TEST (BuiltInSkins, TenInTheirOrderAndEachComesBackWholeThroughItsFile)
{
    const juce::StringArray names { "Silver",        "Walnut",    "Studio",      "Cherry", "8-Track",
                                    "Interrogation", "Polygraph", "Future Tech", "Alien",  "1940s Studio" };
    // ASSERT, so the loop below never indexes past the end of names.
    ASSERT_EQ (Skin::builtIn().size(), (size_t) names.size());
    for (size_t i = 0; i < Skin::builtIn().size(); ++i)
    {
        const auto& skin = Skin::builtIn()[i];
        SCOPED_TRACE (skin.name);
        EXPECT_EQ (skin.name, names[(int) i]);
        EXPECT_TRUE (skin.isBuiltIn);
        EXPECT_TRUE (skin.blurb.isNotEmpty());

        // Writes each skin as text and parses it back; every field the file carries must survive
        // the trip.
        const auto back = SkinFile::parse (SkinFile::toText (skin));
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->name, skin.name);
        EXPECT_EQ (back->blurb, skin.blurb);
        EXPECT_EQ (back->finish, skin.finish);
        EXPECT_EQ (back->woodCheeks, skin.woodCheeks);
        // Slots are compared as ARGB numbers and tagged with the slot's name, so a failure says
        // which colour was lost.
        for (int slot = 0; slot < Skin::numSlots; ++slot)
            EXPECT_EQ (back->colours[(size_t) slot].getARGB(), skin.colours[(size_t) slot].getARGB())
                << Skin::slotName ((Skin::Slot) slot) << " (slot " << slot << ")";
        // A parsed skin is never built-in, even when its text came from one.
        EXPECT_FALSE (back->isBuiltIn);
    }
    // A few that the table fixes, read where a reader would: the half-white
    // engraving shadow and a translucent counter ghost.
    EXPECT_EQ (silver()[Skin::desk].getARGB(), 0xFF15120Fu);
    EXPECT_EQ (silver()[Skin::engravingShadow].getARGB(), juce::Colours::white.withAlpha (0.6f).getARGB());
    EXPECT_EQ (Skin::builtIn()[9][Skin::vfdGhost].getARGB(), 0x1AFFB24Au);
    EXPECT_EQ (Skin::builtIn()[1].finish, Finish::champagne);
    EXPECT_TRUE (Skin::builtIn()[1].woodCheeks);
}

// One file text and what parsing it should give; slot and colour are not looked at when readable
// is false.
struct ReadCase
{
    const char* name;
    const char* text;
    bool readable;
    Skin::Slot slot;     // a colour to look at
    juce::uint32 colour; // what it reads as
};

// gtest prints a parameter through this, so a failing case is shown by its name.
void PrintTo (const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class SkinReading : public ::testing::TestWithParam<ReadCase>
{
};

// The word, seven-digit and number cases for wave all expect 0xFFF2B04A, and the stripe1 named
// under colours expects 0xFFE36D2C: in each the file's own value is refused and the slot keeps
// what it had.
TEST_P (SkinReading, ColoursAreReadOrKeepSilversValue)
{
    const auto& c = GetParam();
    const auto skin = SkinFile::parse (c.text);
    // ASSERT stops an unreadable case before the optional is dereferenced.
    ASSERT_EQ (skin.has_value(), c.readable);
    if (! c.readable)
        return;
    EXPECT_EQ (skin->colours[(size_t) c.slot].getARGB(), c.colour);
    // Everything not given is Silver's.
    for (int slot = 0; slot < Skin::numSlots; ++slot)
        if (slot != c.slot)
        {
            // Every slot but the one a case names must equal Silver's, so a file that sets one
            // colour leaves the rest at Silver's.
            EXPECT_EQ (skin->colours[(size_t) slot], silver().colours[(size_t) slot])
                << Skin::slotName ((Skin::Slot) slot);
        }
}

// The last argument names each instance after its case, hence the single-word names; nestedTooDeep
// shows that six levels, counting the outer object, are already refused.
INSTANTIATE_TEST_SUITE_P (
    Files, SkinReading,
    ::testing::Values (
        ReadCase { "nameOnly", R"({"name":"Mine"})", true, Skin::desk, 0xFF15120F },
        ReadCase { "sixDigits", R"({"name":"Mine","colours":{"wave":"#123456"}})", true, Skin::wave, 0xFF123456 },
        ReadCase { "eightDigitsKeepTheirAlpha", R"({"name":"Mine","colours":{"wave":"#80123456"}})", true, Skin::wave,
                   0x80123456 },
        ReadCase { "withoutTheHashAndPadded", R"({"name":"Mine","colours":{"cream":"  a0B0c0  "}})", true, Skin::cream,
                   0xFFA0B0C0 },
        ReadCase { "aWordKeepsTheValue", R"({"name":"Mine","colours":{"wave":"red"}})", true, Skin::wave, 0xFFF2B04A },
        ReadCase { "sevenDigitsKeepTheValue", R"({"name":"Mine","colours":{"wave":"#1234567"}})", true, Skin::wave,
                   0xFFF2B04A },
        ReadCase { "aNumberKeepsTheValue", R"({"name":"Mine","colours":{"wave":16777215}})", true, Skin::wave,
                   0xFFF2B04A },
        ReadCase { "stripesInOrder", R"({"name":"Mine","stripes":["#010203"]})", true, Skin::stripe1, 0xFF010203 },
        ReadCase { "stripesAreNotNamedColours", R"({"name":"Mine","colours":{"stripe1":"#010203"}})", true,
                   Skin::stripe1, 0xFFE36D2C },
        ReadCase { "noName", R"({"colours":{"wave":"#123456"}})", false, Skin::desk, 0 },
        ReadCase { "blankName", R"({"name":"   "})", false, Skin::desk, 0 },
        ReadCase { "anArray", R"([{"name":"Mine"}])", false, Skin::desk, 0 },
        ReadCase { "notJson", "name = Mine", false, Skin::desk, 0 },
        ReadCase { "nestedTooDeep", R"({"name":"Mine","x":[[[[[1]]]]]})", false, Skin::desk, 0 }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST (SkinFiles, FaceCheeksAndNamesAreReadAsGiven)
{
    // fromUTF8 because the literal holds non-ASCII characters; the name's spaces are trimmed and
    // its letters kept.
    const auto skin = SkinFile::parse (
        juce::String::fromUTF8 (R"({"name":"  Café 東京  ","blurb":"Mine","face":"hammered","woodCheeks":true})"));
    ASSERT_TRUE (skin.has_value());
    EXPECT_EQ (skin->name, juce::String::fromUTF8 ("Café 東京"));
    EXPECT_EQ (skin->blurb, "Mine");
    EXPECT_EQ (skin->finish, Finish::hammered);
    EXPECT_TRUE (skin->woodCheeks);
    // An unknown face such as "chrome" reads as brushed.
    EXPECT_EQ (SkinFile::parse (R"({"name":"A","face":"chrome"})")->finish, Finish::brushed);
    // woodCheeks must be a JSON true; the string "yes" leaves it false.
    EXPECT_EQ (SkinFile::parse (R"({"name":"A","face":"glass","woodCheeks":"yes"})")->woodCheeks, false);
}

TEST (SkinFiles, LargeOrDeeplyNestedFilesAreSkippedWithoutHarm)
{
    ::test::TempFolder folder;
    // Deep enough to overflow a recursive parser's stack if it were parsed.
    const auto deep = writeText (folder["deep.tapecolors"],
                                 "{\"name\":\"Deep\",\"x\":" + juce::String::repeatedString ("[", 48000) + "}");
    // read gives nothing, rather than crashing, on nesting this deep.
    EXPECT_FALSE (SkinFile::read (deep).has_value());
    // This file is valid JSON and only two levels deep, yet over 70000 characters long, so it is
    // refused for its size, not its shape.
    const auto large = writeText (folder["large.tapecolors"], "{\"name\":\"Large\",\"blurb\":\""
                                                                  + juce::String::repeatedString ("x", 70000) + "\"}");
    EXPECT_FALSE (SkinFile::read (large).has_value());
    const auto fine = writeText (folder["fine.tapecolors"], R"({"name":"Fine"})");
    ASSERT_TRUE (SkinFile::read (fine).has_value());
    // A skin read from a file records that file.
    EXPECT_EQ (SkinFile::read (fine)->file, fine);
}

TEST (SkinFiles, TheWrittenFileHasItsKeysInOrderUpperCaseColoursAndUnixLineEnds)
{
    ::test::TempFolder folder;
    const auto file = folder["Silver.tapecolors"];
    // write reports whether it wrote; Silver's desk colour then appears in upper-case eight-digit
    // form.
    ASSERT_TRUE (SkinFile::write (silver(), file));
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("\r"));
    EXPECT_TRUE (text.contains ("\"#FF15120F\""));
    const juce::StringArray keys { "\"name\"",    "\"blurb\"",   "\"face\"",  "\"woodCheeks\"",
                                   "\"stripes\"", "\"colours\"", "\"_about\"" };
    // last starts at -1, so a missing key (indexOf gives -1) fails as surely as one out of order.
    int last = -1;
    for (const auto& key : keys)
    {
        const int at = text.indexOf (key);
        EXPECT_GT (at, last) << key;
        last = at;
    }
    // Silver's face is written by its name.
    EXPECT_TRUE (text.contains ("\"brushed\""));
}

TEST (SkinPictures, OnlyPngsWithinTheLimitsAreLoaded)
{
    ::test::TempFolder folder;
    // A real small PNG loads.
    juce::Image small (juce::Image::ARGB, 8, 4, true);
    small.clear (small.getBounds(), juce::Colours::red);
    const auto good = folder["good.png"];
    {
        // The stream lives in a block so it is flushed and closed before loadPicture reads the
        // file.
        juce::FileOutputStream out (good);
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (small, out));
    }
    const auto loaded = SkinFile::loadPicture (good);
    ASSERT_TRUE (loaded.isValid());
    EXPECT_EQ (loaded.getWidth(), 8);

    // A header that declares 30000 x 30000 is refused before decoding.
    juce::MemoryBlock huge;
    {
        // false: the stream writes the block afresh instead of appending to it.
        juce::MemoryOutputStream out (huge, false);
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (small, out));
    }
    auto* bytes = static_cast<juce::uint8*> (huge.getData());
    // In PNG layout the IHDR width and height are four big-endian bytes at offsets 16 and 20; both
    // are rewritten to the size named above while the pixel data stays as small as before.
    for (int at : { 16, 20 })
    {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 0x75;
        bytes[at + 3] = 0x30;
    }
    const auto bomb = folder["bomb.png"];
    bomb.replaceWithData (huge.getData(), huge.getSize());
    EXPECT_FALSE (SkinFile::loadPicture (bomb).isValid());
    // A text file named .png and a missing file both give an invalid image, not an error.
    EXPECT_FALSE (SkinFile::loadPicture (writeText (folder["text.png"], "not a picture")).isValid());
    EXPECT_FALSE (SkinFile::loadPicture (folder["missing.png"]).isValid());
}

class SkinFolders : public ::testing::Test
{
protected:
    ::test::TempFolder folder;
    // Both paths lie inside the temp folder; the fixture creates neither.
    juce::File program = folder["program/Colors"], user = folder["user/Colors"];
};

TEST_F (SkinFolders, TheUsersFileWinsAndBuiltInSkinsStay)
{
    writeText (program.getChildFile ("a.tapecolors"), R"({"name":"Night","colours":{"wave":"#111111"}})");
    writeText (user.getChildFile ("b.tapecolors"), R"({"name":"Night","colours":{"wave":"#222222"}})");
    writeText (user.getChildFile ("silver.tapecolors"), R"({"name":"Silver","colours":{"wave":"#333333"}})");
    writeText (user.getChildFile ("Night.png"), "beside the wrong file: not this skin's");
    // An unreadable file is skipped without hiding the others.
    writeText (user.getChildFile ("broken.tapecolors"), "{");

    SkinList skins ({ program, user });
    ASSERT_EQ (skins.skins().size(), Skin::builtIn().size() + 2);
    EXPECT_TRUE (skins.skins()[0].isBuiltIn);
    // A user file named Silver does not replace the built-in at index 0.
    EXPECT_EQ (skins.skins()[0][Skin::wave], silver()[Skin::wave]) << "a file never replaces a built-in skin";
    // Night is in both folders; selecting it by name finds the user's, with its wave and its file.
    ASSERT_TRUE (skins.select ("Night"));
    EXPECT_EQ (skins.current()[Skin::wave].getARGB(), 0xFF222222u);
    EXPECT_EQ (skins.current().file, user.getChildFile ("b.tapecolors"));

    // Reading again keeps the current skin by name.
    writeText (program.getChildFile ("c.tapecolors"), R"({"name":"Dawn"})");
    // Reload rereads both folders, now with Dawn, and keeps Night current by name even if its
    // index moves.
    skins.reload();
    EXPECT_EQ (skins.current().name, "Night");
}

TEST_F (SkinFolders, AtStartTheNamedSkinElseTheIndexClampedToTheList)
{
    writeText (user.getChildFile ("x.tapecolors"), R"({"name":"Mine"})");
    SkinList skins ({ program, user });
    // A name that is found wins over the index; a name not found falls back to the index, 2 being
    // Studio.
    skins.selectAtStart ("Mine", 2);
    EXPECT_EQ (skins.current().name, "Mine");
    skins.selectAtStart ("Nobody's", 2);
    EXPECT_EQ (skins.current().name, "Studio");
    // The index is clamped: 99 gives the last skin, -3 the first.
    skins.selectAtStart ({}, 99);
    EXPECT_EQ (skins.getCurrentIndex(), (int) skins.skins().size() - 1);
    skins.selectAtStart ({}, -3);
    EXPECT_EQ (skins.current().name, "Silver");
}

TEST_F (SkinFolders, CopiesAreSavedUnderFreeNamesInTheUsersFolderAndChosen)
{
    SkinList skins ({ program, user });
    skins.select (0);
    // saveCopy writes the current skin into the user folder, which need not exist beforehand, and
    // makes the copy current.
    const auto first = skins.saveCopy();
    ASSERT_TRUE (first.saved) << first.status;
    EXPECT_EQ (first.file, user.getChildFile ("Silver (mine).tapecolors"));
    EXPECT_EQ (skins.current().name, "Silver (mine)");
    EXPECT_EQ (skins.current().blurb, "Edited from Silver");
    EXPECT_EQ (first.status, "Saved Silver (mine).tapecolors - open it in a text editor, change the colors, save, "
                             "and pick it again under COLORS.");

    // Silver is chosen again by name, since the copy is current; "(mine)" is taken now, so the
    // copy becomes "(mine 2)".
    skins.select ("Silver");
    const auto second = skins.saveCopy();
    ASSERT_TRUE (second.saved);
    EXPECT_EQ (skins.current().name, "Silver (mine 2)");
    EXPECT_EQ (second.file.getFileName(), "Silver (mine 2).tapecolors");
    // The copy keeps every colour of Silver.
    for (int slot = 0; slot < Skin::numSlots; ++slot)
        EXPECT_EQ (skins.current().colours[(size_t) slot], silver().colours[(size_t) slot]);
}

TEST_F (SkinFolders, ACopyThatCannotBeWrittenSaysWhere)
{
    // A file stands where the user folder should be, so the folder cannot be made.
    writeText (user, "a file where the folder should be");
    SkinList skins ({ program, user });
    const auto result = skins.saveCopy();
    EXPECT_FALSE (result.saved);
    EXPECT_EQ (result.status, "The color file could not be written in " + user.getFullPathName());
    // A failed save leaves the current skin, Silver, as it was.
    EXPECT_EQ (skins.current().name, "Silver");
}

TEST (ColourMath, BrightenAndDarkenMoveEachChannelAndKeepAlpha)
{
    // Alpha 0x7f, red 128, green 64, blue 0.
    const juce::Colour c (0x7f804000u);
    // At amount 1 each channel moves halfway: toward 255, 128 gives 192, 64 gives 160 and 0 gives
    // 128; darkening halves them to 64, 32 and 0; alpha stays 0x7f.
    EXPECT_EQ (brightened (c, 1.0f),
               juce::Colour ((juce::uint8) 192, (juce::uint8) 160, (juce::uint8) 128, (juce::uint8) 0x7f));
    EXPECT_EQ (darkened (c, 1.0f),
               juce::Colour ((juce::uint8) 64, (juce::uint8) 32, (juce::uint8) 0, (juce::uint8) 0x7f));
    // Amount 0 leaves the colour unchanged.
    EXPECT_EQ (brightened (c, 0.0f), c);
    EXPECT_EQ (darkened (juce::Colours::white, 0.75f).getRed(), 146);
}

} // namespace lorikeet::ui
