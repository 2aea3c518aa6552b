// Measuring and normalizing through the session: the outcome texts, the
// volume it sets (with undo), and saved files judged by ffmpeg's loudness
// meter and by reading their peaks back.

#include "SessionFixture.h"

#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet::test
{

namespace
{
// Both signal makers turn a frame index into seconds by dividing by 48000, so a sine of frequency
// F uses twoPi * F * frame / 48000.
constexpr double twoPi = 2.0 * 3.14159265358979323846;

// Converts decibels to a linear amplitude: -20 dB gives 0.1 and -6 dB gives about 0.501.
float fromDb (double db)
{
    return (float) std::pow (10.0, db / 20.0);
}

/** A stereo 1 kHz tone peaking at `toneDb`, with one sample at `clickDb`
    half-way (its energy is too small to move the loudness). */
std::shared_ptr<Take> toneWithClick (double seconds, double toneDb, double clickDb = -300.0)
{
    // At 48 kHz, 3 seconds is 144000 frames, so the click lands on frame 72000, the same frame on
    // both channels.
    const auto frames = (int64_t) (seconds * 48000.0);
    const float tone = fromDb (toneDb), click = fromDb (clickDb);
    return makeTake (frames, 48000.0, 2,
                     [=] (int, int64_t f)
                     {
                         // With the default clickDb of -300 the condition fails, so there is no
                         // click at all.
                         if (f == frames / 2 && clickDb > -200.0)
                             return click;
                         return tone * (float) std::sin (twoPi * 1000.0 * (double) f / 48000.0);
                     });
}

/** A few partials that swell and fade, a little different on each side. */
std::shared_ptr<Take> tune (double seconds)
{
    // The swell moves between 0.4 and 1.0 every 2.5 s, so loudness changes over the take. Adding
    // the channel index to the 880 Hz phase makes the two sides differ.
    return makeTake ((int64_t) (seconds * 48000.0), 48000.0, 2,
                     [] (int ch, int64_t f)
                     {
                         const double t = (double) f / 48000.0;
                         const double swell = 0.4 + 0.6 * std::abs (std::sin (twoPi * 0.2 * t));
                         return (float) (swell
                                         * (0.2 * std::sin (twoPi * 110.0 * t) + 0.1 * std::sin (twoPi * 880.0 * t + ch)
                                            + 0.04 * std::sin (twoPi * 4400.0 * t)));
                     });
}

// Returns the largest absolute sample over all channels. An unreadable file gives -1, which no
// magnitude can be.
float peakOfFile (const juce::File& f)
{
    const auto read = ::test::readWav (f);
    if (! read.readable)
        return -1.0f;
    const auto& b = read.audio;
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    return peak;
}

/** ffmpeg's integrated loudness of a file, from its summary; NAN when it cannot say. */
double ffmpegLoudness (const juce::File& f)
{
    // Runs ffmpeg's ebur128 filter into the null muxer, so only the log text is read. Reading
    // starts after the last "Integrated loudness:" and then after its "I:", and getDoubleValue
    // takes only the leading number before the unit.
    const auto out = ::test::run ({ "ffmpeg", "-nostats", "-hide_banner", "-i", f.getFullPathName(), "-af",
                                    "ebur128=peak=true", "-f", "null", "-" },
                                  true);
    const auto summary = out.output.fromLastOccurrenceOf ("Integrated loudness:", false, false);
    if (out.exitCode != 0 || summary.isEmpty())
        return NAN;
    return summary.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();
}
} // namespace

// Helpers that load a take, run a loudness job to the end on the test's thread, and save the
// result for checking from outside.
class Loudness : public SessionFixture
{
protected:
    // Loads a tape whose track 0 holds the take with its gain set to `volume`. More tracks or the
    // advanced mode give the multitrack deck.
    void put (std::shared_ptr<Take> take, float volume = 0.0f, Session::Mode mode = Session::Mode::simple,
              int tracks = 1)
    {
        TapeState t = tapeWithTake (std::move (take), tracks);
        t.tracks[0].edits.gain = volume;
        session->replaceTape (t, {}, mode);
    }

    // Every loudness test goes through here, so each run also checks the busy status, the return
    // to stopped and a progress of exactly 1.0 after finishJobNow.
    void measure (float target, bool normalize)
    {
        session->startLoudness (target, normalize);
        EXPECT_EQ (session->getStatus(), "Measuring the loudness...");
        EXPECT_EQ (session->getState(), Session::State::busy);
        session->finishJobNow();
        EXPECT_EQ (session->getState(), Session::State::stopped);
        EXPECT_DOUBLE_EQ (session->jobs().progress(), 1.0); // the job reported its way to the end
    }

    // Saves as float WAV so the peak read back from the file is not limited to integer sample
    // steps. The status must start with "Saved " before the file is trusted.
    juce::File save (const juce::String& name)
    {
        SaveOptions options;
        options.format = SaveOptions::wavFloat;
        const auto file = folder.getChildFile (name);
        session->saveTo (file, options, false);
        session->finishJobNow();
        EXPECT_TRUE (session->getStatus().startsWith ("Saved ")) << session->getStatus();
        return file;
    }
};

TEST_F (Loudness, MeasuringReportsTheReadingWithTheTakesVolumeAndChangesNothing)
{
    struct Row
    {
        float volume;
        const char* status;
    };
    // The click at -6 dBFS sets the loudest moment and the -20 dB tone sets the loudness. With
    // volume 2, both readings rise by 2: -18 LUFS and -4 dBFS.
    const Row rows[] = {
        { 0.0f,
          "Loudness -20.0 LUFS, loudest moment -6.0 dBFS, as SAVE writes it (Spotify and YouTube play at -14 LUFS)." },
        // The measurement runs at 0 dB; the report adds the take's volume back.
        { 2.0f,
          "Loudness -18.0 LUFS, loudest moment -4.0 dBFS, as SAVE writes it (Spotify and YouTube play at -14 LUFS)." },
    };
    for (const auto& row : rows)
    {
        put (toneWithClick (3.0, -20.0, -6.0), row.volume);
        // Keeps the tape from before measuring; it is compared by value afterwards, so any change
        // to the tape fails.
        const auto before = session->document().tape();
        measure (-14.0f, false);
        EXPECT_EQ (session->getStatus(), row.status);
        EXPECT_FALSE (session->isStatusError());
        EXPECT_EQ (*session->document().tape(), *before);
        // Only measuring leaves no undo step behind.
        EXPECT_FALSE (session->document().history().canUndo());
    }
}

TEST_F (Loudness, NormalizingSetsTheVolumeAsOneUndoStep)
{
    struct Row
    {
        double toneDb, clickDb;
        float volumeBefore, target, volumeAfter;
        const char* status;
    };
    // Worked rows. -20 to -14 wants +6, but the click would then reach 0 dBFS, so +5 keeps it at
    // -1. -20 to -23 is -3. -26 to -16 is +10. -60 to -14 wants +46, is held at 24, and reaches
    // -36.
    const Row rows[] = {
        // Wanted +6 dB, but the click at -6 dBFS allows only +5.
        { -20.0, -6.0, 0.0f, -14.0f, 5.0f,
          "Loudness -20.0 LUFS before, -15.0 LUFS now (volume 5.0 dB). Any louder and the peaks would go over -1 dBFS, "
          "so it stops there - a limiter in the mix would get it louder." },
        { -20.0, -6.0, 0.0f, -23.0f, -3.0f, "Loudness -20.0 LUFS before, -23.0 LUFS now (volume -3.0 dB)." },
        // A volume already set counts in "before" but not in the new volume.
        { -20.0, -6.0, 2.0f, -23.0f, -3.0f, "Loudness -18.0 LUFS before, -23.0 LUFS now (volume -3.0 dB)." },
        { -26.0, -300.0, 0.0f, -16.0f, 10.0f, "Loudness -26.0 LUFS before, -16.0 LUFS now (volume 10.0 dB)." },
        // +46 dB wanted: the volume stops at its top and says the gain it really applied.
        { -60.0, -300.0, 0.0f, -14.0f, 24.0f,
          "Loudness -60.0 LUFS before, -36.0 LUFS now (volume 24.0 dB). The volume stops at +24 dB, its highest "
          "setting." },
    };
    for (const auto& row : rows)
    {
        put (toneWithClick (3.0, row.toneDb, row.clickDb), row.volumeBefore);
        measure (row.target, true);
        EXPECT_EQ (session->getStatus(), row.status);
        // Gain is compared within 0.05 dB, since the new volume is derived from a measurement.
        EXPECT_NEAR (edits().gain, row.volumeAfter, 0.05f) << row.status;
        EXPECT_TRUE (session->document().isTakeUnsaved());

        // One undo brings back the old volume and leaves nothing more to undo, so the normalize
        // was one history step.
        session->edits().undo();
        EXPECT_EQ (edits().gain, row.volumeBefore);
        EXPECT_FALSE (session->document().history().canUndo());
    }
}

TEST_F (Loudness, TheThreeTargetsReadRightInFfmpeg)
{
    // Each target is measured on a 12 s tune, then checked in the saved file with ffmpeg to within
    // 0.1 LU.
    for (float target : { -14.0f, -16.0f, -23.0f })
    {
        put (tune (12.0));
        measure (target, true);
        ASSERT_TRUE (session->getStatus().startsWith ("Loudness ")) << session->getStatus();
        // The tune's peaks stay low, so no target should be held back by the -1 dBFS ceiling.
        EXPECT_FALSE (session->getStatus().contains ("Any louder")) << session->getStatus();

        // The file is named after the target, e.g. "target -14.wav".
        const auto file = save ("target " + juce::String ((int) target) + ".wav");
        EXPECT_NEAR (ffmpegLoudness (file), target, 0.1) << target;
    }
}

TEST_F (Loudness, TheMultitrackDeckMeasuresTheSelectedTrackThroughItsStripEvenWhenMuted)
{
    // Two tracks on the advanced deck. Track 0 is muted and its fader is at -6 dB.
    put (toneWithClick (3.0, -20.0, -6.0), 0.0f, Session::Mode::advanced, 2);
    TrackMix mix = track (0).mix;
    mix.mute = true;
    mix.volume = -6.0f; // the fader counts: it is part of the track's strip
    session->tracks().setMix (0, mix);
    session->tracks().select (0);
    measure (-14.0f, false);
    // The fader lowers both readings by 6 dB: -20 becomes -26 LUFS and -6 becomes -12 dBFS. Muting
    // does not silence the measurement.
    EXPECT_EQ (
        session->getStatus(),
        "Loudness -26.0 LUFS, loudest moment -12.0 dBFS, as SAVE writes it (Spotify and YouTube play at -14 LUFS).");
}

TEST_F (Loudness, NothingToMeasureInAShortOrSilentTake)
{
    struct Row
    {
        double seconds, toneDb;
        bool measured;
    };
    // 0.35 s is under half a second and 0.5 s is just enough. A tone at -300 dB is about 1e-15,
    // effectively silent.
    const Row rows[] = { { 0.35, -20.0, false }, { 0.5, -20.0, true }, { 2.0, -300.0, false } };
    for (const auto& row : rows)
    {
        put (toneWithClick (row.seconds, row.toneDb));
        measure (-14.0f, true);
        if (row.measured)
            EXPECT_TRUE (session->getStatus().startsWith ("Loudness -20.0 LUFS before, -14.0 LUFS now"))
                << session->getStatus();
        else
            EXPECT_EQ (session->getStatus(),
                       "There is nothing to measure: the take is silent (or shorter than half a second).");
        // A measured row goes from -20 to -14, so +6 dB. A refused one leaves the gain at 0.
        EXPECT_NEAR (edits().gain, row.measured ? 6.0f : 0.0f, 0.05f) << row.seconds;
    }
}

TEST_F (Loudness, RefusalsCancelAndATrackRemovedMeanwhileChangeNothing)
{
    // With no take loaded, the request is refused and the deck stays empty.
    session->startLoudness (-14.0f, true);
    EXPECT_EQ (session->getStatus(), "Record or load a take first.");
    EXPECT_EQ (session->getState(), Session::State::empty);

    // Stopped at once: the minute-long take is far from measured.
    put (tune (60.0));
    // A minute-long take keeps the first job running, so the second request is turned away with
    // the busy text rather than replacing it.
    session->startLoudness (-14.0f, true);
    session->startLoudness (-23.0f, true);
    EXPECT_EQ (session->getStatus(), "One moment - Lorikeet is still busy with the tape: try again when it is done.");
    // STOP, then finishing the job, ends it as cancelled. Gain stays 0 and no undo step appears.
    session->stop();
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Measuring was stopped; nothing was changed.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (edits().gain, 0.0f);
    EXPECT_FALSE (session->document().history().canUndo());

    // The measured track goes while the job runs.
    put (toneWithClick (3.0, -20.0), 0.0f, Session::Mode::advanced, 2);
    session->tracks().select (0);
    session->startLoudness (-14.0f, true);
    // Removes the measured track 0 through the editable document while the job is still pending.
    TapeState without = *session->document().tape();
    without.tracks.erase (without.tracks.begin());
    session->editableDocument().apply (without, {});
    // When the job ends, its track is gone. The result is dropped and the tape stays exactly
    // `without`.
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "The track was removed while it was measured: nothing was changed.");
    EXPECT_EQ (*session->document().tape(), without);

    // STOP after the measuring is done but before its result is taken up.
    put (tune (1.0));
    session->startLoudness (-14.0f, true);
    // On a 1 s take the background measuring should be done within this wait. Its result is only
    // applied by finishJobNow, so STOP before that still discards it.
    juce::Thread::sleep (1500);
    session->stop();
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Measuring was stopped; nothing was changed.");
    EXPECT_EQ (edits().gain, 0.0f);
}

