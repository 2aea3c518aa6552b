/*
 * A stereo feedback-delay-network reverb. Input passes through a pre-delay and four allpass
 * diffusers per channel, then a tank of eight modulated delay lines mixed by a Householder matrix,
 * each with a decay gain and one-pole damping. Even lines take and form the left wet signal, odd
 * lines the right. The wet sums are high-pass and low-pass filtered, given stereo width and
 * blended with the dry signal at equal power. prepare sizes every ring and must precede process;
 * design turns settings into coefficients, and set reruns it only when the settings change. The
 * tank runs through a plain or an AVX2 loop that give identical results, chosen by the processor
 * and allowWideInstructions.
 */
#include "engine/dsp/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The tank also comes as AVX2 code, chosen at run time, so the program still
// runs on processors without it. It is compiled without FMA: it must round
// exactly as the plain code does.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LORIKEET_REVERB_AVX2 1
// The target attribute limits AVX2 to the functions marked with it; the rest of the file keeps the
// baseline instruction set.
#define LORIKEET_REVERB_TARGET __attribute__ ((target ("avx2")))
#else
#define LORIKEET_REVERB_AVX2 0
#endif

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;
// Q of a second-order Butterworth response, used for both wet filters.
constexpr double butterworthQ = 0.7071;
constexpr float allpassGain = 0.62f;
// Delay times in milliseconds at scale 1. prepare stretches the lines by 2.2 and the right
// channel's allpasses by 7%.
constexpr double allpassMs[Reverb::numAllpasses] = { 4.77, 7.31, 10.93, 15.17 };
constexpr double lineMs[Reverb::numLines] = { 29.7, 37.1, 41.1, 43.7, 53.3, 61.9, 71.3, 79.9 };

/** A setting clamped into its range; a value that is not a number (a damaged
    document) takes the default instead, so it can never reach an index. */
double limit (float value, double low, double high, float fallback) noexcept
{
    // Infinity is clamped like any other value; only not-a-number takes the fallback.
    return std::isnan (value) ? (double) fallback : std::clamp ((double) value, low, high);
}

template <typename T>
void ensureSize (std::vector<T>& v, size_t size)
{
    // Reassigned only when the size changes, so a repeated prepare at the same rate allocates
    // nothing. assign also zeroes the contents.
    if (v.size() != size)
        v.assign (size, T {});
}

/* RT context: an allpass diffuser over m samples in place. A run up to the
   ring's end reads and writes each slot once, so it vectorises. */
inline void allpassRun (float* ring, int length, int& index, float* x, int m) noexcept
{
    for (int done = 0; done < m;)
    {
        // A run stops at the ring's end, so no index wraps inside the inner loop.
        const int run = std::min (m - done, length - index);
        float* __restrict slots = ring + index;
        float* __restrict values = x + done;
        for (int j = 0; j < run; ++j)
        {
            // Allpass with gain 0.62. The output is the slot, stored length samples ago, minus
            // 0.62 times the input; the slot then stores 0.62 times that output plus the input.
            const float v = slots[j] - allpassGain * values[j];
            slots[j] = allpassGain * v + values[j];
            values[j] = v;
        }
        index += run;
        if (index == length)
            index = 0;
        done += run;
    }
}

/* RT context: m samples through the tank, from the two diffused inputs to the
   two wet sums (before their filters), the lines one after another. */
