/*
 * Applies, per channel, a chain of four filter sections: an optional 80 Hz low cut, a 100 Hz low
 * shelf, a bell at a chosen frequency and an 8 kHz high shelf. prepare must run first to set the
 * rate, design the sections and clear their state. set redesigns only when the settings change and
 * keeps the state, so sound runs on. process does nothing while the settings are flat; otherwise
 * it runs both channels together through processStereoChain, or one channel through runChannel
 * when the other pointer is null.
 */
#include "engine/dsp/ChannelEq.h"

namespace lorikeet
{

namespace
{
// A Q of about 1/√2 gives the 80 Hz high-pass a maximally flat passband.
constexpr double butterworthQ = 0.7071;

/* RT context: one channel through the four sections, each output rounded to
   float before the next, as if the sections ran one after the other. */
void runChannel (std::array<Biquad, ChannelEq::numSections>& s, float* data, int n) noexcept
{
    auto& f0 = s[0];
    auto& f1 = s[1];
    auto& f2 = s[2];
    auto& f3 = s[3];
    // State lives in locals for the loop and is stored back after it, as Biquad::process does for
    // one section.
    double p1 = f0.z1, p2 = f0.z2, q1 = f1.z1, q2 = f1.z2, r1 = f2.z1, r2 = f2.z2, t1 = f3.z1, t2 = f3.z2;

    for (int i = 0; i < n; ++i)
    {
        double x = data[i];
        double y = f0.b0 * x + p1;
        p1 = f0.b1 * x - f0.a1 * y + p2;
        p2 = f0.b2 * x - f0.a2 * y;

        // Rounding through float reproduces what one section's process would write to the buffer
        // before the next section reads it.
        x = (double) (float) y;
        y = f1.b0 * x + q1;
        q1 = f1.b1 * x - f1.a1 * y + q2;
        q2 = f1.b2 * x - f1.a2 * y;

        x = (double) (float) y;
        y = f2.b0 * x + r1;
        r1 = f2.b1 * x - f2.a1 * y + r2;
        r2 = f2.b2 * x - f2.a2 * y;

        x = (double) (float) y;
        y = f3.b0 * x + t1;
        t1 = f3.b1 * x - f3.a1 * y + t2;
        t2 = f3.b2 * x - f3.a2 * y;

        data[i] = (float) y;
    }

    f0.z1 = p1;
    f0.z2 = p2;
    f1.z1 = q1;
    f1.z2 = q2;
    f2.z1 = r1;
    f2.z2 = r2;
    f3.z1 = t1;
    f3.z2 = t2;
}

} // namespace

void ChannelEq::prepare (double rate) noexcept
{
    sampleRate = rate;
    designed = false;
    design();
    designed = true;
    reset();
}

void ChannelEq::set (const EqSettings& newSettings) noexcept
{
    // A redesign is skipped only once a design exists and the settings are equal; the delay state
    // is never cleared here.
    if (designed && newSettings == settings)
        return;
    settings = newSettings;
    design();
    designed = true;
}

void ChannelEq::design() noexcept
{
    for (auto& channel : sections)
    {
        // The low cut is a fixed 80 Hz high-pass; switched off, it becomes a pass-through but
        // stays one of the four sections.
        if (settings.lowCut)
            channel[lowCutSection].setHighPass (sampleRate, 80.0, butterworthQ);
        else
            channel[lowCutSection].setPassThrough();
        channel[lowShelfSection].setLowShelf (sampleRate, 100.0, settings.low);
        channel[bellSection].setBell (sampleRate, settings.midHz, settings.mid);
        channel[highShelfSection].setHighShelf (sampleRate, 8000.0, settings.high);
    }
}

bool ChannelEq::isFlat() const noexcept
{
    return settings.low == 0.0f && settings.mid == 0.0f && settings.high == 0.0f && ! settings.lowCut;
}

/* RT context */
void ChannelEq::process (float* left, float* right, int n) noexcept
{
    // Flat settings leave the samples untouched and the delay state as it was, and so does n <= 0.
    if (isFlat() || n <= 0)
        return;
    if (left != nullptr && right != nullptr)
    {
        // Both channels side by side: the sections' feedback, not their
        // arithmetic, sets the pace of one channel alone.
        static_assert (numSections == 4, "every section in the chains");
        auto& l = sections[0];
        auto& r = sections[1];
        Biquad* const leftChain[] = { &l[0], &l[1], &l[2], &l[3] };
        Biquad* const rightChain[] = { &r[0], &r[1], &r[2], &r[3] };
        processStereoChain (leftChain, rightChain, left, right, n);
        return;
    }
    // With only one channel given, that channel runs through its own sections and the other's
    // state stays unchanged.
    if (left != nullptr)
        runChannel (sections[0], left, n);
    if (right != nullptr)
        runChannel (sections[1], right, n);
}

void ChannelEq::reset() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.reset();
}

} // namespace lorikeet
