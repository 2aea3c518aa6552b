#include "ui/TapeLookAndFeel.h"

namespace lorikeet::ui
{

TapeLookAndFeel::TapeLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, windowColour());
    setColour (juce::DocumentWindow::textColourId, textColour());
    setColour (juce::Label::textColourId, textColour());
}

} // namespace lorikeet::ui