void runTankPlain (Reverb::Tank& tank, float* rings, double depth, float damp, const float* inLeft,
                   const float* inRight, float* wetLeft, float* wetRight, int m) noexcept
{
    constexpr int numLines = Reverb::numLines;

    // The tank's state in locals, so that writing the rings cannot be taken to change it.
    alignas (16) double phase[numLines], phaseStep[numLines], delay[numLines], lineLength[numLines];
    alignas (16) double wobbleSin[numLines], wobbleCos[numLines], turnSin[numLines], turnCos[numLines];
    alignas (16) float gain[numLines], memory[numLines];
    int offset[numLines], length[numLines], writeIndex[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        phase[k] = tank.phase[k];
        phaseStep[k] = tank.phaseStep[k];
        wobbleSin[k] = tank.wobbleSin[k];
        wobbleCos[k] = tank.wobbleCos[k];
        turnSin[k] = tank.turnSin[k];
        turnCos[k] = tank.turnCos[k];
        delay[k] = tank.delay[k];
        lineLength[k] = tank.length[k];
        gain[k] = tank.gain[k];
        memory[k] = tank.memory[k];
        offset[k] = tank.offset[k];
        length[k] = tank.length[k];
        writeIndex[k] = tank.writeIndex[k];
    }

    for (int i = 0; i < m; ++i)
    {
        // Where each line is read: its length scaled by the size, wobbling. The
        // wobble, sin (2 pi phase), turns by a fixed angle each sample; it is
        // taken afresh from the phase whenever the phase wraps.
        bool wrapped = false;
        for (int k = 0; k < numLines; ++k)
        {
            // Phases stay in [0, 1): a step is far below 1, so one subtraction suffices.
            const double p = phase[k] + phaseStep[k];
            wrapped |= p >= 1.0;
            phase[k] = p >= 1.0 ? p - 1.0 : p;
        }
        for (int k = 0; k < numLines; ++k)
        {
            // Rotation by the fixed angle 2 pi phaseStep: the angle-addition formulas advance sin
            // and cos by one sample without calling sin or cos.
            const double s = wobbleSin[k] * turnCos[k] + wobbleCos[k] * turnSin[k];
            const double co = wobbleCos[k] * turnCos[k] - wobbleSin[k] * turnSin[k];
            wobbleSin[k] = s;
            wobbleCos[k] = co;
        }
        // A wrapped phase is below its step, so the test picks out exactly the lines that wrapped
        // this sample. Recomputing them keeps rounding error in the rotation from building up.
        if (wrapped)
            for (int k = 0; k < numLines; ++k)
                if (phase[k] < phaseStep[k])
                {
                    wobbleSin[k] = std::sin (2.0 * pi * phase[k]);
                    wobbleCos[k] = std::cos (2.0 * pi * phase[k]);
                }
        alignas (16) double position[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            // The read point trails the write point by the size-scaled delay plus up to
            // modulationDepth samples of wobble. prepare leaves rate * 0.004 + 8 spare slots
            // beyond baseLength, more than the wobble can reach, so the read point stays inside
            // the ring.
            const double q = (double) writeIndex[k] - (wobbleSin[k] * depth + delay[k]);
            // One addition of the length is enough, because the offset is below the ring length.
            position[k] = q < 0.0 ? q + lineLength[k] : q;
        }

        // The taps, read between samples.
        alignas (16) float taps[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            int i0 = (int) position[k];
            double p = position[k];
            if (i0 >= length[k]) // a tiny negative rounded up to the length
            {
                i0 -= length[k];
                p -= lineLength[k];
            }
            // frac in [0, 1) is the distance past i0 for linear interpolation toward the next
            // slot, which wraps to 0 at the ring's end.
            const float frac = (float) (p - (double) i0);
            const int i1 = i0 + 1 == length[k] ? 0 : i0 + 1;
            const float* ring = rings + offset[k];
            const float a = ring[i0];
            taps[k] = a + frac * (ring[i1] - a);
        }
        // A pairwise tree in this exact order; runTankAvx2 reproduces the grouping so both paths
        // round alike.
        const float sum = ((taps[0] + taps[1]) + (taps[2] + taps[3])) + ((taps[4] + taps[5]) + (taps[6] + taps[7]));

        // Householder feedback with damping.
        const float quarterSum = 0.25f * sum;
        const float halfL = 0.5f * inLeft[i], halfR = 0.5f * inRight[i];
        alignas (16) float damped[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            // Subtracting a quarter of the sum from each tap applies the 8x8 Householder matrix I
            // - (2/8) * ones, mixing every line into every other. Each result is scaled by the
            // line's decay gain and gets half of one input: even lines take the left, odd lines
            // the right.
            const float input = (taps[k] - quarterSum) * gain[k] + ((k & 1) == 0 ? halfL : halfR);
            // One-pole low-pass: damped moves from memory toward the input by 1 - damp, so a
            // larger coefficient (more damping) dulls the tail more.
            damped[k] = (memory[k] - input) * damp + input;
            memory[k] = damped[k];
        }
        for (int k = 0; k < numLines; ++k)
        {
            // Written only after every tap of this sample has been read.
            rings[offset[k] + writeIndex[k]] = damped[k];
            writeIndex[k] = writeIndex[k] + 1 == length[k] ? 0 : writeIndex[k] + 1;
        }

        // Even lines form the left wet sum and odd lines the right, before the output filters.
        wetLeft[i] = (taps[0] + taps[2]) + (taps[4] + taps[6]);
        wetRight[i] = (taps[1] + taps[3]) + (taps[5] + taps[7]);
    }

    // Only state that changes per sample is written back. Steps, turns, delays, gains and lengths
    // stay as prepare and design set them.
    for (int k = 0; k < numLines; ++k)
    {
        tank.phase[k] = phase[k];
        tank.wobbleSin[k] = wobbleSin[k];
        tank.wobbleCos[k] = wobbleCos[k];
        tank.memory[k] = memory[k];
        tank.writeIndex[k] = writeIndex[k];
    }
}

