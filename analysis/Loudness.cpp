/*
 * Measures the integrated loudness and peak of a rendered range of the tape. measureLoudness
 * drives a MixRenderer block by block and feeds each block to a LoudnessMeter and to peakOf. The
 * meter K-weights both channels and keeps one mean square per 100 ms sub-block, and integrate
 * turns that list into a gated loudness at the end. prepare must run before process, because it
 * designs the filters for the rate and sets the sub-block length; reset clears the filter memories
 * and the list but keeps both.
 */
#include "analysis/Loudness.h"

#include <algorithm>
#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

#include "render/OfflineRender.h"

namespace lorikeet
{

namespace
{
// Frames rendered per call; the render buffers are sized to it.
constexpr int renderBlock = 4096;
constexpr double pi = 3.14159265358979323846;

/** Mean square of a 400 ms gating block at -70 LUFS: -0.691 + 10 log10(z) = -70. */
const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);

double loudnessOf (double meanSquare)
{
    return -0.691 + 10.0 * std::log10 (meanSquare);
}
} // namespace

//==============================================================================
void LoudnessMeter::designKWeighting (double fs, Biquad& shelf, Biquad& hp) noexcept
{
    {
        // Both sections are bilinear designs prewarped through K = tan(pi f / fs), with every
        // coefficient divided by a0 so the leading feedback term is 1; the shelf has gain 1 at DC
        // and Vh at half the rate, and the high-pass's 1, -2, 1 numerator puts a double zero at
        // DC.
        const double K = std::tan (pi * 1681.974450955533 / fs);
        const double Vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.setCoefficients ((Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                               2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0);
    }
    {
        const double K = std::tan (pi * 38.13547087602444 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        hp.setCoefficients (1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0);
    }
}

void LoudnessMeter::prepare (double sampleRate)
{
    for (int c = 0; c < 2; ++c)
        designKWeighting (sampleRate, preFilter[c], highPass[c]);
    // One sub-block is 100 ms of frames, so 48000 Hz gives 4800; the max keeps it at least 1 for
    // tiny rates.
    blockLength = std::max (1, (int) std::lround (0.1 * sampleRate));
    blockPowers.clear();
    // Ten minutes of sub-blocks without growing.
    blockPowers.reserve (6000);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        preFilter[c].reset();
        highPass[c].reset();
    }
    sum = 0.0;
    count = 0;
    blockPowers.clear();
}

void LoudnessMeter::process (const float* left, const float* right, int n)
{
    // Silence decays the filters' memories into denormals, which are slow
    // and worth nothing here.
    const juce::ScopedNoDenormals noDenormals;
    // Splits the input at sub-block boundaries so each mean square covers exactly blockLength
    // frames: with blockLength 4800, count 4000 and n 4096, the first pass takes 800 frames and
    // closes a sub-block, and the second starts the next one with 3296.
    while (n > 0)
    {
        const int m = std::min (n, blockLength - count);
        filterAndSum (left, right, m);
        left += m;
        // A null right channel stays null, and filterAndSum then reads the left channel for both
        // lanes.
        if (right != nullptr)
            right += m;
        n -= m;
        count += m;
        if (count == blockLength)
        {
            // An unfinished sub-block stays in sum and count and never reaches blockPowers.
            blockPowers.push_back (sum / (double) blockLength);
            sum = 0.0;
            count = 0;
        }
    }
}

/* Both channels run through their shelf and high-pass side by side, the left
   in the low lane of two-double vectors and the right in the high one, in
   double precision throughout. The additions are ordered so that each
   section's feedback path is one multiply and one subtraction long. */
void LoudnessMeter::filterAndSum (const float* left, const float* right, int n) noexcept
{
    const bool stereo = right != nullptr;
    // In mono the right-hand filters run on the left samples too, but only the left lane's energy
    // is summed, giving the left channel weight 1.
    const float* r = stereo ? right : left;
#if LORIKEET_BIQUAD_SSE2
    const Biquad& sl = preFilter[0];
    const Biquad& sr = preFilter[1];
    const Biquad& hl = highPass[0];
    const Biquad& hr = highPass[1];
    const __m128d sb0 = _mm_set_pd (sr.b0, sl.b0), sb1 = _mm_set_pd (sr.b1, sl.b1), sb2 = _mm_set_pd (sr.b2, sl.b2);
    const __m128d sa1 = _mm_set_pd (sr.a1, sl.a1), sa2 = _mm_set_pd (sr.a2, sl.a2);
    const __m128d hb0 = _mm_set_pd (hr.b0, hl.b0), hb1 = _mm_set_pd (hr.b1, hl.b1), hb2 = _mm_set_pd (hr.b2, hl.b2);
    const __m128d ha1 = _mm_set_pd (hr.a1, hl.a1), ha2 = _mm_set_pd (hr.a2, hl.a2);
    __m128d sz1 = _mm_set_pd (sr.z1, sl.z1), sz2 = _mm_set_pd (sr.z2, sl.z2);
    __m128d hz1 = _mm_set_pd (hr.z1, hl.z1), hz2 = _mm_set_pd (hr.z2, hl.z2);
    __m128d acc = _mm_setzero_pd();

    for (int i = 0; i < n; ++i)
    {
        // Puts one left and one right float into the two low lanes and widens them to doubles,
        // left low and right high.
        const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (r + i)));

        // Transposed direct form II: the output is b0 times x plus the first state, and both
        // states are then updated from x and y.
        const __m128d y = _mm_add_pd (_mm_mul_pd (sb0, x), sz1);
        sz1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sb1, x), sz2), _mm_mul_pd (sa1, y));
        sz2 = _mm_sub_pd (_mm_mul_pd (sb2, x), _mm_mul_pd (sa2, y));

        // The high-pass takes the shelf output y; its output w is the K-weighted sample whose
        // square is accumulated.
        const __m128d w = _mm_add_pd (_mm_mul_pd (hb0, y), hz1);
        hz1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hb1, y), hz2), _mm_mul_pd (ha1, w));
        hz2 = _mm_sub_pd (_mm_mul_pd (hb2, y), _mm_mul_pd (ha2, w));

        acc = _mm_add_pd (acc, _mm_mul_pd (w, w));
    }

    double lanes[2];
    _mm_storeu_pd (lanes, acc);
    sum += stereo ? lanes[0] + lanes[1] : lanes[0];

    // Writes each lane back to its own filter's state, so the next call continues where this block
    // ended.
    _mm_storel_pd (&preFilter[0].z1, sz1);
    _mm_storeh_pd (&preFilter[1].z1, sz1);
    _mm_storel_pd (&preFilter[0].z2, sz2);
    _mm_storeh_pd (&preFilter[1].z2, sz2);
    _mm_storel_pd (&highPass[0].z1, hz1);
    _mm_storeh_pd (&highPass[1].z1, hz1);
    _mm_storel_pd (&highPass[0].z2, hz2);
    _mm_storeh_pd (&highPass[1].z2, hz2);
