// CLEAN UP: mains hum (notches at the refined mains frequency and its
// multiples), clicks (linear-prediction residual, gaps filled from both
// sides) and hiss (spectral subtraction against a learned noise profile).
// The take is processed a minute at a time with a second of margin on both
// sides, so memory stays bounded and every filter settles before it counts.
#include "analysis/CleanUp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <juce_dsp/juce_dsp.h>

#include "engine/dsp/Biquad.h"

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

//==============================================================================
// Goertzel, several frequencies per pass over the samples.

constexpr int goertzelLanes = 8;

/** Powers at up to `goertzelLanes` frequencies given by their coefficients. */
void goertzelLanesPass (const float* x, int n, const double* coeff, int count, double* out) noexcept
{
    // All eight lanes are updated for every sample so the inner loop has a fixed trip count. Lanes
    // past `count` keep coefficient 0 and their results are never written out.
    double c[goertzelLanes] = {}, s1[goertzelLanes] = {}, s2[goertzelLanes] = {};
    for (int k = 0; k < count; ++k)
        c[k] = coeff[k];
    for (int i = 0; i < n; ++i)
    {
        const double v = x[i];
        for (int k = 0; k < goertzelLanes; ++k)
        {
            const double s = v + c[k] * s1[k] - s2[k];
            s2[k] = s1[k];
            s1[k] = s;
        }
    }
    // Standard Goertzel power from the last two states, where c is 2 cos(w).
    for (int k = 0; k < count; ++k)
        out[k] = s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k];
}

/** Powers of one chunk at many frequencies. */
void goertzelPowers (const std::vector<float>& x, const std::vector<double>& hz, double rate, std::vector<double>& out)
{
    out.assign (hz.size(), 0.0);
    double coeff[goertzelLanes];
    // Frequencies go in groups of eight, with one pass over the chunk per group. For example, 15
    // frequencies take two passes, of 8 and 7 lanes.
    for (size_t first = 0; first < hz.size(); first += goertzelLanes)
    {
        const int count = (int) std::min<size_t> (goertzelLanes, hz.size() - first);
        for (int k = 0; k < count; ++k)
            coeff[k] = 2.0 * std::cos (twoPi * hz[first + (size_t) k] / rate);
        goertzelLanesPass (x.data(), (int) x.size(), coeff, count, out.data() + first);
    }
}

/** The value `fraction` of the way up the sorted values. */
double percentileOf (std::vector<double> v, double fraction)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    // `v` is taken by value, so sorting leaves the caller's data alone. The index is
    // floor(fraction * size), clamped to the last element. For example, 0.75 of 10 values picks
    // index 7.
    return v[std::min (v.size() - 1, (size_t) (fraction * (double) v.size()))];
}

void appendNote (CleanUpReport& report, const juce::String& text)
{
    // Notes are joined with single spaces, so several can pile up in one report.
    report.note = report.note.isEmpty() ? text : report.note + " " + text;
}

//==============================================================================
/** The Hann weights 0.5 - 0.5 cos (2 pi (i + 0.5) / n) the predictor fits use. */
void makeFitWindow (int n, std::vector<double>& w)
{
    w.resize ((size_t) n);
    // The half-sample offset makes the weights symmetric (w[i] == w[n-1-i]) with none exactly
    // zero. fillGap relies on this symmetry when it fits samples taken backwards.
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / n);
}

/** The predictor fit with the weights given: `scratch` holds n doubles. */
[[nodiscard]] bool fitWithWindow (const float* x, int n, int order, const double* window, double* scratch,
                                  double* a) noexcept
{
    // More than twice `order` samples are needed. `order` must also stay at or below 64, because r
    // and poly below hold 65 entries.
    if (n <= 2 * order)
        return false;
    for (int i = 0; i < n; ++i)
        scratch[i] = window[i] * (double) x[i];

    double r[65];
    for (int lag = 0; lag <= order; ++lag)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int i = lag;
        // Four independent accumulators sum the lag products. The loop at the next-but-one step
        // picks up the last one to three samples.
        for (; i + 3 < n; i += 4)
        {
            s0 += scratch[i] * scratch[i - lag];
            s1 += scratch[i + 1] * scratch[i + 1 - lag];
            s2 += scratch[i + 2] * scratch[i + 2 - lag];
            s3 += scratch[i + 3] * scratch[i + 3 - lag];
        }
        for (; i < n; ++i)
            s0 += scratch[i] * scratch[i - lag];
        r[lag] = (s0 + s1) + (s2 + s3);
    }
    // The negated comparison also rejects NaN, as well as silent or near-silent input.
    if (! (r[0] > 1.0e-18))
        return false;
    // The zero-lag term is raised by one part in a billion, so the recursion's error does not
    // reach zero on exactly predictable input.
    r[0] *= 1.000000001;

    // Levinson-Durbin on the polynomial 1 + sum poly[j] z^-j.
    double poly[65] = {}, previous[65];
    double error = r[0];
    for (int i = 1; i <= order; ++i)
    {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += poly[j] * r[i - j];
        // This is the reflection coefficient for step i. Its square shrinks the error below.
        const double k = -acc / error;
        // The update reads coefficients at mirrored indices, so it has to work from a copy of the
        // previous step's polynomial.
        std::copy (poly, poly + i, previous);
        for (int j = 1; j < i; ++j)
            poly[j] = previous[j] + k * previous[i - j];
        poly[i] = k;
        error *= (1.0 - k * k);
        // A reflection coefficient of magnitude 1 or more, or NaN, makes the error non-positive,
        // and the fit is given up.
        if (! (error > 0.0))
            return false;
    }
    // The result is converted to predictor form: x[t] is estimated as the sum of a[j] * x[t-1-j].
    for (int j = 0; j < order; ++j)
        a[j] = -poly[j + 1];
    return true;
}

