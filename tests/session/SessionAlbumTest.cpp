// Saving an album: one tagged file per song, named and numbered, in a folder
// of its own; the songs add up to the take; nothing already there is replaced.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/SongTagReaders.h"
#include "formats/SoundFileReaders.h"
#include "session/SessionFixture.h"

namespace lorikeet::test
{

namespace
{
// Only the title and artist are set; the artist defaults to empty, so a song can be given a title
// with no artist (see the check at 837).
SongTags named (const char* title, const char* artist = "")
{
    SongTags t;
    t.title = title;
    t.artist = artist;
    return t;
}

// Opens the files a save writes through its own format manager, which SetUp fills with the reader
// set after the base fixture is set up.
class Album : public SessionFixture
{
protected:
    /** A 60 s take on the deck with dividers at 20 s and 40 s. */
    void threeSongs()
    {
        loadSine (60.0);
        // Dividers at 20 s and 40 s split the 60 s into three songs of 20 s each: 0-20, 20-40 and
        // 40-60.
        session->album().addDivider (DeckPosition (sec (20.0)));
        session->album().addDivider (DeckPosition (sec (40.0)));
        ASSERT_EQ (session->album().songCount(), 3u);
    }

    void save (const juce::String& albumName, int format)
    {
        SaveOptions options;
        options.format = format;
        session->saveAlbum (folder, albumName, options);
        // The album save is a job, and this runs it to its end, so that the checks after save see
        // every file written.
        session->finishJobNow();
    }

    juce::AudioFormatManager formats;
    void SetUp() override
    {
        SessionFixture::SetUp();
        registerReaderSet (formats);
    }
};
} // namespace

TEST_F (Album, SongsAreNumberedNamedAndTaggedAndAddUpToTheTake)
{
    threeSongs();
    session->album().setSongTags (0, named ("A", "X"));
    session->album().setSongTags (2, named ("C", "X"));
    save ("Night / Day", SaveOptions::mp3);
    ASSERT_FALSE (session->isStatusError()) << session->getStatus();

    // The folder name is made legal from the album name, while the album tag keeps the slash
    // (758).
    const auto albumFolder = folder.getChildFile (juce::File::createLegalFileName ("Night / Day"));
    // Song 1 has no tags, so its file is named with a zero-padded number, "Track 02", while its
    // title tag reads "Track 2" (762).
    const char* files[] = { "01 - A.mp3", "02 - Track 02.mp3", "03 - C.mp3" };
    int64_t total = 0;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = albumFolder.getChildFile (files[i]);
        ASSERT_TRUE (file.existsAsFile()) << files[i];
        auto reader = openSoundFile (formats, file);
        ASSERT_NE (reader, nullptr) << files[i];
        total += reader->lengthInSamples;
        const auto tags = readTags (file, reader->metadataValues);
        EXPECT_EQ (tags.trackNumber, i + 1) << files[i];
        EXPECT_EQ (tags.album, "Night / Day") << files[i];
        EXPECT_EQ (tags.albumArtist, "X") << files[i]; // the one artist every named song has
        if (i == 1)
        {
            EXPECT_EQ (tags.title, "Track 2");
        }
    }
    // The three lengths add up to exactly 60 s, so the songs neither overlap nor drop samples at
    // the dividers.
    EXPECT_EQ (total, sec (60.0));
}

TEST_F (Album, TheSongsOfATrimmedTakeAddUpToTheKeptRange)
{
    loadSine (60.0);
    auto edits = session->document().tape()->tracks[0].edits;
    // The trim points are moved off whole seconds, by 17 samples in and 3 out, so the total must
    // match the kept range to the sample: 50 s less 20 samples.
    edits.trimIn = sec (5.0) + 17;
    edits.trimOut = sec (55.0) - 3;
    session->edits().apply (edits);
    session->album().addDivider (DeckPosition (sec (15.0)));
    session->album().addDivider (DeckPosition (sec (30.0)));
    ASSERT_EQ (session->album().songCount(), 3u);
    save ("Trimmed", SaveOptions::flac16);
    ASSERT_FALSE (session->isStatusError()) << session->getStatus();
    EXPECT_DOUBLE_EQ (session->jobs().progress(), 1.0);

    int64_t total = 0;
    for (const auto& file : folder.getChildFile ("Trimmed").findChildFiles (juce::File::findFiles, false))
    {
        auto reader = openSoundFile (formats, file);
        ASSERT_NE (reader, nullptr) << file.getFileName();
        // Each song must be longer than 9 s, which shows the trim did not cut any song down to a
        // sliver.
        EXPECT_GT (reader->lengthInSamples, sec (9.0)) << file.getFileName();
        total += reader->lengthInSamples;
    }
    EXPECT_EQ (total, edits.trimOut - edits.trimIn);
}

