// Dragging the selection out of the program: the file the drag carries, what
// refuses it, and the folder's clean-up.

#include "SessionFixture.h"

#include <cstdlib>
#include <optional>

#include "settings/Folders.h"

namespace lorikeet::test
{

namespace
{
/** Frames and sample rate of a sound file as ffprobe reads them. */
struct Probe
{
    // The -1 frames, 0 rate and empty codec stay when ffprobe can't start or prints no such line,
    // so a failed probe fails the expectations instead of matching them.
    int64_t frames = -1;
    int rate = 0;
    juce::String codec;
};

// Runs ffprobe on the first audio stream; the default=nw=1 writer prints one key=value line per
// entry without section wrappers, and the loop splits each line at the first '=' and reads
// duration_ts as the frame count.
Probe ffprobe (const juce::File& f)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                                       "-show_entries", "stream=codec_name,sample_rate,duration_ts", "-of",
                                       "default=nw=1", f.getFullPathName() },
                   juce::ChildProcess::wantStdOut))
        return {};
    Probe probe;
    for (const auto& line : juce::StringArray::fromLines (p.readAllProcessOutput()))
    {
        if (line.startsWith ("codec_name="))
            probe.codec = line.fromFirstOccurrenceOf ("=", false, false);
        else if (line.startsWith ("sample_rate="))
            probe.rate = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        else if (line.startsWith ("duration_ts="))
            probe.frames = line.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue();
    }
    return probe;
}
} // namespace