/** The level's threshold and longest click in ms. */
struct ClickLevelParameters
{
    // `threshold` multiplies the local residual scale. `longestMs` bounds how long a repair may
    // run.
    double threshold, longestMs;
};

// Level 1 is the strictest, needing a residual of 10 times the local scale and allowing spans of
// at most 1.5 ms. Any level other than 1 or 2 gets the loosest setting.
ClickLevelParameters clickParameters (int level) noexcept
{
    switch (level)
    {
        case 1: return { 10.0, 1.5 };
        case 2: return { 7.0, 2.5 };
        default: return { 5.0, 4.0 };
    }
}
} // namespace

namespace cleanup
{

//==============================================================================
// The FFT, window and scale of the spectral engine.

class SpectralEngine
{
public:
    // The window is the square root of a periodic Hann window. It is applied on analysis and again
    // on synthesis, so each frame is weighted by a full Hann in total.
    SpectralEngine() : fft (fftOrder)
    {
        for (int i = 0; i < fftSize; ++i)
            window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / fftSize));

        // An impulse is sent forward and back through the transform. data[0] then holds the
        // round-trip gain, and `scale` undoes it.
        std::fill (data.begin(), data.end(), 0.0f);
        data[0] = 1.0f;
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        scale = 1.0f / data[0];
    }

    /** Windows fftSize samples from `frame` into the work buffer and transforms them. */
    float* forward (const float* frame) noexcept
    {
        for (int i = 0; i < fftSize; ++i)
            data[(size_t) i] = frame[i] * window[(size_t) i];
        // The real-only forward transform works in place on a buffer of twice fftSize. The upper
        // half is cleared so no earlier results leak in.
        std::fill (data.begin() + fftSize, data.end(), 0.0f);
        // With the flag set, only the non-negative frequencies are produced, as interleaved real
        // and imaginary pairs.
        fft.performRealOnlyForwardTransform (data.data(), true);
        return data.data();
    }

    /** Transforms the work buffer back; fftSize real samples at the front. */
    float* inverse() noexcept
    {
        // Only the first fftSize values are read back by callers.
        fft.performRealOnlyInverseTransform (data.data());
        return data.data();
    }

    juce::dsp::FFT fft;
    std::array<float, fftSize> window {};
    std::array<float, 2 * fftSize> data {};
    float scale = 1.0f;
};

//==============================================================================
class HissReducer
{
public:
    // Adds one windowed frame's per-bin magnitudes into `sum`. The caller divides by the number of
    // frames to get the mean.
    void addMagnitudes (const float* input, float* sum)
    {
        const float* bins = engine.forward (input);
        for (int k = 0; k < HissProfile::bins; ++k)
            sum[k] += std::sqrt (bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]);
    }

    void reduce (float* x, int n, const std::vector<float>& profile, float floorGain)
    {
        constexpr int count = HissProfile::bins;
        // `out` collects the overlap-added frames. `x` is only overwritten at the end, so every
        // frame reads the unprocessed input.
        out.assign ((size_t) n, 0.0f);
        // Gains start fully open on each call and carry over from frame to frame within it.
        std::fill (gains.begin(), gains.end(), 1.0f);
        const float outScale = engine.scale * 0.5f;
        // The profile holds the mean magnitude of the hiss; for Gaussian noise
        // the mean power is 4 / pi times its square.
        for (int k = 0; k < count; ++k)
            hissPower[(size_t) k] = 4.0f / juce::MathConstants<float>::pi * profile[(size_t) k] * profile[(size_t) k];
        // The first frame seeds the smoothed power directly, rather than averaging against zeros.
        bool first = true;

        // Frames start fftSize - hopSize before the buffer, so its first samples get the same
        // overlap as the rest. Frame parts outside [0, n) are zero-filled.
        for (int s = -(fftSize - hopSize); s < n; s += hopSize)
        {
            // 1. The frame (zeros outside the buffer), windowed and transformed.
            const int from = std::max (0, -s), to = std::min (fftSize, n - s);
            std::fill (frame.begin(), frame.end(), 0.0f);
            std::copy (x + (s + from), x + (s + to), frame.begin() + from);
            float* bins = engine.forward (frame.data());

            // 2. Each bin's power, smoothed over time so a single loud frame
            //    of hiss does not open the bin.
            for (int k = 0; k < count; ++k)
            {
                const float p = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
                // This one-pole average gives the newest frame half the weight.
                power[(size_t) k] = first ? p : 0.5f * (power[(size_t) k] + p);
            }
            first = false;

            // 3. Each bin's target gain from its power and its neighbours'
            //    against the hiss's: what is left after taking out five times
            //    the hiss power (so the hiss's own ups and downs stay at the
            //    floor), never below the floor.
            for (int k = 0; k < count; ++k)
            {
                // This three-bin average repeats the edge bin at either end.
                const float local = (power[(size_t) std::max (k - 1, 0)] + power[(size_t) k]
                                     + power[(size_t) std::min (k + 1, count - 1)])
                                    * (1.0f / 3.0f);
                const float noise = hissPower[(size_t) k];
                float target = 1.0f;
                if (noise > 0.0f)
                    target = local > 0.0f ? std::sqrt (std::max (0.0f, 1.0f - 5.0f * noise / local)) : 0.0f;
                targets[(size_t) k] = std::max (target, floorGain);
            }

            // 4. A tone spreads over five bins of the Hann window's main lobe:
            //    each bin takes the largest target within two bins, so the
            //    whole lobe passes as one and the tone keeps its level. The
            //    gain rises at once and falls halfway per frame, so the floor
            //    closes in slowly after a note.
            for (int k = 0; k < count; ++k)
            {
                float target = targets[(size_t) k];
                for (int j = std::max (k - 2, 0); j <= std::min (k + 2, count - 1); ++j)
                    target = std::max (target, targets[(size_t) j]);
                const float previous = gains[(size_t) k];
                // A rise takes effect at once, while a fall moves halfway. For example, going from
                // 1 toward 0.1 gives 0.55, then 0.325.
                gains[(size_t) k] = target <= previous ? (target - previous) * 0.5f + previous : target;
            }

            // 5. Smoothed across neighbouring bins, 6. applied.
            constexpr float third = 1.0f / 3.0f;
            for (int k = 0; k < count; ++k)
            {
                // The same real gain is applied to both parts of the bin, so its phase is kept.
                const float g = (gains[(size_t) std::max (k - 1, 0)] + gains[(size_t) k]
                                 + gains[(size_t) std::min (k + 1, count - 1)])
                                * third;
                bins[2 * k] *= g;
                bins[2 * k + 1] *= g;
            }

            const float* back = engine.inverse();
            // The synthesis window is applied again here. Only the in-buffer part of the frame is
            // added to the output.
            for (int i = from; i < to; ++i)
                out[(size_t) (s + i)] += back[i] * engine.window[(size_t) i] * outScale;
        }
        // The processed buffer replaces the input in place.
        std::copy (out.begin(), out.end(), x);
    }

