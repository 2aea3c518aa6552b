#include "ui/look/ColourMath.h"

#include <array>
#include <cmath>
#include <optional>

namespace lorikeet::ui
{

namespace
{
/** An sRGB channel, 0..255, as linear light. */
double linear (juce::uint8 channel)
{
    static const auto table = []
    {
        std::array<double, 256> t {};
        for (size_t i = 0; i < t.size(); ++i)
        {
            const double c = (double) i / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table[channel];
}

// The steps lightness is searched in before the nearest step that reads is
// narrowed down, and how finely alpha is raised.
constexpr int lightnessSteps = 256, narrowings = 16, alphaSteps = 32;

struct Hsl
{
    float hue = 0.0f, saturation = 0.0f, lightness = 0.0f;
};

juce::Colour withLightness (const Hsl& hsl, float lightness, float alpha)
{
    return juce::Colour::fromHSL (hsl.hue, hsl.saturation, juce::jlimit (0.0f, 1.0f, lightness), alpha);
}

/** The lightness nearest `hsl`'s own, in one direction, at which the colour
    reads on every background; nothing when none does. */
std::optional<float> nearestReading (const Hsl& hsl, float alpha, float direction,
                                     const std::vector<juce::Colour>& backgrounds, double ratio)
{
    const auto reads = [&] (float lightness)
    { return leastContrast (withLightness (hsl, lightness, alpha), backgrounds) >= ratio; };
    const float step = direction / (float) lightnessSteps;
    float failing = hsl.lightness;
    for (int i = 1; i <= lightnessSteps; ++i)
    {
        const float lightness = juce::jlimit (0.0f, 1.0f, hsl.lightness + step * (float) i);
        if (reads (lightness))
        {
            // Between the last step that did not read and this one: the least move that does.
            float passing = lightness;
            for (int n = 0; n < narrowings; ++n)
            {
                const float middle = 0.5f * (failing + passing);
                (reads (middle) ? passing : failing) = middle;
            }
            return passing;
        }
        failing = lightness;
        if (lightness <= 0.0f || lightness >= 1.0f)
            break;
    }
    return std::nullopt;
}

/** The nearer of the lightnesses that read, up or down; nothing when neither does. */
std::optional<float> nearestEitherWay (const Hsl& hsl, float alpha, const std::vector<juce::Colour>& backgrounds,
                                       double ratio)
{
    const auto up = nearestReading (hsl, alpha, 1.0f, backgrounds, ratio);
    const auto down = nearestReading (hsl, alpha, -1.0f, backgrounds, ratio);
    if (up && down)
        return *up - hsl.lightness <= hsl.lightness - *down ? up : down;
    return up ? up : down;
}
} // namespace

double relativeLuminance (juce::Colour colour)
{
    return 0.2126 * linear (colour.getRed()) + 0.7152 * linear (colour.getGreen()) + 0.0722 * linear (colour.getBlue());
}

juce::Colour over (juce::Colour top, juce::Colour under)
{
    return under.withAlpha (1.0f).overlaidWith (top);
}

double contrastRatio (juce::Colour foreground, juce::Colour background)
{
    const auto a = relativeLuminance (over (foreground, background));
    const auto b = relativeLuminance (background.withAlpha (1.0f));
    return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05);
}

double leastContrast (juce::Colour foreground, const std::vector<juce::Colour>& backgrounds)
{
    double least = 21.0;
    for (const auto background : backgrounds)
        least = std::min (least, contrastRatio (foreground, background));
    return least;
}

juce::Colour readableOn (juce::Colour foreground, const std::vector<juce::Colour>& backgrounds, double ratio)
{
    if (backgrounds.empty() || leastContrast (foreground, backgrounds) >= ratio)
        return foreground;
    Hsl hsl;
    foreground.getHSL (hsl.hue, hsl.saturation, hsl.lightness);

    const float ownAlpha = foreground.getFloatAlpha();
    for (int i = 0; i <= alphaSteps; ++i)
    {
        const float alpha = ownAlpha + (1.0f - ownAlpha) * (float) i / (float) alphaSteps;
        if (leastContrast (foreground.withAlpha (alpha), backgrounds) >= ratio)
            return foreground.withAlpha (alpha);
        if (const auto lightness = nearestEitherWay (hsl, alpha, backgrounds, ratio))
            return withLightness (hsl, *lightness, alpha);
        if (alpha >= 1.0f)
            break;
    }

    // Nothing reads everywhere: the opaque lightness that reads best.
    float best = hsl.lightness;
    double bestContrast = 0.0;
    for (int i = 0; i <= lightnessSteps; ++i)
    {
        const float lightness = (float) i / (float) lightnessSteps;
        const auto contrast = leastContrast (withLightness (hsl, lightness, 1.0f), backgrounds);
        if (contrast > bestContrast)
        {
            bestContrast = contrast;
            best = lightness;
        }
    }
    return withLightness (hsl, best, 1.0f);
}

} // namespace lorikeet::ui
