/*
 * Keeps a ViewRange's zoom and start within what the extent and the wave width allow as it is
 * fitted, zoomed, scrolled or made to follow the tape. Zooming, scrolling and following end in
 * clamp, and widths below 1 px count as 1, so no division goes to zero.
 */
#include "ui/waveform/ViewRange.h"

#include <algorithm>
#include <cmath>

namespace lorikeet::ui
{

namespace
{
double atLeastOne (double width)
{
    return std::max (width, 1.0);
}
} // namespace

void ViewRange::zoomToFit (double extent, double width) noexcept
{
    fitAll = true;
    startSample = 0.0;
    // 480000 samples over 800 px gives 600 samples per pixel.
    samplesPerPixel = std::max (extent / atLeastOne (width), minSamplesPerPixel);
}

void ViewRange::clamp (double extent, double width) noexcept
{
    samplesPerPixel = std::max (samplesPerPixel, minSamplesPerPixel);
    // The start stops where the extent's end meets the right edge; a view longer than the extent
    // stays at 0.
    startSample = std::clamp (startSample, 0.0, std::max (0.0, extent - atLeastOne (width) * samplesPerPixel));
}

void ViewRange::zoomBy (double factor, double x, double waveLeft, double extent, double width) noexcept
{
    // The tape position under x before the zoom is put back under x after it.
    const double anchor = positionAt (x, waveLeft);
    const double limit = extent / atLeastOne (width);
    samplesPerPixel = std::clamp (samplesPerPixel * factor, minSamplesPerPixel, std::max (limit, minSamplesPerPixel));
    fitAll = samplesPerPixel >= 0.999 * limit;
    startSample = anchor - (x - waveLeft) * samplesPerPixel;
    clamp (extent, width);
}

void ViewRange::scrollBy (double amount, double extent, double width) noexcept
{
    // One unit moves 40 % of the shown width; a positive amount moves toward the tape's start.
    startSample -= amount * atLeastOne (width) * samplesPerPixel * 0.4;
    fitAll = false;
    clamp (extent, width);
}

void ViewRange::follow (bool recording, bool playing, double playhead, double tapeLength, double tapeRate,
                        double extent, double width) noexcept
{
    if (recording)
    {
        // The whole recording in view, the scale jumping by 1.25 only when
        // the recording nears the end of what is shown.
        fitAll = true;
        startSample = 0.0;
        const double base = 30.0 * tapeRate, wanted = 1.08 * tapeLength;
        // At 48 kHz with 40 s recorded: 43.2 s wanted, ln 1.44 / ln 1.25 = 1.63, two steps, 46.9 s
        // shown. The tiny subtraction stops an exact power from taking an extra step.
        const double steps = std::ceil (std::log (std::max (base, wanted) / base) / std::log (1.25) - 0.000000001);
        samplesPerPixel = std::pow (1.25, steps) * base / atLeastOne (width);
        samplesPerPixel = std::max (samplesPerPixel, minSamplesPerPixel);
        return;
    }
    if (fitAll)
    {
        startSample = 0.0;
        samplesPerPixel = extent / atLeastOne (width);
    }
    else if (playing)
    {
        const double shown = shownLength (atLeastOne (width));
        // Pages when the playhead passes 98 % of the view or falls before its start.
        if (playhead > startSample + 0.98 * shown || playhead < startSample)
            startSample = playhead - 0.05 * shown;
    }
    clamp (extent, width);
}

} // namespace lorikeet::ui
