#include "ui/TapeLookAndFeel.h"

namespace lorikeet::ui
{

TapeLookAndFeel::TapeLookAndFeel()
{
    applySkin (Skin::builtIn().front());
    setColour (juce::ResizableWindow::backgroundColourId, windowColour());
    setColour (juce::DocumentWindow::textColourId, textColour());
    setColour (juce::Label::textColourId, textColour());
}

void TapeLookAndFeel::applySkin (const Skin& skin)
{
    const auto cream = skin[Skin::cream], wave = skin[Skin::wave];
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (menuBackground));
    setColour (juce::PopupMenu::textColourId, cream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, wave.withAlpha (0.85f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
    setColour (juce::PopupMenu::headerTextColourId, wave);

    setColour (juce::ComboBox::textColourId, cream);
    setColour (juce::ComboBox::backgroundColourId, skin[Skin::band]);
    setColour (juce::ComboBox::arrowColourId, wave);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);

    setColour (juce::TextButton::buttonColourId, juce::Colour (buttonFace));
    setColour (juce::TextButton::buttonOnColourId, wave);
    setColour (juce::TextButton::textColourOffId, cream);
    setColour (juce::TextButton::textColourOnId, juce::Colours::black);

    setColour (juce::ScrollBar::thumbColourId, wave.withAlpha (0.55f));

    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (darkField));
    setColour (juce::TooltipWindow::textColourId, cream);
    setColour (juce::TooltipWindow::outlineColourId, wave.withAlpha (0.6f));

    setColour (juce::ResizableWindow::backgroundColourId, skin[Skin::desk]);
    setColour (juce::DocumentWindow::textColourId, cream);

    setColour (juce::TextEditor::backgroundColourId, juce::Colour (darkField));
    setColour (juce::TextEditor::textColourId, cream);
    setColour (juce::TextEditor::highlightColourId, wave);
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    setColour (juce::CaretComponent::caretColourId, cream);
    setColour (juce::Label::textColourId, cream);
}

} // namespace lorikeet::ui
