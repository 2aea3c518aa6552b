/*
 * Implements the Player declared in Player.h. On the message thread, setTape builds a Program: a
 * tape snapshot, its mode, and a renderer prepared for the tape's render rate. It publishes that
 * Program through the handover, and the audio callback picks it up at the start of each block.
 * Transport calls only store atomics. getNextAudioBlock applies them, fading to zero before a
 * pending seek takes effect and fading in afterwards. Audio comes from renderTimeline directly
 * when the renderer rate equals the device rate, otherwise through the resampler, whose source
 * calls renderTimeline.
 */
#include "engine/Player.h"

#include "model/TrackTimeMap.h"

#include <cmath>
#include <limits>

namespace lorikeet
{

namespace
{
// Treats rates as equal unless they differ by more than one epsilon relative to the larger
// magnitude, so a ratio of 48000 / 48000, which is exactly 1.0, counts as equal and takes the
// direct path.
bool ratesDiffer (double a, double b) noexcept
{
    const double diff = std::abs (a - b);
    return diff > std::numeric_limits<double>::min()
           && diff > std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace

// Sized once, so renderTimeline never allocates; no chunk it renders is longer than scratchSize.
Player::Player()
{
    scratchLeft.assign (scratchSize, 0.0f);
    scratchRight.assign (scratchSize, 0.0f);
}

Player::~Player() = default;

// With no tape the rate is 48000. In one-take mode it is track 0's take rate, else the rate of the
// first track holding a take, else the tape's rate. Multitrack mode always uses the tape's rate.
double Player::renderRateFor (const TapeState* tape, bool multitrack) noexcept
{
    if (tape == nullptr)
        return 48000.0;
    if (! multitrack)
    {
        // The one-take deck plays track 1; fall back to any take on the tape.
        if (! tape->tracks.empty() && tape->tracks[0].hasTake())
            return tape->tracks[0].take->sampleRate;
        for (auto& t : tape->tracks)
            if (t.hasTake())
                return t.take->sampleRate;
    }
    return tape->rate;
}

void Player::setTape (std::shared_ptr<const TapeState> tape, bool multitrack)
{
    const double newRate = renderRateFor (tape.get(), multitrack);

    // A new renderer is made only when none exists or the rate changed. It is prepared here,
    // before publishing, so the audio thread receives it ready. At an unchanged rate the same
    // renderer is shared, and its state carries on.
    if (lastRenderer == nullptr || ratesDiffer (newRate, rendererRate))
    {
        auto fresh = std::make_shared<MixRenderer>();
        fresh->prepare (newRate, scratchSize);
        lastRenderer = std::move (fresh);
        rendererRate = newRate;
    }

    // Kept so bringIntoMemory can find the takes of the tape last published.
    lastTape = tape;
    lastMultitrack = multitrack;
    Program program;
    program.tape = std::move (tape);
    program.multitrack = multitrack;
    program.renderer = lastRenderer;
    handover.publish (std::move (program)); // programs the audio thread left are released here
}

void Player::bringIntoMemory (int64_t at) const
{
    // Takes kept in files may have let go of the blocks around here: the
    // audio thread would meet silence until the store reads ahead, so the
    // first seconds are read now.
    if (lastTape == nullptr)
        return;
    for (const auto& track : lastTape->tracks)
    {
        if (! track.hasTake() || track.take->framesKept() == 0)
            continue;
        // Maps the timeline frame to this track's edit position and then to a source frame; a
        // negative source means nothing plays there. At a take rate of 44100, reach is 88200
        // frames on each side.
        const TrackTimeMap map (track, lastMultitrack, lastTape->rate);
        const auto source = track.edits.sourcePosition ((int64_t) std::floor (map.exactEdit ((double) at)));
        if (source < 0)
            continue;
        const auto reach = (int64_t) (warmSeconds * track.take->sampleRate);
        track.take->prefetch (source - reach, source + reach);
    }
}

void Player::play (int64_t from, int64_t to)
{
    // A sleeping output wakes while the first seconds are read in.
    if (playListener)
        playListener();
    bringIntoMemory (from);
    finished.store (false);
    // While playing, the jump goes through pendingSeek so the audio thread fades out first;
    // pendingEnd carries the new end so it changes at the jump, not before.
    if (playing.load())
    {
        pendingEnd.store (to);
        pendingSeek.store (from);
    }
    else
    {
        // When stopped, the end is set directly and restart makes the audio thread jump at once,
        // from silence. playing is stored last.
        endPosition.store (to);
        pendingEnd.store (-1);
        pendingSeek.store (from);
        restart.store (true);
        playing.store (true);
    }
}

void Player::seek (int64_t p)
{
    bringIntoMemory (p);
    if (playing.load())
    {
        // A seek while playing keeps the current end: -1 means no new end.
        pendingEnd.store (-1);
        pendingSeek.store (p);
    }
    else
    {
        position.store (p);
    }
}

void Player::setEnd (int64_t e)
{
    // If a seek is pending, the end waits and takes effect together with that seek.
    if (pendingSeek.load() < 0)
        endPosition.store (e);
    else
        pendingEnd.store (e);
}

void Player::setLoop (bool on, FrameRange range)
{
    loopStart.store (range.start);
    loopEnd.store (range.end);
    // Ranges of 384 frames or fewer never loop.
    loopOn.store (on && range.length() > 384);
}

bool Player::stop()
{
    // Returns whether it was playing; the audio thread then fades to zero, because its target gain
    // becomes 0.
    return playing.exchange (false);
}

float Player::consumeTrackPeak (int track) noexcept
{
    if (track < 0 || track >= 16)
        return 0.0f;
    // Exchanging with zero makes each read report the peak since the previous read.
    return trackPeaks[(size_t) track].exchange (0.0f);
}

float Player::getTrackReduction (int track) const noexcept
{
    if (track < 0 || track >= 16)
        return 0.0f;
    return trackReduction[(size_t) track].load();
}

void Player::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    deviceRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // ResamplingAudioSource sizes its buffer from the ratio set at prepareToPlay, so preparing at
    // 4.0 leaves room for ratios up to 4 before the ratio in use is restored.
    resampler.setResamplingRatio (4.0);
    resampler.prepareToPlay (samplesPerBlockExpected, deviceRate);
    resampler.setResamplingRatio (resampleRatio);
}

void Player::releaseResources()
{
    resampler.releaseResources();
}

/* RT context */
void Player::pickUpProgram() noexcept
{
    if (! handover.pickUp())
        return;

    const auto* program = handover.current();
    currentTape = program->tape.get();
    currentMultitrack = program->multitrack;
    // A different renderer starts from a reset; a shared one keeps its processing state.
    if (program->renderer.get() != renderer)
    {
        renderer = program->renderer.get();
        needsReset = true;
    }
}

/* RT context */
void Player::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const Take::RealtimeThread noDiskHere;
    pickUpProgram();
    info.clearActiveBufferRegion();