#if LORIKEET_REVERB_AVX2
/** Eight ints to eight doubles, lines 0..3 and 4..7. */
LORIKEET_REVERB_TARGET inline __m256d lowDoubles (__m256i v) noexcept
{
    return _mm256_cvtepi32_pd (_mm256_castsi256_si128 (v));
}
LORIKEET_REVERB_TARGET inline __m256d highDoubles (__m256i v) noexcept
{
    return _mm256_cvtepi32_pd (_mm256_extracti128_si256 (v, 1));
}

/** The 32-bit masks of lines 0..3 or 4..7 widened to 64 bits, for doubles. */
LORIKEET_REVERB_TARGET inline __m256d lowMask (__m256i m) noexcept
{
    // Sign extension turns each all-ones 32-bit lane into an all-ones 64-bit lane, which blendv
    // reads as true.
    return _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (m)));
}
LORIKEET_REVERB_TARGET inline __m256d highMask (__m256i m) noexcept
{
    return _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (m, 1)));
}

/* RT context: runTankPlain with the eight lines side by side in AVX2 vectors
   (doubles in two halves). The same IEEE operations in the same order, and no
   fused multiply-adds, so the output is the same to the bit. */
LORIKEET_REVERB_TARGET void runTankAvx2 (Reverb::Tank& tank, float* rings, double depth, float damp,
                                         const float* inLeft, const float* inRight, float* wetLeft, float* wetRight,
                                         int m) noexcept
{
    __m256d phase[2] = { _mm256_loadu_pd (tank.phase), _mm256_loadu_pd (tank.phase + 4) };
    __m256d wobbleSin[2] = { _mm256_loadu_pd (tank.wobbleSin), _mm256_loadu_pd (tank.wobbleSin + 4) };
    __m256d wobbleCos[2] = { _mm256_loadu_pd (tank.wobbleCos), _mm256_loadu_pd (tank.wobbleCos + 4) };
    const __m256d phaseStep[2] = { _mm256_loadu_pd (tank.phaseStep), _mm256_loadu_pd (tank.phaseStep + 4) };
    const __m256d turnSin[2] = { _mm256_loadu_pd (tank.turnSin), _mm256_loadu_pd (tank.turnSin + 4) };
    const __m256d turnCos[2] = { _mm256_loadu_pd (tank.turnCos), _mm256_loadu_pd (tank.turnCos + 4) };
    const __m256d delay[2] = { _mm256_loadu_pd (tank.delay), _mm256_loadu_pd (tank.delay + 4) };
    const __m256i offset = _mm256_loadu_si256 ((const __m256i*) tank.offset);
    const __m256i length = _mm256_loadu_si256 ((const __m256i*) tank.length);
    const __m256d lineLength[2] = { lowDoubles (length), highDoubles (length) };
    __m256i writeIndex = _mm256_loadu_si256 ((const __m256i*) tank.writeIndex);
    const __m256 gain = _mm256_loadu_ps (tank.gain);
    __m256 memory = _mm256_loadu_ps (tank.memory);

    const __m256d one = _mm256_set1_pd (1.0), zero = _mm256_setzero_pd(), depths = _mm256_set1_pd (depth);
    const __m256i oneInt = _mm256_set1_epi32 (1);
    const __m256i lastIndex = _mm256_sub_epi32 (length, oneInt);
    const __m256 damps = _mm256_set1_ps (damp), halfs = _mm256_set1_ps (0.5f);

    for (int i = 0; i < m; ++i)
    {
        // Where each line is read (see runTankPlain).
        __m256d position[2];
        // Collects whether any of the eight phases wrapped, so the rare recompute is skipped
        // otherwise.
        __m256d wrapped = zero;
        for (int h = 0; h < 2; ++h)
        {
            const __m256d stepped = _mm256_add_pd (phase[h], phaseStep[h]);
            const __m256d wraps = _mm256_cmp_pd (stepped, one, _CMP_GE_OQ);
            phase[h] = _mm256_blendv_pd (stepped, _mm256_sub_pd (stepped, one), wraps);
            wrapped = _mm256_or_pd (wrapped, wraps);
            const __m256d s =
                _mm256_add_pd (_mm256_mul_pd (wobbleSin[h], turnCos[h]), _mm256_mul_pd (wobbleCos[h], turnSin[h]));
            const __m256d co =
                _mm256_sub_pd (_mm256_mul_pd (wobbleCos[h], turnCos[h]), _mm256_mul_pd (wobbleSin[h], turnSin[h]));
            wobbleSin[h] = s;
            wobbleCos[h] = co;
        }
        // The recompute goes through memory with std::sin and std::cos, the same calls as
        // runTankPlain, so the results match bit for bit.
        if (_mm256_movemask_pd (wrapped) != 0)
        {
            alignas (32) double p[Reverb::numLines], s[Reverb::numLines], c[Reverb::numLines];
            for (int h = 0; h < 2; ++h)
            {
                _mm256_store_pd (p + 4 * h, phase[h]);
                _mm256_store_pd (s + 4 * h, wobbleSin[h]);
                _mm256_store_pd (c + 4 * h, wobbleCos[h]);
            }
            for (int k = 0; k < Reverb::numLines; ++k)
                if (p[k] < tank.phaseStep[k])
                {
                    s[k] = std::sin (2.0 * pi * p[k]);
                    c[k] = std::cos (2.0 * pi * p[k]);
                }
            for (int h = 0; h < 2; ++h)
            {
                wobbleSin[h] = _mm256_load_pd (s + 4 * h);
                wobbleCos[h] = _mm256_load_pd (c + 4 * h);
            }
        }
        const __m256d written[2] = { lowDoubles (writeIndex), highDoubles (writeIndex) };
        for (int h = 0; h < 2; ++h)
        {
            const __m256d q =
                _mm256_sub_pd (written[h], _mm256_add_pd (_mm256_mul_pd (wobbleSin[h], depths), delay[h]));
            // The same wrap as runTankPlain: the length is added where q is negative.
            position[h] = _mm256_blendv_pd (q, _mm256_add_pd (q, lineLength[h]), _mm256_cmp_pd (q, zero, _CMP_LT_OQ));
        }

        // The taps, read between samples.
        __m256i i0 = _mm256_set_m128i (_mm256_cvttpd_epi32 (position[1]), _mm256_cvttpd_epi32 (position[0]));
        const __m256i roundedUp = _mm256_cmpgt_epi32 (i0, lastIndex); // a tiny negative rounded up to the length
        // Subtracting length and lineLength only in rounded-up lanes mirrors the plain branch
        // without branching.
        i0 = _mm256_sub_epi32 (i0, _mm256_and_si256 (roundedUp, length));
        position[0] = _mm256_blendv_pd (position[0], _mm256_sub_pd (position[0], lineLength[0]), lowMask (roundedUp));
        position[1] = _mm256_blendv_pd (position[1], _mm256_sub_pd (position[1], lineLength[1]), highMask (roundedUp));
        // The fraction is taken in double and then narrowed to float, as in runTankPlain.
        const __m256 frac = _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (position[1], highDoubles (i0))),
                                             _mm256_cvtpd_ps (_mm256_sub_pd (position[0], lowDoubles (i0))));
        const __m256i next = _mm256_add_epi32 (i0, oneInt);
        // i1 wraps to 0 where i0 + 1 equals the length: the compare gives all-ones there and
        // andnot clears the lane.
        const __m256i i1 = _mm256_andnot_si256 (_mm256_cmpeq_epi32 (next, length), next);
        // The rings are one shared block, so each gather index is the line's offset plus its slot,
        // scaled by 4 bytes per float.
        const __m256 a = _mm256_i32gather_ps (rings, _mm256_add_epi32 (offset, i0), 4);
        const __m256 b = _mm256_i32gather_ps (rings, _mm256_add_epi32 (offset, i1), 4);
        const __m256 taps = _mm256_add_ps (a, _mm256_mul_ps (frac, _mm256_sub_ps (b, a)));

        // ((t0 + t1) + (t2 + t3)) + ((t4 + t5) + (t6 + t7)), as runTankPlain sums.
        const __m256 pairs = _mm256_hadd_ps (taps, taps);
        // hadd pairs neighbours within each 128-bit half. After two rounds lane 0 holds
        // (t0+t1)+(t2+t3) and lane 4 holds (t4+t5)+(t6+t7); adding those gives runTankPlain's
        // grouping.
        const __m256 quads = _mm256_hadd_ps (pairs, pairs);
        const float sum = _mm_cvtss_f32 (_mm_add_ss (_mm256_castps256_ps128 (quads), _mm256_extractf128_ps (quads, 1)));

        // Householder feedback with damping.
        const __m256 quarterSum = _mm256_set1_ps (0.25f * sum);
        // unpacklo interleaves the inputs as L, R, L, R in each half, giving even lines the left
        // input and odd lines the right.
        const __m256 halves =
            _mm256_mul_ps (halfs, _mm256_unpacklo_ps (_mm256_set1_ps (inLeft[i]), _mm256_set1_ps (inRight[i])));
        const __m256 input = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (taps, quarterSum), gain), halves);
        memory = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (memory, input), damps), input);

        alignas (32) float damped[Reverb::numLines];
        alignas (32) int at[Reverb::numLines];
        _mm256_store_ps (damped, memory);
        _mm256_store_si256 ((__m256i*) at, _mm256_add_epi32 (offset, writeIndex));
        // AVX2 has no scatter, so the eight writes go out one at a time, after all of this
        // sample's gathers.
        for (int k = 0; k < Reverb::numLines; ++k)
            rings[at[k]] = damped[k];
        const __m256i advanced = _mm256_add_epi32 (writeIndex, oneInt);
        // The same wrap as i1: the write index returns to 0 at the line's length.
        writeIndex = _mm256_andnot_si256 (_mm256_cmpeq_epi32 (advanced, length), advanced);

        // (t0 + t2) + (t4 + t6) and (t1 + t3) + (t5 + t7).
        const __m256 across = _mm256_add_ps (taps, _mm256_permute_ps (taps, 0x4E));
        const __m128 wets = _mm_add_ps (_mm256_castps256_ps128 (across), _mm256_extractf128_ps (across, 1));
        wetLeft[i] = _mm_cvtss_f32 (wets);
        wetRight[i] = _mm_cvtss_f32 (_mm_shuffle_ps (wets, wets, 1));
    }

    for (int h = 0; h < 2; ++h)
    {
        _mm256_storeu_pd (tank.phase + 4 * h, phase[h]);
        _mm256_storeu_pd (tank.wobbleSin + 4 * h, wobbleSin[h]);
        _mm256_storeu_pd (tank.wobbleCos + 4 * h, wobbleCos[h]);
    }
    _mm256_storeu_ps (tank.memory, memory);
    _mm256_storeu_si256 ((__m256i*) tank.writeIndex, writeIndex);
}
#endif

