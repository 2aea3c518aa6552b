// The COLORS menu read through its items, and the framework's widgets in the
// skin's colours.
#include <gtest/gtest.h>

#include "support/Tools.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/look/SkinMenu.h"

namespace lorikeet::ui
{

namespace
{
// One menu item copied out of the PopupMenu, so the test can index the items and call their
// actions after the menu that makeSkinMenu returned is gone.
struct MenuLine
{
    juce::String text;
    bool header, separator, enabled, ticked;
    std::function<void()> action;
};

// Walks the menu with MenuItemIterator in display order and copies each item's text, flags and
// action; headers and separators become entries too, so indexes into the result count them.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back (
            { item.text, item.isSectionHeader, item.isSeparator, item.isEnabled, item.isTicked, item.action });
    }
    return lines;
}
} // namespace

TEST (SkinMenu, ListsEverySkinTheUsersUnderTheirHeaderAndDoesWhatItSays)
{
    ::test::TempFolder folder;
    // Only the user folder is made; the program folder is handed to SkinList without existing.
    const auto user = folder["user/Colors"];
    user.createDirectory();
    user.getChildFile ("n.tapecolors").replaceWithText (R"({"name":"Night","blurb":"Dark"})");
    SkinList skins ({ folder["program/Colors"], user });
    // Index 1 is Walnut in the list, which becomes menu item 2 because the "Colors" header comes
    // first.
    skins.select (1);

    // A file added since is read when the menu opens.
    user.getChildFile ("p.tapecolors").replaceWithText (R"({"name":"Plain"})");
    juce::String chosen;
    int saves = 0, opens = 0;
    // The three callbacks are, in order, a skin chosen, save a copy and open the folder; each only
    // records that it ran.
    const auto lines = linesOf (
        makeSkinMenu (skins, { [&] (const Skin& s) { chosen = s.name; }, [&] { ++saves; }, [&] { ++opens; } }));

    std::vector<juce::String> texts;
    for (const auto& line : lines)
        texts.push_back (line.separator ? juce::String ("---") : line.text);
    // Items 1 to 10 are the built-in skins and 13 and 14 the user's files; a skin with no blurb,
    // like Plain, shows its name without the "  -  " part.
    const std::vector<juce::String> expected {
        "Colors",
        "Silver  -  Brushed aluminium, as it came",
        "Walnut  -  Seventies hi-fi: champagne face, walnut cheeks, amber glow",
        "Studio  -  Matte black, white meters, red-orange backlit labels",
        "Cherry  -  Red lacquer and chrome: the deck that gets noticed",
        "8-Track  -  A seventies car stereo: black vinyl, chrome, woodgrain and a rainbow stripe",
        "Interrogation  -  A precinct recorder: hammered grey-green, black Bakelite, a green CRT glow",
        "Polygraph  -  A lie detector: cream and olive case, red ink traces",
        "Future Tech  -  Dark glass and cyan light: the deck from a ship's bridge",
        "Alien  -  Not made here: a mottled hull, violet light, something alive inside",
        "1940s Studio  -  Before tape: Bakelite, brass and the warm glow of valves",
        "---",
        "Your color files",
        "Night  -  Dark",
        "Plain",
        "---",
        "Save these colors as a file to change...",
        "Open the colors folder",
        "A color file is a small text file (.tapecolors), with an optional .png picture over the face",
    };
    EXPECT_EQ (texts, expected);
    EXPECT_TRUE (lines[0].header);
    EXPECT_TRUE (lines[12].header);
    // The closing note about color files is text, not an action, so it is disabled.
    EXPECT_FALSE (lines.back().enabled);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].ticked, i == 2) << texts[i] << ": only the current skin (Walnut) is ticked";

    // Item 14 is Plain: its action makes it current in the list and also hands it to the chosen
    // callback.
    lines[14].action();
    EXPECT_EQ (skins.current().name, "Plain");
    EXPECT_EQ (chosen, "Plain");
    // Items 16 and 17 are save and open; each must call its own callback once.
    lines[16].action();
    lines[17].action();
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (opens, 1);
}

