/*
 * Builds the main window's content: two deck faces are made up front, and only the one matching
 * the session's multitrack mode is visible, scaled into the window. The session broadcasts changes
 * to changeListenerCallback, which swaps faces and holds or releases the system-wide keys as the
 * settings say. Each face's callbacks are routed back through wireFace, so only the shown face
 * reports its title. The desk also supplies the session's yes/cancel box, opens the About panel
 * and the batch convert window, and ties tooltips and keyboard focus to the whole top-level
 * window. The destructor undoes these hooks before the members go.
 */
#include "ui/Desk.h"

#include "ui/TapeLookAndFeel.h"
#include "ui/look/Fonts.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/CallOut.h"
#include "update/Background.h"

namespace lorikeet::ui
{

Desk::Desk (Session& s, bool useHotkeys) : session (s), hotkeys (useHotkeys)
{
    setWantsKeyboardFocus (false);

    // The skin the settings name (else the one at their index), in the
    // framework's widgets too.
    auto& skins = SkinList::shared();
    // Both the saved skin name and the saved index (with its default) are passed, so selectAtStart
    // has a fallback when the name is missing.
    skins.selectAtStart (session.getSettings().getString (Settings::Keys::skinName),
                         session.getSettings().getInt (Settings::Keys::skin, Settings::Defaults::skin));
    // Only a TapeLookAndFeel gets the skin; any other look and feel leaves the framework's widgets
    // in its own colours.
    if (auto* look = dynamic_cast<TapeLookAndFeel*> (&getLookAndFeel()))
        look->applySkin (skins.current());

    // Both faces live all the time; the one of the session's mode shows.
    simple = std::make_unique<SimpleDeck> (session);
    advanced = std::make_unique<AdvancedDeck> (session);
    // Both faces are wired before either shows, so whichever becomes visible later already
    // forwards its events.
    wireFace (*simple);
    wireFace (*advanced);
    addChildComponent (*simple);
    addChildComponent (*advanced);
    // showingAdvanced must be set before the first face() call, since face() reads it; setSize
    // then starts the desk at the shown face's natural size, zoom 1.
    showingAdvanced = session.document().multitrack();
    face().setVisible (true);
    setSize (face().naturalWidth(), face().naturalHeight());

    session.addChangeListener (this);
    // The SafePointer turns a confirmation asked for after the desk is gone into a no-op; the
    // action runs only when the box returns non-zero, which is the "Yes" button, and only if an
    // action was given.
    session.onConfirm =
        [safe = juce::Component::SafePointer<Desk> (this)] (const juce::String& message, std::function<void()> action)
    {
        if (safe == nullptr)
            return;
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Lorikeet", message, "Yes", "Cancel",
                                            safe.getComponent(),
                                            juce::ModalCallbackFunction::create (
                                                [action] (int result)
                                                {
                                                    if (result != 0 && action)
                                                        action();
                                                }));
    };
    applyHotkeys();
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // Called here because at construction the desk has no parent, so its top-level component is
    // itself; when it is later put in a window, the override moves the watch to that window.
    parentHierarchyChanged();
}

void Desk::parentHierarchyChanged()
{
    // The whole window is watched: its panels too, which are not the desk's.
    auto* top = getTopLevelComponent();
    // Same top as before: returning here keeps the listener from being added twice to one
    // component.
    if (top == tooltips.watched.getComponent())
        return;
    if (auto* old = tooltips.watched.getComponent())
        old->removeMouseListener (&tooltips);
    tooltips.watched = top;
    // true makes the listener hear the mouse over every child, panels included.
    top->addMouseListener (&tooltips, true);
}

void Desk::TooltipsWhileHovered::mouseEnter (const juce::MouseEvent&)
{
    // The tooltip window is made on the first entry and kept, with a 600 ms delay before a tip
    // shows, until mouseExit finds the mouse outside the window.
    if (window == nullptr)
        window = std::make_unique<juce::TooltipWindow> (&desk, 600);
}

void Desk::TooltipsWhileHovered::mouseExit (const juce::MouseEvent&)
{
    // Moving from one part of the deck to the next leaves one and enters the
    // other: only a mouse that has left the whole window lets the tips go.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<Desk> (&desk)]
        {
            if (safe == nullptr)
                return;
            auto* top = safe->tooltips.watched.getComponent();
            if (top == nullptr || ! top->isMouseOverOrDragging (true))
                safe->tooltips.window.reset();
        });
}

