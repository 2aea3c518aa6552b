/*
 * Shows the clean-up choices and starts the clean-up of the take. The constructor reads the three
 * stored choices from the settings and lights the matching key in each row; each key's click goes
 * through choose, which keeps the choice in the settings and relights its row. CLEAN UP THE TAKE
 * turns the choices into CleanUpSettings and hands them to the session. As a change listener of
 * the session, the panel redraws only the hiss note, and only when its text changes.
 */
#include "ui/panels/CleanUpPanel.h"

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/panels/PanelLook.h"

namespace lorikeet::ui
{

namespace
{
constexpr int margin = 16;
// Each row is a heading line with its keys 18 pixels below it, rows 58 apart: headings at 42, 100
// and 158, keys at 60, 118 and 176, all above the footer rule at 212.
constexpr int firstRowTop = 42, rowPitch = 58, headingHeight = 16, keysBelowHeading = 18;
constexpr int keyHeight = 24, keyGap = 6, headingWidth = 62;
constexpr int footerTop = 218, cleanUpKeyTop = 256, cleanUpKeyWidth = 170, cleanUpKeyHeight = 28;

// These three tables are indexed by Row, so their order must stay hum, clicks, hiss, as in the
// enum.
const char* const rowNames[] = { "HUM", "CLICKS", "HISS" };
const char* const rowTitles[] = { "Hum", "Clicks", "Hiss" };
const char* const settingKeys[] = { Settings::Keys::cleanHum, Settings::Keys::cleanClicks, Settings::Keys::cleanHiss };

// Titles for screen readers, which would spell out the keys' capitals.
const char* const choiceTitles[CleanUpPanel::numRows][CleanUpPanel::choicesPerRow] = {
    { "off", "find it", "50 Hz", "60 Hz" },
    { "off", "light", "medium", "heavy" },
    { "off", "down 6 dB", "down 12 dB", "down 18 dB" },
};

const char* const hissTip =
    "How far the hiss is turned down. Select a stretch with only the hiss in it first, or the quietest parts are used.";

const char* const choiceTips[CleanUpPanel::numRows][CleanUpPanel::choicesPerRow] = {
    { "Leaves the hum as it is",
      "Finds whether the hum is at 50 Hz (Europe, Asia, Africa, Australia) or 60 Hz (the Americas), and how exactly",
      "Mains hum at 50 Hz, and its multiples (100, 150, ... Hz)",
      "Mains hum at 60 Hz, and its multiples (120, 180, ... Hz)" },
    { "Leaves the clicks as they are", "The odd click - a dusty record, a bad cable. Drums and notes are left alone.",
      "Clicks and pops, smaller ones too", "Crackle: many small clicks, as on an old or worn record" },
    { hissTip, hissTip, hissTip, hissTip },
};

// For example, row 2 (hiss) starts at 42 + 2 * 58 = 158.
int rowTop (int row)
{
    return firstRowTop + row * rowPitch;
}
} // namespace

CleanUpPanel::CleanUpPanel (Session& s) : session (s)
{
    setTitle ("Clean up");
    const auto& settings = session.getSettings();
    // A stored value outside 0..3 is kept as it is and lights no key in its row, since no index
    // matches it.
    choices = { settings.cleanHum(), settings.cleanClicks(), settings.cleanHiss() };

    for (int row = 0; row < numRows; ++row)
    {
        for (int i = 0; i < choicesPerRow; ++i)
        {
            auto& key = keys[(size_t) row][(size_t) i];
            key.setTitle (juce::String (rowTitles[row]) + ": " + choiceTitles[row][i]);
            key.setTooltip (choiceTips[row][i]);
            key.setOn (i == choices[(size_t) row]);
            // The lambda keeps its own copies of row and i, and `this` stays valid because the
            // panel owns the keys.
            key.onClick = [this, row, i] { choose ((Row) row, i); };
            addAndMakeVisible (key);
        }
    }

    cleanUpKey.setTitle ("Clean up the take");
    cleanUpKey.setTooltip ("The take is cleaned, and the clean one takes its place - UNDO brings the old one back");
    cleanUpKey.onClick = [this] { cleanUpTheTake(); };
    addAndMakeVisible (cleanUpKey);

    shownHissNote = hissNote();
    setSize (panelWidth, panelHeight);
    session.addChangeListener (this);
}

CleanUpPanel::~CleanUpPanel()
{
    session.removeChangeListener (this);
}

void CleanUpPanel::choose (Row row, int index)
{
    // An out-of-range row or index returns with nothing stored or lit.
    if (row < 0 || row >= numRows || index < 0 || index >= choicesPerRow)
        return;
    choices[(size_t) row] = index;
    // Kept at once: closing the box without cleaning keeps the choice too.
    session.getSettings().setInt (settingKeys[row], index);
    for (int i = 0; i < choicesPerRow; ++i)
        keys[(size_t) row][(size_t) i].setOn (i == index);
}

CleanUpSettings CleanUpPanel::chosenSettings() const
{
    CleanUpSettings settings;
    settings.hum = choices[hum];
    // Hum is always sent with 8 harmonics, whatever the HUM choice.
    settings.humHarmonics = 8;
    settings.clicks = choices[clicks];
    // Index times 6 dB gives the key's label: index 2 is -12 DB, so 12.0, and OFF (0) gives 0.
    settings.hissReduction = 6.0f * (float) choices[hiss];
    return settings;
}

void CleanUpPanel::cleanUpTheTake()
{
    session.cleanUp (chosenSettings());
    // Nothing of the panel may be touched after onDone, which may delete it.
    if (onDone)
        onDone();
}

juce::String CleanUpPanel::hissNote() const
{
    return session.document().selection().isEmpty() ? "Learned from the quietest parts (or select only the hiss first)"
                                                    : "Learned from the selection: it should hold only the hiss";
}

void CleanUpPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only a change of note text matters here, so other session changes cost no repaint.
    const auto note = hissNote();
    if (note != shownHissNote)
    {
        shownHissNote = note;
        repaint (noteAreaOf (hiss));
    }
}

