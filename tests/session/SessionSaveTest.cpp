/*
 * Tests that saving the take or the mix writes files of the right length and samples, sets a
 * status line and remembers the choice in the settings. Each test loads or builds a tape through
 * the fixture and calls save, which starts the save job and then calls finishJobNow. The written
 * file is then checked with sox for its frame count and with a JUCE reader for its samples. The
 * cancelled and refused cases check that the target keeps its old contents, or is never created,
 * and that no work file is left beside it.
 */
#include "SessionFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "render/OfflineRender.h"

namespace lorikeet::test
{

namespace
{
/** Frames in a sound file as sox counts them. */
int64_t soxFrames (const juce::File& f)
{
    // Runs soxi -s, which prints the number of samples per channel. Returns -1 if the process
    // cannot start, so the length checks fail without crashing.
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "soxi", "-s", f.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return -1;
    return p.readAllProcessOutput().trim().getLargeIntValue();
}

std::unique_ptr<juce::AudioFormatReader> reader (const juce::File& f)
{
    // A fresh manager with the basic formats registered. The caller owns the reader, and it is
    // null when no registered format can read the file, which the caller checks.
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}

SaveOptions asFormat (int format)
{
    // Only the format is set; every other SaveOptions field keeps its default.
    SaveOptions o;
    o.format = format;
    return o;
}
} // namespace

class Saving : public SessionFixture
{
protected:
    void save (const juce::File& target, int format, bool stems = false)
    {
        // finishJobNow follows at once, so the checks after save read the file and status left by
        // the job.
        session->saveTo (target, asFormat (format), stems);
        session->finishJobNow();
    }
};

TEST_F (Saving, TheTakeIsWrittenSampleExactAndNamedAfterTheFile)
{
    auto take = loadSine (2.0);
    TakeEdits e = edits();
    // Frames 4800 up to 90000 are kept, so the file must hold 90000 - 4800 = 85200 frames.
    e.trimIn = 4800;
    e.trimOut = 90000;
    session->edits().apply (e);

    const auto target = folder.getChildFile ("out/First song.wav");
    save (target, SaveOptions::wavFloat);
    EXPECT_EQ (session->getStatus(), "Saved First song.wav in " + target.getParentDirectory().getFullPathName() + ".");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (soxFrames (target), 90000 - 4800);
    // The save uses a work file beside the target, and none may be left after success.
    EXPECT_FALSE (workFileFor (target).exists());
    // The take is renamed after the file, without its extension.
    EXPECT_EQ (track().takeName, "First song");

    auto r = reader (target);
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> b (2, 1000);
    // Reads 1000 frames from file frame 500 into both channels. File frame 500 is take frame 4800
    // + 500 = 5300, because the trim moved the start.
    r->read (&b, 0, 1000, 500, true, true);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (b.getSample (0, i), take->sampleAt (0, 4800 + 500 + i)) << i;

    // The settings remember it.
    EXPECT_EQ (session->getSettings().readSaveChoice().format, SaveOptions::wavFloat);
    // The folder, not the file, is stored as saveFolder.
    EXPECT_EQ (session->getSettings().getString ("saveFolder"), target.getParentDirectory().getFullPathName());
}

TEST_F (Saving, EveryFrameworkFormatHasTheRightLength)
{
    loadSine (1.0);
    for (int format :
         { SaveOptions::wav16, SaveOptions::wav24, SaveOptions::flac16, SaveOptions::flac24, SaveOptions::ogg })
    {
        // Each file is named after its format number with that format's extension, so one loop
        // pass does not overwrite another.
        const auto target = folder.getChildFile ("f" + juce::String (format) + extensionFor (format));
        save (target, format);
        ASSERT_FALSE (session->isStatusError()) << session->getStatus();
        // loadSine (1.0) gives 48000 frames, and every format, lossy ogg included, must hold
        // exactly that many.
        EXPECT_EQ (soxFrames (target), 48000) << format;
    }
}

TEST_F (Saving, StemsForAudibleTracksOnlyAllLinedUp)
{
    auto take = makeSineTake (sec (1.0));
    // Track 1 starts at 0, track 2 starts at 0.5 s and runs 1 s, so the mix ends at 1.5 s. Track 3
    // is muted.
    TapeState tape = tapeWithTake (take, 3);
    tape.putTake (1, makeSineTake (sec (1.0)), "b", sec (0.5));
    tape.putTake (2, makeSineTake (sec (1.0)), "c", 0);
    tape.tracks[1].name = "Bass/Low";
    tape.tracks[2].mix.mute = true;
    session->replaceTape (tape, {}, Session::Mode::advanced);

    const auto target = folder.getChildFile ("Mix.wav");
    save (target, SaveOptions::wav24, true);
    // Only the two audible tracks get stems.
    EXPECT_EQ (session->getStatus(), "Saved the mix and 2 tracks: Mix.wav in " + folder.getFullPathName() + ".");
    // The mix and every stem are 1.5 s long, so all line up from frame 0 even though track 2
    // starts half a second in.
    EXPECT_EQ (soxFrames (target), sec (1.5));
    EXPECT_EQ (soxFrames (folder.getChildFile ("Mix - Track 1.wav")), sec (1.5));
    // The expected name comes from the same createLegalFileName call, so the test does not depend
    // on how the slash is replaced.
    EXPECT_EQ (soxFrames (folder.getChildFile ("Mix - " + juce::File::createLegalFileName ("Bass/Low") + ".wav")),
               sec (1.5));
    // The muted third track gets no file.
    EXPECT_FALSE (folder.getChildFile ("Mix - Track 3.wav").exists());
    EXPECT_TRUE (session->getSettings().getBool ("stems", false));
}

TEST_F (Saving, StemsWhoseNamesCollideGetNumbers)
{
    TapeState tape = tapeWithTake (makeSineTake (sec (0.5)), 3);
    tape.putTake (1, makeSineTake (sec (0.5)), "b", 0);
    tape.putTake (2, makeSineTake (sec (0.5)), "c", 0);
    tape.tracks[0].name = "Gtr:1";
    tape.tracks[1].name = "Gtr?1"; // both become the same legal file name
    tape.tracks[2].name = "gtr_1";
    session->replaceTape (tape, {}, Session::Mode::advanced);
    save (folder.getChildFile ("Mix.wav"), SaveOptions::wav16, true);
    EXPECT_EQ (session->getStatus(), "Saved the mix and 3 tracks: Mix.wav in " + folder.getFullPathName() + ".");
    const auto first = juce::File::createLegalFileName ("Gtr:1");
    EXPECT_TRUE (folder.getChildFile ("Mix - " + first + ".wav").existsAsFile());
    // The second track whose legal name collides with an earlier one gets " (2)" appended.
    EXPECT_TRUE (folder.getChildFile ("Mix - " + first + " (2).wav").existsAsFile());
    // Exactly three stem files, so no stem overwrote another.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "Mix - *.wav").size(), 3);
}

TEST_F (Saving, ACancelledSaveLeavesTheOldFileAndNoWorkFile)
{
    loadSine (30.0);
    const auto target = folder.getChildFile ("Keep.wav");
    // Known text in the target, so the test can tell whether it was replaced.
    target.replaceWithText ("the old file");
    session->saveTo (target, asFormat (SaveOptions::wav24), false);
    session->stop(); // cancels at the next progress call
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Saving was cancelled.");
    EXPECT_FALSE (session->isStatusError());
    // After the cancel, the target still holds its old text.
    EXPECT_EQ (target.loadFileAsString(), "the old file");
    EXPECT_FALSE (workFileFor (target).exists());
}

TEST_F (Saving, AnEmptyKeptPartIsRefused)
{
    loadSine (1.0);
    TakeEdits e = edits();
    // trimOut equal to trimIn keeps zero frames.
    e.trimOut = e.trimIn;
    session->edits().apply (e);
    const auto target = folder.getChildFile ("nothing.wav");
    save (target, SaveOptions::wav24);
    EXPECT_EQ (session->getStatus(), "There is nothing to save: the take is empty.");
    // No file is created, not even an empty one.
    EXPECT_FALSE (target.exists());
}

} // namespace lorikeet::test
