// The deck's menus read through their items, and what their items do to a
// session without audio; the RECORD FROM list and the FULL LEVEL tooltip.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/FakeCapture.h"
#include "support/TestTakes.h"
#include "support/Tools.h"
#include "ui/deck/DeckMenus.h"
#include "ui/deck/SourceList.h"

namespace lorikeet::ui
{

namespace
{
/** A menu as lines: "---" a separator, "## " a header, "[x] " ticked,
    "(off) " disabled, "  <keys>" the shortcut, " >" a sub-menu, whose lines
    follow indented by two spaces. */
void describe (const juce::PopupMenu& menu, std::vector<juce::String>& lines, const juce::String& indent)
{
    // The iterator is built without its recursive flag, so it yields only this level's items.
    // Sub-menus are walked here by hand instead, which is what lets each level's lines carry two
    // more spaces of indent than their parent.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators and section headers carry no tick, enabled state or shortcut worth showing,
        // so they are written bare and the loop moves on before the item marks are added.
        if (item.isSeparator)
        {
            lines.push_back (indent + "---");
            continue;
        }
        if (item.isSectionHeader)
        {
            lines.push_back (indent + "## " + item.text);
            continue;
        }
        // The marks go in a fixed order: indent, then tick, then disabled. A ticked item that
        // cannot be chosen therefore reads "[x] (off) text", and the expected lines in the tests
        // depend on this order.
        juce::String line (indent);
        if (item.isTicked)
            line << "[x] ";
        if (! item.isEnabled)
            line << "(off) ";
        line << item.text;
        if (item.shortcutKeyDescription.isNotEmpty())
            line << "  <" << item.shortcutKeyDescription << ">";
        // The " >" goes on the parent's own line before recursing, so a sub-menu's lines always
        // follow directly under the item that opens it.
        if (item.subMenu != nullptr)
            line << " >";
        lines.push_back (line);
        if (item.subMenu != nullptr)
            describe (*item.subMenu, lines, indent + "  ");
    }
}

// The top level starts with no indent. Every nested level adds two spaces through describe's
// recursion.
std::vector<juce::String> linesOf (const juce::PopupMenu& menu)
{
    std::vector<juce::String> lines;
    describe (menu, lines, {});
    return lines;
}

/** The item with this text, searched through the sub-menus too. */
const juce::PopupMenu::Item* find (const juce::PopupMenu& menu, const juce::String& text)
{
    // Passing true makes the iterator descend into sub-menus. The first item whose text matches,
    // in depth-first order, is returned, so a text repeated in two sub-menus finds only the first
    // one.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}

/** Runs the item with this text, as choosing it would. */
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    // ASSERT_* inside a void helper returns from this helper only. The failure is recorded, but
    // the calling test goes on running its later lines.
    const auto* item = find (menu, text);
    ASSERT_NE (item, nullptr) << text;
    ASSERT_TRUE (item->isEnabled) << text;
    ASSERT_TRUE (item->action) << text;
    item->action();
}

/** A mono 16-bit WAV of silence. */
void writeWav (const juce::File& file, double seconds, double rate)
{
    // The file is deleted first because the output stream would otherwise write after whatever an
    // earlier file left there, and the WAV would not be a fresh one.
    juce::WavAudioFormat wav;
    file.deleteFile();
    auto out = file.createOutputStream();
    ASSERT_NE (out, nullptr);
    // After a successful createWriterFor the writer owns the stream and deletes it with itself.
    // The unique_ptr's hold is released below so the stream is not deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    (void) out.release();
    // The frame count is the length times the rate. For example, 5 seconds at 8000 Hz is 40000
    // frames, which is 80000 bytes of 16-bit mono data.
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, n);
    buffer.clear();
    // The writer is destroyed at the end of this scope, which is when its header gets the final
    // length.
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

// Counts change callbacks so a test can check that a menu choice broadcast exactly the number of
// changes it should.
struct ChangeCounter : public juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};
} // namespace

class DeckMenus : public ::testing::Test
{
protected:
    // Each test gets a session whose settings file lives in the temporary folder. Every action
    // that would open a dialog only appends a line to calls, so tests compare which actions ran
    // and in what order.
    void SetUp() override
    {
        session = std::make_unique<Session> (false, folder["test.settings"]);
        actions.chooseFileToLoad = [this] (bool asNewTrack)
        { calls.push_back ("load " + juce::String (asNewTrack ? "new" : "onto")); };
        // formatLabel gives text such as "FLAC 24-bit". Stem saves get " stems" added, which is
        // how the tests tell the mix sub-menu from the stems one.
        actions.chooseSaveFile = [this] (const SaveOptions& f, bool stems)
        { calls.push_back ("save " + formatLabel (f) + (stems ? " stems" : "")); };
        actions.chooseTapeToOpen = [this] { calls.push_back ("open tape"); };
        actions.chooseTapeToSave = [this] { calls.push_back ("save tape"); };
        actions.chooseAlbumFolder = [this] (const SaveOptions& f) { calls.push_back ("album " + formatLabel (f)); };
        actions.openTakesFolder = [this] (const juce::File& f) { calls.push_back ("show " + f.getFullPathName()); };
        actions.showSongNames = [this] { calls.push_back ("song names"); };
        actions.batchConvert = [this] { calls.push_back ("batch"); };
    }

    // Members are destroyed in reverse order, so without this the calls list and the actions,
    // whose lambdas capture this, would go before the session. Resetting here makes the session go
    // first.
    void TearDown() override { session = nullptr; }

    // Swaps in a whole new tape holding a sine take of seconds * 48000 frames, for example 96000
    // frames for the default 2 seconds, spread over the given number of tracks.
    void putTake (Session::Mode mode, double seconds = 2.0, int tracks = 1)
    {
        session->replaceTape (test::tapeWithTake (test::makeSineTake ((int64_t) (seconds * 48000.0)), tracks), {},
                              mode);
    }

