#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/batch/BatchConvertPanel.h"

namespace lorikeet::ui
{

/** The batch convert window: a top-level window of its own holding one
    BatchConvertPanel. Closing it while a run is under way asks first; once it
    has closed, `onClosed` runs (later, on the message thread), and the owner
    releases the window there. Message thread only. */
class BatchConvertWindow : public juce::DocumentWindow
{
public:
    static constexpr const char* windowTitle = "Batch Convert - Lorikeet";
    static constexpr const char* closeQuestion =
        "Stop converting and close? The files done so far are kept; the one being converted is left out.";

    BatchConvertWindow (Session& session, std::function<void()> onClosed);
    ~BatchConvertWindow() override;

    /** Puts the window on the screen (when there is one) and brings it to the front. */
    void show();
    /** Wears the skin just chosen: its background and everything drawn in it. */
    void followSkin();

    /** Closes at once without a run, else asks whether to stop converting. */
    void closeButtonPressed() override;
    /** Stops a run, if any, and closes without asking. */
    void closeNow();
    /** The window has closed (it waits for its owner to release it). */
    bool isClosed() const noexcept { return closed; }

    BatchConvertPanel& getPanel() noexcept { return *panel; }

    /** Asks a question (title, message, yes-button text, no-button text, action
        on yes); the framework's box unless a test puts its own. */
    std::function<void (const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                        std::function<void()>)>
        ask;

private:
    BatchConvertPanel* panel = nullptr; // owned as the content
    std::function<void()> onClosed;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchConvertWindow)
};

} // namespace lorikeet::ui
