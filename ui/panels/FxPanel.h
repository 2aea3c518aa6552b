#pragma once

#include <array>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/SmallKey.h"
#include "ui/widgets/TapeKnob.h"

namespace lorikeet::ui
{

/** The slowed + reverb panel: the speed and the hall of one track, the four
    built-in presets, the user's own presets under MY PRESETS and SAVE to keep
    the knobs under a name. Every turn of a knob goes to the track's mix at
    once, so it is heard while playing; one turn, or quick turns of the same
    knob, make one undo step. It opens in a call-out box and reads the track
    back from the session whenever the session changes. Message thread only. */
class FxPanel
    : public juce::Component
    , private juce::ChangeListener
{
public:
    static constexpr int panelWidth = 420, panelHeight = 372;

    /** Turns of one knob that start less than this after its last turn ended
        join that turn's undo step. */
    static constexpr double joinTurnsWithinMs = 700.0;

    /** The knobs, in the order they are drawn. */
    enum Knob
    {
        speed = 0,
        reverb,
        size,
        decay,
        preDelay,
        damping,
        width,
        numKnobs
    };

    /** The panel for the track at `trackIndex` (the selected track in the
        multitrack deck, else track 1). It stays with that track, wherever
        removals and moves take it. */
    FxPanel (Session& session, int trackIndex);
    ~FxPanel() override;

    /** Where the panel's track is now; -1 once it is gone. */
    int getTrackIndex() const noexcept;
    /** Called (once) when the panel's track is gone, e.g. removed or the tape
        replaced; the owner may close (delete) the panel there. */
    std::function<void()> onStale;

    /** Shows the track's values on every knob not being turned and lights the
        key of the built-in preset that matches the track now. */
    void refresh();

    /** A built-in preset key ("OFF", "SUBTLE", "CLASSIC", "HEAVY") on the track. */
    void applyPreset (const juce::String& key);
    /** MY PRESETS' menu: every preset of the user's (the one matching the
        track ticked) and a "Delete" sub-menu, or a line saying there are none.
        Each item carries its action. */
    juce::PopupMenu makeMyPresetsMenu();
    void showMyPresets();
    /** SAVE: the track's sound under the name in the box. */
    void savePreset();

    /** Where the undo grouping reads the time, in milliseconds (a steady
        clock by default; tests set their own). */
    void setClock (std::function<double()> millisecondClock) { clock = std::move (millisecondClock); }

    TapeKnob& getKnob (Knob knob) noexcept { return knobs[(size_t) knob]; }
    /** The built-in preset keys (0..3) and MY PRESETS (4). */
    SmallKey& getPresetKey (int index) noexcept { return presetKeys[(size_t) index]; }
    SmallKey& getSaveKey() noexcept { return saveKey; }
    juce::TextEditor& getNameBox() noexcept { return nameBox; }
    /** Where a knob's name is painted above it and its value text below it. */
    juce::Rectangle<int> nameAreaOf (Knob knob) const;
    juce::Rectangle<int> valueAreaOf (Knob knob) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    using MixChange = std::function<void (TrackMix&, float)>;

    void setUpKnob (Knob knob, const juce::String& name, const juce::String& title, const juce::String& tooltip,
                    TapeKnob::Scale scale, MixChange change);
    void turnStarted (Knob knob);
    void turnEnded (Knob knob);
    void knobChanged (Knob knob, double value);
    const TrackMix* trackMix() const;
    /** The session's presets and SAVE act on its current track: make it this panel's. */
    void makeTrackCurrent();
    /** A preset or a save is a step of its own: the next turn never joins an earlier one. */
    void forgetLastTurn() { lastTurned = -1; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }

    Session& session;
    const int trackId;
    const uint64_t tapeGeneration;
    bool stale = false;

    std::array<TapeKnob, numKnobs> knobs;
    std::array<juce::String, numKnobs> knobNames;
    std::array<MixChange, numKnobs> mixChanges;
    std::array<SmallKey, 5> presetKeys { { SmallKey ("OFF"), SmallKey ("SUBTLE"), SmallKey ("CLASSIC"),
                                           SmallKey ("HEAVY"), SmallKey ("MY PRESETS") } };
    SmallKey saveKey { "SAVE" };
    juce::TextEditor nameBox;

    std::function<double()> clock;
    int lastTurned = -1;
    double lastTurnEnded = 0.0;
    bool recordingTurn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxPanel)
};

} // namespace lorikeet::ui
