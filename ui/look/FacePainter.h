#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** Paints a deck's face in a skin's finish: the face's gradient, then the
    skin's picture stretched over it or the finish's texture (brushed,
    hammered, glass), and wooden cheeks at both sides when the skin has them.
    The noise textures are made once for a face's size and kept until the
    size changes, so a repaint only draws cached images. */
class FacePainter
{
public:
    static constexpr float cheekWidth = 30.0f;

    /** Paints the face into `area` (rounded by `corner`); `picture` is the
        skin's picture (invalid when it has none). */
    void paint (juce::Graphics& g, juce::Rectangle<int> area, const Skin& skin, const juce::Image& picture,
                float corner = 18.0f);

    /** How many times the textures were made (for tests and benchmarks). */
    int texturesMade() const noexcept { return made; }
    /** How many times a picture was scaled to the face. */
    int picturesScaled() const noexcept { return scaled; }

private:
    void makeTextures (juce::Rectangle<int> size);

    juce::Rectangle<int> texturedFor;
    juce::Image brushed, hammered, wood;
    int made = 0;
    // The skin's picture, scaled to the face once.
    juce::Image scaledPicture;
    const juce::ImagePixelData* scaledFrom = nullptr;
    juce::Rectangle<int> scaledFor;
    int scaled = 0;
};

} // namespace lorikeet::ui
