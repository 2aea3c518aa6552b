/*
 * Gives the framework's own widgets the program's look. applySkin writes the skin's colours, and
 * the readable text colours its Inks derive, into the look-and-feel's colour table, and keeps two
 * outline colours of its own. The draw overrides read those colours when widgets paint. Fonts are
 * redirected to the interface font. The alert icon and the focus ring instead read SkinList's
 * current skin at paint time, so they follow a skin change even before applySkin runs.
 */
#include "ui/TapeLookAndFeel.h"

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"

namespace lorikeet::ui
{

TapeLookAndFeel::TapeLookAndFeel()
{
    // The three setColour calls after applySkin overwrite its window background, window text and
    // label text with fixed colours; the next applySkin replaces them with the skin's.
    applySkin (Skin::builtIn().front());
    setColour (juce::ResizableWindow::backgroundColourId, windowColour());
    setColour (juce::DocumentWindow::textColourId, textColour());
    setColour (juce::Label::textColourId, textColour());
}

void TapeLookAndFeel::applySkin (const Skin& skin)
{
    // Words in the skin's colours, made readable on the dark fields they are on.
    const auto& inks = Inks::of (skin);
    // cream is the text colour for dark fields, wave the skin's accent and onWave the text drawn
    // over that accent.
    const auto cream = inks[Inks::fieldText], wave = skin[Skin::wave], onWave = inks[Inks::highlightText];
    // The fixed dark fields are the same in every skin, so only the accents and the text on them
    // change with the skin.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (menuBackground));
    setColour (juce::PopupMenu::textColourId, cream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, wave.withAlpha (0.85f));
    setColour (juce::PopupMenu::highlightedTextColourId, onWave);
    setColour (juce::PopupMenu::headerTextColourId, inks[Inks::fieldAccent]);

    setColour (juce::ComboBox::textColourId, cream);
    setColour (juce::ComboBox::backgroundColourId, skin[Skin::band]);
    setColour (juce::ComboBox::arrowColourId, wave);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);

    setColour (juce::TextButton::buttonColourId, juce::Colour (buttonFace));
    setColour (juce::TextButton::buttonOnColourId, wave);
    setColour (juce::TextButton::textColourOffId, cream);
    setColour (juce::TextButton::textColourOnId, onWave);

    setColour (juce::ScrollBar::thumbColourId, wave.withAlpha (0.55f));

    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (darkField));
    setColour (juce::TooltipWindow::textColourId, cream);
    setColour (juce::TooltipWindow::outlineColourId, wave.withAlpha (0.6f));

    setColour (juce::ResizableWindow::backgroundColourId, skin[Skin::desk]);
    setColour (juce::DocumentWindow::textColourId, cream);

    setColour (juce::TextEditor::backgroundColourId, juce::Colour (darkField));
    setColour (juce::TextEditor::textColourId, cream);
    setColour (juce::TextEditor::highlightColourId, wave);
    setColour (juce::TextEditor::highlightedTextColourId, onWave);
    setColour (juce::CaretComponent::caretColourId, cream);
    setColour (juce::Label::textColourId, cream);
    // Not colour ids but members, read by drawPopupMenuBackground and drawComboBox.
    menuOutline = wave.withAlpha (0.35f);
    focusOutline = wave.withAlpha (0.8f);
}

juce::Typeface::Ptr TapeLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Whatever face a framework widget asks for, it gets the interface face.
    return Fonts::interface (font.getHeight(), font.isBold()).getTypefacePtr();
}

void TapeLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                    juce::TextLayout& textLayout)
{
    constexpr float corner = 4.0f;
    // The fill is inset by 1 px so the outline drawn next sits on the box's edge.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), corner);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The half-pixel inset centres the 1 px line on the outermost pixel row.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat().reduced (0.5f), corner, 1.0f);

    // The framework's layout keeps 80 px at the left for the icon.
    int iconSpace = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = alertIconArea();
        const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
        juce::Path shape;
        // Warning: a triangle with its apex at the top centre of the 48×44 area; other types get a
        // 44 px circle centred in it.
        if (warning)
            shape.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                               area.getBottom());
        else
            shape.addEllipse (area.withSizeKeepingCentre (area.getHeight(), area.getHeight()));
        g.setColour (warning ? juce::Colour (warningAmber) : SkinList::shared().current()[Skin::wave]);
        g.fillPath (shape.createPathWithRoundedCorners (4.0f));

        // Warning shows "!", Info "i", any other icon type "?".
        const auto sign = warning ? "!" : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        g.setColour (juce::Colour (menuBackground));
        g.setFont (Fonts::interface (area.getHeight() * 0.62f, true));
        // For the triangle, the top 22 % of the area (about 9.7 px of 44) is cut off, lowering the
        // "!" into the triangle's wider part.
        g.drawText (sign, area.withTrimmedTop (warning ? area.getHeight() * 0.22f : 0.0f), juce::Justification::centred,
                    false);
        iconSpace = 80;
    }

    // The textArea passed in is not used: text starts at y 30, after the icon space, and stops 20
    // px above the button row.
    const juce::Rectangle<int> text (bounds.getX() + iconSpace, 30, bounds.getWidth(),
                                     bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, text.toFloat());
}

