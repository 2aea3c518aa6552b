// The About panel and the badge that opens it; the panel's update check with
// the request replaced (no network).

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "settings/Folders.h"
#include "ui/deck/SimpleDeck.h"
#include "ui/panels/AboutPanel.h"
#include "update/Background.h"

namespace lorikeet::ui
{

namespace
{
/** Runs the message loop until the panel's check has answered (a few seconds at most). */
void waitForTheAnswer (AboutPanel& panel)
{
    // Stops once the message is neither empty nor the asking text, or after 500 passes of 10 ms,
    // about five seconds. It never fails by itself, so a check that never answers is caught by the
    // expectations that follow.
    for (int i = 0; i < 500 && (panel.getMessage().isEmpty() || panel.getMessage() == AboutPanel::asking); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** A box the panel asked for, and what to do with its buttons. */
struct Boxes
{
    // Every options object passed to showBox, in order; tests count these to see whether a box was
    // asked for.
    std::vector<juce::MessageBoxOptions> shown;
    // The callback of the latest box; calling it with a button index plays the user's choice. It
    // stays empty when no box was shown, so a test checks it before calling.
    std::function<void (int)> pressed;

    void listenTo (AboutPanel& panel)
    {
        // Replaces the panel's own way of showing a box, so no real window opens. The lambda
        // captures this, so the Boxes must outlive any box the panel asks for.
        panel.showBox = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
        {
            shown.push_back (options);
            // A later box overwrites the earlier callback, so only the last box can be pressed.
            pressed = std::move (callback);
        };
    }
};

// An opener that ignores its folder and never calls its callback, for tests that do not press the
// takes-folder key.
AboutPanel::Opener<juce::File> noFolders()
{
    return [] (const juce::File&, std::function<void (const juce::String&)>) {};
}

// 32 repetitions of "0f" give 64 hex characters, the length of a SHA-256 digest written in hex.
const juce::String digest = juce::String::repeatedString ("0f", 32);
} // namespace

TEST (AboutPanel, SaysWhatLorikeetIsBuiltWithAndOpensTheTakesFolder)
{
    // The version line is compared as exact text, so any change to its wording or spacing breaks
    // this expectation.
    EXPECT_EQ (AboutPanel::versionLine(), "by Fernhollow  -  version 1.4.3");
    // The line must contain the full path of the takes folder as Folders reports it, not some
    // shortened form.
    EXPECT_TRUE (AboutPanel::keptInLine().contains (Folders::takesFolder().getFullPathName()));
    // Each name must appear somewhere in the credits text; the name is streamed into the failure
    // message so a miss says which one.
    for (const char* name : { "JUCE", "LAME", "FFmpeg", "LGPL", "Opus", "libcurl", "Liberation Sans", "Lato",
                              "Comic Neue", "DejaVu Sans Mono", "SIL Open Font License", "Bitstream Vera" })
        EXPECT_TRUE (AboutPanel::creditsText().contains (name)) << name;
    // These names must be absent, so the credits cannot gain them unnoticed.
    for (const char* name : { "Windows Media Foundation", "libebur128" }) // not in the program
        EXPECT_FALSE (AboutPanel::creditsText().contains (name)) << name;

    const auto takes = Folders::takesFolder();
    // Deleting the folder first lets the test see that pressing the key creates it again before
    // the opener is called.
    takes.deleteRecursively();
    juce::File opened;
    // The opener records which folder it was given and reports failure through told, so the test
    // sees both the folder passed and how the panel shows the opener's message.
    AboutPanel panel (
        [&opened] (const juce::File& folder, std::function<void (const juce::String&)> told)
        {
            opened = folder;
            told ("The takes folder could not be opened; it is in " + folder.getFullPathName());
        });
    EXPECT_EQ (panel.getWidth(), AboutPanel::panelWidth);
    EXPECT_EQ (panel.getHeight(), AboutPanel::panelHeight);
    // triggerClick posts the click rather than running it, so the dispatch loop below must run
    // before anything is checked.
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

TEST (AboutPanel, CheckForUpdatesSaysWhatTheServerAnswered)
{
    // Each case gives the problem text the fetch returns, the answer it fills and the message
    // expected. The answered cases show that versions compare part by part as numbers: "1.4" and
    // "1.3.99" count as not newer than 1.4.3, while "1.10" is newer because its second part, 10,
    // is above 4.
    const struct
    {
        const char* problem;
        update::LatestAnswer answer;
        const char* line;
        bool lineIsProblem;
    } cases[] = {
        { update::Problem::couldNotReach, {}, update::Problem::couldNotReach, true },
        { update::Problem::tookTooLong, {}, update::Problem::tookTooLong, true },
        { update::Problem::noVersion, {}, update::Problem::noVersion, true },
        { "", { "1.4.3", "https://fernhollow.com/d", "", "" }, "You have the latest version, 1.4.3.", false },
        { "", { "1.4", "", "", "" }, "You have the latest version, 1.4.3.", false },
        { "", { "1.3.99", "", "", "" }, "You have the latest version, 1.4.3.", false },
        { "", { "1.10", "", "", "" }, "Lorikeet 1.10 is out.", false },
    };
    for (const auto& c : cases)
    {
        // A fresh panel for each case, so no message or box carries over from the previous one.
        AboutPanel panel (noFolders());
        Boxes boxes;
        boxes.listenTo (panel);
        // fetchLatest stands in for the request: it fills the answer and returns the problem text,
        // which is empty when the site answered.
        panel.fetchLatest = [&c] (update::LatestAnswer& answer)
        {
            answer = c.answer;
            return juce::String (c.problem);
        };
        panel.checkUpdatesKey().triggerClick();
        waitForTheAnswer (panel);
        EXPECT_EQ (panel.getMessage(), c.line);
        EXPECT_EQ (panel.getHelpText(), c.line); // what a screen reader reads
        // The key is enabled again after every outcome, problem or not.
        EXPECT_TRUE (panel.checkUpdatesKey().isEnabled());
        // Only a newer version leads to a box; problem lines and "latest version" lines show none.
        EXPECT_EQ (boxes.shown.size(), juce::String (c.line).endsWith ("is out.") ? 1u : 0u) << c.line;
    }
}

TEST (AboutPanel, TheKeyIsOffWhileAskingAndAsksOnce)
{
    AboutPanel panel (noFolders());
    Boxes boxes;
    boxes.listenTo (panel);
    EXPECT_EQ (panel.checkUpdatesKey().getButtonText(), "CHECK FOR UPDATES");
    EXPECT_EQ (panel.checkUpdatesKey().getTooltip(),
               "Asks Fernhollow's site what the latest version is - the one time Lorikeet connects to the internet, "
               "and only when you press this. Nothing about you is sent.");
    // The handler is owned by the returned pointer and is used only to read the key's role and
    // title.
    const auto handler = panel.checkUpdatesKey().createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    EXPECT_EQ (handler->getTitle(), "Check for updates");

    // The fetch blocks on this event, keeping the check in its asking state while the test looks
    // at the panel; the 5000 ms wait bounds it if the signal never comes.
    juce::WaitableEvent answer;
    // Counts calls to the fetch; a final count of 1 shows that the second press while asking
    // started no second request.
    std::atomic<int> asked { 0 };
    panel.fetchLatest = [&] (update::LatestAnswer& latest)
    {
        ++asked;
        answer.wait (5000);
        latest.version = "1.4.3";
        return juce::String();
    };
    // Called directly rather than through the key, so no posted click has to be delivered before
    // the checks.
    panel.checkForUpdates();
    EXPECT_EQ (panel.getMessage(), "Asking the site...");
    EXPECT_FALSE (panel.checkUpdatesKey().isEnabled());
    panel.checkForUpdates(); // a second press while asking
    // Released only after both presses, so the second press meets a check still in progress.
    answer.signal();
    waitForTheAnswer (panel);
    EXPECT_EQ (panel.getMessage(), "You have the latest version, 1.4.3.");
    EXPECT_TRUE (panel.checkUpdatesKey().isEnabled());
    EXPECT_EQ (asked, 1);
}

TEST (AboutPanel, ANewerVersionIsOfferedInABoxWhoseButtonsOpenItsPages)
{
    const juce::String download = "https://fernhollow.com/lorikeet/download",
                       notes = "https://fernhollow.com/lorikeet/news";
    // The text every newer-version box starts with; the cases add the installer's SHA-256 line to
    // it when their answer carries a digest.
    const juce::String ours = "You have 1.4.3. The download page opens in your browser; Lorikeet itself downloads "
                              "nothing.";
    const struct
    {
        update::LatestAnswer answer;
        const char* first;
        const char* second;
        juce::String text;
    } cases[] = {
        { { "1.5", download, notes, digest },
          "Open the download page",
          "What's new",
          ours + "\n\nSHA-256 of the installer: " + digest },
        { { "1.5", "", notes, "" }, "OK", "What's new", ours },
        { { "2.0", download, "", digest },
          "Open the download page",
          "Not now",
          ours + "\n\nSHA-256 of the installer: " + digest },
        { { "1.4.3.1", "", "", "" }, "OK", "Not now", ours },
    };
    for (const auto& c : cases)
    {
        // Each button, and closing the box with neither.
        for (int pressed : { 1, 2, 0 })
        {
            // Pressed is 1 for the first button, 2 for the second and 0 for closing the box
            // without either; each gets its own panel so the opened list starts empty.
            AboutPanel panel (noFolders());
            Boxes boxes;
            boxes.listenTo (panel);
            std::vector<juce::String> opened;
            // Records each address the panel opens and reports success with an empty message.
            panel.openWebPage = [&opened] (const juce::String& address, std::function<void (const juce::String&)> told)
            {
                opened.push_back (address);
                told ("");
            };
            panel.fetchLatest = [&c] (update::LatestAnswer& answer)
            {
                answer = c.answer;
                return juce::String();
            };
            panel.checkForUpdates();
            waitForTheAnswer (panel);
            EXPECT_EQ (panel.getMessage(), "Lorikeet " + c.answer.version + " is out.");
            ASSERT_EQ (boxes.shown.size(), 1u);
            const auto& box = boxes.shown.front();
            EXPECT_EQ (box.getTitle(), "Lorikeet " + c.answer.version + " is out");
            EXPECT_EQ (box.getMessage(), c.text);
            EXPECT_EQ (box.getIconType(), juce::MessageBoxIconType::InfoIcon);
            EXPECT_EQ (box.getAssociatedComponent(), &panel);
            ASSERT_EQ (box.getNumButtons(), 2);
            EXPECT_EQ (box.getButtonText (0), c.first);
            EXPECT_EQ (box.getButtonText (1), c.second);

            // Plays the chosen button through the callback the panel handed to showBox.
            boxes.pressed (pressed);
            // Pressing 1 opens the download address, 2 the release-notes address; 0, or a button
            // whose address is empty such as "OK" or "Not now", opens nothing.
            const auto page = pressed == 1 ? c.answer.downloadUrl : pressed == 2 ? c.answer.releaseNotesUrl : "";
            EXPECT_EQ (opened, page.isEmpty() ? std::vector<juce::String>() : std::vector<juce::String> { page })
                << c.first << " / " << c.second << ", pressed " << pressed;
        }
    }
}

TEST (AboutPanel, APageTheBrowserCouldNotOpenIsSaid)
{
    AboutPanel panel (noFolders());
    Boxes boxes;
    boxes.listenTo (panel);
    // The opener fails and passes its message back; the panel then shows that message as its own.
    panel.openWebPage = [] (const juce::String& address, std::function<void (const juce::String&)> told)
    { told ("The browser could not open the page; its address is " + address); };
    panel.fetchLatest = [] (update::LatestAnswer& answer)
    {
        answer = { "1.5", "https://fernhollow.com/d", "", "" };
        return juce::String();
    };
    panel.checkForUpdates();
    waitForTheAnswer (panel);
    // ASSERT stops the test here rather than calling an empty function when no box was shown.
    ASSERT_TRUE (boxes.pressed != nullptr);
    boxes.pressed (1);
    EXPECT_EQ (panel.getMessage(), "The browser could not open the page; its address is https://fernhollow.com/d");
}

TEST (AboutPanel, AnAnswerForAClosedPanelIsDropped)
{
    // Held in a shared_ptr captured by value, so the count stays valid after the panel and its
    // showBox lambda are destroyed.
    auto boxes = std::make_shared<std::atomic<int>> (0);
    // Holds the fetch until the panel has been destroyed.
    juce::WaitableEvent answer;
    {
        AboutPanel panel (noFolders());
        panel.showBox = [boxes] (const juce::MessageBoxOptions&, std::function<void (int)>) { ++*boxes; };
        panel.fetchLatest = [&answer] (update::LatestAnswer& latest)
        {
            answer.wait (5000);
            latest.version = "9.0";
            return juce::String();
        };
        panel.checkForUpdates();
    } // closed while asking
    // Released only after the panel's scope ended, so the answer arrives for a panel that no
    // longer exists.
    answer.signal();
    // Waits, for about five seconds at most, until update::Background reports no task running,
    // meaning the fetch has returned.
    for (int i = 0; i < 500 && update::Background::running() > 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // One more pass delivers anything the finished fetch posted to the message thread before the
    // count is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (update::Background::running(), 0);
    // No box was asked for, so the late answer never reached the destroyed panel.
    EXPECT_EQ (*boxes, 0);
}

} // namespace lorikeet::ui
