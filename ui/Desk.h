#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/desktop/GlobalHotkeys.h"
#include "session/Session.h"
#include "ui/look/FacePainter.h"

namespace lorikeet::ui
{

/** The window's content: holds the deck face for the session's mode and
    reports what the window should show. */
class Desk
    : public juce::Component
    , private juce::ChangeListener
{
public:
    Desk (Session& session, bool useHotkeys);
    ~Desk() override;

    /** The window title to show (tape name and program). */
    std::function<void (const juce::String&)> onTitleChange;
    /** The natural size of the face now shown, at zoom 1. */
    std::function<void (int, int)> onDeckSizeChanged;

    /** Stops a running recording, asks about unsaved work, then runs `quit`
        (or not, when the user cancels). */
    void requestQuit (std::function<void()> quit);

    int naturalWidth() const noexcept { return 1200; }
    int naturalHeight() const noexcept { return 780; }

    void paint (juce::Graphics& g) override;

    /** Holds or releases the system-wide REC, PAUSE and MARK keys as the
        "globalHotkeys" setting says (only on a desk made with hot keys). */
    void applyHotkeys();
    /** The keys held, e.g. "REC Ctrl+Alt+Shift+R, ..." (empty when none). */
    juce::String heldHotkeys() const { return globalKeys.heldList(); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    juce::String titleText() const;

    Session& session;
    const bool hotkeys;
    GlobalHotkeys globalKeys;
    juce::String lastTitle;
    FacePainter face;
};

} // namespace lorikeet::ui