private:
    SpectralEngine engine;
    std::array<float, HissProfile::bins> gains {}, targets {}, power {}, hissPower {};
    std::array<float, fftSize> frame {};
    std::vector<float> out;
};

//==============================================================================
class ClickRepairer
{
public:
    // Fixed sizes in samples. order is for the click-detection fit and gapOrder for the
    // gap-filling fit. gapContext is the history used on each side of a gap. piece is the residual
    // block length, with pieceContext extra on both sides of it for the fit. run is the length
    // over which the noise scale is taken.
    static constexpr int order = 24;
    static constexpr int gapOrder = 32;
    static constexpr int gapContext = 512;
    static constexpr int piece = 1024;
    static constexpr int pieceContext = 256;
    static constexpr int run = 128;

    int repair (float* x, int n, int level, double rate, const ClickRegion& region)
    {
        const auto params = clickParameters (level);
        // This is the longest span a repair may cover, with 24 samples of slack. For example,
        // level 2 at 48000 Hz gives 120 + 24 = 144 samples.
        const int longestRepair = (int) std::lround (params.longestMs * rate / 1000.0) + 24;
        // Scanning stays 512 samples in from both buffer ends and inside the real part of the
        // take. This leaves room for the prediction history.
        const int scanStart = std::max (512, region.takeStart);
        const int scanEnd = std::min (region.takeEnd, n - 512);
        if (scanEnd <= scanStart)
            return 0;

        // Residual is zero wherever no fit was made, so samples outside the scan, or in pieces
        // whose fit fails, are never flagged.
        residual.assign ((size_t) n, 0.0f);
        flagged.assign ((size_t) n, 0);

        // Prediction residual, piece by piece.
        double a[order];
        for (int p = scanStart; p < scanEnd; p += piece)
        {
            const int pe = std::min (p + piece, scanEnd);
            // Only real samples of the take go into the fit: the silence
            // beyond its ends would make a clean signal look like a click.
            const int fitFrom = std::max (p - pieceContext, region.takeStart);
            // Near a take end the fit window is cut short. If it ends up too short for an order-24
            // fit, that piece is skipped.
            const int fitLength = std::min (pe + pieceContext, region.takeEnd) - fitFrom;
            if (! fitWithWindow (x + fitFrom, fitLength, order, windowFor (fitLength), scratchFor (fitLength), a))
                continue;
            const int count = pe - p;
            std::fill (prediction.begin(), prediction.begin() + count, 0.0f);
            for (int j = 0; j < order; ++j)
                juce::FloatVectorOperations::addWithMultiply (prediction.data(), x + (p - 1 - j), (float) a[j], count);
            for (int i = 0; i < count; ++i)
                residual[(size_t) (p + i)] = std::abs (x[p + i] - prediction[(size_t) i]);
        }

        // Local noise scale per run of 128, from the median.
        const int runs = (scanEnd - scanStart + run - 1) / run;
        scales.assign ((size_t) runs, 0.0f);
        for (int r = 0; r < runs; ++r)
        {
            const int from = scanStart + r * run, to = std::min (from + run, scanEnd);
            medianScratch.assign (residual.begin() + from, residual.begin() + to);
            auto mid = medianScratch.begin() + (ptrdiff_t) (medianScratch.size() / 2);
            std::nth_element (medianScratch.begin(), mid, medianScratch.end());
            // The median of the absolute residual times 1.4826 estimates the standard deviation
            // for Gaussian noise. For an even count, nth_element picks the upper middle value.
            scales[(size_t) r] = *mid * 1.4826f;
        }

        // Flags.
        const float k = (float) params.threshold;
        for (int r = 0; r < runs; ++r)
        {
            float largest = scales[(size_t) r];
            if (r > 0)
                largest = std::max (largest, scales[(size_t) r - 1]);
            if (r + 1 < runs)
                largest = std::max (largest, scales[(size_t) r + 1]);
            // The threshold uses the largest scale among this run and its two neighbours, and is
            // never below 0.002. For example, scales 0.001, 0.003 and 0.002 with k = 7 give 0.021
            // for the middle run.
            const float threshold = std::max (k * largest, 0.002f);
            const int from = scanStart + r * run, to = std::min (from + run, scanEnd);
            for (int i = from; i < to; ++i)
                flagged[(size_t) i] = residual[(size_t) i] > threshold ? 1 : 0;
        }

        // Walk the events.
        const int onsetWindow = (int) (rate * 0.005);
        int fixedInBlock = 0;
        int i = scanStart;
        while (i < scanEnd)
        {
            if (! flagged[(size_t) i])
            {
                ++i;
                continue;
            }
            int last = i;
            // Flags separated by up to 8 unflagged samples join one event. The ninth unflagged
            // sample in a row ends it.
            for (int j = i + 1; j < scanEnd; ++j)
            {
                if (flagged[(size_t) j])
                    last = j;
                else if (j - last >= 9)
                    break;
            }
            // The initial span starts 3 samples before the first flag and ends 8 after the last.
            const int a0 = i - 3, b0 = last + 8; // repair [a0, b0)

            const bool onset = isOnset (x, n, a0, last, onsetWindow);
            // Events that touch only the margins are left for the neighbouring block.
            const bool overlapsBlock = a0 < region.blockEnd && b0 > region.blockStart;
            // The span runs on, 8 samples at a time, until the predictions
            // from both sides agree: short of that it ends inside the click's
            // tail, which would seed the prediction from the right. Both fits
            // need real samples of the take on either side.
            int end = -1;
            // b grows in steps of 8 from the initial end. It stops at the first span that fills
            // soundly, or once the span exceeds longestRepair, or when 512 real samples after b
            // are no longer available. The right-hand fill reads samples up to b + 512.
            if (! onset && overlapsBlock && a0 >= 515 && a0 - gapContext >= region.takeStart)
                for (int b = b0; b - a0 <= longestRepair && b + gapContext <= region.takeEnd && n - b >= 519; b += 8)
                    if (fillGapIfSound (x, a0, b))
                    {
                        end = b;
                        break;
                    }
            if (end > 0)
            {
                // Only events starting in the block proper are counted, so an event seen in a
                // neighbouring block's margin is not counted twice.
                if (a0 >= region.blockStart && a0 < region.blockEnd)
                    ++fixedInBlock;
                // Scanning resumes after the filled span. Without a sound fill it moves just past
                // the event and leaves it unrepaired.
                i = end;
            }
            else
            {
                i = last + 1;
            }
        }
        return fixedInBlock;
    }

