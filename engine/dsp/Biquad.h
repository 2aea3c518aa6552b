#pragma once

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

} // namespace lorikeet
