/*
 * Tests the folder helpers: where per-user config, data, takes, drag and music folders resolve
 * under a temporary home and XDG variables, how dialog folders fall back when a remembered one is
 * gone, which file names count as takes, how earlier takes are listed and pruned, and whether a
 * file lies inside the takes folder. Each test makes its own temporary folders, and
 * ScopedEnvironment points the home lookups at them, so the results depend only on what the test
 * creates. Files get fixed modification times from baseTime so that ordering by time is known in
 * advance.
 */
#include "settings/Folders.h"
#include "settings/Settings.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace lorikeet
{
namespace
{

using Keys = Settings::Keys;
using test::ScopedEnvironment;
using test::TempFolder;

// Creates the parent folder, writes the text and sets the modification time, each under EXPECT so
// a failure is reported without stopping the test; the file is returned so callers can keep a
// handle to it.
juce::File makeFile (const juce::File& file, juce::int64 modifiedMs, const juce::String& text = "RIFF")
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    EXPECT_TRUE (file.setLastModificationTime (juce::Time (modifiedMs)));
    return file;
}

// Keeps list order, so comparing these names checks both which files were found and their order.
juce::StringArray names (const juce::Array<juce::File>& files)
{
    juce::StringArray result;
    for (const auto& f : files)
        result.add (f.getFileName());
    return result;
}

/** A fixed day, so times are far from "now" and whole seconds on every file system. */
constexpr juce::int64 baseTime = 1700000000000;
// Milliseconds in a minute; the timestamps below step in whole minutes.
constexpr juce::int64 minute = 60 * 1000;

//==============================================================================
TEST (Folders, PlacesUnderTheUsersDataFolders)
{
    TempFolder home;
    ScopedEnvironment env;
    env.useHome (home.get());

    // With only HOME set, config falls to ~/.config and data to ~/.local/share, takes and drag sit
    // under the maker's and program's folders there, and music is ~/Music.
    EXPECT_EQ (Folders::applicationDataFolder(), home / ".config");
    EXPECT_EQ (Folders::localApplicationDataFolder(), home / ".local/share");
    EXPECT_EQ (Folders::takesFolder(), home / ".local/share/Fernhollow/Lorikeet/Takes");
    EXPECT_EQ (Folders::dragFolder(), home / ".local/share/Fernhollow/Lorikeet/Drag");
    EXPECT_EQ (Folders::musicFolder(), home / "Music");

    TempFolder data;
    // An absolute XDG_DATA_HOME replaces ~/.local/share for the takes and drag folders.
    env.set ("XDG_DATA_HOME", data.get().getFullPathName());
    EXPECT_EQ (Folders::takesFolder(), data / "Fernhollow/Lorikeet/Takes");
    EXPECT_EQ (Folders::dragFolder(), data / "Fernhollow/Lorikeet/Drag");

    // A relative path, a tilde path and an empty value are each ignored and give the home default;
    // the streamed value names the case that failed.
    for (const char* ignored : { "relative/share", "~/share", "" })
    {
        env.set ("XDG_DATA_HOME", ignored);
        EXPECT_EQ (Folders::takesFolder(), home / ".local/share/Fernhollow/Lorikeet/Takes") << ignored;
    }

    // The Music folder as the desktop names it.
    const auto music = home / "Musik";
    ASSERT_TRUE (music.createDirectory());
    ASSERT_TRUE ((home / ".config").createDirectory());
    // The desktop's user-dirs file names the music folder with $HOME, which has to be expanded
    // against the temporary home for this to match.
    ASSERT_TRUE ((home / ".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    EXPECT_EQ (Folders::musicFolder(), music);
    // Only the path is worked out; the takes folder is not created on disk.
    EXPECT_FALSE (Folders::takesFolder().exists()) << "asking for a place creates nothing";
}

TEST (Folders, DialogFoldersFallBackWhenTheRememberedOneIsGone)
{
    TempFolder home;
    ScopedEnvironment env;
    env.useHome (home.get());
    const auto music = home / "Music";
    const auto lorikeetMusic = music.getChildFile ("Lorikeet");

    const auto save = home / "Saved";
    const auto album = home / "Albums";
    const auto tape = home / "Tapes";
    const auto load = home / "Loaded";
    for (const auto& f : { save, album, tape, load })
        ASSERT_TRUE (f.createDirectory());
    const auto gone = home / "Gone";

    struct Case
    {
        const char* what;
        // Only non-default folders are stored below, so a default File here means the key is
        // absent, not stored empty.
        juce::File saveFolder, albumFolder, tapeFolder, loadFolder; // File() = key missing
        juce::File expectedSave, expectedAlbum, expectedTape, expectedLoad;
    };
    // Save, album and tape fall back to the program's subfolder of Music and load falls back to
    // Music itself; album and tape follow the save folder when theirs is gone ("only save"), but
    // an existing album or tape folder is kept even without a save folder.
    const Case cases[] = {
        { "nothing remembered", {}, {}, {}, {}, lorikeetMusic, lorikeetMusic, lorikeetMusic, music },
        { "all remembered", save, album, tape, load, save, album, tape, load },
        { "all gone", gone, gone, gone, gone, lorikeetMusic, lorikeetMusic, lorikeetMusic, music },
        { "only save", save, gone, gone, gone, save, save, save, music },
        { "album without save", gone, album, {}, {}, lorikeetMusic, album, lorikeetMusic, music },
        { "tape without save", {}, {}, tape, {}, lorikeetMusic, lorikeetMusic, tape, music },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        Settings settings (temp / "f.settings");
        const std::pair<const char*, juce::File> remembered[] = {
            { Keys::saveFolder, c.saveFolder },
            { Keys::albumFolder, c.albumFolder },
            { Keys::tapeFolder, c.tapeFolder },
            { Keys::loadFolder, c.loadFolder },
        };
        // The "gone" folders are stored even though they do not exist, so the fallback has to come
        // from reading, not from what was written.
        for (const auto& [key, folder] : remembered)
            if (folder != juce::File())
                settings.setFolder (key, folder);

        EXPECT_EQ (Folders::defaultSaveFolder (settings), c.expectedSave);
        EXPECT_EQ (Folders::defaultAlbumFolder (settings), c.expectedAlbum);
        EXPECT_EQ (Folders::tapeFolder (settings), c.expectedTape);
        EXPECT_EQ (Folders::loadFolder (settings), c.expectedLoad);
    }
}

TEST (Folders, TakeFileNames)
{
    // The name must begin with "Take " including the space, in either case; whatever follows may
    // be empty, and only a final .wav extension in any case counts, so .wav.txt and .wave do not.
    const std::pair<const char*, bool> cases[] = {
        { "Take 2024-05-01 10.00.00.wav", true },
        { "Take x.wav", true },
        { "Take .wav", true },
        { "take x.WAV", true },
        { "Take x.txt", false },
        { "Take x.wav.txt", false },
        { "Take x.wave", false },
        { "Takex.wav", false },
        { "My Take x.wav", false },
        { "x.wav", false },
    };
    for (const auto& [name, isTake] : cases)
        EXPECT_EQ (Folders::isTakeFileName (name), isTake) << name;
}

TEST (Folders, EarlierTakesNewestFirstAndOnlyTakes)
{
    TempFolder takes;
    // Times are deliberately out of name order: b is newest at +5 min, c and e tie at +3 min, a is
    // oldest.
    makeFile (takes / "Take a.wav", baseTime + 1 * minute);
    makeFile (takes / "Take b.wav", baseTime + 5 * minute);
    makeFile (takes / "Take c.WAV", baseTime + 3 * minute);
    makeFile (takes / "Take e.wav", baseTime + 3 * minute); // same time as c: later name first
    makeFile (takes / "Take newest.txt", baseTime + 9 * minute, "notes");
    makeFile (takes / "Other.wav", baseTime + 9 * minute);
    makeFile (takes / "Sub/Take deep.wav", baseTime + 9 * minute);
    ASSERT_TRUE ((takes / "Take folder.wav").createDirectory());

    // Only top-level files with take names are listed, newest first, with the tie between c and e
    // put later name first; the text file, the other name, the nested file and the folder named
    // like a take are all left out.
    EXPECT_EQ (names (Folders::earlierTakes (takes.get())),
               juce::StringArray ({ "Take b.wav", "Take e.wav", "Take c.WAV", "Take a.wav" }));

    // A missing folder gives an empty list rather than a failure.
    EXPECT_TRUE (Folders::earlierTakes (takes / "Missing").isEmpty());
}

TEST (Folders, PruningKeepsTheNewest29)
{
    TempFolder takes;
    juce::StringArray all;
    for (int i = 0; i < 35; ++i)
    {
        // Names do not sort like the times, so the order must come from the times.
        const auto name = "Take " + juce::String ((i * 8) % 35).paddedLeft ('0', 2) + ".wav";
        makeFile (takes / name, baseTime + i * minute);
        // Times rise with i, so putting each new name at the front leaves the list newest first.
        all.insert (0, name); // newest first
    }
    // Both files are older than every take; if pruning went by age alone they would go, so their
    // survival shows only top-level take names are pruned.
    const auto notes = makeFile (takes / "Take x.txt", baseTime - minute, "keep me");
    const auto nested = makeFile (takes / "Sub/Take old.wav", baseTime - 2 * minute);

    // 35 takes with 29 kept means 6 deleted, and the count deleted is returned.
    EXPECT_EQ (Folders::pruneTakes (takes.get()), 6);

    juce::StringArray expected = all;
    // Drops indices 29 to 34, the six oldest, leaving what earlierTakes must still list.
    expected.removeRange (29, 6);
    EXPECT_EQ (names (Folders::earlierTakes (takes.get())), expected);
    for (int i = 29; i < 35; ++i)
        EXPECT_FALSE ((takes / all[i]).exists()) << all[i];
    EXPECT_EQ (notes.loadFileAsString(), "keep me");
    EXPECT_TRUE (nested.existsAsFile());

    // With the new recording there are 30; the next prune leaves 29 again.
    makeFile (takes / "Take new.wav", baseTime + 100 * minute);
    EXPECT_EQ (Folders::earlierTakes (takes.get()).size(), 30);
    EXPECT_EQ (Folders::pruneTakes (takes.get()), 1);
    EXPECT_EQ (Folders::earlierTakes (takes.get()).getFirst().getFileName(), "Take new.wav");
    EXPECT_EQ (Folders::earlierTakes (takes.get()).size(), 29);

    // Already at 29, and a missing folder, both delete nothing.
    EXPECT_EQ (Folders::pruneTakes (takes.get()), 0);
    EXPECT_EQ (Folders::pruneTakes (takes / "Missing"), 0);
}

TEST (Folders, InsideTheTakesFolder)
{
    TempFolder temp;
    const auto takes = temp / "Takes";
    // Any depth below the takes folder counts; the folder itself, a sibling whose name only starts
    // the same ("Takes2"), a file beside it and a default File do not.
    const std::pair<juce::File, bool> cases[] = {
        { takes.getChildFile ("Take a.wav"), true },
        { takes.getChildFile ("Sub/x.flac"), true },
        { takes, false },
        { temp / "Takes2/Take a.wav", false },
        { temp / "Take a.wav", false },
        { juce::File(), false },
    };
    for (const auto& [file, inside] : cases)
        EXPECT_EQ (Folders::isInsideTakesFolder (file, takes), inside) << file.getFullPathName();

    // With a default takes folder nothing is inside it.
    EXPECT_FALSE (Folders::isInsideTakesFolder (takes.getChildFile ("x.wav"), juce::File()));
}

} // namespace
} // namespace lorikeet