    /** Fills x[a, b) as fillGap does, but only when the predictions from
        both sides agree and the fill stays within the peak of the signal
        around it; otherwise leaves x as it was. A prediction that runs away
        would make a click far worse than it was. */
    bool fillGapIfSound (float* x, int a, int b)
    {
        float around = 0.0f;
        // `around` is the peak absolute level over the 512 samples on either side of the gap.
        for (int i = a - gapContext; i < a; ++i)
            around = std::max (around, std::abs (x[i]));
        for (int i = b; i < b + gapContext; ++i)
            around = std::max (around, std::abs (x[i]));
        // The original samples are kept so that a rejected fill can be undone.
        original.assign (x + a, x + b);
        fillGap (x, a, b);
        double apart = 0.0, size = 0.0;
        for (size_t i = 0; i < forward.size(); ++i)
        {
            apart += (forward[i] - backward[i]) * (forward[i] - backward[i]);
            size += std::max (forward[i] * forward[i], backward[i] * backward[i]);
        }
        // The two predictions agree when their squared difference is at most 5% of the larger
        // one's energy. A tiny allowance per sample lets near-silent gaps pass. A side whose fit
        // failed stays all zeros, which counts against agreement unless the other side is tiny
        // too.
        const bool agree = apart <= 0.05 * size + 1.0e-8 * (double) forward.size();
        for (int i = a; i < b; ++i)
            if (! agree || ! (std::abs (x[i]) <= around * 1.02f))
            {
                std::copy (original.begin(), original.end(), x + a);
                return false;
            }
        return true;
    }

    // Needs gapContext real samples before a and after b. Each side whose fit fails contributes
    // zeros to the blend.
    void fillGap (float* x, int a, int b) noexcept
    {
        const int length = b - a;
        if (length <= 0)
            return;
        forward.assign ((size_t) length, 0.0);
        backward.assign ((size_t) length, 0.0);
        double c[gapOrder];
        double history[gapOrder]; // history[0] is the nearest sample

        const double* w = windowFor (gapContext);
        if (fitWithWindow (x + a - gapContext, gapContext, gapOrder, w, scratchFor (gapContext), c))
        {
            // history[j] holds x[a-1-j], matching the predictor form of fitWithWindow.
            for (int j = 0; j < gapOrder; ++j)
                history[j] = x[a - 1 - j];
            for (int i = 0; i < length; ++i)
            {
                double v = 0.0;
                for (int j = 0; j < gapOrder; ++j)
                    v += c[j] * history[j];
                forward[(size_t) i] = v;
                // The history shifts one place toward the past, dropping its oldest value. Each
                // new prediction then feeds back in as the nearest sample.
                std::copy_backward (history, history + gapOrder - 1, history + gapOrder);
                history[0] = v;
            }
        }
        // The samples after the gap, taken backwards: the weights are
        // symmetric, so the fit is the same as that of the reversed samples.
        if (fitWithWindow (x + b, gapContext, gapOrder, w, scratchFor (gapContext), c))
        {
            // Starting at x[b] and walking back, this predicts x[b-1], x[b-2] and so on, down to
            // x[a].
            for (int j = 0; j < gapOrder; ++j)
                history[j] = x[b + j];
            for (int i = length - 1; i >= 0; --i)
            {
                double v = 0.0;
                for (int j = 0; j < gapOrder; ++j)
                    v += c[j] * history[j];
                backward[(size_t) i] = v;
                std::copy_backward (history, history + gapOrder - 1, history + gapOrder);
                history[0] = v;
            }
        }
        for (int i = 0; i < length; ++i)
        {
            // This raised-cosine crossfade moves from the forward prediction to the backward one.
            // For length 4, t is about 0.038, 0.309, 0.691 and 0.962.
            const double t = 0.5 - 0.5 * std::cos (pi * (i + 0.5) / length);
            x[a + i] = (float) ((1.0 - t) * forward[(size_t) i] + t * backward[(size_t) i]);
        }
    }

private:
    /** A musical onset: much more going on just after the event than just before it. */
    bool isOnset (const float* x, int n, int a, int last, int window) const noexcept
    {
        // The before window ends at the repair start. The after window begins 31 samples past the
        // last flag and runs for `window` samples. Both are clamped to the buffer.
        const int beforeFrom = std::max (0, a - window), beforeTo = std::max (0, a);
        const int afterFrom = std::min (n, last + 31), afterTo = std::min (n, last + 31 + window);
        // Flagged samples are left out, so the click itself does not inflate either side's level.
        const auto rms = [this] (const float* v, int from, int to)
        {
            double sum = 0.0;
            int count = 0;
            for (int i = from; i < to; ++i)
                if (! flagged[(size_t) i])
                {
                    sum += (double) v[i] * (double) v[i];
                    ++count;
                }
            return count > 0 ? std::sqrt (sum / count) : 0.0;
        };
        const double residualBefore = rms (residual.data(), beforeFrom, beforeTo);
        const double residualAfter = rms (residual.data(), afterFrom, afterTo);
        // A jump of more than three times in the residual, or failing that in the signal level,
        // marks a new note rather than a click.
        if (residualAfter > 3.0 * residualBefore + 0.0005)
            return true;
        const double signalBefore = rms (x, beforeFrom, beforeTo);
        const double signalAfter = rms (x, afterFrom, afterTo);
        return signalAfter > 3.0 * signalBefore + 0.002;
    }

