#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LORIKEET_BIQUAD_SSE2 1
#else
#define LORIKEET_BIQUAD_SSE2 0
#endif

namespace lorikeet
{

/** One second-order filter section in transposed direct form II, in double
    precision. Coefficients are normalised (a0 = 1); a new section passes the
    signal unchanged. The design functions replace the coefficients only, so a
    filter can be redesigned while sound runs through it. Each design first
    limits its frequency to 10 Hz .. 0.45 x rate (the high shelf has no lower
    limit). */
class Biquad
{
public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    void setPassThrough() noexcept;
    void setHighPass (double sampleRate, double hz, double q) noexcept;
    void setLowPass (double sampleRate, double hz, double q) noexcept;
    /** Low shelf with slope 1; gain in dB. */
    void setLowShelf (double sampleRate, double hz, double gainDb) noexcept;
    /** High shelf with slope 1; gain in dB. */
    void setHighShelf (double sampleRate, double hz, double gainDb) noexcept;
    /** Peaking bell with Q 0.8; gain in dB. */
    void setBell (double sampleRate, double hz, double gainDb) noexcept;
    /** Sets the normalised coefficients directly. */
    void setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept;

    void reset() noexcept { z1 = z2 = 0.0; }

    /* RT context */
    double processSample (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /* RT context: filters n samples in place, each output rounded to float. */
    void process (float* data, int n) noexcept;
};

/* RT context: two channels, each through its own chain of N sections in
   place, each section's output rounded to float before the next (the same as
   running process() of each section in turn). The left channel takes the low
   lane of two-double vectors and the right the high one, so each goes through
   exactly the arithmetic of one channel alone, to the bit, while the two
   chains' feedback delays overlap. */
template <int N>
void processStereoChain (Biquad* const (&left)[N], Biquad* const (&right)[N], float* l, float* r, int n) noexcept
{
#if LORIKEET_BIQUAD_SSE2
    __m128d b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    for (int s = 0; s < N; ++s)
    {
        b0[s] = _mm_set_pd (right[s]->b0, left[s]->b0);
        b1[s] = _mm_set_pd (right[s]->b1, left[s]->b1);
        b2[s] = _mm_set_pd (right[s]->b2, left[s]->b2);
        a1[s] = _mm_set_pd (right[s]->a1, left[s]->a1);
        a2[s] = _mm_set_pd (right[s]->a2, left[s]->a2);
        z1[s] = _mm_set_pd (right[s]->z1, left[s]->z1);
        z2[s] = _mm_set_pd (right[s]->z2, left[s]->z2);
    }

    for (int i = 0; i < n; ++i)
    {
        __m128 rounded = _mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (r + i));
        for (int s = 0; s < N; ++s)
        {
            const __m128d x = _mm_cvtps_pd (rounded);
            const __m128d y = _mm_add_pd (_mm_mul_pd (b0[s], x), z1[s]);
            z1[s] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[s], x), _mm_mul_pd (a1[s], y)), z2[s]);
            z2[s] = _mm_sub_pd (_mm_mul_pd (b2[s], x), _mm_mul_pd (a2[s], y));
            rounded = _mm_cvtpd_ps (y);
        }
        _mm_store_ss (l + i, rounded);
        _mm_store_ss (r + i, _mm_shuffle_ps (rounded, rounded, 1));
    }

    for (int s = 0; s < N; ++s)
    {
        _mm_storel_pd (&left[s]->z1, z1[s]);
        _mm_storeh_pd (&right[s]->z1, z1[s]);
        _mm_storel_pd (&left[s]->z2, z2[s]);
        _mm_storeh_pd (&right[s]->z2, z2[s]);
    }
#else
    for (int s = 0; s < N; ++s)
    {
        left[s]->process (l, n);
        right[s]->process (r, n);
    }
#endif
}

} // namespace lorikeet
