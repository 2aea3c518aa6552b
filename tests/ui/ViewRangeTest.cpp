// Which stretch of the tape a waveform shows: zoom, fit, scroll and following
// the tape while it records or plays.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/waveform/ViewRange.h"

namespace lorikeet::ui
{

namespace
{
constexpr double rate = 48000.0, width = 1000.0, left = 10.0;
constexpr double extent = rate * 600.0; // ten minutes
} // namespace

TEST (ViewRange, ZoomKeepsThePositionUnderTheMouseAndStopsAtItsLimits)
{
    ViewRange view;
    view.zoomToFit (extent, width);
    EXPECT_TRUE (view.fitAll);
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, extent / width);

    const double x = left + 700.0;
    const double under = view.positionAt (x, left);
    view.zoomBy (0.8, x, left, extent, width);
    EXPECT_FALSE (view.fitAll);
    EXPECT_NEAR (view.positionAt (x, left), under, 1e-6) << "the position under the mouse stays";

    // All the way in: never closer than a sixteenth of a sample per pixel.
    for (int i = 0; i < 200; ++i)
        view.zoomBy (0.8, x, left, extent, width);
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, ViewRange::minSamplesPerPixel);

    // All the way out: the fit-all scale turns fitting on again.
    for (int i = 0; i < 200; ++i)
        view.zoomBy (1.25, x, left, extent, width);
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, extent / width);
    EXPECT_TRUE (view.fitAll);
    EXPECT_DOUBLE_EQ (view.startSample, 0.0);
}

TEST (ViewRange, ZoomingOutToWithinATenthOfAPercentOfFitTurnsFittingOn)
{
    ViewRange view;
    view.fitAll = false;
    view.samplesPerPixel = extent / width / 1.25 * 1.0009; // one step in, a hair further out
    view.zoomBy (1.25 / 1.0009 * 0.99995, left, left, extent, width);
    EXPECT_TRUE (view.fitAll);
}

TEST (ViewRange, ScrollingLeavesFitAndStaysInsideTheExtent)
{
    ViewRange view;
    view.zoomToFit (extent, width);
    view.zoomBy (0.1, left + 500.0, left, extent, width);
    view.scrollBy (-3.0, extent, width); // towards the end
    EXPECT_FALSE (view.fitAll);
    EXPECT_LE (view.startSample + view.shownLength (width), extent + 1e-6);
    for (int i = 0; i < 100; ++i)
        view.scrollBy (-1.0, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, extent - view.shownLength (width));
    for (int i = 0; i < 100; ++i)
        view.scrollBy (1.0, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, 0.0);
}

TEST (ViewRange, WhileRecordingThirtySecondsFirstThenStepsOfAQuarter)
{
    ViewRange view;
    view.fitAll = false;
    view.startSample = 12345.0;
    struct Case
    {
        double seconds;   // recorded so far
        double shownSecs; // what the view shows
    };
    for (const Case c : { Case { 0.0, 30.0 }, Case { 10.0, 30.0 }, Case { 27.7, 30.0 }, Case { 27.8, 37.5 },
                          Case { 34.7, 37.5 }, Case { 34.8, 46.875 }, Case { 3600.0, 30.0 * std::pow (1.25, 22) } })
    {
        view.follow (true, false, 0.0, c.seconds * rate, rate, extent, width);
        EXPECT_TRUE (view.fitAll);
        EXPECT_DOUBLE_EQ (view.startSample, 0.0);
        EXPECT_NEAR (view.shownLength (width) / rate, c.shownSecs, 1e-6) << c.seconds << " s recorded";
        EXPECT_GE (view.shownLength (width), c.seconds * rate) << "the recording is all in view";
    }
}

TEST (ViewRange, PlayingPagesWhenThePlayheadLeavesTheView)
{
    ViewRange view;
    view.fitAll = false;
    view.samplesPerPixel = 480.0; // 10 s shown
    view.startSample = 0.0;
    const double shown = view.shownLength (width);

    view.follow (false, true, 0.97 * shown, 0.0, rate, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, 0.0) << "still inside 98 %";
    view.follow (false, true, 0.99 * shown, 0.0, rate, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, 0.99 * shown - 0.05 * shown);
    view.follow (false, true, 1000.0, 0.0, rate, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, 0.0) << "a playhead left of the view pages back (clamped at 0)";
    view.follow (false, false, extent, 0.0, rate, extent, width);
    EXPECT_DOUBLE_EQ (view.startSample, 0.0) << "stopped, the view stays";

    // A fitting view keeps fitting as the extent grows.
    view.zoomToFit (extent, width);
    view.follow (false, true, 0.0, 0.0, rate, extent * 2.0, width);
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, extent * 2.0 / width);
}

} // namespace lorikeet::ui
