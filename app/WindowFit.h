#pragma once

#include <algorithm>
#include <cmath>

namespace lorikeet
{

/** The window size for content that asks for (askW, askH) at zoom 1, keeping
    the user's zoom and never growing past the screen's usable area. */
struct WindowFit
{
    int width = 0, height = 0;

    static WindowFit compute (int currentW, int currentH, int baseW, int baseH, int askW, int askH, bool centre,
                              int usableW, int usableH)
    {
        double zoom = 1.0;
        if (! centre)
            zoom = std::min ((double) currentH / (double) std::max (baseH, 1),
                             (double) currentW / (double) std::max (baseW, 1));

        double w = askW * zoom, h = askH * zoom;
        const double shrink =
            std::min ({ 1.0, usableW * 0.94 / std::max (w, 1.0), (usableH - 40) * 0.94 / std::max (h, 1.0) });
        w *= shrink;
        h *= shrink;
        return { (int) std::lround (w), (int) std::lround (h) };
    }
};

} // namespace lorikeet