bool processorHasAvx2() noexcept
{
#if LORIKEET_REVERB_AVX2
    // Probed once; the function-local static initialises thread-safely, and later calls only read
    // it.
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}
} // namespace

void Reverb::prepare (double rate)
{
    sampleRate = rate;
    // AVX2 is used only when it is both allowed and supported by the running processor.
    useAvx2 = wideAllowed && processorHasAvx2();

    // Room for the 200 ms maximum pre-delay plus slack: at 48 kHz, 10080 + 8 = 10088 slots against
    // at most 9600 samples of delay.
    const auto preDelayLength = (size_t) ((int64_t) (rate * 0.21) + 8);
    ensureSize (preDelayLeft, preDelayLength);
    ensureSize (preDelayRight, preDelayLength);

    int total = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& ap = allpasses[(size_t) (c * numAllpasses + i)];
            const double ms = allpassMs[i] * (c == 0 ? 1.0 : 1.07);
            // At least 2 samples. At 48 kHz the first left allpass is 228 samples and its 7%
            // longer right partner is 244.
            ap.length = std::max (2, (int) (ms * 0.001 * rate));
            // All eight allpasses share one buffer, each owning the slice that starts at its
            // offset.
            ap.offset = total;
            total += ap.length;
        }
    ensureSize (allpassStorage, (size_t) total);

    total = 0;
    for (int k = 0; k < numLines; ++k)
    {
        // Line length at full size: at 48 kHz the first line is 29.7 * 48 * 2.2 = 3136 samples.
        // With rate * 0.004 + 8 = 200 slots of wobble headroom, its ring is 3336.
        tank.baseLength[k] = (int) (lineMs[k] * 0.001 * rate * 2.2);
        tank.length[k] = (int) (tank.baseLength[k] + (int64_t) (rate * 0.004) + 8);
        tank.offset[k] = total;
        total += tank.length[k];
        tank.phase[k] = k * 0.125;
        tank.phaseStep[k] = (1.0 + 0.13 * k) * 0.528 / rate;
        tank.wobbleSin[k] = std::sin (2.0 * pi * tank.phase[k]);
        tank.wobbleCos[k] = std::cos (2.0 * pi * tank.phase[k]);
        // The per-sample rotation the tank applies to the wobble's sin and cos.
        tank.turnSin[k] = std::sin (2.0 * pi * tank.phaseStep[k]);
        tank.turnCos[k] = std::cos (2.0 * pi * tank.phaseStep[k]);
    }
    ensureSize (tankStorage, (size_t) total);

    // Cleared so design runs from the current settings even if set came earlier; afterwards set
    // skips redesigning until the settings change.
    designed = false;
    design();
    designed = true;
    // Every ring and filter starts silent after a prepare.
    reset();
}