TEST_F (Loudness, PeakNormalizePutsTheLoudestMomentOfTheSavedTakeAtMinusOne)
{
    struct Row
    {
        double toneDb;
        float volumeBefore;
        const char* status;
        double filePeakDb;
    };
    // Each tone has a stretch turned up by 2 dB, which counts towards the loudest moment.
    const Row rows[] = {
        { -13.3, 0.0f, "Volume 10.3 dB: the loudest moment is now at -1 dBFS.", -1.0 },
        { -0.2, 3.0f, "Volume -2.8 dB: the loudest moment is now at -1 dBFS.", -1.0 },
        { -40.0, 0.0f,
          "Volume 24.0 dB: the loudest moment is now at -14.0 dBFS. The volume stops at +24 dB, its highest setting.",
          -14.0 },
    };
    // Worked rows, with the 0.5–1.0 s stretch at +2 dB. -13.3 + 2 = -11.3 needs +10.3 to reach -1.
    // -0.2 + 2 = 1.8 needs -2.8, which replaces the earlier 3 rather than adding to it. -40 + 2 =
    // -38 is held at +24, which ends at -14.
    for (const auto& row : rows)
    {
        put (toneWithClick (2.0, row.toneDb), row.volumeBefore);
        // Selects 0.5 s to 1.0 s and raises only that stretch by 2 dB, so the loudest moment sits
        // inside the selection.
        session->edits().select ({ sec (0.5), sec (1.0) });
        session->edits().changeVolume (2.0f);
        session->edits().normalizePeak();
        EXPECT_EQ (session->getStatus(), row.status);

        const auto file = save ("peak.wav");
        // Converts the file's linear peak to dBFS and checks it to within 0.01 dB of the row's
        // value.
        EXPECT_NEAR (20.0 * (double) std::log10 (peakOfFile (file)), row.filePeakDb, 0.01) << row.status;

        // One undo step takes the volume back.
        session->edits().undo();
        EXPECT_EQ (edits().gain, row.volumeBefore);
    }

    // A silent take gives the peak normalize nothing to raise, so the volume stays at 0.
    put (toneWithClick (2.0, -300.0));
    session->edits().normalizePeak();
    EXPECT_EQ (session->getStatus(), "There is nothing to turn up: the take is silent.");
    EXPECT_EQ (edits().gain, 0.0f);
}

} // namespace lorikeet::test
