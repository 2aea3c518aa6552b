/*
 * Encodes the source to a lossy file by reading it in 16384-frame blocks, padding with zeros past
 * its end. When the encoder's rate differs from the source's, each block is queued into Resampler
 * and only the output frames it can produce are taken. The interpolator's latency is cut from the
 * front of that output. SixteenBit then turns each run of frames into interleaved 16-bit samples
 * for the encoder, until exactly `total` output frames have been written.
 */
#include "formats/CompressedWriter.h"

#include <cmath>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "platform/codecs/LossyEncoder.h"

namespace lorikeet
{

namespace
{
constexpr int blockFrames = 16384;
// A fixed seed makes the dither noise, and so the encoded output, the same on every run.
constexpr juce::int64 ditherSeed = 0x7A9E7A1C;
constexpr int guardFrames = 8; // input the interpolator may look at past what it consumes

/** Float frames to interleaved 16-bit, dithered or plainly rounded. */
class SixteenBit
{
public:
    SixteenBit (int channels, bool dither) : numChannels (channels), useDither (dither), random (ditherSeed) {}

    void convert (const float* const* in, int offset, int count, int16_t* out)
    {
        if (useDither)
        {
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < numChannels; ++c)
                {
                    // The difference of two uniform values in [0, 1) is triangular noise in (-1,
                    // 1), one step of the 16-bit scale wide each way.
                    const float a = random.nextFloat();
                    const float b = random.nextFloat();
                    *out++ = toInt (in[c][offset + i] * 32767.0f + (a - b));
                }
        }
        else
        {
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < numChannels; ++c)
                    *out++ = toInt (in[c][offset + i] * 32768.0f);
        }
    }

private:
    static int16_t toInt (float v)
    {
        // Clamped before rounding, so full scale fits: 1.0f * 32768 = 32768 becomes 32767.
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        return (int16_t) juce::roundToInt (v);
    }

    int numChannels;
    bool useDither;
    juce::Random random;
};

/** One windowed-sinc interpolator per channel fed through a queue of input
    frames; keeps only the queued input it still needs. */
class Resampler
{
public:
    Resampler (int channels, double ratio)
        : numChannels (channels),
          speed (ratio),
          interpolators ((size_t) channels),
          queues ((size_t) channels)
    {
        // Room for one block plus the few frames left over from the previous pull, so pushes
        // rarely reallocate.
        for (auto& q : queues)
            q.reserve ((size_t) blockFrames + 64);
    }

    /** The most output frames one block can produce. */
    int maxOutput() const { return (int) std::ceil ((blockFrames + 64) / speed) + 16; }

    void push (const float* const* in, int count)
    {
        for (int c = 0; c < numChannels; ++c)
            queues[(size_t) c].insert (queues[(size_t) c].end(), in[c], in[c] + count);
    }

    /** Produces floor((queued - 8) / speed) frames into out; returns how many. */
    int pull (float* const* out)
    {
        // Every queue gets the same count in push, so the first queue's size stands for all of
        // them.
        const auto queued = (int64_t) queues[0].size();
        if (queued <= guardFrames)
            return 0;
        // The last guardFrames stay unread so the interpolator never looks past the queue.
        // Example: 16392 queued at speed 2.0 gives floor(16384 / 2) = 8192 output frames.
        const int count = (int) std::floor ((double) (queued - guardFrames) / speed);
        if (count <= 0)
            return 0;
        int used = 0;
        for (int c = 0; c < numChannels; ++c)
            used = interpolators[(size_t) c].process (speed, queues[(size_t) c].data(), out[c], count);
        for (auto& q : queues)
            q.erase (q.begin(), q.begin() + std::min<int64_t> (used, (int64_t) q.size()));
        return count;
    }

private:
    int numChannels;
    double speed;
    std::vector<juce::WindowedSincInterpolator> interpolators;
    std::vector<std::vector<float>> queues;
};
} // namespace

juce::String writeCompressed (const WriteSource& source, const juce::File& target, const SaveOptions& options,
                              const WriteProgress& progress)
{
    const int channels = source.numChannels;
    const int outputRate = encodeRate (source.sampleRate, options.format);
    const double ratio = source.sampleRate / (double) outputRate;
    const bool resampling = ratio != 1.0;

    const auto codec = options.format == SaveOptions::aac ? LossyEncoder::Codec::aac : LossyEncoder::Codec::mp3;
    auto encoder = LossyEncoder::create (codec);
    if (auto error = encoder->open (target, outputRate, channels, options.kbps); error.isNotEmpty())
        return error;

    // Output frames wanted, e.g. 96000 source frames at a ratio of 2.0 give 48000.
    const int64_t total = resampling ? (int64_t) std::llround ((double) source.length / ratio) : source.length;

    juce::AudioBuffer<float> input (channels, blockFrames);
    std::unique_ptr<Resampler> resampler;
    juce::AudioBuffer<float> resampled;
    int64_t toDiscard = 0;
    if (resampling)
    {
        resampler = std::make_unique<Resampler> (channels, ratio);
        resampled.setSize (channels, resampler->maxOutput());
        // The interpolator's delay is in input samples; divided by the ratio it is the number of
        // output frames to drop from the front.
        toDiscard = (int64_t) std::llround ((double) juce::WindowedSincInterpolator::getBaseLatency() / ratio);
    }
    SixteenBit converter (channels, options.dither);
    // Large enough for a whole block, or the most a resampled block can yield, times the channel
    // count.
    std::vector<int16_t> pcm ((size_t) std::max (blockFrames, resampling ? resampler->maxOutput() : 0)
                              * (size_t) channels);

    int64_t done = 0;
    // Keeps pulling zero-filled blocks after the source ends until `total` frames are out, which
    // drains what the resampler still holds.
    for (int64_t start = 0; done < total; start += blockFrames)
    {
        // The source, then zeros past its end.
        const int fromSource = (int) juce::jlimit<int64_t> (0, blockFrames, source.length - start);
        if (fromSource > 0 && ! source.pull (start, fromSource, input.getArrayOfWritePointers()))
            return sourceReadMessage;
        if (fromSource < blockFrames)
            input.clear (fromSource, blockFrames - fromSource);

        const float* const* frames = input.getArrayOfReadPointers();
        int available = blockFrames;
        int offset = 0;
        if (resampling)
        {
            resampler->push (frames, blockFrames);
            available = resampler->pull (resampled.getArrayOfWritePointers());
            frames = resampled.getArrayOfReadPointers();
            // Latency may span several pulls; what is left to drop carries over to the next block.
            const int skip = (int) std::min<int64_t> (toDiscard, available);
            toDiscard -= skip;
            offset = skip;
            available -= skip;
        }

        // Frames beyond `total`, which come from the zero padding, are never written.
        const int n = (int) std::min<int64_t> (available, total - done);
        if (n > 0)
        {
            converter.convert (frames, offset, n, pcm.data());
            if (auto error = encoder->write (pcm.data(), n); error.isNotEmpty())
                return error;
            done += n;
        }

        // The max avoids dividing by zero for an empty source; a false return from the callback
        // cancels the write.
        if (progress && ! progress (std::min (1.0, (double) done / (double) std::max<int64_t> (total, 1))))
            return cancelMessage;
    }

    if (auto error = encoder->finish(); error.isNotEmpty())
        return error;
    // A missing or empty file after a clean finish is reported as a failed write.
    if (! target.existsAsFile() || target.getSize() <= 0)
        return "Writing the file failed - is the disk full?";
    return {};
}

} // namespace lorikeet