    const double* windowFor (int n)
    {
        // Windows are cached per length in the map and built once, on first use.
        auto& w = windows[n];
        if ((int) w.size() != n)
            makeFitWindow (n, w);
        return w.data();
    }

    double* scratchFor (int n)
    {
        // The scratch buffer only grows and is shared by every fit.
        if ((int) fitScratch.size() < n)
            fitScratch.resize ((size_t) n);
        return fitScratch.data();
    }

    std::vector<float> residual, scales, medianScratch, original;
    // Sized to `piece`, since no piece of the residual is longer.
    std::vector<float> prediction = std::vector<float> (piece);
    std::vector<unsigned char> flagged;
    std::vector<double> forward, backward, fitScratch;
    std::map<int, std::vector<double>> windows;
};

//==============================================================================
Workspace::Workspace() : clicks (std::make_unique<ClickRepairer>()), hiss (std::make_unique<HissReducer>()) {}
// Defined here, where ClickRepairer and HissReducer are complete, so the unique_ptr members can
// destroy them.
Workspace::~Workspace() = default;

int Workspace::repairClicks (float* x, int n, int level, double rate, const ClickRegion& region)
{
    return clicks->repair (x, n, level, rate, region);
}

void Workspace::fillGap (float* x, int a, int b) noexcept
{
    clicks->fillGap (x, a, b);
}

void Workspace::reduceHiss (float* x, int n, const std::vector<float>& profile, float floorGain)
{
    hiss->reduce (x, n, profile, floorGain);
}

void Workspace::addMagnitudes (const float* frame, float* sum)
{
    hiss->addMagnitudes (frame, sum);
}

//==============================================================================
// Hum

std::vector<std::vector<float>> analysisChunks (const Take& take)
{
    std::vector<std::vector<float>> chunks;
    const int64_t length = take.length();
    // Chunks are two seconds long. A take shorter than one chunk yields none.
    const int chunkLength = (int) std::lround (2.0 * take.sampleRate);
    if (chunkLength < 2 || length < chunkLength)
        return chunks;

    // Up to 30 chunks are spread evenly from the start to the end of the take. For example, a 10 s
    // take gives 5 chunks starting at 0, 2, 4, 6 and 8 s. A single chunk starts at 0.
    const int count = (int) std::min<int64_t> (length / chunkLength, 30);
    std::vector<float> window ((size_t) chunkLength);
    for (int i = 0; i < chunkLength; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / (chunkLength - 1)));

    std::vector<float> left ((size_t) chunkLength), right ((size_t) chunkLength);
    float* dest[2] = { left.data(), right.data() };
    for (int j = 0; j < count; ++j)
    {
        const int64_t start = (length - chunkLength) * j / std::max (count - 1, 1);
        take.read (start, chunkLength, dest);
        std::vector<float> chunk ((size_t) chunkLength);
        for (int i = 0; i < chunkLength; ++i)
        {
            // Two or more channels are mixed as the mean of the first two.
            const float mono = take.numChannels > 1 ? (left[(size_t) i] + right[(size_t) i]) * 0.5f : left[(size_t) i];
            chunk[(size_t) i] = mono * window[(size_t) i];
        }
        chunks.push_back (std::move (chunk));
    }
    return chunks;
}

double goertzelPower (const float* x, int n, double hz, double rate) noexcept
{
    const double coeff = 2.0 * std::cos (twoPi * hz / rate);
    double out = 0.0;
    goertzelLanesPass (x, n, &coeff, 1, &out);
    return out;
}