void Desk::globalFocusChanged (juce::Component*)
{
    keepKeysOnFace();
}

void Desk::keepKeysOnFace()
{
    auto* window = getTopLevelComponent();
    auto* peer = getPeer();
    // Nothing happens while this window lacks focus, the desk is hidden or a modal box is up, so
    // an open question keeps its keys.
    if (window == nullptr || peer == nullptr || ! peer->isFocused() || ! isShowing()
        || isCurrentlyBlockedByAnotherModalComponent())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The face takes focus when nobody holds it, when only the window or the desk itself does, or
    // when the holder is outside this window.
    if (focused == nullptr || focused == window || focused == this || ! window->isParentOf (focused))
        face().grabKeyboardFocus();
}

void Desk::wireFace (DeckBase& deck)
{
    deck.onTitleChange = [this, &deck] (const juce::String& title)
    {
        // The check is made at call time, so a hidden face's title changes are dropped;
        // showFaceOfMode pushes the new face's title when the faces swap.
        if (onTitleChange && &deck == &face())
            onTitleChange (title);
    };
    deck.heldHotkeys = [this] { return heldHotkeys(); };
    deck.hotkeysNote = [this] { return hotkeysNote(); };
    deck.onBadgeClicked = [this] (juce::Rectangle<int>) { showAbout(); };
    deck.onBatchConvert = [this] { showBatchConvert(); };
    // A skin chosen on either face reaches the batch window too, while it is open.
    deck.onSkinChosen = [this]
    {
        if (batchWindow != nullptr)
            batchWindow->followSkin();
    };
    deck.otherQuitReasons = [this] { return batchQuitReasons(); };
}

void Desk::showFaceOfMode()
{
    const bool wanted = session.document().multitrack();
    // Unchanged mode returns at once, so each session change that is not a mode switch costs only
    // this test.
    if (wanted == showingAdvanced)
        return;
    // Read while the old face is still visible, so the new face can take over the focus the old
    // one had.
    const bool hadFocus = face().hasKeyboardFocus (true) || hasKeyboardFocus (false);
    face().setVisible (false);
    showingAdvanced = wanted;
    auto& shown = face();
    shown.setVisible (true);
    shown.tick(); // in step before its first paint
    if (hadFocus)
        shown.grabKeyboardFocus();
    if (onTitleChange)
        onTitleChange (shown.titleText());
    if (onDeckSizeChanged)
        onDeckSizeChanged (shown.naturalWidth(), shown.naturalHeight());
    // The new face can have another natural size, so scale and offset are worked out again.
    resized();
}

void Desk::applyHotkeys()
{
    const bool wanted =
        hotkeys && session.getSettings().getBool (Settings::Keys::globalHotkeys, Settings::Defaults::globalHotkeys);
    if (! wanted)
    {
        globalKeys.release();
        return;
    }
    // Already holding: registering again would claim the same keys twice.
    if (globalKeys.isHolding())
        return;
    // registerKeys returns the names of the keys it could not take; an empty result means all were
    // taken.
    const auto failed = globalKeys.registerKeys (
        [this] (GlobalHotkeys::Key key)
        {
            switch (key)
            {
                case GlobalHotkeys::Key::rec: session.recording().recordFromHotkey(); break;
                case GlobalHotkeys::Key::pause: session.pause(); break;
                case GlobalHotkeys::Key::mark: session.recording().mark(); break;
            }
        });
    if (failed.isNotEmpty())
        session.setStatus (
            "Other programs hold the keys for " + failed
            + " from any program, so Lorikeet could not take them (Lorikeet's own keys still work in its window).");
}

Desk::~Desk()
{
    // The watched window can outlive the desk, so the listener pointing at this desk's member is
    // removed from it first.
    if (auto* window = tooltips.watched.getComponent())
        window->removeMouseListener (&tooltips);
    tooltips.window.reset();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // The window is going (Lorikeet quits): an update check still asking stops now.
    update::Background::stopAll();
    batchWindow.reset();
    globalKeys.release();
    // Cleared so the session cannot call into a destroyed desk through the confirm callback.
    session.onConfirm = nullptr;
    session.removeChangeListener (this);
}

void Desk::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showFaceOfMode();
    face().tickIfResting(); // a resting face ticks slowly: the change shows at once
    const bool wanted =
        hotkeys && session.getSettings().getBool (Settings::Keys::globalHotkeys, Settings::Defaults::globalHotkeys);
    // The keys are touched only when the wanted state differs from what is held, so ordinary
    // session changes do not re-register them.
    if (wanted != globalKeys.isHolding())
        applyHotkeys();
}

