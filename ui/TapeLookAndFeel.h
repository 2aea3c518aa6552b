#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** The program's look: the framework's own widgets (menus, combo boxes,
    buttons, tooltips, scroll bars, text fields) in the current skin's
    colours. */
class TapeLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TapeLookAndFeel();

    /** Gives the framework's widgets the skin's colours; called at start and
        after every change of skin. */
    void applySkin (const Skin& skin);

    // The deck's own fonts for the framework's widgets, and the few widgets
    // drawn in the deck's style.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     const juce::String& text) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    int getDefaultScrollbarWidth() override { return 10; }
    /** The side panels' call-out box: an opaque dark panel (the deck must not
        show through the panel's controls), a soft shadow and a thin edge. */
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;
    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;

    /** Question boxes: the framework's layout, with the icon drawn whole in
        the space the box keeps for it (the framework lets a large one run
        off the box's corner). */
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    /** Where a question box's icon is drawn. */
    static juce::Rectangle<float> alertIconArea() { return { 18.0f, 22.0f, 48.0f, 44.0f }; }

    /** The keyboard's focus mark: a ring in the skin's `wave` colour with a
        dark edge outside it, 3 px around the control, so it shows on light
        and dark faces alike. */
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component& component) override;
    /** How far the focus mark stands outside its control, in the control's pixels. */
    static constexpr int focusMarkGap = 3;

    /** The menus' background, the tooltips' and text fields' dark field,
        the text buttons' face, the combo boxes' field and the panels' entry
        fields: the same in every skin. */
    static constexpr juce::uint32 menuBackground = 0xFF201D1A, darkField = 0xFF24211D, buttonFace = 0xFF3A3632,
                                  comboField = 0xFF121110, entryField = 0xFF0E0D0C;
    /** A question box's warning sign. */
    static constexpr juce::uint32 warningAmber = 0xFFE8A33A;

private:
    juce::Colour menuOutline = juce::Colours::transparentBlack, focusOutline = juce::Colours::black;

public:
    static juce::Colour windowColour() { return juce::Colour (0xff2b2622); }
    static juce::Colour textColour() { return juce::Colour (0xfff1e6d2); }
    static juce::Colour errorColour() { return juce::Colour (0xffff8a65); }
};

} // namespace lorikeet::ui