    // Indexes the current tape's tracks directly. The caller must have put a tape with at least i
    // + 1 tracks.
    const Track& track (int i = 0) const { return session->document().tape()->tracks[(size_t) i]; }

    ::test::TempFolder folder;
    std::unique_ptr<Session> session;
    DeckMenuActions actions;
    std::vector<juce::String> calls;
};

//==============================================================================

TEST_F (DeckMenus, LoadMenuOffersFilesTapesTakesAndTheFolderForEachMode)
{
    const auto takes = folder["Takes"];
    const std::vector<juce::String> simple {
        "Open a sound file...  <Ctrl+O>",
        "Earlier takes >",
        "  (off) (none yet)",
        "Show the takes folder",
        "---",
        "Batch Convert files...",
        "---",
        "(off) Lorikeet keeps your last 30 recordings as they were made",
    };
    EXPECT_EQ (linesOf (makeLoadMenu (*session, actions, takes)), simple);

    // The index is zero-based, but track names count from one. Selecting index 1 therefore makes
    // the labels say "Track 2".
    putTake (Session::Mode::advanced, 1.0, 3);
    session->tracks().select (1);
    const std::vector<juce::String> advanced {
        "Open a tape (.lorikeet)...",
        "---",
        "Load a sound file onto Track 2 (at the playhead)...",
        "Add a sound file as a new track...",
        "Earlier takes, onto Track 2 >",
        "  (off) (none yet)",
        "Show the takes folder",
        "---",
        "Batch Convert files...",
        "---",
        "(off) Lorikeet keeps your last 30 recordings as they were made",
    };
    const auto menu = makeLoadMenu (*session, actions, takes);
    EXPECT_EQ (linesOf (menu), advanced);
    // The items are chosen in menu order. The open-a-sound-file items map to chooseFileToLoad with
    // false ("onto") and true ("new") respectively.
    for (const auto* text : { "Open a tape (.lorikeet)...", "Load a sound file onto Track 2 (at the playhead)...",
                              "Add a sound file as a new track...", "Show the takes folder", "Batch Convert files..." })
        choose (menu, text);
    EXPECT_EQ (calls, std::vector<juce::String> (
                          { "open tape", "load onto", "load new", "show " + takes.getFullPathName(), "batch" }));
    EXPECT_TRUE (takes.isDirectory()) << "the folder is made before it is shown";

    // A full tape takes no new track.
    TapeState full = *session->document().tape();
    // Tracks are added until the tape holds maxTracks. At that point the new-track item stays in
    // the menu but is disabled.
    while ((int) full.tracks.size() < TapeState::maxTracks)
        full.addTrack();
    session->replaceTape (full, {}, Session::Mode::advanced);
    const auto* add = find (makeLoadMenu (*session, actions, takes), "Add a sound file as a new track...");
    ASSERT_NE (add, nullptr);
    EXPECT_FALSE (add->isEnabled);
}

TEST_F (DeckMenus, EarlierTakesAreNewestFirstWithTheLengthsThatCanBeReadAndLoadWhenChosen)
{
    const auto takes = folder["Takes"];
    ASSERT_TRUE (takes.createDirectory());
    // All times are set an hour in the past, and each file is then backdated by its row's minutes.
    // The newest-first order comes from modification times: A is oldest at 30 minutes, then B at
    // 20, then broken at 10, and the cut take at base is newest.
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    struct Row
    {
        const char* name;
        // A negative length means the row is written as text rather than audio. It still appears
        // in the list, but with no length after its name.
        double seconds; // negative: not a sound file
        int minutesOld;
    };
    const Row rows[] = {
        { "Take A", 5.0, 30 },
        { "Take B", 65.0, 20 },
        { "Take broken", -1.0, 10 },
    };
    for (const auto& row : rows)
    {
        const auto file = takes.getChildFile (juce::String (row.name) + ".wav");
        if (row.seconds >= 0.0)
            writeWav (file, row.seconds, 8000.0);
        else
            file.replaceWithText ("not a sound file");
        file.setLastModificationTime (base - juce::RelativeTime::minutes (row.minutesOld));
    }
    // A take cut short (the program ended mid-recording): the frames really there count.
    const auto cut = takes.getChildFile ("Take cut.wav");
    writeWav (cut, 10.0, 8000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (cut.loadFileAsData (bytes));
    // The full 10-second file holds 160000 data bytes. Cutting off 6 * 8000 * 2 = 96000 bytes
    // leaves 64000 bytes, which is 32000 frames or 4 seconds. The header still claims 10 seconds,
    // so "00:04" shows the length was counted from the frames present.
    bytes.setSize (bytes.getSize() - 6 * 8000 * 2);
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize()));
    cut.setLastModificationTime (base);
    // notes.wav is text, like "Take broken", yet it is left out of the list. The file's name
    // decides whether it counts as a take, not its contents.
    takes.getChildFile ("notes.wav").replaceWithText ("not a take");

    // Lengths are written as minutes:seconds after four spaces. For example, Take B's 65 seconds
    // shows as "01:05".
    const std::vector<juce::String> expected {
        "Take cut    00:04",
        "Take broken",
        "Take B    01:05",
        "Take A    00:05",
    };
    const auto menu = makeEarlierTakesMenu (*session, takes);
    EXPECT_EQ (linesOf (menu), expected);

    // Choosing a take only starts a load. The loop below ticks the session for up to 5000 rounds
    // of 1 ms each, until the state leaves loading.
    choose (menu, "Take A    00:05");
    EXPECT_EQ (session->getState(), Session::State::loading);
    for (int i = 0; i < 5000 && session->getState() == Session::State::loading; ++i)
    {
        juce::Thread::sleep (1);
        session->tick();
    }
    EXPECT_EQ (track().takeName, "Take A");
    // The loaded take is 5 s * 8000 Hz = 40000 frames. It keeps the file's own rate rather than
    // being counted at 48000.
    EXPECT_EQ (track().take->length(), 40000);
}

