/*
 * Tests loading a sound file onto the deck and opening a saved tape, both of which run as loading
 * jobs that waitWhileLoading drives with tick. writeWav makes real 24-bit WAV files for loadFile
 * and loadFromDeck. Tapes are opened either by the real reader after saveTape or by a reader set
 * with setTapeReader, which fills a TapeState and returns an error text, empty for success.
 * onConfirm is replaced so a test can catch the question asked before unsaved work is replaced,
 * and run or hold its action. Failure, stop and success are each checked against the tape, its
 * undo history and the unsaved flags.
 */
#include "SessionFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/TapeFile.h"

namespace lorikeet::test
{

namespace
{
juce::File writeWav (const juce::File& file, double seconds, double rate, int channels)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    // out owns the stream so it is deleted if no writer is made; once createWriterFor succeeds the
    // writer owns it, so out lets it go.
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), rate, (unsigned) channels, 24, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    // 1.5 s at 44100 Hz gives 66150 frames.
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (0.01 * i * (c + 1)));
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
    // The writer is destroyed on return, which finishes the file before the test reads it.
    return file;
}
} // namespace

class Loading : public SessionFixture
{
protected:
    void waitWhileLoading()
    {
        // At most 5000 ticks of 1 ms, so a load that never ends fails the test instead of hanging
        // it.
        for (int i = 0; i < 5000 && session->getState() == Session::State::loading; ++i)
        {
            juce::Thread::sleep (1);
            session->tick();
        }
    }
};

TEST_F (Loading, ASoundFileLandsOnTrackOneAndCountsAsSaved)
{
    const auto file = writeWav (folder.getChildFile ("Beach.wav"), 1.5, 44100.0, 1);
    session->loadFile (file);
    // loadFile only starts the job; the take arrives on a later tick.
    EXPECT_EQ (session->getState(), Session::State::loading);
    EXPECT_EQ (session->getStatus(), "Loading Beach.wav...");
    waitWhileLoading();
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_EQ (session->getStatus(), "Loaded Beach.wav: 00:01.5, 44.1 kHz mono.");
    EXPECT_EQ (track().takeName, "Beach");
    EXPECT_EQ (track().take->length(), 66150);
    // The trim-out is set at the take's end, 66150.
    EXPECT_EQ (edits().trimOut, 66150);
    EXPECT_EQ (session->document().tape()->rate, 44100.0);
    EXPECT_FALSE (session->document().isTakeUnsaved());
    // The folder the file was loaded from is remembered in the settings.
    EXPECT_EQ (session->getSettings().getString ("loadFolder"), folder.getFullPathName());

    // Nothing unsaved on the multitrack deck either: its sound is in the file.
    session->setMode (Session::Mode::advanced);
    EXPECT_FALSE (session->document().isTapeUnsaved());
    session->setMode (Session::Mode::simple);
    EXPECT_FALSE (session->document().isTakeUnsaved());
    // The load is one undo step: undoing it leaves track 1 without a take.
    session->edits().undo();
    EXPECT_FALSE (track().hasTake());
}

TEST_F (Loading, AnUnreadableFileSaysSoAndChangesNothing)
{
    const auto file = folder.getChildFile ("notes.wav");
    file.replaceWithText ("this is not a sound file");
    session->loadFile (file);
    // An unreadable file is refused at once, with no loading state and no undo step.
    EXPECT_EQ (session->getStatus(),
               "Lorikeet can't read notes.wav - it opens WAV, MP3, FLAC, AIFF, Ogg, M4A / AAC and WMA files.");
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (session->getState(), Session::State::empty);
    EXPECT_FALSE (session->document().history().canUndo());
}