class DragOut : public SessionFixture
{
protected:
    // A drag folder of the test's own: the tests run side by side, each in
    // its own process, and each empties and counts its folder.
    void SetUp() override
    {
        // XDG_DATA_HOME is saved first so TearDown can put it back, then pointed inside this
        // test's temporary folder; the assertion checks that Folders::dragFolder follows it.
        SessionFixture::SetUp();
        if (const char* was = std::getenv ("XDG_DATA_HOME"))
            dataHomeBefore = was;
        setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (Folders::dragFolder().isAChildOf (folder));
    }
    void TearDown() override
    {
        // The drag folder is deleted before the variable is restored, while dragFolder still
        // resolves into the temporary folder.
        Folders::dragFolder().deleteRecursively();
        if (dataHomeBefore.has_value())
            setenv ("XDG_DATA_HOME", dataHomeBefore->c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        SessionFixture::TearDown();
    }

    // Empty when XDG_DATA_HOME was not set, which TearDown undoes with unsetenv instead of setting
    // it to an empty string.
    std::optional<std::string> dataHomeBefore;
};

TEST_F (DragOut, TheSelectionBecomesAWavFileNamedAfterTheTakeAndItsTimes)
{
    loadSine (3.0);
    session->edits().select ({ sec (0.5), sec (2.25) });
    const auto dragged = session->writeSelectionForDrag();
    ASSERT_TRUE (dragged.error.isEmpty()) << dragged.error;
    // Times are written as minutes and seconds with one decimal, so 2.25 s shows as 0m2.2s.
    EXPECT_EQ (dragged.file, Folders::dragFolder().getChildFile ("Take 1 0m0.5s - 0m2.2s.wav"));
    const auto probe = ffprobe (dragged.file);
    // pcm_s24le is ffprobe's name for 24-bit little-endian PCM; 2.25 s minus 0.5 s is 84000 frames
    // at 48 kHz.
    EXPECT_EQ (probe.codec, "pcm_s24le");
    EXPECT_EQ (probe.rate, 48000);
    EXPECT_EQ (probe.frames, sec (2.25) - sec (0.5));
    EXPECT_EQ (session->getStatus(), "Dragging " + dragged.file.getFileName()
                                         + " - drop it in a folder, or on a track in your audio editor.");
    EXPECT_FALSE (session->isStatusError());
}

TEST_F (DragOut, NamesKeepWhatAFileNameMayHold)
{
    // 63.0 s becomes 1m3.0s, and 3725.25 s is 62 minutes and 5.25 seconds, which shows as 62m5.2s.
    EXPECT_EQ (Session::dragFileName ("Radio show", 12.5, 63.0), "Radio show 0m12.5s - 1m3.0s.wav");
    const auto odd = Session::dragFileName (juce::String::fromUTF8 ("100% Pure #1: 東京/mix"), 0.0, 3725.25);
    // The whole stem goes through createLegalFileName, which keeps the non-ASCII text and takes
    // out the slash.
    EXPECT_EQ (odd, juce::File::createLegalFileName (juce::String::fromUTF8 ("100% Pure #1: 東京/mix 0m0.0s - 62m5.2s"))
                        + ".wav");
    EXPECT_TRUE (odd.contains (juce::String::fromUTF8 ("東京")));
    EXPECT_FALSE (odd.containsChar ('/'));
}

TEST_F (DragOut, IsRefusedWithoutASelectionAndAboveTheLimitWithTheReasonShown)
{
    loadSine (1.0);
    auto refused = session->writeSelectionForDrag();
    EXPECT_FALSE (refused.file.exists());
    EXPECT_EQ (refused.error, "Select a part of the take first.");
    EXPECT_TRUE (session->isStatusError());

    // A long take at a low rate keeps the test's memory small.
    const double rate = 2000.0;
    // At 2000 Hz mono, maxDragSeconds plus 5 s is just over the limit while holding few samples.
    auto take = makeSineTake ((int64_t) ((Session::maxDragSeconds + 5.0) * rate), rate, 1);
    session->replaceTape (tapeWithTake (take), {}, Session::Mode::simple);
    session->edits().selectAll();
    refused = session->writeSelectionForDrag();
    EXPECT_EQ (refused.error, "Too long to drag - use SAVE");
    EXPECT_EQ (session->getStatus(), "Too long to drag - use SAVE");
    // A refused drag leaves no file behind in the drag folder.
    EXPECT_TRUE (Folders::dragFolder().findChildFiles (juce::File::findFiles, false).isEmpty());
}

TEST_F (DragOut, ATrackOrTheMixIsWrittenWholeAndAnEmptyOneIsRefusedByName)
{
    const auto take = makeSineTake (sec (1.5));
    // Two tracks, with the take on the first under the given take name; the offset puts it 0.5 s
    // into the tape.
    auto tape = tapeWithTake (take, 2, 0, juce::String::fromUTF8 ("Sendung #1: 東京"));
    tape.tracks[0].offset = sec (0.5);
    session->replaceTape (tape, "Night show", Session::Mode::advanced);

    const auto track = session->writeTrackForDrag (0);
    ASSERT_TRUE (track.error.isEmpty()) << track.error;
    EXPECT_EQ (track.file.getFileName(),
               juce::File::createLegalFileName (tape.tracks[0].name + juce::String::fromUTF8 (" - Sendung #1: 東京"))
                   + ".wav");
    EXPECT_EQ (ffprobe (track.file).frames, sec (1.5)) << "the take alone, from its first kept frame";

    const auto mix = session->writeMixForDrag();
    ASSERT_TRUE (mix.error.isEmpty()) << mix.error;
    // The mix file is named after the tape name given to replaceTape.
    EXPECT_EQ (mix.file.getFileName(), "Night show (mix).wav");
    EXPECT_EQ (ffprobe (mix.file).frames, sec (1.5))
        << "what SAVE writes: from the first take's start to the last's end";

    // Track 1 holds no take, so it is refused by its own name and the status shows an error.
    const auto empty = session->writeTrackForDrag (1);
    EXPECT_EQ (empty.error, tape.tracks[1].name + " has nothing on it.");
    EXPECT_EQ (session->getStatus(), empty.error);
    EXPECT_TRUE (session->isStatusError());

    // With an empty TapeState even the mix is refused.
    session->replaceTape (TapeState {}, {}, Session::Mode::advanced);
    EXPECT_EQ (session->writeMixForDrag().error, "The tape is empty.");
}

TEST_F (DragOut, OnlyFilesOlderThanAnHourAreCleanedAway)
{
    // cleanDragFolder is handed this folder and a fixed `now`, so each file's age is measured
    // exactly against it.
    const auto dragFolder = folder.getChildFile ("Drag");
    dragFolder.createDirectory();
    const auto now = juce::Time::getCurrentTime();
    struct Case
    {
        const char* name;
        double ageMinutes;
        bool kept;
    };
    // Only the old .wav goes: 61 minutes is past the hour and 59 is not, while the .txt file stays
    // even at 300 minutes.
    const Case cases[] = {
        { "old.wav", 61.0, false },
        { "fresh.wav", 59.0, true },
        { "old but not ours.txt", 300.0, true },
    };
    for (const auto& c : cases)
    {
        const auto f = dragFolder.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("x", false, false, "\n"));
        f.setLastModificationTime (now - juce::RelativeTime::minutes (c.ageMinutes));
    }
    Session::cleanDragFolder (dragFolder, now);
    for (const auto& c : cases)
        EXPECT_EQ (dragFolder.getChildFile (c.name).exists(), c.kept) << c.name;
}

} // namespace lorikeet::test
