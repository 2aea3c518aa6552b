#pragma once

#include <cstdint>

namespace lorikeet::ui
{

/** Which stretch of the tape a waveform shows: the tape position at the
    wave area's left edge, how many tape samples one pixel holds, and whether
    the whole extent is shown (and keeps being shown as the tape grows). One
    per deck view; the lanes of the multitrack view share one.

    The extent is the length the view may scroll over, in tape samples; the
    width is the wave area's width in pixels. */
struct ViewRange
{
    double startSample = 0.0;
    double samplesPerPixel = 1000.0;
    bool fitAll = true;

    /** The closest zoom: a sixteenth of a sample per pixel. */
    static constexpr double minSamplesPerPixel = 0.0625;
    static constexpr double zoomInFactor = 0.625, zoomOutFactor = 1.6;

    /** The tape position at x, and the x of a tape position. */
    double positionAt (double x, double waveLeft) const noexcept
    {
        return (x - waveLeft) * samplesPerPixel + startSample;
    }
    double xOf (double position, double waveLeft) const noexcept
    {
        return waveLeft + (position - startSample) / samplesPerPixel;
    }
    /** The tape samples the wave area shows. */
    double shownLength (double width) const noexcept { return width * samplesPerPixel; }

    /** Shows the whole extent. */
    void zoomToFit (double extent, double width) noexcept;
    /** Multiplies the samples per pixel by `factor` about the tape position
        under x (x is in the wave area's coordinates of the caller: waveLeft
        is where the wave area starts); reaching the fit-all scale (within
        0.1 %) turns fitAll on again. */
    void zoomBy (double factor, double x, double waveLeft, double extent, double width) noexcept;
    /** Scrolls by `amount` wave widths (a wheel's step), leaving fit-all. */
    void scrollBy (double amount, double extent, double width) noexcept;
    /** Keeps the zoom at the closest allowed and the start inside the extent. */
    void clamp (double extent, double width) noexcept;

    /** One tick of following the tape: while recording the whole recording
        is shown, from 30 seconds of tape, growing by 1.25 at a time when the
        recording reaches 1/1.08 of what is shown; else a fitting view fits;
        else while playing the view pages when the playhead leaves it (to 5 %
        of the shown width from the left). */
    void follow (bool recording, bool playing, double playhead, double tapeLength, double tapeRate, double extent,
                 double width) noexcept;
};

} // namespace lorikeet::ui
