/*
 * Paints a deck face in layers inside a rounded clip: a vertical gradient, then either the skin's
 * picture or a finish texture, then optional wood cheeks and an edge line. makeTextures builds all
 * three textures from one fixed-seed generator, and they are remade only when the face's width or
 * height changes. The picture is scaled to the face's physical pixels and cached separately, keyed
 * by its pixel data and that size. The counters made and scaled record each rebuild.
 */
#include "ui/look/FacePainter.h"

namespace lorikeet::ui
{

namespace
{
/** Fine horizontal streaks of light and shade, as on brushed metal: mostly
    clear, so the face's colours show through. */
juce::Image makeBrushed (int width, int height, juce::Random& random)
{
    // Cleared to transparent, so only the shades written below cover the face.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    std::vector<float> row ((size_t) width);
    for (int y = 0; y < height; ++y)
    {
        // Each line is a slowly wandering brightness with a little grain.
        float level = random.nextFloat() * 2.0f - 1.0f;
        for (int x = 0; x < width; ++x)
        {
            // A leaky average: each step keeps 98.5 % of the level and adds up to ±0.05 of noise,
            // so brightness drifts over many pixels instead of jumping.
            level = level * 0.985f + (random.nextFloat() * 2.0f - 1.0f) * 0.05f;
            // Grain of up to ±0.175 on top of the drift.
            row[(size_t) x] = level + (random.nextFloat() - 0.5f) * 0.35f;
        }
        for (int x = 0; x < width; ++x)
        {
            // Positive values become white of up to 9 % alpha, negative ones black of up to 7 %.
            const float v = juce::jlimit (-1.0f, 1.0f, row[(size_t) x]);
            const auto shade =
                v >= 0.0f ? juce::Colours::white.withAlpha (v * 0.09f) : juce::Colours::black.withAlpha (-v * 0.07f);
            pixels.setPixelColour (x, y, shade);
        }
    }
    return image;
}

/** Soft, shallow dents, each lit on its upper edge and shaded on its lower
    one, overlapping like a hammered finish. */
juce::Image makeHammered (int width, int height, juce::Random& random)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    // One dent per 1400 pixels of area, at least 30: a 700 × 200 face gets 100.
    const int dents = std::max (30, width * height / 1400);
    for (int i = 0; i < dents; ++i)
    {
        // Radii run from 7 to 17 pixels.
        const float r = 7.0f + random.nextFloat() * 10.0f;
        const float x = random.nextFloat() * (float) width, y = random.nextFloat() * (float) height;
        juce::ColourGradient shade (juce::Colours::white.withAlpha (0.055f), x, y - r,
                                    juce::Colours::black.withAlpha (0.06f), x, y + r, false);
        // A clear stop at the middle leaves each dent's centre untouched, so only its top is lit
        // and its bottom shaded.
        shade.addColour (0.5, juce::Colours::transparentBlack);
        g.setGradientFill (shade);
        g.fillEllipse (x - r, y - r, r * 2.0f, r * 2.0f);
    }
    return image;
}

/** Woodgrain for the cheeks: warm browns with wavy darker lines. */
juce::Image makeWood (int width, int height, juce::Random& random)
{
    // Not cleared, because every pixel is written below.
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const float phase = random.nextFloat() * 10.0f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Two sines of y shift each row's stripes sideways, so the grain wanders; the random
            // phase moves only the faster one.
            const float wave = std::sin ((float) y * 0.021f + phase) * 3.0f + std::sin ((float) y * 0.0037f) * 6.0f;
            // A sine of x gives stripes about every 7 pixels (2π / 0.9).
            const float grain =
                0.5f + 0.5f * std::sin (((float) x + wave) * 0.9f + std::sin ((float) y * 0.013f) * 2.0f);
            const float fleck = random.nextFloat() * 0.08f;
            // dark reaches at most 0.43 (0.35 + 0.08), so the darker brown is never reached in
            // full.
            const float dark = juce::jlimit (0.0f, 1.0f, grain * 0.35f + fleck);
            pixels.setPixelColour (x, y, juce::Colour (0xFF7A4A2A).interpolatedWith (juce::Colour (0xFF3E2314), dark));
        }
    return image;
}
} // namespace

