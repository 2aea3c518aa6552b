#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/GlobalHotkeys.h"
#include "session/Session.h"
#include "ui/batch/BatchConvertWindow.h"
#include "ui/deck/AdvancedDeck.h"
#include "ui/deck/SimpleDeck.h"

namespace lorikeet::ui
{

/** The main window's content: the deck face that matches the session's
    mode, scaled to the window, and what belongs to the whole window: the
    system-wide hot keys, the start-up skin and the session's confirmation
    box. Message thread only. */
class Desk
    : public juce::Component
    , private juce::ChangeListener
    , private juce::FocusChangeListener
{
public:
    Desk (Session& session, bool useHotkeys);
    ~Desk() override;

    /** The window title to show (the tape's name and the program's). */
    std::function<void (const juce::String&)> onTitleChange;
    /** The natural size of the face now shown, at zoom 1. */
    std::function<void (int, int)> onDeckSizeChanged;

    /** Asks about everything closing would end or lose, then runs `quit`
        (or not, when the user cancels). */
    void requestQuit (std::function<void()> quit);

    int naturalWidth() const noexcept { return face().naturalWidth(); }
    int naturalHeight() const noexcept { return face().naturalHeight(); }

    /** The face now shown: the one that matches the session's mode. */
    DeckBase& face() const noexcept
    {
        return showingAdvanced ? static_cast<DeckBase&> (*advanced) : static_cast<DeckBase&> (*simple);
    }
    SimpleDeck& simpleDeck() noexcept { return *simple; }
    AdvancedDeck& advancedDeck() noexcept { return *advanced; }

    /** The About panel, at the name badge; with `checkNow`, 800 ms later
        the panel (when still open) checks for updates. */
    void showAbout (bool checkNow = false);

    /** Opens the batch convert window (made on first use) and brings it to the front. */
    void showBatchConvert();
    /** Opens the batch convert window with `file` added to its list, and
        converts the list once it is added when `startNow` is set. */
    void openBatchConvert (const juce::File& file, bool startNow);
    /** The tooltip window while the mouse is over the deck, else nullptr. */
    juce::TooltipWindow* tooltipWindow() const noexcept { return tooltips.window.get(); }
    /** The batch convert window while it is open, else nullptr. */
    BatchConvertWindow* batchConvertWindow() const noexcept { return batchWindow.get(); }
    /** What closing would end in the batch convert window, for the quit question. */
    juce::StringArray batchQuitReasons() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** Holds or releases the system-wide REC, PAUSE and MARK keys as the
        "globalHotkeys" setting says (only on a desk made with hot keys). */
    void applyHotkeys();
    /** The keys held, e.g. "REC Ctrl+Alt+Shift+R, ..." (empty when none). */
    juce::String heldHotkeys() const { return globalKeys.heldList(); }
    /** Where the keys work, when that needs saying (on Wayland); else empty. */
    juce::String hotkeysNote() const { return hotkeys ? globalKeys.note() : juce::String(); }

    /** Gives the keyboard to the face when the window holds it but nothing
        in the window does: at start, when the window becomes active again,
        when a panel, menu, chooser or question closes. Never takes it from
        another window. */
    void keepKeysOnFace();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void globalFocusChanged (juce::Component* focused) override;
    /** Shows the face of the session's mode (the other one hides and stops ticking). */
    void showFaceOfMode();
    void wireFace (DeckBase& deck);

    Session& session;
    const bool hotkeys;
    GlobalHotkeys globalKeys;
    std::unique_ptr<SimpleDeck> simple;
    std::unique_ptr<AdvancedDeck> advanced;
    bool showingAdvanced = false;
    DesktopOpener opener;
    std::unique_ptr<BatchConvertWindow> batchWindow;

    /** The tooltips, alive only while the mouse is over the window: their
        watch of the mouse costs wake-ups a resting deck need not pay. */
    struct TooltipsWhileHovered : public juce::MouseListener
    {
        explicit TooltipsWhileHovered (Desk& d) : desk (d) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        Desk& desk;
        std::unique_ptr<juce::TooltipWindow> window;
        juce::Component::SafePointer<juce::Component> watched; // the window whose mouse is watched
    };
    TooltipsWhileHovered tooltips { *this };
};

} // namespace lorikeet::ui