int detectHum (const std::vector<std::vector<float>>& chunks, double rate)
{
    if (chunks.empty())
        return 0;
    double scoreOf[2] = {};
    const double bases[2] = { 50.0, 60.0 };
    std::vector<double> hz, power;
    for (int b = 0; b < 2; ++b)
    {
        const double base = bases[b];
        hz.clear();
        // For each multiple, the list holds the centre and four neighbours at plus and minus 2.5
        // and 4 Hz. For example, base 50 with k = 2 gives 100, 97.5, 102.5, 96 and 104. Index k *
        // 5 is the centre.
        for (int k = 1; k <= 3; ++k)
            for (double offset : { 0.0, -2.5, 2.5, -4.0, 4.0 })
                hz.push_back (k * base + offset);

        std::vector<double> scores;
        for (auto& chunk : chunks)
        {
            goertzelPowers (chunk, hz, rate, power);
            double energy = 0.0;
            for (float v : chunk)
                energy += (double) v * (double) v;
            const double length = (double) chunk.size();
            // Each multiple on its own: a note of the music next to one of
            // them hides that one, not the others.
            double best = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                const double peak = power[(size_t) k * 5];
                const double around = (power[(size_t) k * 5 + 1] + power[(size_t) k * 5 + 2] + power[(size_t) k * 5 + 3]
                                       + power[(size_t) k * 5 + 4])
                                      / 4.0;
                // A multiple is scored only if its power is a noticeable share of the chunk's
                // energy. Its score is the dB ratio of the centre to the mean of its four
                // neighbours.
                if (peak / (length * energy + 1.0e-30) >= 1.0e-7)
                    best = std::max (best, 10.0 * std::log10 ((peak + 1.0e-20) / (around + 1.0e-20)));
            }
            scores.push_back (best);
        }
        // Hum is steady but the music over it is not: it stands out wherever
        // the music leaves room, so a high percentile of the chunks counts,
        // not the median.
        scoreOf[b] = percentileOf (std::move (scores), 0.75);
    }
    // At least 10 dB is needed to call it hum. A tie goes to 50 Hz.
    if (std::max (scoreOf[0], scoreOf[1]) < 10.0)
        return 0;
    return scoreOf[0] >= scoreOf[1] ? 50 : 60;
}

double refineHum (const std::vector<std::vector<float>>& chunks, double rate, double base)
{
    std::vector<double> candidates;
    // The candidates run from base - 0.4 to base + 0.4 in steps of 0.02, 41 in all. The 0.0001
    // slack keeps the top one despite rounding.
    for (int i = 0;; ++i)
    {
        const double g = base - 0.4 + 0.02 * i;
        if (g > base + 0.4001)
            break;
        candidates.push_back (g);
    }
    std::vector<double> hz;
    for (double g : candidates)
        for (int k = 1; k <= 3; ++k)
            hz.push_back (k * g);

    std::vector<double> totals (candidates.size(), 0.0), power;
    for (auto& chunk : chunks)
    {
        goertzelPowers (chunk, hz, rate, power);
        for (size_t c = 0; c < candidates.size(); ++c)
            totals[c] += power[c * 3] + power[c * 3 + 1] + power[c * 3 + 2];
    }
    size_t best = 0;
    for (size_t c = 1; c < totals.size(); ++c)
        if (totals[c] > totals[best])
            best = c;
    return candidates.empty() ? base : candidates[best];
}

int notchCount (double rate, double hz, int harmonics) noexcept
{
    int count = 0;
    // Counts the multiples below 0.45 of the sample rate, up to `harmonics`. For example, 60 Hz at
    // 8000 Hz stops at the 59th multiple, because 60 * 60 = 3600 reaches the limit.
    for (int k = 1; k <= harmonics && k * hz < 0.45 * rate; ++k)
        ++count;
    return count;
}

void notchHum (float* x, int n, double rate, double hz, int harmonics) noexcept
{
    if (hz <= 0.0)
        return;
    const int count = notchCount (rate, hz, harmonics);
    for (int k = 1; k <= count; ++k)
    {
        const double f = k * hz;
        const double w0 = twoPi * f / rate;
        // The bandwidth f / q is 2 + 0.4k Hz. For example, this is 2.4 Hz at the first multiple of
        // 50 Hz and 4 Hz at the fifth.
        const double q = f / (2.0 + 0.4 * k);
        const double alpha = std::sin (w0) / (2.0 * q);
        const double norm = 1.0 / (1.0 + alpha);
        // Each notch starts from fresh state and runs over the whole buffer in series with the
        // others. The buffer's margin absorbs the start-up transient.
        Biquad notch;
        notch.setCoefficients (norm, -2.0 * std::cos (w0) * norm, norm, -2.0 * std::cos (w0) * norm,
                               (1.0 - alpha) * norm);
        notch.process (x, n);
    }
}

bool fitPredictor (const float* x, int n, int order, double* a) noexcept
{
    // The order is limited to 64 because fitWithWindow's fixed arrays hold 65 coefficients.
    if (order < 1 || order > 64 || n <= 2 * order)
        return false;
    std::vector<double> window, scratch ((size_t) n);
    makeFitWindow (n, window);
    return fitWithWindow (x, n, order, window.data(), scratch.data(), a);
}

//==============================================================================
// Hiss profile

namespace
{
/** Reads frames of the take in rising order, through the hum notches that run
    on from half a second before the first frame. */
class NotchedStream
{
public:
    // The notches match notchHum's design but keep their state between reads, so consecutive
    // frames see one continuous filtered stream.
    NotchedStream (const Take& t, int64_t from, double humHz, int harmonics)
        : take (t),
          channels (t.numChannels),
          next (from),
          bufferStart (from)
    {
        const int count = humHz > 0.0 ? notchCount (t.sampleRate, humHz, harmonics) : 0;
        for (int c = 0; c < channels; ++c)
        {
            for (int k = 1; k <= count; ++k)
            {
                const double f = k * humHz, w0 = twoPi * f / t.sampleRate;
                const double alpha = std::sin (w0) / (2.0 * (f / (2.0 + 0.4 * k)));
                const double norm = 1.0 / (1.0 + alpha);
                Biquad notch;
                notch.setCoefficients (norm, -2.0 * std::cos (w0) * norm, norm, -2.0 * std::cos (w0) * norm,
                                       (1.0 - alpha) * norm);
                notches[c].push_back (notch);
            }
        }
    }