#else
    double accL = 0.0, accR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double wl = highPass[0].processSample (preFilter[0].processSample ((double) left[i]));
        const double wr = highPass[1].processSample (preFilter[1].processSample ((double) r[i]));
        accL += wl * wl;
        accR += wr * wr;
    }
    sum += stereo ? accL + accR : accL;
#endif
}

double LoudnessMeter::integrate (const std::vector<double>& p)
{
    // A 400 ms block needs four sub-blocks.
    if (p.size() < 4)
        return LoudnessResult::noMeasurement;

    // Blocks overlap by three sub-blocks: ten sub-blocks give seven blocks.
    auto blockAt = [&p] (size_t i) { return (p[i - 3] + p[i - 2] + p[i - 1] + p[i]) * 0.25; };

    double total = 0.0;
    size_t counted = 0;
    for (size_t i = 3; i < p.size(); ++i)
    {
        const double z = blockAt (i);
        if (z > absoluteGate)
        {
            total += z;
            ++counted;
        }
    }
    if (counted == 0)
        return LoudnessResult::noMeasurement;

    // 10 LU below the absolutely gated level. A block counts only when it
    // passes both gates: when that level is under -60 LUFS the relative
    // threshold lies below -70, and blocks between the two stay out.
    const double relativeGate = total / (double) counted * 0.1;
    total = 0.0;
    counted = 0;
    for (size_t i = 3; i < p.size(); ++i)
    {
        const double z = blockAt (i);
        if (z > absoluteGate && z > relativeGate)
        {
            total += z;
            ++counted;
        }
    }
    if (counted == 0)
        return LoudnessResult::noMeasurement;
    // Averages mean squares before converting to LUFS, so loud blocks weigh more than they would
    // in an average of LUFS values.
    return loudnessOf (total / (double) counted);
}

//==============================================================================
float peakOf (const float* left, const float* right, int n) noexcept
{
    if (n <= 0)
        return 0.0f;
    auto range = juce::FloatVectorOperations::findMinAndMax (left, n);
    // The larger of minus the minimum and the maximum is the largest absolute sample.
    float peak = std::max (-range.getStart(), range.getEnd());
    if (right != nullptr)
    {
        range = juce::FloatVectorOperations::findMinAndMax (right, n);
        peak = std::max (peak, std::max (-range.getStart(), range.getEnd()));
    }
    return peak;
}

LoudnessResult measureLoudness (const TapeState& tape, MixRenderer::Scope scope, int trackId, FrameRange range,
                                const std::function<bool (double)>& progress)
{
    LoudnessResult result;

    // The same renderer, rate and pre-roll as saveMix, so the measurement is
    // of the very samples SAVE would write.
    MixRenderer renderer;
    const double rate = renderRateForSave (tape, scope);
    renderer.prepare (rate, renderBlock);
    LoudnessMeter meter;
    meter.prepare (rate);

    std::vector<float> left ((size_t) renderBlock), right ((size_t) renderBlock);
    // Only the full mix renders a pre-roll as long as the master delay.
    const int preRoll = scope == MixRenderer::Scope::fullMix ? renderer.masterDelay() : 0;
    // Pre-roll blocks are rendered and thrown away; measuring then continues from range.start +
    // preRoll, so the render positions run on without a jump.
    for (int done = 0; done < preRoll; done += renderBlock)
    {
        const int m = std::min (renderBlock, preRoll - done);
        renderer.render (tape, scope, trackId, range.start + done, m, left.data(), right.data());
    }

    // A negative length counts as empty: the loop is skipped, lufs stays noMeasurement and peak
    // stays 0.
    const int64_t length = std::max<int64_t> (0, range.length());
    for (int64_t done = 0; done < length;)
    {
        const int m = (int) std::min<int64_t> (renderBlock, length - done);
        renderer.render (tape, scope, trackId, range.start + preRoll + done, m, left.data(), right.data());
        meter.process (left.data(), right.data(), m);
        result.peak = std::max (result.peak, peakOf (left.data(), right.data(), m));
        done += m;
        // On a stop the peak found so far is returned, but lufs stays noMeasurement.
        if (progress && ! progress ((double) done / (double) length))
        {
            result.cancelled = true;
            return result;
        }
    }

    result.lufs = meter.integratedLoudness();
    return result;
}

} // namespace lorikeet