TEST_F (DeckMenus, EarlierTakesReadOnlyTheNewestLengthsSoTheMenuOpensAtOnce)
{
    const auto takes = folder["Takes"];
    ASSERT_TRUE (takes.createDirectory());
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Two more takes than earlierTakeLengthsRead are written, so exactly two fall past the limit
    // and must show their name without a length.
    const int count = earlierTakeLengthsRead + 2;
    for (int i = 0; i < count; ++i)
    {
        const auto file = takes.getChildFile ("Take " + juce::String (i).paddedLeft ('0', 2) + ".wav");
        writeWav (file, 1.0, 8000.0);
        // Adding (count - i) minutes makes a lower index newer. Take 00 is newest, so the menu's
        // newest-first order matches the loop index.
        file.setLastModificationTime (base + juce::RelativeTime::minutes (count - i)); // Take 00 newest
    }
    const auto lines = linesOf (makeEarlierTakesMenu (*session, takes));
    ASSERT_EQ ((int) lines.size(), count);
    for (int i = 0; i < count; ++i)
    {
        const auto name = "Take " + juce::String (i).paddedLeft ('0', 2);
        EXPECT_EQ (lines[(size_t) i], i < earlierTakeLengthsRead ? name + "    00:01" : name);
    }
}

TEST_F (DeckMenus, SaveMenuListsTheFormatsWithTheLastOneTicked)
{
    // With no take there is nothing to save, so canShowSaveMenu refuses.
    EXPECT_FALSE (canShowSaveMenu (*session)) << "nothing to save";
    putTake (Session::Mode::simple);
    EXPECT_TRUE (canShowSaveMenu (*session));

    // The remembered save choice decides which format line gets the tick. Here the tick goes on
    // MP3 at 256 kbps.
    session->getSettings().writeSaveChoice ({ SaveOptions::mp3, 256 });
    const std::vector<juce::String> simple {
        "## Save the take, with your edits, as",
        "WAV  -  24-bit",
        "WAV  -  16-bit",
        "WAV  -  32-bit float",
        "---",
        "FLAC  -  16-bit",
        "FLAC  -  24-bit",
        "---",
        "MP3  -  320 kbps",
        "[x] MP3  -  256 kbps",
        "MP3  -  192 kbps",
        "MP3  -  128 kbps",
        "---",
        "OGG  -  320 kbps",
        "OGG  -  192 kbps",
        "OGG  -  128 kbps",
        "---",
        "AAC  -  192 kbps",
        "AAC  -  160 kbps",
        "AAC  -  128 kbps",
    };
    const auto menu = makeSaveMenu (*session, actions);
    EXPECT_EQ (linesOf (menu), simple);
    choose (menu, "FLAC  -  24-bit");
    choose (menu, "OGG  -  192 kbps");
    EXPECT_EQ (calls, std::vector<juce::String> ({ "save FLAC 24-bit", "save OGG 192 kbps" }));

    // The bit rate decides the tick only for the formats that have one.
    struct Tick
    {
        SaveChoice last;
        const char* ticked;
    };
    // WAV and FLAC ignore the stored bit rate, so wav24 with 128 kbps still ticks "WAV  -
    // 24-bit". OGG at 256 kbps matches none of OGG's 320, 192 or 128, so nothing is ticked.
    const Tick ticks[] = {
        { { SaveOptions::wav24, 128 }, "WAV  -  24-bit" },
        { { SaveOptions::flac16, 192 }, "FLAC  -  16-bit" },
        { { SaveOptions::aac, 160 }, "AAC  -  160 kbps" },
        { { SaveOptions::ogg, 256 }, nullptr }, // not a rate the menu offers
    };
    for (const auto& t : ticks)
    {
        session->getSettings().writeSaveChoice (t.last);
        std::vector<juce::String> ticked;
        for (const auto& line : linesOf (makeSaveMenu (*session, actions)))
            if (line.startsWith ("[x] "))
                ticked.push_back (line.substring (4));
        EXPECT_EQ (ticked, t.ticked != nullptr ? std::vector<juce::String> { t.ticked } : std::vector<juce::String>())
            << formatLabel ({ t.last.format, t.last.kbps });
    }

    putTake (Session::Mode::advanced);
    session->getSettings().writeSaveChoice ({ SaveOptions::wav16, 320 });
    const auto advanced = makeSaveMenu (*session, actions);
    const auto lines = linesOf (advanced);
    // The expected count is 43. That is 1 header, then 2 sub-menus of 20 lines each (the opener
    // plus the 19 format lines from simple), then a separator and the tape item.
    ASSERT_EQ (lines.size(), 1 + 2 * 20 + 2u);
    EXPECT_EQ (lines[0], "## Save");
    EXPECT_EQ (lines[1], "The mix, as >");
    EXPECT_EQ (lines[21], "The mix and each track on its own (stems), as >");
    for (size_t i = 1; i < simple.size(); ++i)
    {
        const auto format = simple[i].replace ("[x] ", "").replace ("WAV  -  16-bit", "[x] WAV  -  16-bit");
        EXPECT_EQ (lines[1 + i], "  " + format);
        EXPECT_EQ (lines[21 + i], "  " + format);
    }
    EXPECT_EQ (lines[41], "---");
    EXPECT_EQ (lines[42], "The whole tape, to open again later (.lorikeet)...");

    // Each sub-menu runs its own kind of save.
    juce::PopupMenu::MenuItemIterator it (advanced);
    std::vector<const juce::PopupMenu*> subMenus;
    while (it.next())
        if (it.getItem().subMenu != nullptr)
            subMenus.push_back (it.getItem().subMenu.get());
    ASSERT_EQ (subMenus.size(), 2u);
    calls.clear();
    // The first sub-menu saves the mix and the second saves stems. The " stems" suffix in calls
    // tells them apart.
    choose (*subMenus[0], "MP3  -  128 kbps");
    choose (*subMenus[1], "AAC  -  192 kbps");
    choose (advanced, "The whole tape, to open again later (.lorikeet)...");
    EXPECT_EQ (calls, std::vector<juce::String> ({ "save MP3 128 kbps", "save AAC 192 kbps stems", "save tape" }));
}

