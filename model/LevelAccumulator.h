/*
 * Gathers per-channel peaks and sums of squares from blocks passed to add, then consume turns the
 * sums into RMS over the samples counted and zeroes everything for the next period.
 */
#pragma once

#include <atomic>
#include <cmath>

namespace lorikeet
{

struct LevelReading
{
    float peakLeft = 0.0f, peakRight = 0.0f;
    float rmsLeft = 0.0f, rmsRight = 0.0f;
    int sampleCount = 0;
};

/** Peaks and sums of squares gathered on a real-time thread and read (and
    reset) by the meters. */
class LevelAccumulator
{
public:
    /* RT context */
    void add (const float* left, const float* right, int n) noexcept
    {
        float pl = 0.0f, pr = 0.0f, sl = 0.0f, sr = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float l = left[i], r = right[i];
            pl = std::fmax (pl, std::fabs (l));
            pr = std::fmax (pr, std::fabs (r));
            sl += l * l;
            sr += r * r;
        }
        // A peak only ever rises here, so it holds the largest absolute sample since the last
        // consume.
        raise (peakLeft, pl);
        raise (peakRight, pr);
        sumSquaresLeft.store (sumSquaresLeft.load() + sl);
        sumSquaresRight.store (sumSquaresRight.load() + sr);
        sampleCount.fetch_add (n);
    }

    /** The readings since the last call; reading resets them. */
    LevelReading consume() noexcept
    {
        LevelReading r;
        r.peakLeft = peakLeft.exchange (0.0f);
        r.peakRight = peakRight.exchange (0.0f);
        const float sl = sumSquaresLeft.exchange (0.0f);
        const float sr = sumSquaresRight.exchange (0.0f);
        r.sampleCount = sampleCount.exchange (0);
        // With no samples since the last call, RMS stays 0 instead of dividing by zero.
        if (r.sampleCount > 0)
        {
            // RMS is the root of the mean square: 4 samples whose squares sum to 1.0 give sqrt(1.0
            // / 4) = 0.5.
            r.rmsLeft = std::sqrt (sl / (float) r.sampleCount);
            r.rmsRight = std::sqrt (sr / (float) r.sampleCount);
        }
        return r;
    }

private:
    static void raise (std::atomic<float>& a, float v) noexcept
    {
        float old = a.load();
        // A failed compare_exchange reloads old, and the loop stops once the stored value is
        // already at least v or v is stored.
        while (v > old && ! a.compare_exchange_weak (old, v))
        {
        }
    }

    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };
    std::atomic<float> sumSquaresLeft { 0.0f }, sumSquaresRight { 0.0f };
    std::atomic<int> sampleCount { 0 };
};

} // namespace lorikeet