TEST_F (Loading, TheQuestionIsAskedOnceAndAFailedLoadKeepsTheWorkUnsaved)
{
    loadSine (1.0);
    ASSERT_TRUE (session->document().isTakeUnsaved());
    juce::String asked;
    std::function<void()> yes;
    // The question and its action are held instead of answered, so the test decides when to go on.
    session->onConfirm = [&] (const juce::String& message, std::function<void()> action)
    {
        asked = message;
        yes = action;
    };

    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("nope");
    session->loadFile (bad);
    EXPECT_EQ (asked, "Load bad.wav?\n\n\"Take 1\" has not been saved.");
    asked = {};
    // Going on doesn't ask again, and the failed load leaves the take unsaved.
    yes();
    EXPECT_TRUE (asked.isEmpty()); // no second question
    EXPECT_TRUE (session->isStatusError());
    EXPECT_TRUE (session->document().isTakeUnsaved()); // nothing replaced the take: it is still unsaved
    EXPECT_TRUE (session->document().wouldLoseWork());

    const auto good = writeWav (folder.getChildFile ("good.wav"), 0.5, 48000.0, 2);
    // The new loadFile asks again and puts its own action in `yes`.
    session->loadFile (good);
    yes();
    waitWhileLoading();
    EXPECT_EQ (track().takeName, "good");
    EXPECT_FALSE (session->document().isTakeUnsaved());
}

TEST_F (Loading, AdvancedLoadGoesOntoAnEmptySelectedTrackElseANewOne)
{
    session->setMode (Session::Mode::advanced);
    const auto file = writeWav (folder.getChildFile ("Drums.wav"), 0.5, 48000.0, 2);
    // Track index 1 is Track 2 and holds no take, so the file goes there.
    session->tracks().select (1);
    session->loadFromDeck (file);
    waitWhileLoading();
    EXPECT_EQ (session->getStatus(), "Loaded Drums.wav onto Track 2: 00:00.5, 48 kHz stereo.");
    EXPECT_TRUE (track (1).hasTake());
    EXPECT_TRUE (session->document().isTapeUnsaved());

    // The selected track now holds a take, so a fourth track is added and selected.
    session->loadFromDeck (file);
    waitWhileLoading();
    EXPECT_EQ (session->document().tape()->tracks.size(), 4u);
    EXPECT_EQ (session->document().selectedTrack(), 3);
    EXPECT_TRUE (track (3).hasTake());
}

using OpeningTapes = Loading;

TEST_F (OpeningTapes, AFailedOpeningLeavesTheTapeAndItsHistory)
{
    loadSine (1.0, Session::Mode::advanced, 3);
    session->tracks().add();
    const auto before = session->document().tape();
    const size_t depth = session->document().history().undoDepth();
    // The reader fails at once, and its message becomes the error status.
    session->setTapeReader ([] (const juce::File&, TapeState&, const Session::Progress&)
                            { return juce::String ("The tape is damaged."); });
    session->openTape (folder.getChildFile ("x.lorikeet"));
    EXPECT_EQ (session->getState(), Session::State::loading);
    session->stop(); // opening cannot be stopped
    EXPECT_EQ (session->getState(), Session::State::loading);
    waitWhileLoading();
    EXPECT_EQ (session->getStatus(), "The tape is damaged.");
    EXPECT_TRUE (session->isStatusError());
    // The same tape pointer and undo depth: a failed opening changes neither.
    EXPECT_EQ (session->document().tape(), before);
    EXPECT_EQ (session->document().history().undoDepth(), depth);
}

