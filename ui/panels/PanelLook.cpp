/*
 * Paints the base that side panels share: the current skin's band gradient, light at the top to
 * plain band at the bottom, in a rounded rectangle, with the bold title on it.
 */
#include "ui/panels/PanelLook.h"

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

void paintPanelBase (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title, int margin)
{
    const auto& skin = SkinList::shared().current();
    const auto area = bounds.toFloat();
    g.setGradientFill (
        juce::ColourGradient::vertical (skin[Skin::bandLight], area.getY(), skin[Skin::band], area.getBottom()));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (Inks::of (skin)[Inks::bandTitle]);
    g.setFont (Fonts::interface (14.0f, true));
    // The title strip is 22 pixels tall, 10 below the top, and inset by margin on each side.
    g.drawText (title, bounds.getX() + margin, bounds.getY() + 10, bounds.getWidth() - 2 * margin, 22,
                juce::Justification::centredLeft);
}

} // namespace lorikeet::ui
