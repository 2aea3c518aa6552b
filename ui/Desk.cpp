#include "ui/Desk.h"

#include "ui/TapeLookAndFeel.h"
#include "ui/look/Fonts.h"

namespace lorikeet::ui
{

Desk::Desk (Session& s, bool useHotkeys) : session (s), hotkeys (useHotkeys)
{
    setSize (naturalWidth(), naturalHeight());
    setWantsKeyboardFocus (true);

    // The skin the settings name (else the one at their index), in the
    // framework's widgets too.
    auto& skins = SkinList::shared();
    skins.selectAtStart (session.getSettings().getString (Settings::Keys::skinName),
                         session.getSettings().getInt (Settings::Keys::skin, Settings::Defaults::skin));
    if (auto* look = dynamic_cast<TapeLookAndFeel*> (&getLookAndFeel()))
        look->applySkin (skins.current());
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
    auto& skins = SkinList::shared();
    const auto& skin = skins.current();
    g.fillAll (skin[Skin::desk]);
    const auto faceArea = getLocalBounds().reduced (12);
    face.paint (g, faceArea, skin, skins.picture());

    // The name badge, its shadow a pixel lower.
    const float cheek = skin.woodCheeks ? FacePainter::cheekWidth : 0.0f;
    const juce::Rectangle<float> badge ((float) faceArea.getX() + 12.0f + cheek, (float) faceArea.getY() + 8.0f, 260.0f,
                                        42.0f);
    g.setFont (Fonts::heavy (34.0f));
    g.setColour (skin[Skin::badgeShadow]);
    g.drawText ("Lorikeet", badge.translated (0.0f, 1.0f), juce::Justification::centredLeft);
    g.setColour (skin[Skin::badge]);
    g.drawText ("Lorikeet", badge, juce::Justification::centredLeft);

    auto area = faceArea.reduced (24 + (int) cheek, 24).withTrimmedTop (44);
    const auto name = session.tapeDisplayName();
    g.setColour (skin[Skin::engraving]);
    g.setFont (Fonts::interface (18.0f, true));
    g.drawText (name.isEmpty() ? juce::String ("No take on the deck") : name, area.removeFromTop (30),
                juce::Justification::centredLeft);

    // The status line on a dark band.
    auto band = area.removeFromBottom (36);
    g.setColour (skin[Skin::band]);
    g.fillRoundedRectangle (band.toFloat(), 6.0f);
    g.setColour (session.isStatusError() ? skin[Skin::red] : skin[Skin::bandText]);
    g.setFont (Fonts::interface (15.0f));
    g.drawFittedText (session.getStatus(), band.reduced (12, 2), juce::Justification::centredLeft, 2);
}

} // namespace lorikeet::ui