TEST_F (Album, ProgressCoversEverySongAndStopKeepsTheSongsAlreadyWritten)
{
    // With 240 s and dividers every 60 s there are four songs of 60 s each, so any file that is
    // left must hold exactly 60 s (825).
    loadSine (240.0);
    for (double at : { 60.0, 120.0, 180.0 })
        session->album().addDivider (DeckPosition (sec (at)));
    ASSERT_EQ (session->album().songCount(), 4u);
    SaveOptions options;
    options.format = SaveOptions::flac16;
    session->saveAlbum (folder, "Long", options);
    ASSERT_EQ (session->getState(), Session::State::busy);

    // STOP while the second song is being written.
    std::vector<double> seen;
    // Polls once a millisecond until progress passes 0.3, just past the first of four even songs,
    // so STOP falls in the second song; the cap of 60000 rounds keeps a stuck job from hanging the
    // test.
    for (int i = 0; i < 60000 && session->jobs().progress() < 0.3; ++i)
    {
        seen.push_back (session->jobs().progress());
        juce::Thread::sleep (1);
    }
    session->stop();
    session->finishJobNow();
    // The progress values seen while saving must never go down.
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_LT (session->jobs().progress(), 1.0);

    // The first song is whole; nothing half-written is left behind.
    const auto files = folder.getChildFile ("Long").findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), 1);
    // Fewer than four files shows that STOP came before the last song was written.
    EXPECT_LT (files.size(), 4);
    EXPECT_TRUE (folder.getChildFile ("Long/01 - Track 01.flac").existsAsFile());
    for (const auto& file : files)
    {
        auto reader = openSoundFile (formats, file);
        ASSERT_NE (reader, nullptr) << file.getFileName();
        EXPECT_EQ (reader->lengthInSamples, sec (60.0)) << file.getFileName();
    }
}

TEST_F (Album, AlbumArtistIsVariousArtistsWhenTheArtistsDiffer)
{
    threeSongs();
    session->album().setSongTags (0, named ("A", "X"));
    session->album().setSongTags (1, named ("B", "Y"));
    session->album().setSongTags (2, named ("C", "X"));
    // Songs 0 and 2 are by X and song 1 is by Y, so the artists differ.
    EXPECT_EQ (session->album().tagsForSong (1, "Mix").albumArtist, "Various Artists");
    EXPECT_EQ (session->album().tagsForSong (1, "Mix").trackCount, 3);
    // With song 1 left without an artist, X is the only artist among the named songs.
    session->album().setSongTags (1, named ("B"));
    EXPECT_EQ (session->album().tagsForSong (1, "Mix").albumArtist, "X");
    session->album().setAlbumTitle ("Typed");
    // Once a title has been typed, it is used in place of the album name passed to tagsForSong.
    EXPECT_EQ (session->album().tagsForSong (0, "Mix").album, "Typed");
}

TEST_F (Album, NothingAlreadyInTheFolderIsReplacedAndDotNamesAreNotFolders)
{
    threeSongs();
    const auto albumFolder = folder.getChildFile ("Album");
    albumFolder.createDirectory();
    albumFolder.getChildFile ("01 - Track 01.wav").replaceWithText ("keep me");

    // The ".." name is not used as a folder; the songs go into "Album" (846), and the file already
    // there is kept, with the new one given " (2)".
    save ("..", SaveOptions::wav16); // a name that would climb out of the folder
    ASSERT_FALSE (session->isStatusError()) << session->getStatus();
    EXPECT_EQ (albumFolder.getChildFile ("01 - Track 01.wav").loadFileAsString(), "keep me");
    EXPECT_TRUE (albumFolder.getChildFile ("01 - Track 01 (2).wav").existsAsFile());
    EXPECT_TRUE (albumFolder.getChildFile ("02 - Track 02.wav").existsAsFile());
    EXPECT_FALSE (folder.getParentDirectory().getChildFile ("03 - Track 03.wav").exists());
}

TEST_F (Album, OneSongIsNotAnAlbum)
{
    loadSine (30.0);
    // With no dividers the take is a single song, so the album save is refused with advice on the
    // status line.
    save ("One", SaveOptions::wav16);
    EXPECT_EQ (session->getStatus(),
               "There is one track: find the gaps with ALBUM, or add dividers at the playhead, then save the album.");
}

} // namespace lorikeet::test
