// What belongs to the whole window: the COLORS menu's save and choice reach
// every window of the program and the settings; the tooltips live while the
// mouse is over the window.

#include <gtest/gtest.h>

#include "FakeWindow.h"
#include "settings/Folders.h"
#include "ui/Desk.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

// Builds a session without audio and a Desk inside a fake window. The fixture remembers the shared
// skin index because the tests change it for the whole process, and it lists files written outside
// the temp folder so they can be deleted.
class DeskWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-desk");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"), nullptr);
        desk = std::make_unique<Desk> (*session, false);
        window = std::make_unique<widgettest::FakeWindow> (*desk);
        startSkin = SkinList::shared().getCurrentIndex();
    }

    void TearDown() override
    {
        // Restores the skin and deletes files that were written into the colors folder, which lies
        // outside the temp folder.
        SkinList::shared().select (startSkin);
        for (const auto& f : written)
            f.deleteFile();
        window = nullptr;
        desk = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<widgettest::FakeWindow> window;
    int startSkin = 0;
    std::vector<juce::File> written;
};

TEST_F (DeskWindow, SavingTheColorsMakesTheCopyTheSkinAndOpensItsFile)
{
    auto& skins = SkinList::shared();
    skins.select (2);
    const auto base = skins.current().name;
    std::vector<juce::File> opened;
    // Records the opened file instead of launching a desktop program.
    desk->face().openWithDesktop = [&opened] (const juce::File& f, const juce::String&) { opened.push_back (f); };

    // Saving writes a file under the colors folder, selects the copy named with " (mine)", stores
    // that name in the settings and reports the save in the status line.
    desk->face().skinMenuActions().saveCopy();
    ASSERT_EQ (opened.size(), 1u);
    written.push_back (opened[0]);
    EXPECT_TRUE (opened[0].existsAsFile());
    EXPECT_TRUE (opened[0].isAChildOf (Folders::colorsFolder())) << opened[0].getFullPathName();
    EXPECT_EQ (skins.current().name, base + " (mine)");
    EXPECT_EQ (session->getSettings().getString (Settings::Keys::skinName), base + " (mine)");
    EXPECT_TRUE (session->getStatus().startsWith ("Saved " + opened[0].getFileName())) << session->getStatus();
}

TEST_F (DeskWindow, AChosenSkinReachesTheBatchWindowToo)
{
    desk->showBatchConvert();
    auto* batch = desk->batchConvertWindow();
    ASSERT_NE (batch, nullptr);
    auto& skins = SkinList::shared();
    for (int index : { 3, 0 })
    {
        skins.select (index);
        desk->face().skinMenuActions().chosen (skins.current());
        // The batch window's background has to follow each chosen skin's desk colour.
        EXPECT_EQ (batch->getBackgroundColour(), skins.current()[Skin::desk]) << skins.current().name;
    }
}

TEST_F (DeskWindow, TooltipsLiveOnlyWhileTheMouseIsOverTheWindow)
{
    const auto move = [this] (juce::Point<int> at)
    {
        // Sends a mouse move through the fake peer, and settle lets the messages it causes run.
        window->peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), {},
                                         juce::MouseInputSource::defaultPressure, 0.0f,
                                         juce::Time::currentTimeMillis());
        widgettest::FakeWindow::settle();
    };
    EXPECT_EQ (desk->tooltipWindow(), nullptr);
    move ({ 600, 700 }); // over the piano keys
    EXPECT_NE (desk->tooltipWindow(), nullptr);
    move ({ 300, 200 }); // on to the cassette: still over the window
    EXPECT_NE (desk->tooltipWindow(), nullptr);
    move ({ -50, -50 }); // gone from the window
    EXPECT_EQ (desk->tooltipWindow(), nullptr);
}

} // namespace lorikeet::ui