TEST_F (DeckMenus, EjectMenuScrapsTheSelectedTracksTakeOrTheWholeTape)
{
    // Only the first of the three tracks holds a take. The empty Track 2 below shows its scrap
    // item disabled.
    putTake (Session::Mode::advanced, 1.0, 3);
    const std::vector<juce::String> withTake {
        "## EJECT", "Scrap Track 1's take (Take 1)", "Scrap the whole tape - every track",
        "---",      "(off) Ctrl+Z brings it back",
    };
    EXPECT_EQ (linesOf (makeEjectMenu (*session)), withTake);

    session->tracks().select (1);
    const auto empty = linesOf (makeEjectMenu (*session));
    EXPECT_EQ (empty[1], "(off) Scrap Track 2's take") << "an empty track has nothing to scrap";
    EXPECT_EQ (empty[2], "Scrap the whole tape - every track");

    session->tracks().select (0);
    choose (makeEjectMenu (*session), "Scrap Track 1's take (Take 1)");
    EXPECT_FALSE (track (0).hasTake());
    // Once Track 1's take is gone, no track holds one. The whole-tape item therefore turns off
    // too.
    EXPECT_EQ (linesOf (makeEjectMenu (*session))[2], "(off) Scrap the whole tape - every track");

    session->edits().undo();
    ASSERT_TRUE (track (0).hasTake());

    // The menu names Track 1; the track moves down while it is open: its take goes, no other.
    const auto menu = makeEjectMenu (*session);
    session->tracks().move (0, 2);
    ASSERT_EQ (track (2).name, "Track 1");
    choose (menu, "Scrap Track 1's take (Take 1)");
    EXPECT_FALSE (track (2).hasTake());
    session->edits().undo();
    ASSERT_TRUE (track (2).hasTake());

    // After the undo, scrapping the whole tape empties every track at once.
    choose (makeEjectMenu (*session), "Scrap the whole tape - every track");
    for (const auto& t : session->document().tape()->tracks)
        EXPECT_FALSE (t.hasTake());
}

TEST_F (DeckMenus, AlbumMenuFindsAndRemovesDividersAndSavesOnlyWithSongs)
{
    // The refusal also leaves a status line that tells the user what to do first.
    EXPECT_FALSE (canShowAlbumMenu (*session));
    EXPECT_EQ (session->getStatus(), "Record or load a take first, then ALBUM finds the songs in it.");

    // Two 25-second songs with 1.5 seconds of silence between them.
    constexpr double rate = 8000.0;
    // At 8000 Hz the silence runs from frame 200000 to frame 212000, which is 1.5 seconds. The
    // whole take is 412000 frames in 2 channels, and every other frame is a half-scale sine.
    const auto gapStart = (int64_t) (25.0 * rate), gapEnd = (int64_t) (26.5 * rate);
    auto take =
        test::makeTake ((int64_t) (51.5 * rate), rate, 2,
                        [=] (int, int64_t f)
                        { return f >= gapStart && f < gapEnd ? 0.0f : 0.5f * (float) std::sin (0.3 * (double) f); });
    session->replaceTape (test::tapeWithTake (take), {}, Session::Mode::simple);
    ASSERT_TRUE (canShowAlbumMenu (*session));

    const std::vector<juce::String> oneSong {
        "## Album: 1 track",
        "Find the songs (gaps of 1 second or more)",
        "Find the songs (gaps of 2 seconds or more)",
        "Find the songs (gaps of half a second, quieter threshold)",
        "---",
        "Add a divider at the playhead",
        "(off) Remove every divider",
        "Name the songs (titles, artists, the album)...",
        "---",
        "(off) Save as an album, one file per song, as >",
    };
    auto lines = linesOf (makeAlbumMenu (*session, actions));
    // The count is the 10 lines above, plus the 19 format lines under the disabled album-save
    // sub-menu, plus the final note. With no save choice written, WAV 24-bit carries the tick.
    ASSERT_EQ (lines.size(), oneSong.size() + 19 + 1);
    EXPECT_EQ (std::vector<juce::String> (lines.begin(), lines.begin() + (long) oneSong.size()), oneSong);
    EXPECT_EQ (lines[oneSong.size()], "  [x] WAV  -  24-bit");
    EXPECT_EQ (lines.back(), "(off) Dividers can also be dragged; right-click one to remove it");

    // Each finder looks for its own gap: the 1.5-second one is found only by the first.
    struct Find
    {
        const char* item;
        size_t songs;
    };
    // A 1.5-second gap is too short for the 2-second finder, which leaves 1 song. The 1-second
    // finder then splits the take into 2 songs.
    const Find finds[] = {
        { "Find the songs (gaps of 2 seconds or more)", 1 },
        { "Find the songs (gaps of 1 second or more)", 2 },
    };
    for (const auto& f : finds)
    {
        choose (makeAlbumMenu (*session, actions), f.item);
        EXPECT_EQ (session->album().songCount(), f.songs) << f.item;
    }
    const auto menu = makeAlbumMenu (*session, actions);
    lines = linesOf (menu);
    // With a divider present, the remove and album-save items turn on and the header counts 2
    // tracks.
    EXPECT_EQ (lines[0], "## Album: 2 tracks");
    EXPECT_EQ (lines[6], "Remove every divider");
    EXPECT_EQ (lines[9], "Save as an album, one file per song, as >");
    // A format in the album sub-menu goes to chooseAlbumFolder with that format rather than to a
    // file save.
    choose (menu, "FLAC  -  16-bit");
    choose (menu, "Name the songs (titles, artists, the album)...");
    EXPECT_EQ (calls, std::vector<juce::String> ({ "album FLAC 16-bit", "song names" }));

    choose (menu, "Remove every divider");
    EXPECT_TRUE (session->album().dividers().empty());
    EXPECT_EQ (session->getStatus(), "The dividers are gone: one track.");

    // The playhead is put at 10 s * 8000 = 80000 frames. The new divider lands on exactly that
    // frame.
    session->setPlayhead (DeckPosition ((int64_t) (10.0 * rate)));
    choose (makeAlbumMenu (*session, actions), "Add a divider at the playhead");
    ASSERT_EQ (session->album().dividers().size(), 1u);
    EXPECT_EQ (session->album().dividers()[0].frames, (int64_t) (10.0 * rate));
}

