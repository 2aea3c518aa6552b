/*
 * Keeps a layer as one offscreen image and redraws it only when the area, the display's physical
 * scale or the caller's key differ from what it was made with. Otherwise each draw just copies the
 * image back, scaled down to logical pixels. skinKey folds everything a skin layer may draw into
 * one such key.
 */
#include "ui/look/CachedLayer.h"

#include <cmath>

namespace lorikeet::ui
{

void CachedLayer::draw (juce::Graphics& g, juce::Rectangle<int> area, juce::uint64 key,
                        const std::function<void (juce::Graphics&)>& paintLayer)
{
    if (area.isEmpty())
        return;
    // Held to at least 0.01 so the divisions by scale below stay finite.
    const float scale = std::max (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (! image.isValid() || area != madeArea || scale != madeScale || key != madeKey)
    {
        // The image is in physical pixels, rounded up: a 101 × 40 area at scale 1.5 gives 152 ×
        // 60.
        const int w = (int) std::ceil ((float) area.getWidth() * scale);
        const int h = (int) std::ceil ((float) area.getHeight() * scale);
        image = juce::Image (opaqueBackground ? juce::Image::RGB : juce::Image::ARGB, std::max (1, w), std::max (1, h),
                             true);
        juce::Graphics layer (image);
        if (opaqueBackground)
            layer.fillAll (*opaqueBackground);
        // Moves the area's top-left to the image's origin and scales up, so paintLayer draws in
        // the component's own coordinates.
        layer.addTransform (
            juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
        paintLayer (layer);
        madeArea = area;
        madeScale = scale;
        madeKey = key;
        ++made;
    }
    // Undoes the scale and places the image at the area's origin, so each image pixel lands on one
    // physical pixel.
    g.drawImageTransformed (
        image, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}

juce::uint64 skinKey (const Skin& skin, const juce::Image& picture)
{
    // FNV-1a over what a layer may draw.
    juce::uint64 hash = 14695981039346656037ull;
    const auto mix = [&hash] (juce::uint64 value)
    {
        for (int i = 0; i < 8; ++i)
        {
            // Each value goes in a byte at a time, lowest byte first.
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    for (const auto& colour : skin.colours)
        mix (colour.getARGB());
    mix ((juce::uint64) skin.finish);
    mix (skin.woodCheeks ? 1 : 0);
    mix ((juce::uint64) skin.name.hashCode64());
    // Mixes the address of the picture's pixel data, not the pixels themselves.
    mix ((juce::uint64) (juce::pointer_sized_uint) picture.getPixelData());
    return hash;
}

} // namespace lorikeet::ui