void Reverb::allowWideInstructions (bool allowed) noexcept
{
    wideAllowed = allowed;
    // Takes effect at once, without a prepare; the choice changes speed, never output.
    useAvx2 = allowed && processorHasAvx2();
}

void Reverb::set (const ReverbSettings& newSettings) noexcept
{
    // Once a design exists, identical settings skip design.
    if (designed && newSettings == settings)
        return;
    settings = newSettings;
    design();
    designed = true;
}

void Reverb::design() noexcept
{
    const double fs = sampleRate;
    // Size 0..1 maps to a delay scale of 0.25..1, so even size 0 keeps a quarter of each line.
    const double s = limit (settings.size, 0.0, 1.0, 0.7f) * 0.75 + 0.25;
    // Pre-delay is at least one sample, which processChunk needs so each sample is stored before
    // it is read.
    preDelaySamples = std::max (1, (int) (limit (settings.preDelay, 0.0, 200.0, 30.0f) * 0.001 * fs));

    const double decay = limit (settings.decay, 0.1, std::numeric_limits<double>::max(), 3.5f);
    for (int k = 0; k < numLines; ++k)
    {
        tank.delay[k] = tank.baseLength[k] * s;
        // Each pass loses 3 * delay / (decay * fs) powers of ten, reaching -60 dB after decay
        // seconds. At 48 kHz, a 3136-sample line at full size with decay 3.5 s gets 10^-0.056,
        // about 0.879.
        tank.gain[k] = (float) std::pow (10.0, tank.baseLength[k] * s * -3.0 / (decay * fs));
    }

    const double damping = limit (settings.damping, 0.0, 1.0, 0.5f);
    // The damping cutoff runs from 15.5 kHz at damping 0 down to 1.5 kHz at damping 1; exp(-2 pi
    // fc / fs) is its one-pole coefficient.
    dampingCoef = (float) std::exp (-2.0 * pi * ((1.0 - damping) * 14000.0 + 1500.0) / fs);
    // Wobble depth in samples is 0.6 to 1 times 1.2 ms: 57.6 samples at 48 kHz and full size.
    modulationDepth = (s * 0.4 + 0.6) * fs * 0.0012;

    const double lowCut = limit (settings.lowCut, 20.0, 1000.0, 150.0f);
    const double highCut = limit (settings.highCut, 1000.0, 20000.0, 9000.0f);
    for (int c = 0; c < 2; ++c)
    {
        highPass[(size_t) c].setHighPass (fs, lowCut, butterworthQ);
        lowPass[(size_t) c].setLowPass (fs, highCut, butterworthQ);
    }

    // Equal-power crossfade with the wet side scaled by 0.55: mix 0.3 gives dry cos(0.471) = 0.891
    // and wet 0.454 * 0.55 = 0.250.
    const double m = limit (settings.mix, 0.0, 1.0, 0.0f) * pi / 2.0;
    dryGain = (float) std::cos (m);
    wetGain = (float) (std::sin (m) * 0.55);
}