    if (currentTape == nullptr || renderer == nullptr)
    {
        // With nothing to play the gain stays at zero, so the first sound after a program arrives
        // fades in.
        fadeGain = 0.0f;
        return;
    }

    // Set only by play() from stopped: nothing is sounding, so the seek applies at once without
    // fading out.
    if (restart.exchange (false))
    {
        fadeGain = 0.0f;
        resampler.flushBuffers();
        needsReset = true;
        const auto seekTo = pendingSeek.exchange (-1);
        if (seekTo >= 0)
            position.store (seekTo);
    }
    else if (! playing.load() && fadeGain <= 0.0f)
    {
        // Stopped and already faded out: the cleared block stays silent.
        return;
    }

    // For example, a 44100 renderer on a 48000 device gives 0.91875. A change of ratio flushes the
    // resampler's old samples.
    const double ratio = renderer->getSampleRate() / deviceRate;
    if (ratesDiffer (ratio, resampleRatio))
    {
        resampleRatio = ratio;
        resampler.setResamplingRatio (ratio);
        resampler.flushBuffers();
    }

    if (needsReset)
    {
        renderer->reset();
        needsReset = false;
    }

    const int64_t seekTarget = pendingSeek.exchange (-1);
    // The gain heads to 0 while stopped or while a seek waits, so the block fades out before the
    // jump.
    const float target = (playing.load() && seekTarget < 0) ? 1.0f : 0.0f;

    if (! ratesDiffer (ratio, 1.0))
        renderTimeline (info);
    else
        resampler.getNextAudioBlock (info);

    auto* buffer = info.buffer;
    const int numChannels = buffer->getNumChannels();
    // This is a 4 ms ramp: at 48000 the step is 1/192, so a full fade takes 192 samples.
    const float step = (float) (1.0 / (deviceRate * 0.004));
    for (int i = 0; i < info.numSamples; ++i)
    {
        if (fadeGain < target)
            fadeGain = std::min (target, fadeGain + step);
        else if (fadeGain > target)
            fadeGain = std::max (target, fadeGain - step);
        for (int c = 0; c < numChannels; ++c)
            buffer->getWritePointer (c, info.startSample)[i] *= fadeGain;
    }