//==============================================================================
// Layout and drawing

juce::Rectangle<int> CleanUpPanel::noteAreaOf (Row row) const
{
    // The note sits on the heading line, right of the 62-pixel heading: at a width of 440 that is
    // x 78, 346 wide.
    return { margin + headingWidth, rowTop (row), getWidth() - 2 * margin - headingWidth, headingHeight };
}

void CleanUpPanel::resized()
{
    // Four keys share the width less the margins and three 6-pixel gaps: at 440 wide, (440 - 32 -
    // 18) / 4 = 97 pixels, with the remainder dropped.
    const int keyWidth = (getWidth() - 2 * margin - (choicesPerRow - 1) * keyGap) / choicesPerRow;
    for (int row = 0; row < numRows; ++row)
        for (int i = 0; i < choicesPerRow; ++i)
            keys[(size_t) row][(size_t) i].setBounds (margin + i * (keyWidth + keyGap), rowTop (row) + keysBelowHeading,
                                                      keyWidth, keyHeight);
    // Right-aligned to the margin: at 440 wide it starts at x 254, and its bottom at 284 stays
    // inside the 300-pixel panel.
    cleanUpKey.setBounds (getWidth() - margin - cleanUpKeyWidth, cleanUpKeyTop, cleanUpKeyWidth, cleanUpKeyHeight);
}

void CleanUpPanel::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    paintPanelBase (g, getLocalBounds(), "CLEAN UP", margin);

    // The hiss note is the one cached by hissNote, so paint and the change check agree on what is
    // shown.
    const juce::String notes[] = { "Mains hum, 50 or 60 Hz, and its multiples",
                                   "Clicks, pops and crackle - drums are left alone", shownHissNote };
    for (int row = 0; row < numRows; ++row)
    {
        g.setColour (inks[Inks::bandTextSoft]);
        g.setFont (Fonts::interface (10.5f, true));
        g.drawText (rowNames[row], margin, rowTop (row), headingWidth, headingHeight, juce::Justification::centredLeft);
        g.setColour (inks[Inks::bandTextHint]);
        g.setFont (Fonts::interface (10.0f));
        g.drawText (notes[row], noteAreaOf ((Row) row), juce::Justification::centredLeft, true);
    }

    g.setColour (skin[Skin::bandText].withAlpha (0.35f));
    g.drawHorizontalLine (footerTop - 6, (float) margin, (float) (getWidth() - margin));
    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (10.0f));
    // At most two lines, fitted above the clean-up key with 6 pixels to spare.
    g.drawFittedText ("The whole take is cleaned, on its own, while you wait. UNDO brings back the take as it was.",
                      margin, footerTop, getWidth() - 2 * margin, cleanUpKeyTop - footerTop - 6,
                      juce::Justification::topLeft, 2, 1.0f);
}

} // namespace lorikeet::ui