void FacePainter::makeTextures (juce::Rectangle<int> size)
{
    // The same noise every time, so a face looks the same on every start.
    juce::Random random (0x10c4ee7);
    // Held to 1 so a zero size still gives valid images.
    const int w = std::max (1, size.getWidth()), h = std::max (1, size.getHeight());
    brushed = makeBrushed (w, h, random);
    hammered = makeHammered (w, h, random);
    // Wood is only as wide as one cheek and is stretched over each cheek in paint.
    wood = makeWood ((int) cheekWidth, h, random);
    // Only the size is kept, so moving the face does not remake the textures.
    texturedFor = size.withZeroOrigin();
    ++made;
}

void FacePainter::paint (juce::Graphics& g, juce::Rectangle<int> area, const Skin& skin, const juce::Image& picture,
                         float corner)
{
    if (area.isEmpty())
        return;
    // Compared without origin: only a new width or height remakes the textures.
    if (texturedFor != area.withZeroOrigin())
        makeTextures (area);

    const auto face = area.toFloat();
    juce::Path outline;
    outline.addRoundedRectangle (face, corner);
    // Restores the clip when paint returns, so the outline limits only this face's drawing.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (outline);

    g.setGradientFill (
        juce::ColourGradient::vertical (skin[Skin::faceLight], face.getY(), skin[Skin::faceDark], face.getBottom()));
    g.fillPath (outline);

    if (picture.isValid())
    {
        // Scaled once per picture and face size, in the face's own pixels
        // (a skin's picture may be far larger than the face).
        const auto physical = (face.toFloat() * g.getInternalContext().getPhysicalPixelScaleFactor()).toNearestInt();
        // A different picture or a new physical size rescales; otherwise the cached copy is
        // reused.
        if (scaledFrom != picture.getPixelData() || scaledFor != physical.withZeroOrigin())
        {
            scaledPicture = picture.rescaled (std::max (1, physical.getWidth()), std::max (1, physical.getHeight()),
                                              juce::Graphics::highResamplingQuality);
            scaledFrom = picture.getPixelData();
            scaledFor = physical.withZeroOrigin();
            ++scaled;
        }
        g.drawImage (scaledPicture, face, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        // Textures are drawn unscaled at the area's origin, as they were made at its size; opacity
        // is reset so later fills are not faded.
        const auto lay = [&] (const juce::Image& texture, float opacity)
        {
            g.setOpacity (opacity);
            g.drawImageAt (texture, area.getX(), area.getY());
            g.setOpacity (1.0f);
        };
        // Any finish without a case here leaves the gradient bare.
        switch (skin.finish)
        {
            case Finish::brushed: lay (brushed, 1.0f); break;
            // Champagne and matte reuse the brushed texture at 70 % and 45 % opacity.
            case Finish::champagne: lay (brushed, 0.7f); break;
            case Finish::matte: lay (brushed, 0.45f); break;
            case Finish::hammered: lay (hammered, 1.0f); break;
            case Finish::glass:
            {
                // A glossy reflection: a band fading from the top to 28 %,
                // then a thin second one between 28 % and 33 %.
                const float top = face.getY(), h = face.getHeight();
                g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.16f), top,
                                                                   juce::Colours::white.withAlpha (0.0f),
                                                                   top + h * 0.28f));
                g.fillRect (face.withHeight (h * 0.28f));
                g.setGradientFill (
                    juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.0f), top + h * 0.28f,
                                                    juce::Colours::white.withAlpha (0.16f), top + h * 0.33f));
                g.fillRect (face.withTrimmedTop (h * 0.28f).withHeight (h * 0.05f));
                // Glass also lays the brushed texture over its bands.
                lay (brushed, 1.0f);
                break;
            }
        }
    }

    if (skin.woodCheeks)
        for (const bool left : { true, false })
        {
            // The right cheek is the face trimmed to its last cheekWidth pixels.
            const auto cheek = left ? face.withWidth (cheekWidth) : face.withTrimmedLeft (face.getWidth() - cheekWidth);
            g.drawImage (wood, cheek, juce::RectanglePlacement::stretchToFit);
            // A light shading across the strip, lit from the face's side.
            g.setGradientFill (juce::ColourGradient::horizontal (
                juce::Colours::white.withAlpha (left ? 0.0f : 0.12f), cheek.getX(),
                juce::Colours::white.withAlpha (left ? 0.12f : 0.0f), cheek.getRight()));
            g.fillRect (cheek);
        }

    g.setColour (skin[Skin::faceEdge]);
    // Inset by half a pixel so the 1-pixel line falls inside the clip.
    g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
}

} // namespace lorikeet::ui