    if (seekTarget >= 0)
    {
        // The jump happens only once silence is reached. Otherwise the seek is put back, unless
        // the message thread stored a newer one meanwhile.
        if (fadeGain <= 0.0f)
        {
            const auto newEnd = pendingEnd.exchange (-1);
            if (newEnd >= 0)
                endPosition.store (newEnd);
            position.store (seekTarget);
            resampler.flushBuffers();
            needsReset = true;
        }
        else
        {
            int64_t expected = -1;
            pendingSeek.compare_exchange_strong (expected, seekTarget);
        }
    }

    if (numChannels > 0)
    {
        const float* l = buffer->getReadPointer (0, info.startSample);
        // Mono output meters its one channel on both sides.
        const float* r = buffer->getReadPointer (numChannels > 1 ? 1 : 0, info.startSample);
        levels.add (l, r, info.numSamples);
    }
}

/* RT context */
void Player::renderTimeline (const juce::AudioSourceChannelInfo& info) noexcept
{
    auto* buffer = info.buffer;
    const int numChannels = buffer->getNumChannels();
    int64_t pos = position.load();
    const int64_t end = endPosition.load();
    const bool loopEnabled = loopOn.load();
    const int64_t ls = loopStart.load(), le = loopEnd.load();
    // Looping applies only when the position starts inside the loop; then the loop end bounds the
    // render instead of the play end.
    const bool looping = loopEnabled && ls <= pos && pos <= le;
    const int64_t limit = looping ? le : end;

    int done = 0;
    bool ranOut = false;
    while (done < info.numSamples && currentTape != nullptr && renderer != nullptr)
    {
        if (looping && pos >= le)
            pos = ls;
        const int64_t left = limit - pos;
        // The chunk is bounded by the scratch size, the block remaining and the frames left before
        // the limit, clamped at zero.
        const int chunk = (int) std::min<int64_t> (
            { (int64_t) scratchSize, (int64_t) (info.numSamples - done), std::max<int64_t> (left, 0) });
        if (chunk <= 0)
        {
            // Reaching the limit counts as running out only when no seek is pending, so a pending
            // jump is not taken for the end.
            if (pendingSeek.load() < 0)
                ranOut = true;
            break;
        }

        renderer->render (*currentTape, currentMultitrack ? MixRenderer::Scope::fullMix : MixRenderer::Scope::firstTake,
                          0, pos, chunk, scratchLeft.data(), scratchRight.data());

        if (looping)
        {
            for (int i = 0; i < chunk; ++i)
            {
                const int64_t p = pos + i;
                // f is the distance to the nearer loop edge, capped at 96. At p == ls, f is 1 and
                // the gain is 1/96; frames 96 or more from both edges are untouched.
                const int64_t f = std::min<int64_t> ({ (int64_t) 96, p - ls + 1, le - p });
                if (f < 96)
                {
                    const float g = (float) std::max<int64_t> (f, 0) / 96.0f;
                    scratchLeft[(size_t) i] *= g;
                    scratchRight[(size_t) i] *= g;
                }
            }
        }

        for (int c = 0; c < numChannels; ++c)
        {
            float* out = buffer->getWritePointer (c, info.startSample + done);
            // Only the first two channels get audio; any further ones are zeroed.
            if (c < 2)
                std::copy_n ((c == 0 ? scratchLeft : scratchRight).data(), chunk, out);
            else
                std::fill_n (out, chunk, 0.0f);
        }
        done += chunk;
        pos += chunk;
    }

    // After the end is reached, the rest of the block is silence.
    if (done < info.numSamples)
        for (int c = 0; c < numChannels; ++c)
            std::fill_n (buffer->getWritePointer (c, info.startSample + done), info.numSamples - done, 0.0f);

    position.store (pos);

    // finished is raised once, on the block where playing ran out.
    if (ranOut && playing.load())
    {
        playing.store (false);
        finished.store (true);
    }

    if (currentTape != nullptr && renderer != nullptr)
    {
        const size_t tracks = std::min<size_t> (currentTape->tracks.size(), 16);
        for (size_t t = 0; t < tracks; ++t)
        {
            const float peak = renderer->consumeTrackPeak ((int) t);
            float old = trackPeaks[t].load();
            // Keeps the larger of the stored and new peak, so a peak not yet read is never
            // lowered.
            while (peak > old && ! trackPeaks[t].compare_exchange_weak (old, peak))
            {
            }
            trackReduction[t].store (renderer->getTrackReduction ((int) t));
        }
        masterReduction.store (renderer->getMasterReduction());
    }
}

} // namespace lorikeet
