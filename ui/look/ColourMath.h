#pragma once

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

} // namespace lorikeet::ui
