// Measuring loudness and normalizing to a loudness target, as a job.
#include "session/Session.h"

#include <cmath>

#include "analysis/Loudness.h"
#include "session/VolumeText.h"

namespace lorikeet
{

using namespace volumeText;

void Session::startLoudness (float target, bool normalize)
{
    if (! allowed (Command::measureLoudness))
        return;
    loudnessReading = {};

    // Measure the take at unity, so the new volume follows directly from the
    // reading.
    const int index = doc.currentTrack();
    TapeState copy = *doc.tape();
    Track& measured = copy.tracks[(size_t) index];
    measured.edits.gain = 0.0f;
    const int trackId = measured.id;

    MixRenderer::Scope scope;
    FrameRange range;
    if (! doc.multitrack())
    {
        // The same stretch as saving the take: the kept part at its speed plus the reverb's ring-out.
        scope = MixRenderer::Scope::firstTake;
        range = doc.mapOf (measured).keptWithTail().frames();
    }
    else
    {
        // The track through its own strip, without the master or the others (mute is ignored).
        scope = MixRenderer::Scope::oneTrack;
        range = measured.extent (copy.rate);
    }

    // What the job found, written by the job thread before it reports done.
    struct Reading
    {
        double lufs = -1.0e9;
        float peak = 0.0f;
    };
    auto reading = std::make_shared<Reading>();
    auto snapshot = std::make_shared<const TapeState> (std::move (copy));
    auto job = [reading, snapshot, scope, trackId, range] (const Progress& progress) -> juce::String
    {
        const auto result = measureLoudness (*snapshot, scope, trackId, range, progress);
        if (result.cancelled)
            return "Measuring was stopped; nothing was changed.";
        reading->lufs = result.lufs;
        reading->peak = result.peak;
        return {};
    };

    auto complete = [this, reading, target, normalize, trackId]
    {
        if (jobRunner.wasCancelled())
        {
            // STOP came after the last piece of measuring: nothing changes.
            setStatus ("Measuring was stopped; nothing was changed.");
            return;
        }
        const auto& tape = *doc.tape();
        const int at = tape.indexOfTrack (trackId);
        if (at < 0)
        {
            setStatus ("The track was removed while it was measured: nothing was changed.");
            return;
        }
        const double lufs = reading->lufs;
        if (lufs <= LoudnessResult::noMeasurement || reading->peak <= 1.0e-6f)
        {
            setStatus ("There is nothing to measure: the take is silent (or shorter than half a second).");
            return;
        }

        const double volume = tape.tracks[(size_t) at].edits.gain;
        const double peakDb = peakDbOf (reading->peak);
        loudnessReading = { true, lufs + volume, peakDb + volume };
        if (! normalize)
        {
            setStatus ("Loudness " + oneDecimal (lufs + volume) + " LUFS, loudest moment "
                       + oneDecimal (peakDb + volume)
                       + " dBFS, as SAVE writes it (Spotify and YouTube play at -14 LUFS).");
            return;
        }

        const double wanted = (double) target - lufs;
        const double ceiling = (double) peakTarget - peakDb;
        const double asked = std::min (wanted, ceiling);
        const float gain = (float) juce::jlimit ((double) TakeEdits::minDb, (double) TakeEdits::maxDb, asked);
        const bool atVolumeLimit = asked > (double) TakeEdits::maxDb;

        TapeState changed = tape;
        changed.tracks[(size_t) at].edits.gain = gain;
        doc.apply (std::move (changed), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });

        juce::String text = "Loudness " + oneDecimal (lufs + volume) + " LUFS before, "
                            + oneDecimal (lufs + (double) gain) + " LUFS now (volume " + oneDecimal (gain) + " dB).";
        if (atVolumeLimit)
            text << volumeLimitSentence;
        else if (wanted - ceiling > 0.05)
            text << " Any louder and the peaks would go over " << juce::String ((int) peakTarget)
                 << " dBFS, so it stops there - a limiter in the mix would get it louder.";
        setStatus (text);
    };

    startSaving (JobKind::measureLoudness, std::move (job), {}, {}, "Measuring the loudness...", std::move (complete));
}

} // namespace lorikeet