TEST_F (DeckMenus, NormalizeMenuSetsThePeakOrALoudnessTargetOrOnlyMeasures)
{
    EXPECT_FALSE (canShowNormalizeMenu (*session));
    EXPECT_EQ (session->getStatus(), "Record or load a take first.");

    putTake (Session::Mode::simple);
    ASSERT_TRUE (canShowNormalizeMenu (*session));
    const std::vector<juce::String> expected {
        "## Normalize",
        "The loudest moment to -1 dBFS  (N)",
        "---",
        "## As loud as it will be played (LUFS)",
        "-14 LUFS  -  Spotify, YouTube, TikTok, Tidal",
        "-16 LUFS  -  Apple Music, podcasts",
        "-23 LUFS  -  broadcast (EBU R128)",
        "---",
        "Measure the loudness, change nothing",
    };
    EXPECT_EQ (linesOf (makeNormalizeMenu (*session)), expected);

    // Measuring runs as a job, which leaves the session busy until finishJobNow completes it here.
    choose (makeNormalizeMenu (*session), "Measure the loudness, change nothing");
    EXPECT_EQ (session->getState(), Session::State::busy);
    EXPECT_EQ (session->jobs().kind(), JobKind::measureLoudness);
    session->finishJobNow();
    ASSERT_TRUE (session->getLoudnessReading().measured);
    EXPECT_EQ (track().edits.gain, 0.0f) << "measuring changes nothing";
    const double lufs = session->getLoudnessReading().lufs;

    struct Target
    {
        const char* item;
        double lufs;
    };
    const Target targets[] = {
        { "-14 LUFS  -  Spotify, YouTube, TikTok, Tidal", -14.0 },
        { "-16 LUFS  -  Apple Music, podcasts", -16.0 },
        { "-23 LUFS  -  broadcast (EBU R128)", -23.0 },
    };
    // The take is put back each round so the previous target's gain is gone. Each target first
    // measures, then sets gain to target minus measured; for example, a reading of -9.0 LUFS with
    // the -14 target would give -5.0 dB.
    for (const auto& t : targets)
    {
        putTake (Session::Mode::simple);
        choose (makeNormalizeMenu (*session), t.item);
        EXPECT_EQ (session->jobs().kind(), JobKind::measureLoudness) << t.item;
        session->finishJobNow();
        EXPECT_NEAR (track().edits.gain, t.lufs - lufs, 0.05) << t.item;
    }

    // The take is a sine at half scale: its loudest moment is 6.02 dB below full scale.
    putTake (Session::Mode::simple);
    choose (makeNormalizeMenu (*session), "The loudest moment to -1 dBFS  (N)");
    // A half-scale peak sits at 20 * log10(0.5) = -6.02 dBFS. Bringing it to -1 dBFS takes 6.02 -
    // 1 = 5.02 dB of gain, applied without finishing any job.
    EXPECT_NEAR (track().edits.gain, 20.0 * std::log10 (2.0) - 1.0, 0.05);
}

