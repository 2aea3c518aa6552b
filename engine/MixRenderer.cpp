#include "engine/MixRenderer.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

void MixRenderer::prepare (double sampleRate, int maxBlock)
{
    rate = sampleRate;
    blockSize = std::max (1, maxBlock);
    trackLeft.assign ((size_t) blockSize, 0.0f);
    trackRight.assign ((size_t) blockSize, 0.0f);
    reset();
}

void MixRenderer::reset() noexcept
{
    for (auto& p : peaks)
        p.store (0.0f);
}

float MixRenderer::takeTrackPeak (int track) noexcept
{
    if (track < 0 || track >= maxTracks)
        return 0.0f;
    return peaks[(size_t) track].exchange (0.0f);
}

float MixRenderer::getTrackReduction (int) const noexcept
{
    return 0.0f;
}

void MixRenderer::renderTrack (const TapeState& tape, const Track& track, bool oneTake, int64_t start, int n) noexcept
{
    float* outs[2] = { trackLeft.data(), trackRight.data() };
    // Edit position of the first frame: in the one-take deck the timeline is
    // the take's own edit time; on the multitrack tape it is tape time less
    // the track's offset. Varispeed and rate conversion belong to the
    // channel strip's resampler; here the take plays at its own rate.
    const int64_t editStart = oneTake ? start : start - track.offset;
    renderEdited (*track.take, track.edits, editStart, n, outs, 2);
    juce::ignoreUnused (tape);
}

/* RT context */
void MixRenderer::render (const TapeState& tape, Scope scope, int trackId, int64_t start, int n, float* left, float* right) noexcept
{
    n = std::min (n, blockSize);
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);

    const bool anySolo = tape.anySolo();
    for (size_t i = 0; i < tape.tracks.size(); ++i)
    {
        const auto& track = tape.tracks[i];
        if (! track.hasTake())
            continue;

        if (scope == Scope::firstTake && i != 0)
            break;
        if (scope == Scope::oneTrack && track.id != trackId)
            continue;
        if (scope == Scope::fullMix && (track.mix.mute || (anySolo && ! track.mix.solo)))
            continue;

        renderTrack (tape, track, scope == Scope::firstTake, start, n);

        float gl = 1.0f, gr = 1.0f;
        if (scope != Scope::firstTake)
        {
            const float g = dbToGain (track.mix.volume);
            const float pan = juce::jlimit (-1.0f, 1.0f, track.mix.pan);
            gl = g * (pan > 0.0f ? 1.0f - pan : 1.0f);
            gr = g * (pan < 0.0f ? 1.0f + pan : 1.0f);
        }

        float peak = 0.0f;
        for (int s = 0; s < n; ++s)
        {
            const float l = trackLeft[(size_t) s] * gl, r = trackRight[(size_t) s] * gr;
            left[s] += l;
            right[s] += r;
            peak = std::max (peak, std::max (std::fabs (l), std::fabs (r)));
        }
        if (i < (size_t) maxTracks)
        {
            auto& p = peaks[i];
            float old = p.load();
            while (peak > old && ! p.compare_exchange_weak (old, peak)) {}
        }
    }

    if (scope == Scope::fullMix)
    {
        const float g = dbToGain (tape.master.volume);
        if (g != 1.0f)
            for (int s = 0; s < n; ++s)
            {
                left[s] *= g;
                right[s] *= g;
            }
    }
}

} // namespace lorikeet