std::unique_ptr<juce::FocusOutline> TapeLookAndFeel::createFocusOutlineForComponent (juce::Component&)
{
    struct Mark : public juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& c) override
        {
            // The control's area on the screen, widened by the gap at the control's own scale.
            const auto area = c.getLocalBounds().expanded (focusMarkGap);
            // Example: a 100×20 control gives a 106×26 area before it is mapped to screen
            // coordinates.
            return c.localAreaToGlobal (area);
        }

        void drawOutline (juce::Graphics& g, int w, int h) override
        {
            const auto& skin = SkinList::shared().current();
            const auto bounds = juce::Rectangle<float> ((float) w, (float) h);
            // A dark ring outside and the accent ring inside it, so one of the two contrasts with
            // any face colour.
            g.setColour (juce::Colours::black.withAlpha (0.75f));
            g.drawRoundedRectangle (bounds.reduced (0.75f), 4.0f, 1.5f);
            g.setColour (skin[Skin::wave]);
            g.drawRoundedRectangle (bounds.reduced (2.0f), 3.0f, 2.0f);
        }
    };
    return std::make_unique<juce::FocusOutline> (std::make_unique<Mark>());
}

juce::Font TapeLookAndFeel::getPopupMenuFont()
{
    return Fonts::interface (15.0f);
}

void TapeLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (menuOutline);
    g.drawRect (0, 0, width, height);
}

void TapeLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                  const juce::String& text)
{
    g.setFont (Fonts::interface (18.0f, true));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // 12 px in from the left and 16 px narrower, in the top 80 % of the row, bottom-aligned so the
    // lower fifth stays empty under the header.
    g.drawFittedText (text, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font TapeLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Example: a 24 px button gets 13.2 px text; from about 27 px up it stays at 15 px.
    return Fonts::interface (std::min (0.55f * (float) buttonHeight, 15.0f), true);
}

juce::Font TapeLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Fonts::interface (13.0f);
}

void TapeLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (0.5f);
    g.setColour (juce::Colour (comboField));
    g.fillRoundedRectangle (bounds, 4.0f);
    // The outline turns to the focus colour when the box or one of its children holds the
    // keyboard.
    g.setColour (box.hasKeyboardFocus (true) ? focusOutline : juce::Colours::black);
    g.drawRoundedRectangle (bounds, 4.0f, 1.0f);

    // The arrow, in the box's right end.
    const auto arrow =
        juce::Rectangle<float> ((float) width - 22.0f, 0.0f, 14.0f, (float) height).withSizeKeepingCentre (10.0f, 6.0f);
    juce::Path path;
    path.addTriangle (arrow.getX(), arrow.getY(), arrow.getRight(), arrow.getY(), arrow.getCentreX(),
                      arrow.getBottom());
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath (path);
}

void TapeLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label leaves 36 px on the right, clear of the arrow's strip.
    label.setBounds (6, 1, box.getWidth() - 36, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void TapeLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                     bool)
{
    const auto track = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (1.0f);
    // Half the narrower side, so both ends of the track and the thumb are fully round.
    const float radius = std::min (track.getWidth(), track.getHeight()) * 0.5f;
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (track, radius);
    // A thumb size of zero or less draws only the track.
    if (thumbSize <= 0)
        return;
    const auto thumb =
        isScrollbarVertical
            ? juce::Rectangle<float> (track.getX(), (float) thumbStartPosition, track.getWidth(), (float) thumbSize)
            : juce::Rectangle<float> ((float) thumbStartPosition, track.getY(), (float) thumbSize, track.getHeight());
    const auto colour = bar.findColour (juce::ScrollBar::thumbColourId);
    g.setColour (isMouseOver ? colour.brighter (0.2f) : colour);
    g.fillRoundedRectangle (thumb.reduced (1.0f), radius);
}

void TapeLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                juce::Image& cachedImage)
{
    // The shadow is rendered only when the cached image is empty, then reused on later paints.
    if (cachedImage.isNull())
    {
        cachedImage = { juce::Image::ARGB, box.getWidth(), box.getHeight(), true };
        juce::Graphics shadow (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.6f), 10, { 0, 3 }).drawForPath (shadow, path);
    }
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);
    // Filled with an opaque colour so nothing behind the box shows through.
    g.setColour (juce::Colour (menuBackground));
    g.fillPath (path);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

} // namespace lorikeet::ui