TEST_F (DeckMenus, RecSetupMenuShowsAndTogglesTheRecordingSettings)
{
    const std::vector<juce::String> defaults {
        "## REC setup",
        "The tape was already rolling: the 30 s before REC >",
        "  Off: REC starts when it is pressed",
        "  Keep the 10 s before REC",
        "  [x] Keep the 30 s before REC",
        "  Keep the 1 min before REC",
        "  ---",
        "  (off) Lorikeet listens to what the computer plays while it waits, keeping only those seconds, in memory "
        "(never the microphone). After half an hour without the mouse or keyboard it stops, so the computer can sleep.",
        "[x] Name and split the songs from what is playing (Spotify, YouTube, a player...)",
        "Split into songs at the silences when it stops",
        "---",
        "Wait for the sound to start (AUTO REC)",
        "Stop by itself: never >",
        "  [x] Never: STOP stops it",
        "  After 3 s of silence",
        "  After 10 s of silence",
        "  After 30 s of silence",
        "  After 1 min of silence",
        "  After 5 min of silence",
        "---",
        "[x] REC, PAUSE and MARK from any program: Ctrl+Alt+Shift+R, P and M",
    };
    // The empty second argument means no held keys are known, so the hot-key line falls back to
    // the generic key names.
    EXPECT_EQ (linesOf (makeRecSetupMenu (*session, {})), defaults);

    auto& recording = session->recording();
    struct Toggle
    {
        const char* item;
        std::function<bool()> setting;
    };
    const Toggle toggles[] = {
        { "Name and split the songs from what is playing (Spotify, YouTube, a player...)",
          [&] { return recording.nameSongs(); } },
        { "Split into songs at the silences when it stops", [&] { return recording.splitAtSilence(); } },
        { "Wait for the sound to start (AUTO REC)", [&] { return recording.autoRecord(); } },
    };
    // Each toggle must flip its setting, and a freshly built menu must then tick the item to match
    // the new value.
    for (const auto& t : toggles)
    {
        const bool before = t.setting();
        choose (makeRecSetupMenu (*session, {}), t.item);
        EXPECT_NE (t.setting(), before) << t.item;
        const auto* item = find (makeRecSetupMenu (*session, {}), t.item);
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->isTicked, t.setting()) << t.item;
    }

    // "1 min" stores 60.0 seconds. Choosing Off stores 0.0, and the opener's title then says "off"
    // instead of a length.
    choose (makeRecSetupMenu (*session, {}), "Keep the 1 min before REC");
    EXPECT_EQ (recording.alreadyRolling(), 60.0);
    choose (makeRecSetupMenu (*session, {}), "Off: REC starts when it is pressed");
    EXPECT_EQ (recording.alreadyRolling(), 0.0);
    EXPECT_EQ (linesOf (makeRecSetupMenu (*session, {}))[1], "The tape was already rolling: off >");

    // Durations: whole seconds below a minute, then minutes and any seconds left.
    struct Silence
    {
        double seconds;
        const char* title;
        const char* ticked; // nullptr: a length the menu does not offer
    };
    // A length is written in whole seconds below a minute, then as minutes with any seconds left
    // over. 90 s becomes "1 min 30 s", which is not among the offered choices, so nothing gets a
    // tick.
    const Silence silences[] = {
        { 10.0, "Stop by itself: after 10 s of silence >", "After 10 s of silence" },
        { 60.0, "Stop by itself: after 1 min of silence >", "After 1 min of silence" },
        { 90.0, "Stop by itself: after 1 min 30 s of silence >", nullptr },
        { 300.0, "Stop by itself: after 5 min of silence >", "After 5 min of silence" },
    };
    for (const auto& s : silences)
    {
        recording.setStopAfterSilence (s.seconds);
        const auto lines = linesOf (makeRecSetupMenu (*session, {}));
        EXPECT_EQ (lines[12], s.title);
        std::vector<juce::String> ticked;
        for (size_t i = 13; i < 19; ++i)
            if (lines[i].startsWith ("  [x] "))
                ticked.push_back (lines[i].substring (6));
        EXPECT_EQ (ticked, s.ticked != nullptr ? std::vector<juce::String> { s.ticked } : std::vector<juce::String>())
            << s.seconds;
    }
    choose (makeRecSetupMenu (*session, {}), "After 3 s of silence");
    EXPECT_EQ (recording.stopAfterSilence(), 3.0);

    // The hot keys: the keys really held are named; choosing flips the
    // setting and tells the desk, which takes or lets go of them.
    const juce::String held ("REC Ctrl+Alt+Shift+R, PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+Shift+M");
    // When held key text is passed in, it replaces the generic key names after the colon.
    const auto hotkeys = "REC, PAUSE and MARK from any program: " + held;
    EXPECT_EQ (linesOf (makeRecSetupMenu (*session, held)).back(), "[x] " + hotkeys);
    ChangeCounter desk;
    // Pending messages are flushed before listening so that earlier queued changes are not
    // counted. The second flush delivers the change the choice itself sent, which must come to
    // exactly one.
    session->dispatchPendingMessages();
    session->addChangeListener (&desk);
    choose (makeRecSetupMenu (*session, held), hotkeys);
    session->dispatchPendingMessages();
    session->removeChangeListener (&desk);
    // getBool's fallback is true. Reading false proves the choice wrote the setting off rather
    // than leaving it unset.
    EXPECT_FALSE (session->getSettings().getBool (Settings::Keys::globalHotkeys, true));
    EXPECT_EQ (desk.count, 1);
    EXPECT_EQ (linesOf (makeRecSetupMenu (*session, {})).back(),
               "REC, PAUSE and MARK from any program: Ctrl+Alt+Shift+R, P and M");

    // Where the keys work only sometimes (Wayland), a note under them says so.
    const juce::String note ("On Wayland, these keys work only while another X11 program has the focus.");
    // The optional third argument adds a disabled line after the hot-key item, keeping the hot-key
    // item second to last.
    const auto lines = linesOf (makeRecSetupMenu (*session, {}, note));
    ASSERT_GE (lines.size(), 2u);
    EXPECT_EQ (lines[lines.size() - 2], "REC, PAUSE and MARK from any program: Ctrl+Alt+Shift+R, P and M");
    EXPECT_EQ (lines.back(), "(off) " + note);
}

//==============================================================================

namespace
{
// The third field marks Speakers as the system default output. That name then appears in brackets
// after "System default".
const std::vector<OutputEntry> outputs {
    { "speakers", "Speakers", true },
    { "hdmi", "HDMI Monitor", false },
};

RecordSource outputSource (const juce::String& id)
{
    RecordSource s;
    s.deviceId = id;
    return s;
}

RecordSource programSource (const juce::String& exe, const juce::String& name)
{
    RecordSource s;
    s.kind = RecordSource::Kind::app;
    s.exeName = exe;
    s.displayName = name;
    return s;
}

RecordSource everything()
{
    RecordSource s;
    s.kind = RecordSource::Kind::all;
    return s;
}

/** The list as lines: "## " a heading, "(off) " a line that cannot be
    chosen, "[x] " the selected one. */
std::vector<juce::String> linesOf (const SourceList& list)
{
    std::vector<juce::String> lines;
    for (size_t i = 0; i < list.items.size(); ++i)
    {
        const auto& item = list.items[i];
        juce::String line;
        if (item.type == SourceItem::Type::heading)
            line << "## ";
        if ((int) i == list.selected)
            line << "[x] ";
        if (item.type != SourceItem::Type::heading && ! item.enabled)
            line << "(off) ";
        lines.push_back (line + item.text);
    }
    return lines;
}
} // namespace

