#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace lorikeet::ui
{

/** A colour brightened by x: each of red, green and blue, c, becomes
    255 - (255 - c) / (1 + x); alpha stays. */
inline juce::Colour brightened (juce::Colour colour, float x)
{
    const auto channel = [x] (juce::uint8 c)
    { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) c) / (1.0f + x)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()),
                         colour.getAlpha());
}

/** A colour darkened by x: each of red, green and blue, c, becomes
    c / (1 + x); alpha stays. */
inline juce::Colour darkened (juce::Colour colour, float x)
{
    const auto channel = [x] (juce::uint8 c) { return (juce::uint8) juce::roundToInt ((float) c / (1.0f + x)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()),
                         colour.getAlpha());
}

/** The least contrast the deck gives anything it writes or marks against
    what it is drawn on: words, figures, scales, the VU meter's needle. */
constexpr double minimumContrast = 3.0;

/** How bright a colour looks, 0 (black) to 1 (white): its sRGB channels made
    linear and weighted 0.2126, 0.7152 and 0.0722. Alpha is not looked at. */
double relativeLuminance (juce::Colour colour);

/** What `top` looks like drawn over `under`: opaque, as `under` is taken to be. */
juce::Colour over (juce::Colour top, juce::Colour under);

/** The contrast of `foreground`, drawn over `background`, against the
    background: (L1 + 0.05) / (L2 + 0.05), the lighter's luminance over the
    darker's, 1 to 21. A see-through foreground counts as it shows. */
double contrastRatio (juce::Colour foreground, juce::Colour background);

/** The least contrast of `foreground` against any of `backgrounds`. */
double leastContrast (juce::Colour foreground, const std::vector<juce::Colour>& backgrounds);

/** `foreground` made readable on each of `backgrounds` (the colours under it:
    both ends of a gradient, a key up and pressed): its hue and saturation
    kept, its lightness moved, lighter or darker, by as little as gives at
    least `ratio` against every one of them. A colour that already has it
    comes back as it is. When no lightness can reach it at the colour's own
    alpha, the alpha is raised as far as needed; when nothing reaches it, the
    lightness with the most contrast is taken. */
juce::Colour readableOn (juce::Colour foreground, const std::vector<juce::Colour>& backgrounds,
                         double ratio = minimumContrast);

} // namespace lorikeet::ui