void Desk::showAbout (bool checkNow)
{
    // Both openers report through the message thread, where the panel may have closed.
    const auto opened = [] (const juce::String& failed, std::function<void (const juce::String&)> told)
    {
        return [failed, told] (const DesktopOpener::Outcome& outcome)
        {
            const auto line = outcome.opened ? juce::String() : failed;
            juce::MessageManager::callAsync ([told, line] { told (line); });
        };
    };
    auto panel = std::make_unique<AboutPanel> (
        [safe = juce::Component::SafePointer<Desk> (this), opened] (const juce::File& folder,
                                                                    std::function<void (const juce::String&)> told)
        {
            if (safe != nullptr)
                safe->opener.open (folder, opened (DesktopOpener::couldNotOpen ("The takes folder", folder), told));
        });
    panel->openWebPage = [safe = juce::Component::SafePointer<Desk> (this),
                          opened] (const juce::String& address, std::function<void (const juce::String&)> told)
    {
        if (safe != nullptr)
            safe->opener.openWebPage (address,
                                      opened ("The browser could not open the page; its address is " + address, told));
    };
    // Taken before the panel is moved into showPanelAt; the delayed check then runs only if the
    // panel still exists 800 ms later.
    const juce::Component::SafePointer<AboutPanel> shown (panel.get());
    showPanelAt (std::move (panel), face().badgeKey());
    if (checkNow)
        juce::Timer::callAfterDelay (800,
                                     [shown]
                                     {
                                         if (shown != nullptr)
                                             shown->checkForUpdates();
                                     });
}

void Desk::requestQuit (std::function<void()> quit)
{
    // A running batch is one of the deck's reasons; once the user has agreed,
    // it stops before the program goes.
    face().requestQuit (
        [this, quit = std::move (quit)]
        {
            if (batchWindow != nullptr)
                batchWindow->closeNow();
            quit();
        });
}

void Desk::showBatchConvert()
{
    if (batchWindow == nullptr)
        batchWindow = std::make_unique<BatchConvertWindow> (session,
                                                            [safe = juce::Component::SafePointer<Desk> (this)]
                                                            {
                                                                if (safe != nullptr)
                                                                    safe->batchWindow.reset();
                                                            });
    batchWindow->show();
}

void Desk::openBatchConvert (const juce::File& file, bool startNow)
{
    showBatchConvert();
    if (batchWindow == nullptr)
        return;
    auto& panel = batchWindow->getPanel();
    if (startNow)
        panel.addFilesAndConvert ({ file.getFullPathName() });
    else
        panel.addFiles ({ file.getFullPathName() });
}

juce::StringArray Desk::batchQuitReasons() const
{
    // One reason while the batch panel converts; none when the window is closed or idle.
    if (batchWindow == nullptr || ! batchWindow->getPanel().isConverting())
        return {};
    return { "Batch Convert is converting files: closing stops it. The files done so far are kept; the one being "
             "converted is left out." };
}

void Desk::paint (juce::Graphics& g)
{
    g.fillAll (SkinList::shared().current()[Skin::desk]);
}

void Desk::resized()
{
    // The face at its natural size, scaled uniformly and centred, on whole physical pixels.
    auto& deck = face();
    const double w = deck.naturalWidth(), h = deck.naturalHeight();
    // Example: a 800×600 desk and a 400×200 face give scale min(3, 2) = 2, so x = 0 and y = (600 −
    // 400) / 2 = 100.
    const double scale = std::min ((double) getHeight() / h, (double) getWidth() / w);
    double pixel = 1.0;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        pixel = display->scale;
    // Rounds in physical pixels: an offset of 33.5 stays 33.5 on a display of scale 2 (67 / 2) but
    // becomes 34 at scale 1.
    const auto snap = [pixel] (double v) { return std::round (v * pixel) / pixel; };
    const double x = snap (((double) getWidth() - scale * w) / 2.0),
                 y = snap (((double) getHeight() - scale * h) / 2.0);
    // The face keeps its natural bounds and only the transform scales it, so its children always
    // lay out at natural size.
    deck.setBounds (0, 0, (int) w, (int) h);
    deck.setTransform (juce::AffineTransform::scale ((float) scale).translated ((float) x, (float) y));
}

} // namespace lorikeet::ui