TEST (DeckMenusSourceList, ListsTheOutputsAndInAdvancedThePrograms)
{
    const std::vector<ProgramEntry> playing {
        { "firefox", "Firefox" },
        { "spotify", "Spotify" },
    };
    struct Case
    {
        const char* name;
        Session::Mode mode;
        std::vector<OutputEntry> outputs;
        std::vector<ProgramEntry> programs;
        RecordSource saved;
        bool canRecordPrograms;
        std::vector<juce::String> lines;
    };
    // The cases show when the list falls back. If the saved output is gone it falls back to the
    // system default, and if no output is flagged as default there is no name in brackets. A saved
    // program that is not playing is kept and labelled. Where programs cannot be recorded, the
    // list looks like the simple one.
    const Case cases[] = {
        { "simple, the default output",
          Session::Mode::simple,
          outputs,
          {},
          {},
          true,
          { "[x] System default (Speakers)", "Speakers", "HDMI Monitor" } },
        { "simple, one output chosen",
          Session::Mode::simple,
          outputs,
          playing,
          outputSource ("hdmi"),
          true,
          { "System default (Speakers)", "Speakers", "[x] HDMI Monitor" } },
        { "simple, an output that is gone, and no default known",
          Session::Mode::simple,
          { { "usb", "USB Headset", false } },
          {},
          outputSource ("hdmi"),
          true,
          { "[x] System default", "USB Headset" } },
        { "advanced, programs playing",
          Session::Mode::advanced,
          outputs,
          playing,
          programSource ("spotify", "Spotify"),
          true,
          { "Everything the computer plays (not Lorikeet)", "## One program", "Only Firefox", "[x] Only Spotify",
            "## One output, all of it", "System default (Speakers)", "Speakers", "HDMI Monitor" } },
        { "advanced, no program playing",
          Session::Mode::advanced,
          outputs,
          {},
          everything(),
          true,
          { "[x] Everything the computer plays (not Lorikeet)", "## One program",
            "(off) (start a program playing, and it shows here)", "## One output, all of it",
            "System default (Speakers)", "Speakers", "HDMI Monitor" } },
        { "advanced, the saved program not playing",
          Session::Mode::advanced,
          outputs,
          { { "firefox", "Firefox" } },
          programSource ("vlc", "VLC media player"),
          true,
          { "Everything the computer plays (not Lorikeet)", "## One program", "Only Firefox",
            "[x] Only VLC media player (not playing now)", "## One output, all of it", "System default (Speakers)",
            "Speakers", "HDMI Monitor" } },
        { "advanced, the saved program not playing and nothing else",
          Session::Mode::advanced,
          outputs,
          {},
          programSource ("vlc", "VLC media player"),
          true,
          { "Everything the computer plays (not Lorikeet)", "## One program",
            "[x] Only VLC media player (not playing now)", "## One output, all of it", "System default (Speakers)",
            "Speakers", "HDMI Monitor" } },
        { "advanced, an output chosen",
          Session::Mode::advanced,
          outputs,
          playing,
          outputSource ("speakers"),
          true,
          { "Everything the computer plays (not Lorikeet)", "## One program", "Only Firefox", "Only Spotify",
            "## One output, all of it", "System default (Speakers)", "[x] Speakers", "HDMI Monitor" } },
        { "advanced, where programs cannot be recorded",
          Session::Mode::advanced,
          outputs,
          playing,
          everything(),
          false,
          { "[x] System default (Speakers)", "Speakers", "HDMI Monitor" } },
    };
    for (const auto& c : cases)
    {
        const auto list = makeSourceList (c.mode, c.outputs, c.programs, c.saved, c.canRecordPrograms);
        EXPECT_EQ (linesOf (list), c.lines) << c.name;
        // In every case the selection lands on a real source, never on a heading or the
        // placeholder note.
        ASSERT_GE (list.selected, 0) << c.name;
        const auto& selected = list.items[(size_t) list.selected];
        EXPECT_EQ (selected.type, SourceItem::Type::source) << c.name;
    }

    // Each line stands for its own source.
    const auto list = makeSourceList (Session::Mode::advanced, outputs, playing, programSource ("vlc", "VLC"), true);
    struct Stands
    {
        const char* text;
        RecordSource source;
    };
    const Stands stands[] = {
        { "Everything the computer plays (not Lorikeet)", everything() },
        { "Only Firefox", programSource ("firefox", "Firefox") },
        { "Only VLC (not playing now)", programSource ("vlc", "VLC") },
        { "System default (Speakers)", outputSource ({}) },
        { "HDMI Monitor", outputSource ("hdmi") },
    };
    for (const auto& s : stands)
    {
        const auto at = std::find_if (list.items.begin(), list.items.end(),
                                      [&] (const SourceItem& item) { return item.text == s.text; });
        ASSERT_NE (at, list.items.end()) << s.text;
        // idFor turns a list index into an id, and sourceFor maps it back to a source. Index 1 is
        // the "One program" heading, which maps to nothing.
        const auto* source = list.sourceFor (SourceList::idFor ((int) (at - list.items.begin())));
        ASSERT_NE (source, nullptr) << s.text;
        EXPECT_TRUE (*source == s.source) << s.text;
    }
    EXPECT_EQ (list.sourceFor (SourceList::idFor (1)), nullptr) << "a heading records nothing";
}

