// Measuring loudness, normalizing to a loudness target, and the peak normalize (N).
#include "session/Session.h"

#include <cmath>

#include "analysis/Loudness.h"

namespace lorikeet
{

namespace
{
constexpr float peakTarget = -1.0f;   // dBFS the loudest moment may reach
constexpr const char* volumeLimitSentence = " The volume stops at +24 dB, its highest setting.";

/** One decimal place, a minus sign only when the rounded value is below zero. */
juce::String oneDecimal (double value)
{
    double rounded = std::round (value * 10.0) / 10.0;
    if (rounded == 0.0)
        rounded = 0.0;   // no "-0.0"
    return juce::String (rounded, 1);
}

double peakDbOf (float peak)
{
    return std::max (20.0 * std::log10 ((double) peak), -100.0);
}
} // namespace

void Session::startLoudness (float target, bool normalize)
{
    auto* current = currentTrackPtr();
    if (current == nullptr || ! current->hasTake() || current->take->length() <= 0)
    {
        setStatus ("Record or load a take first.");
        return;
    }

    // Measure the take at unity, so the new volume follows directly from the
    // reading.
    const int index = currentTrack();
    TapeState copy = *tape;
    Track& measured = copy.tracks[(size_t) index];
    measured.edits.gain = 0.0f;
    const int trackId = measured.id;

    MixRenderer::Scope scope;
    FrameRange range;
    if (mode == Mode::simple)
    {
        // The same stretch as saving the take: the kept part at its speed plus the reverb's ring-out.
        scope = MixRenderer::Scope::firstTake;
        const auto start = (int64_t) std::floor ((double) measured.edits.trimIn / (double) measured.mix.speed);
        const auto end = (int64_t) std::ceil ((double) measured.edits.trimOut / (double) measured.mix.speed)
                         + measured.reverbTail (measured.take->sampleRate);
        range = { start, std::max (start, end) };
    }
    else
    {
        // The track through its own strip, without the master or the others (mute is ignored).
        scope = MixRenderer::Scope::oneTrack;
        range = measured.extent (copy.rate);
    }

    auto snapshot = std::make_shared<const TapeState> (std::move (copy));
    auto job = [this, snapshot, scope, trackId, range] (const Progress& progress) -> juce::String
    {
        const auto result = measureLoudness (*snapshot, scope, trackId, range, progress);
        if (result.cancelled)
            return "Measuring was stopped; nothing was changed.";
        loudnessLufs = result.lufs;
        loudnessPeak = result.peak;
        return {};
    };

    auto complete = [this]
    {
        if (cancelJob.load())
        {
            // STOP came after the last piece of measuring: nothing changes.
            setStatus ("Measuring was stopped; nothing was changed.");
            return;
        }
        const int at = tape->indexOfTrack (loudnessTrackId);
        if (at < 0)
        {
            setStatus ("The track was removed while it was measured: nothing was changed.");
            return;
        }
        if (loudnessLufs <= LoudnessResult::noMeasurement || loudnessPeak <= 1.0e-6f)
        {
            setStatus ("There is nothing to measure: the take is silent (or shorter than half a second).");
            return;
        }

        const double volume = tape->tracks[(size_t) at].edits.gain;
        const double peakDb = peakDbOf (loudnessPeak);
        if (! loudnessNormalize)
        {
            setStatus ("Loudness " + oneDecimal (loudnessLufs + volume) + " LUFS, loudest moment "
                       + oneDecimal (peakDb + volume) + " dBFS, as SAVE writes it (Spotify and YouTube play at -14 LUFS).");
            return;
        }

        const double wanted = (double) loudnessTarget - loudnessLufs;
        const double ceiling = (double) peakTarget - peakDb;
        const double asked = std::min (wanted, ceiling);
        const float gain = (float) juce::jlimit ((double) TakeEdits::minDb, (double) TakeEdits::maxDb, asked);
        const bool atVolumeLimit = asked > (double) TakeEdits::maxDb;

        pushUndo();
        TapeState changed = *tape;
        changed.tracks[(size_t) at].edits.gain = gain;
        commit (changed, true);
        history.dropIfUnchanged (*tape);

        juce::String text = "Loudness " + oneDecimal (loudnessLufs + volume) + " LUFS before, "
                            + oneDecimal (loudnessLufs + gain) + " LUFS now (volume " + oneDecimal (gain) + " dB).";
        if (atVolumeLimit)
            text << volumeLimitSentence;
        else if (wanted - ceiling > 0.05)
            text << " Any louder and the peaks would go over " << juce::String ((int) peakTarget)
                 << " dBFS, so it stops there - a limiter in the mix would get it louder.";
        setStatus (text);
    };

    // The job writes the reading; what was asked is kept only once the job
    // runs, so a refused start leaves a running job's request alone.
    if (startSaving (std::move (job), {}, "loudness", "Measuring the loudness...", std::move (complete)))
    {
        loudnessTarget = target;
        loudnessNormalize = normalize;
        loudnessTrackId = trackId;
    }
}

void Session::normalizePeak()
{
    if (! canEditTake())
        return;

    const Track& current = *currentTrackPtr();
    const float peak = peakOfEdited (*current.take, current.edits);
    if (peak <= 1.0e-6f)
    {
        setStatus ("There is nothing to turn up: the take is silent.");
        return;
    }

    const double peakDb = peakDbOf (peak);
    const double asked = (double) peakTarget - peakDb;
    TakeEdits edits = current.edits;
    edits.gain = (float) juce::jlimit ((double) TakeEdits::minDb, (double) TakeEdits::maxDb, asked);
    applyEdits (edits);

    const float volume = currentTrackPtr()->edits.gain;
    if (asked > (double) TakeEdits::maxDb)
        setStatus ("Volume " + oneDecimal (volume) + " dB: the loudest moment is now at " + oneDecimal (peakDb + volume)
                   + " dBFS." + volumeLimitSentence);
    else
        setStatus ("Volume " + oneDecimal (volume) + " dB: the loudest moment is now at " + juce::String ((int) peakTarget)
                   + " dBFS.");
}

} // namespace lorikeet