TEST_F (OpeningTapes, AnOpenedTapeReplacesEverythingAndClearsTheHistory)
{
    loadSine (1.0);
    session->edits().select ({ 100, 200 });
    session->edits().changeVolume (1.0f);
    auto take = makeSineTake (sec (2.0));
    session->setTapeReader (
        [take] (const juce::File&, TapeState& out, const Session::Progress& progress)
        {
            // The reader reports progress, then builds one track with id 7 at offset 4800.
            progress (0.5);
            out = tapeWithTake (take, 1);
            out.tracks[0].id = 7;
            out.tracks[0].offset = 4800;
            return juce::String();
        });
    juce::String asked;
    // Answers yes at once, so the opening goes on.
    session->onConfirm = [&] (const juce::String& m, std::function<void()> yes)
    {
        asked = m;
        yes();
    };
    session->openTape (folder.getChildFile ("Band.lorikeet"));
    EXPECT_EQ (asked, "Open Band.lorikeet?\n\nThe tape you have has not been saved. (Ctrl+Z won't bring it back.)");
    waitWhileLoading();
    // The tape read has one track but three are reported, because the opening tops it up to three
    // tracks in advanced mode.
    EXPECT_EQ (session->getStatus(), "Opened the tape Band.lorikeet: 3 tracks.");
    EXPECT_EQ (session->getMode(), Session::Mode::advanced);
    EXPECT_FALSE (session->document().history().canUndo());
    EXPECT_FALSE (session->document().isTapeUnsaved());
    EXPECT_EQ (session->document().tapeName(), "Band");
    // The playhead starts at the first track's offset, 4800 frames, which is 0.1 s at 48 kHz.
    EXPECT_EQ (session->transport().playhead().frames, 4800);
    EXPECT_EQ (session->document().tape()->nextTrackId, 10); // 7, then the two top-up tracks 8 and 9
    EXPECT_EQ (session->tapeDisplayName(), "Band");
    // The history was cleared, so undo has nothing to take back and the opened take stays.
    session->edits().undo();
    EXPECT_EQ (session->document().tape()->tracks[0].take, take);
}

} // namespace lorikeet::test

namespace lorikeet::test
{

TEST_F (OpeningTapes, ASavedTapeOpensAgainAsItWas)
{
    auto take = loadSine (1.0, Session::Mode::advanced, 3);
    session->tracks().rename (0, "Voice");
    auto mix = track().mix;
    mix.pan = -0.25f;
    session->tracks().setMix (0, mix);
    const auto file = folder.getChildFile ("Band.lorikeet");
    // saveTape starts a job, and finishJobNow completes it.
    session->saveTape (file);
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Saved the tape Band.lorikeet in " + folder.getFullPathName()
                                         + ". LOAD > Open a tape brings it all back.");
    EXPECT_FALSE (session->document().isTapeUnsaved());
    EXPECT_EQ (session->getSettings().getString ("tapeFolder"), folder.getFullPathName());

    // blankTape empties the deck, so the take that comes back has to come from the file.
    session->tracks().blankTape();
    session->openTape (file);
    waitWhileLoading();
    EXPECT_EQ (session->getStatus(), "Opened the tape Band.lorikeet: 3 tracks.");
    ASSERT_TRUE (track().hasTake());
    EXPECT_EQ (track().name, "Voice");
    EXPECT_EQ (track().mix.pan, -0.25f);
    EXPECT_EQ (track().take->length(), take->length());
    // Channel 1 at the first frame, frame 1234 and the last frame matches the saved take.
    for (int64_t f : { (int64_t) 0, (int64_t) 1234, take->length() - 1 })
        EXPECT_EQ (track().take->sampleAt (1, f), take->sampleAt (1, f));
}

TEST_F (OpeningTapes, StopEndsAnOpeningAndKeepsTheTape)
{
    loadSine (1.0, Session::Mode::advanced, 3);
    const auto before = session->document().tape();
    // Set by the reader, so stop is only called once reading has begun.
    std::atomic<bool> started { false };
    session->setTapeReader (
        [&started] (const juce::File&, TapeState& out, const Session::Progress& progress)
        {
            started = true;
            // Bounded, so that a STOP that never arrives fails the test instead of hanging it.
            for (int i = 0; i < 20000; ++i)
            {
                // After stop, progress returns false, and the reader answers with the cancel
                // message.
                if (! progress (0.5))
                    return juce::String (TapeFile::openCancelledMessage);
                juce::Thread::sleep (1);
            }
            out = TapeState();
            return juce::String();
        });
    session->openTape (folder.getChildFile ("Long.lorikeet"));
    while (! started.load())
        juce::Thread::sleep (1);
    session->stop();
    waitWhileLoading();
    EXPECT_EQ (session->getStatus(), "Opening was cancelled.");
    EXPECT_FALSE (session->isStatusError());
    // A cancelled opening leaves the tape as it was.
    EXPECT_EQ (session->document().tape(), before);
}

} // namespace lorikeet::test