TEST (DeckMenusSourceList, FillsTheBoxWithHeadingsGreyedLinesAndTheSelection)
{
    // With no programs playing, the program section holds only its disabled placeholder.
    const auto list = makeSourceList (Session::Mode::advanced, outputs, {}, outputSource ("hdmi"), true);
    juce::ComboBox box;
    int changes = 0;
    box.onChange = [&] { ++changes; };
    // The left-over item must be cleared by fillSourceBox, or the item count below would be one
    // too high.
    box.addItem ("left over", 99);
    fillSourceBox (box, list);

    const juce::StringArray texts { "Everything the computer plays (not Lorikeet)",
                                    "(start a program playing, and it shows here)", "System default (Speakers)",
                                    "Speakers", "HDMI Monitor" };
    // Headings are not counted as items by the combo box, so only the five choosable or greyed
    // lines are counted. The two headings are checked through the root menu further down.
    ASSERT_EQ (box.getNumItems(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (box.getItemText (i), texts[i]);
    EXPECT_FALSE (box.isItemEnabled (SourceList::idFor (2))) << "the note cannot be chosen";
    EXPECT_TRUE (box.isItemEnabled (SourceList::idFor (0)));
    EXPECT_EQ (box.getSelectedId(), SourceList::idFor (list.selected));
    EXPECT_EQ (box.getText(), "HDMI Monitor");
    // Running the message loop briefly lets any change notification still queued from the fill
    // arrive. The count staying at 0 shows the fill chose nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_EQ (changes, 0) << "filling the box chooses nothing";

    std::vector<juce::String> headings;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        if (it.getItem().isSectionHeader)
            headings.push_back (it.getItem().text);
    EXPECT_EQ (headings, (std::vector<juce::String> { "One program", "One output, all of it" }));
}

TEST (DeckMenusFullLevelTooltip, SaysWhatFullLevelDoesForTheSourceAndTheOutputsVolume)
{
    // Builds a volume state from its fields, so each case below reads as one line.
    const auto volume = [] (bool known, float scalar, float db, bool muted, bool hardware)
    {
        VolumeState v;
        v.known = known;
        v.scalar = scalar;
        v.decibels = db;
        v.muted = muted;
        v.hardwareVolume = hardware;
        return v;
    };
    const juce::String program ("Recording a program, or everything the computer plays, takes the sound before the "
                                "system's volume slider: it always comes in at the level the programs played at.");
    struct Case
    {
        RecordSource::Kind kind;
        VolumeState volume;
        bool on;
        juce::String text;
    };
    // For a program or everything, the text ignores volume and the switch. For an output, the
    // percent is rounded from the scalar (0.456 gives 46%) and the dB value has one decimal
    // (-20.46 gives -20.5). Muting puts its sentence before the usual one.
    const Case cases[] = {
        { RecordSource::Kind::app, volume (true, 0.5f, -18.1f, false, false), true, program },
        { RecordSource::Kind::all, {}, false, program },
        { RecordSource::Kind::output,
          {},
          true,
          "FULL LEVEL: when the system turns the output down, Lorikeet turns the recording back up." },
        { RecordSource::Kind::output, volume (true, 0.404f, -23.64f, false, true), true,
          "This output turns its own volume down (now 40%), so Lorikeet always hears the full level." },
        { RecordSource::Kind::output, volume (true, 0.456f, -20.46f, false, false), true,
          "The system has this output at 46% (-20.5 dB). Lorikeet turns what it records back up by that much, to the "
          "level the programs played at. Switch off to record at the level you hear." },
        { RecordSource::Kind::output, volume (true, 1.0f, 0.0f, false, false), false,
          "Off: Lorikeet records at the level you hear - the system has this output at 100% (0.0 dB). Switch on to "
          "record at the level the programs played at." },
        { RecordSource::Kind::output, volume (true, 0.3f, -31.4f, true, false), true,
          "The system has this output MUTED, so Lorikeet hears nothing from it. The system has this output at 30% "
          "(-31.4 dB). Lorikeet turns what it records back up by that much, to the level the programs played at. "
          "Switch off to record at the level you hear." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fullLevelTooltip (c.kind, c.volume, c.on), c.text) << c.text;
}

TEST (DeckMenusSourceList, TheSessionsListAndTooltipComeFromItsSoundServiceAndSavedSource)
{
    ::test::TempFolder folder;
    {
        // Nothing listens before REC and nothing asks what is playing: the fake plays no script.
        Settings settings (folder["test.settings"]);
        // Turning off the before-REC buffer and song naming means the fake capture is asked for
        // neither, so it needs no script.
        settings.setAlreadyRolling (0.0);
        settings.setBool (Settings::Keys::nameSongs, false);
        ASSERT_EQ (settings.saveNow(), "");
    }
    auto capture = std::make_unique<test::FakeCaptureSystem>();
    capture->name = "Desk Speakers";
    capture->volume.known = true;
    capture->volume.scalar = 0.5f;
    capture->volume.decibels = -18.06f;
    // The fake reports "Desk Speakers" at half volume. Both the list's default line and the
    // tooltip's 50% and -18.1 dB come from it.
    Session session (true, folder["test.settings"], std::move (capture));

    EXPECT_EQ (linesOf (makeSourceList (session)),
               (std::vector<juce::String> { "[x] System default (Desk Speakers)", "Desk Speakers" }));
    EXPECT_EQ (fullLevelTooltip (session),
               "The system has this output at 50% (-18.1 dB). Lorikeet turns what it records back up by that much, "
               "to the level the programs played at. Switch off to record at the level you hear.");
    session.recording().setFullLevel (false);
    EXPECT_TRUE (fullLevelTooltip (session).startsWith ("Off: Lorikeet records at the level you hear - the system"));

    // The multitrack deck records everything but Lorikeet until told otherwise.
    session.setMode (Session::Mode::advanced);
    EXPECT_EQ (
        linesOf (makeSourceList (session)),
        (std::vector<juce::String> { "[x] Everything the computer plays (not Lorikeet)", "## One program",
                                     "(off) (start a program playing, and it shows here)", "## One output, all of it",
                                     "System default (Desk Speakers)", "Desk Speakers" }));
    EXPECT_TRUE (fullLevelTooltip (session).startsWith ("Recording a program, or everything the computer plays"));
}

} // namespace lorikeet::ui
