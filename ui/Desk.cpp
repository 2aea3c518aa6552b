#include "ui/Desk.h"

#include "ui/TapeLookAndFeel.h"

namespace lorikeet::ui
{

Desk::Desk (Session& s, bool useHotkeys) : session (s), hotkeys (useHotkeys)
{
    setSize (naturalWidth(), naturalHeight());
    setWantsKeyboardFocus (true);
    session.addChangeListener (this);
    session.onConfirm =
        [safe = juce::Component::SafePointer<Desk> (this)] (const juce::String& message, std::function<void()> action)
    {
        if (safe == nullptr)
            return;
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Lorikeet", message, "Yes", "No",
                                            safe.getComponent(),
                                            juce::ModalCallbackFunction::create (
                                                [action] (int result)
                                                {
                                                    if (result != 0 && action)
                                                        action();
                                                }));
    };
    applyHotkeys();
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
    if (globalKeys.isHolding())
        return;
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
    globalKeys.release();
    session.onConfirm = nullptr;
    session.removeChangeListener (this);
}

juce::String Desk::titleText() const
{
    const auto name = session.tapeDisplayName();
    return name.isEmpty() ? juce::String ("Lorikeet by Fernhollow") : name + " - Lorikeet by Fernhollow";
}

void Desk::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto title = titleText();
    if (title != lastTitle)
    {
        lastTitle = title;
        if (onTitleChange)
            onTitleChange (title);
    }
    repaint();
}

void Desk::requestQuit (std::function<void()> quit)
{
    const auto state = session.getState();
    if (state == Session::State::recording || state == Session::State::recordingPaused)
        session.stop();

    const auto warning = session.unsavedWorkWarning();
    if (warning.isEmpty())
    {
        quit();
        return;
    }

    const auto message = "Close Lorikeet?\n\n" + warning;
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Lorikeet", message, "Close", "Cancel",
                                        this,
                                        juce::ModalCallbackFunction::create (
                                            [quit] (int result)
                                            {
                                                if (result != 0)
                                                    quit();
                                            }));
}

void Desk::paint (juce::Graphics& g)
{
    g.fillAll (TapeLookAndFeel::windowColour());
    auto area = getLocalBounds().reduced (24);

    g.setColour (TapeLookAndFeel::textColour());
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText ("Lorikeet", area.removeFromTop (40), juce::Justification::centredLeft);

    const auto name = session.tapeDisplayName();
    g.setFont (juce::Font (18.0f));
    g.drawText (name.isEmpty() ? juce::String ("No take on the deck") : name, area.removeFromTop (30),
                juce::Justification::centredLeft);

    auto statusArea = area.removeFromBottom (32);
    g.setColour (session.isStatusError() ? TapeLookAndFeel::errorColour() : TapeLookAndFeel::textColour());
    g.setFont (juce::Font (16.0f));
    g.drawFittedText (session.getStatus(), statusArea, juce::Justification::centredLeft, 2);
}

} // namespace lorikeet::ui