    /** The fftSize samples of channel c from `start` (never before an earlier start). */
    const float* frame (int channel, int64_t start)
    {
        // Calls must ask for starts that never go backward. Samples before `start` are dropped,
        // and the take is read in 16384-sample pieces until the frame's end is covered.
        while (bufferStart + (int64_t) buffers[0].size() < start + fftSize)
        {
            // Drop what no later frame needs, then read and filter more.
            const int64_t keepFrom = std::min (start, bufferStart + (int64_t) buffers[0].size());
            const size_t drop = (size_t) (keepFrom - bufferStart);
            for (int c = 0; c < channels; ++c)
                buffers[c].erase (buffers[c].begin(), buffers[c].begin() + (ptrdiff_t) drop);
            bufferStart = keepFrom;

            constexpr int piece = 16384;
            float* dest[2] = { pieceBuffers[0].data(), pieceBuffers[1].data() };
            take.read (next, piece, dest);
            next += piece;
            for (int c = 0; c < channels; ++c)
            {
                // Pieces are filtered in order, so each notch's state carries across piece
                // boundaries.
                for (auto& notch : notches[c])
                    notch.process (dest[c], piece);
                buffers[c].insert (buffers[c].end(), dest[c], dest[c] + piece);
            }
        }
        return buffers[channel].data() + (start - bufferStart);
    }

private:
    const Take& take;
    const int channels;
    int64_t next, bufferStart;
    std::vector<Biquad> notches[2];
    std::vector<float> buffers[2];
    std::vector<float> pieceBuffers[2] { std::vector<float> (16384), std::vector<float> (16384) };
};
} // namespace

bool learnHissProfile (const Take& take, const CleanUpSettings& settings, double humHz, int humHarmonics,
                       CleanUpReport& report, HissProfile& profile, Workspace& workspace)
{
    const double rate = take.sampleRate;
    const int64_t length = take.length();
    const int channels = take.numChannels;
    // The notches are given half a second of signal before each frame to settle.
    const int lead = (int) (rate * 0.5);

    std::vector<int64_t> frames;
    bool fromSelection = false;

    const int64_t selectionLength = settings.hissTo - settings.hissFrom;
    // A selection of at least 0.2 s is used as given, with frames every hop that fit wholly inside
    // it.
    if (selectionLength > 0 && (double) selectionLength >= rate * 0.2)
    {
        fromSelection = true;
        report.hissFromSelection = true;
        for (int64_t f = settings.hissFrom; f + fftSize <= settings.hissTo; f += hopSize)
            frames.push_back (f);
    }
    else
    {
        if (selectionLength > 0)
            appendNote (report, "(The selection was too short to learn the hiss from - half a second or more is best - "
                                "so the quietest parts were used.)");

        // The quietest whole blocks that are not digital silence.
        std::vector<std::pair<float, int64_t>> blocks; // level, start
        std::vector<float> left (fftSize), right (fftSize);
        float* dest[2] = { left.data(), right.data() };
        // Non-overlapping blocks are measured by RMS over all channels. Blocks at or below 3e-5
        // are treated as digital silence and skipped.
        for (int64_t start = 0; start + fftSize <= length; start += fftSize)
        {
            take.read (start, fftSize, dest);
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < fftSize; ++i)
                    sum += (double) dest[c][i] * (double) dest[c][i];
            const float level = (float) std::sqrt (sum / ((double) fftSize * channels));
            if (level > 3.0e-5f)
                blocks.emplace_back (level, start);
        }
        if (blocks.size() < 8)
        {
            appendNote (report, "There is too little of the take to learn the hiss from.");
            return false;
        }
        // The blocks are sorted by level. The stable sort keeps equal levels in time order.
        std::stable_sort (blocks.begin(), blocks.end(), [] (auto& x, auto& y) { return x.first < y.first; });
        const size_t quietest = std::max<size_t> (blocks.size() / 10, 8);
        // The quietest tenth is used, and at least 8 blocks. The step thins them to about 400. For
        // example, 20000 blocks give 2000 quietest, taken every 5th, for 400 frames.
        const size_t step = std::max<size_t> (quietest / 400, 1);
        for (size_t i = 0; i < quietest; i += step)
            frames.push_back (blocks[i].second);
    }

    // This can only happen with a selection of 0.2 s or more that is still shorter than one frame.
    if (frames.empty())
    {
        appendNote (report, "The selection is too short to learn the hiss from: select half a second or more of it.");
        return false;
    }

    profile.channels.assign ((size_t) channels, std::vector<float> (HissProfile::bins, 0.0f));
    double energy = 0.0;
    const auto addFrame = [&] (int c, const float* frame)
    {
        for (int i = 0; i < fftSize; ++i)
            energy += (double) frame[i] * (double) frame[i];
        // Energy is measured on the notched frame, so hum does not raise the floor.
        workspace.addMagnitudes (frame, profile.channels[(size_t) c].data());
    };

    if (fromSelection)
    {
        // Consecutive overlapping frames: one stream through the notches.
        NotchedStream stream (take, frames.front() - lead, humHz, humHarmonics);
        for (auto f : frames)
            for (int c = 0; c < channels; ++c)
                addFrame (c, stream.frame (c, f));
    }
    else
    {
        // Scattered frames, each read with half a second in front through fresh notches.
        std::vector<float> reads[2] = { std::vector<float> ((size_t) (lead + fftSize)),
                                        std::vector<float> ((size_t) (lead + fftSize)) };
        float* dest[2] = { reads[0].data(), reads[1].data() };
        for (auto f : frames)
        {
            take.read (f - lead, lead + fftSize, dest);
            for (int c = 0; c < channels; ++c)
            {
                if (humHz > 0.0)
                    notchHum (dest[c], lead + fftSize, rate, humHz, humHarmonics);
                addFrame (c, dest[c] + lead);
            }
        }
    }

    // Dividing by the frame count turns the summed magnitudes into the mean per bin that reduce()
    // expects.
    const float count = (float) frames.size();
    for (auto& bins : profile.channels)
        for (auto& b : bins)
            b /= count;
    const double meanSquare = energy / ((double) frames.size() * fftSize * channels);
    // The mean square per sample becomes dBFS. For example, 1e-6 gives -60 dB.
    profile.floorDb = meanSquare > 0.0 ? (float) (10.0 * std::log10 (meanSquare)) : -200.0f;
    report.hissFloorDb = profile.floorDb;

    // The -40 dB limit only applies to automatically chosen blocks. A selection is accepted at any
    // level.
    if (! fromSelection && profile.floorDb > -40.0f)
    {
        appendNote (report, "The quietest parts are too loud to be hiss ("
                                + juce::String (juce::roundToInt (profile.floorDb))
                                + " dBFS): select a stretch with only the hiss in it, then CLEAN UP again.");
        return false;
    }
    report.hissReduced = true;
    return true;
}

} // namespace cleanup