TEST (TapeLookAndFeel, TheFrameworksWidgetsTakeTheSkinsColours)
{
    TapeLookAndFeel look;
    // Every built-in skin is applied in turn to the one look, so a colour left behind by an
    // earlier skin would fail here.
    for (const auto& skin : Skin::builtIn())
    {
        SCOPED_TRACE (skin.name);
        look.applySkin (skin);
        const auto wave = skin[Skin::wave], cream = skin[Skin::cream];
        // Some colours are fixed whatever the skin; the others come from the wave, cream, band and
        // desk slots, some at a set alpha.
        EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF201D1Au));
        EXPECT_EQ (look.findColour (juce::PopupMenu::textColourId), cream);
        EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), wave.withAlpha (0.85f));
        EXPECT_EQ (look.findColour (juce::PopupMenu::headerTextColourId), wave);
        EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId), skin[Skin::band]);
        EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFF3A3632u));
        EXPECT_EQ (look.findColour (juce::TextButton::buttonOnColourId), wave);
        EXPECT_EQ (look.findColour (juce::ScrollBar::thumbColourId), wave.withAlpha (0.55f));
        EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xFF24211Du));
        EXPECT_EQ (look.findColour (juce::TooltipWindow::outlineColourId), wave.withAlpha (0.6f));
        EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), skin[Skin::desk]);
        EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xFF24211Du));
    }
}

TEST (TapeLookAndFeel, WidgetsAreDrawnInTheDecksFontsAndBoxes)
{
    TapeLookAndFeel look;
    // Index 2 is Studio.
    look.applySkin (Skin::builtIn()[2]);
    EXPECT_EQ (look.getPopupMenuFont().getTypefaceName(), "Liberation Sans");
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 15.0f);
    juce::TextButton button ("KEEP");
    // The button's height sets the font size: 20 gives 11 and 40 gives 15.
    EXPECT_TRUE (look.getTextButtonFont (button, 20).isBold());
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 20).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 40).getHeight(), 15.0f);
    // A face asked for by name is the interface face all the same.
    EXPECT_EQ (look.getTypefaceForFont (juce::Font ("Arial", 14.0f, juce::Font::bold))->getName(), "Liberation Sans");

    // A combo box is a dark rounded box, at scale 1 and 2.
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 200, 30);
    for (const float scale : { 1.0f, 2.0f })
    {
        // The snapshot is taken at the given scale, so the centre (100, 15) is read at pixel (200,
        // 30) when the scale is 2.
        const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, scale);
        const auto centre = image.getPixelAt ((int) (100 * scale), (int) (15 * scale));
        EXPECT_EQ (centre.getARGB(), 0xFF121110u) << "scale " << scale;
    }
    // Detaches the look from the box before the test ends.
    box.setLookAndFeel (nullptr);
}

TEST (TapeLookAndFeel, AQuestionBoxShowsItsWholeIconInsideTheBox)
{
    TapeLookAndFeel look;
    for (auto type : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::QuestionIcon })
    {
        // Two buttons, Yes and Cancel, and no third; the pointer createAlertWindow returns is held
        // by unique_ptr, so each box is deleted at the end of its pass.
        std::unique_ptr<juce::AlertWindow> box (look.createAlertWindow (
            "Lorikeet", "A recording is running: closing stops it, and the take stays in LOAD > Earlier takes.", "Yes",
            "Cancel", {}, type, 2, nullptr));
        box->setLookAndFeel (&look);
        const auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        const auto background = box->findColour (juce::AlertWindow::backgroundColourId);
        // Nothing of the icon runs off the box's corner or its edges...
        const auto icon = TapeLookAndFeel::alertIconArea().getSmallestIntegerContainer();
        // Three probes: near the box's top-left corner, just above and left of the icon, and just
        // below and right of it.
        for (auto corner : { juce::Point<int> (4, 4), juce::Point<int> (icon.getX() - 4, icon.getY() - 4),
                             juce::Point<int> (icon.getRight() + 4, icon.getBottom() + 4) })
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y), background) << corner.toString();
        // ...and the icon is there: at its foot's middle and in its lower left.
        EXPECT_NE (image.getPixelAt (icon.getCentreX(), icon.getBottom() - 3), background);
        // A quarter of the icon's width plus 2 pixels across, and three quarters of its height
        // down.
        EXPECT_NE (image.getPixelAt (icon.getX() + icon.getWidth() / 4 + 2, icon.getY() + icon.getHeight() * 3 / 4),
                   background);
        box->setLookAndFeel (nullptr);
    }
}

} // namespace lorikeet::ui
