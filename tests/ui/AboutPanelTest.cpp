// The About panel and the badge that opens it.

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "settings/Folders.h"
#include "ui/deck/SimpleDeck.h"
#include "ui/panels/AboutPanel.h"

namespace lorikeet::ui
{

TEST (AboutPanel, SaysWhatLorikeetIsBuiltWithAndOpensTheTakesFolder)
{
    EXPECT_EQ (AboutPanel::versionLine(), "by Fernhollow  -  version 1.4.3");
    EXPECT_TRUE (AboutPanel::keptInLine().contains (Folders::takesFolder().getFullPathName()));
    for (const char* name : { "JUCE", "LAME", "FFmpeg", "LGPL", "Liberation Sans" })
        EXPECT_TRUE (AboutPanel::creditsText().contains (name)) << name;

    const auto takes = Folders::takesFolder();
    takes.deleteRecursively();
    juce::File opened;
    AboutPanel panel (
        [&opened] (const juce::File& folder, std::function<void (const juce::String&)> told)
        {
            opened = folder;
            told ("The takes folder could not be opened; it is in " + folder.getFullPathName());
        });
    EXPECT_EQ (panel.getWidth(), AboutPanel::panelWidth);
    EXPECT_EQ (panel.getHeight(), AboutPanel::panelHeight);
    panel.openTakesKey().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (opened, takes);
    EXPECT_TRUE (takes.isDirectory()); // made when missing
    EXPECT_TRUE (panel.getMessage().startsWith ("The takes folder could not be opened"));
}

TEST (AboutPanel, TheBadgeOpensItWithThePointingHand)
{
    const auto folder = juce::File::createTempFile ("lorikeet-about");
    folder.createDirectory();
    {
        Session session (false, folder.getChildFile ("s.settings"));
        SimpleDeck deck (session);
        int clicks = 0;
        deck.onBadgeClicked = [&clicks] (juce::Rectangle<int>) { ++clicks; };
        const juce::Point<float> onBadge { 60.0f, 30.0f }, beside { 300.0f, 70.0f };
        deck.mouseDown (widgettest::mouseEvent (deck, beside, beside, widgettest::pressed()));
        EXPECT_EQ (clicks, 0);
        deck.mouseDown (widgettest::mouseEvent (deck, onBadge, onBadge, widgettest::pressed()));
        EXPECT_EQ (clicks, 1);
        deck.mouseMove (widgettest::mouseEvent (deck, onBadge, onBadge, {}));
        EXPECT_EQ (deck.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        EXPECT_TRUE (deck.badgeKey().getBounds().contains (onBadge.toInt()));
    }
    folder.deleteRecursively();
}

} // namespace lorikeet::ui