void Reverb::reset() noexcept
{
    // Clears every delay memory and filter state; the wobble phases keep running from where they
    // are.
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayIndex = 0;
    std::fill (allpassStorage.begin(), allpassStorage.end(), 0.0f);
    for (auto& ap : allpasses)
        ap.index = 0;
    std::fill (tankStorage.begin(), tankStorage.end(), 0.0f);
    for (int k = 0; k < numLines; ++k)
    {
        tank.writeIndex[k] = 0;
        tank.memory[k] = 0.0f;
    }
    for (int c = 0; c < 2; ++c)
    {
        highPass[(size_t) c].reset();
        lowPass[(size_t) c].reset();
    }
}

/* RT context */
void Reverb::process (float* left, float* right, int n) noexcept
{
    // Empty tank storage means prepare has not run; a null left channel or an empty block also
    // does nothing.
    if (! isOn() || tankStorage.empty() || left == nullptr || n <= 0)
        return;

    for (int done = 0; done < n;)
    {
        // Chunks no longer than maxChunk fit the stack buffers in processChunk.
        const int m = std::min (n - done, maxChunk);
        processChunk (left + done, right != nullptr ? right + done : nullptr, m);
        done += m;
    }
}

/* RT context: each stage runs over the whole stretch before the next. The
   input diffusion and the output filters are apart from the tank's feedback,
   so this keeps every sample's arithmetic as it would be one at a time. */