//==============================================================================
std::shared_ptr<Take> cleanTake (const Take& take, const CleanUpSettings& settings, CleanUpReport& report,
                                 const std::function<bool (double)>& progress)
{
    using namespace cleanup;
    const double rate = take.sampleRate;
    const int64_t length = take.length();
    // At most two channels are processed. Any others are not written into the buffers.
    const int channels = std::min (take.numChannels, 2);
    const int harmonics = settings.humHarmonics;
    report.humAsked = settings.hum != CleanUpSettings::humOff;

    // 1. The hum's exact frequency.
    double humHz = 0.0;
    if (settings.hum != CleanUpSettings::humOff)
    {
        const auto chunks = analysisChunks (take);
        const int chosen = settings.hum == CleanUpSettings::hum50   ? 50
                           : settings.hum == CleanUpSettings::hum60 ? 60
                                                                    : 0;
        // With no chunks, a chosen frequency is used unrefined. Automatic detection then has
        // nothing to work with.
        if (chunks.empty())
        {
            if (chosen > 0)
            {
                humHz = chosen;
                report.humHz = chosen;
            }
            else
            {
                appendNote (report, "The take is too short to find the hum in: choose 50 HZ or 60 HZ.");
            }
        }
        else
        {
            const int base = chosen > 0 ? chosen : detectHum (chunks, rate);
            if (base >= 1)
            {
                humHz = refineHum (chunks, rate, base);
                // The report gets the nominal 50 or 60. Filtering uses the refined frequency.
                report.humHz = base;
            }
        }
    }

    // One workspace serves every block and channel, so its buffers and windows are reused.
    Workspace workspace;

    // 2. The hiss profile.
    HissProfile profile;
    bool haveProfile = false;
    if (settings.hissReduction > 0.0f)
        haveProfile = learnHissProfile (take, settings, humHz, harmonics, report, profile, workspace);

    // 3.
    if (progress && ! progress (0.02))
        return nullptr;

    // 4. The new take.
    auto cleaned = std::make_shared<Take> (rate, take.numChannels, (double) take.capacity / rate);
    cleaned->allowSpill();

    // 5. A minute at a time, with a second of margin on both sides.
    const int blockFrames = std::max (1, (int) (rate * 60.0));
    const int margin = (int) rate;
    // The reduction in dB becomes the hiss floor gain. For example, 12 dB gives 10^(-0.6), about
    // 0.251.
    const float floorGain = (float) std::pow (10.0, -(double) settings.hissReduction / 20.0);
    std::vector<float> buffers[2];
    for (int64_t start = 0; start < length; start += blockFrames)
    {
        const int blockLength = (int) std::min<int64_t> (blockFrames, length - start);
        const int n = blockLength + 2 * margin;
        float* dest[2];
        for (int c = 0; c < 2; ++c)
        {
            buffers[c].resize ((size_t) n);
            dest[c] = buffers[c].data();
        }
        take.read (start - margin, n, dest);

        ClickRegion region;
        // In the first block the leading margin lies before the take, and in the last block the
        // trailing margin lies after it. takeStart and takeEnd mark where the real samples are.
        region.takeStart = (int) std::max<int64_t> (0, margin - start);
        region.takeEnd = (int) std::min<int64_t> (n, length - start + margin);
        region.blockStart = margin;
        region.blockEnd = margin + blockLength;

        // Each channel goes through the steps in order: hum notches, then clicks, then hiss. This
        // way click detection sees a hum-free signal and hiss reduction sees the repaired one.
        for (int c = 0; c < channels; ++c)
        {
            if (humHz > 0.0)
                notchHum (dest[c], n, rate, humHz, harmonics);
            if (settings.clicks > CleanUpSettings::clicksOff)
                report.clicksFixed += workspace.repairClicks (dest[c], n, std::min (settings.clicks, 3), rate, region);
            if (haveProfile)
                workspace.reduceHiss (dest[c], n, profile.channels[(size_t) c], floorGain);
        }

        // Only the block proper is kept. The margins, where filters settle, are dropped.
        const float* proper[2] = { dest[0] + margin, dest[1] + margin };
        cleaned->append (proper, blockLength);

        const double done = (double) (start + blockLength) / (double) length;
        // Progress runs from 2% to 100%. A false return cancels and yields no take.
        if (progress && ! progress (0.02 + 0.98 * done))
            return nullptr;
    }
    return cleaned;
}

} // namespace lorikeet
