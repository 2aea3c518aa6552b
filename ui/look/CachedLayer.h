#pragma once

#include <functional>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** The parts of a widget that do not move (a meter's scale, the face behind
    the keys), drawn once into an image at the display's resolution and then
    only copied: made again when the size, the display scale or the key
    (usually the skin's, see skinKey) change. Message thread only. */
class CachedLayer
{
public:
    /** Draws the layer over `area` of the component; `paintLayer` draws it in
        the component's own coordinates when the image has to be made. */
    void draw (juce::Graphics& g, juce::Rectangle<int> area, juce::uint64 key,
               const std::function<void (juce::Graphics&)>& paintLayer);
    /** A layer that covers its whole area, over `background`: kept without
        transparency, so copying it is a plain copy. */
    void setOpaque (juce::Colour background) { opaqueBackground = background; }
    void clear() { image = {}; }
    /** How many times the image was made (for tests). */
    int timesMade() const noexcept { return made; }

private:
    juce::Image image;
    juce::Rectangle<int> madeArea;
    float madeScale = 0.0f;
    juce::uint64 madeKey = 0;
    int made = 0;
    std::optional<juce::Colour> opaqueBackground;
};

/** A key that changes with anything of the skin a layer may draw: its
    colours, finish, cheeks, name and picture. */
juce::uint64 skinKey (const Skin& skin, const juce::Image& picture = {});

} // namespace lorikeet::ui