void Reverb::processChunk (float* left, float* right, int m) noexcept
{
    alignas (32) float diffusedLeft[maxChunk], diffusedRight[maxChunk];
    alignas (32) float wetLeft[maxChunk], wetRight[maxChunk];

    // Pre-delay (at least one sample, so each sample is stored before it is read).
    {
        float* const pdL = preDelayLeft.data();
        float* const pdR = preDelayRight.data();
        const int pdLength = (int) preDelayLeft.size();
        // A mono call feeds the left channel into both sides of the reverb.
        const float* const inRight = right != nullptr ? right : left;
        int index = preDelayIndex;
        for (int i = 0; i < m; ++i)
        {
            pdL[index] = left[i];
            pdR[index] = inRight[i];
            // preDelaySamples is at most 200 ms of samples, below the ring length, so one wrap
            // suffices.
            int readIndex = index - preDelaySamples;
            if (readIndex < 0)
                readIndex += pdLength;
            diffusedLeft[i] = pdL[readIndex];
            diffusedRight[i] = pdR[readIndex];
            if (++index == pdLength)
                index = 0;
        }
        preDelayIndex = index;
    }

    // Input diffusion.
    float* const apRings = allpassStorage.data();
    for (int a = 0; a < numAllpasses; ++a)
    {
        auto& apL = allpasses[(size_t) a];
        auto& apR = allpasses[(size_t) (numAllpasses + a)];
        // Four allpasses in series per channel, each run over the whole chunk in place.
        allpassRun (apRings + apL.offset, apL.length, apL.index, diffusedLeft, m);
        allpassRun (apRings + apR.offset, apR.length, apR.index, diffusedRight, m);
    }

#if LORIKEET_REVERB_AVX2
    // Both tank loops give the same samples, so switching between them mid-stream leaves no seam.
    if (useAvx2)
        runTankAvx2 (tank, tankStorage.data(), modulationDepth, dampingCoef, diffusedLeft, diffusedRight, wetLeft,
                     wetRight, m);
    else
#endif
        runTankPlain (tank, tankStorage.data(), modulationDepth, dampingCoef, diffusedLeft, diffusedRight, wetLeft,
                      wetRight, m);

    // Wet outputs, filtered, spread and mixed with the dry signal.
    Biquad* const leftFilters[] = { &highPass[0], &lowPass[0] };
    Biquad* const rightFilters[] = { &highPass[1], &lowPass[1] };
    processStereoChain (leftFilters, rightFilters, wetLeft, wetRight, m);

    // Width scales the side part of the wet signal: 1 keeps it and 0 makes the wet signal mono.
    const float width = (float) limit (settings.width, 0.0, 1.0, 1.0f);
    const float dry = dryGain, wet = wetGain;
    const float* const inRight = right != nullptr ? right : left;
    for (int i = 0; i < m; ++i)
    {
        const float wetL = wetLeft[i];
        const float wetR = wetRight[i];
        const float mid = (wetL + wetR) * 0.5f;
        const float side = (wetL - wetR) * 0.5f * width;
        const float inL = left[i];
        const float inR = inRight[i];
        left[i] = (mid + side) * wet + inL * dry;
        // In mono only the left output is written, and its wet part is mid plus side.
        if (right != nullptr)
            right[i] = (mid - side) * wet + inR * dry;
    }
}

} // namespace lorikeet
