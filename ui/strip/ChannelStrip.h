#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/LampSwitch.h"
#include "ui/widgets/MeterBar.h"
#include "ui/widgets/SmallKey.h"
#include "ui/widgets/TapeFader.h"
#include "ui/widgets/TapeKnob.h"
#include "ui/widgets/ToggleKey.h"

namespace lorikeet::ui
{

/** A mixing desk's channel strip (180 x 766) beside the track lanes: the
    selected track's EQ, compressor, pan, speed, level, mute and solo, or the
    master bus's EQ, compressor, tape sound and level with DRAG THE MIX.
    Every control goes to the session's mix at once, so it is heard while the
    tape plays; one turn of a knob, one fader move or one press of a key is
    one undo step, and quick repeats of the same control join that step.
    The deck calls update() on every tick; the strip then shows the tape's
    values on every control not being moved. Message thread only. */
class ChannelStrip : public juce::Component
{
public:
    enum class Kind
    {
        track,
        master
    };

    ChannelStrip (Session& session, Kind kind);
    ~ChannelStrip() override;

    static constexpr int naturalWidth = 180, naturalHeight = 766;
    /** Changes of one control closer together than this are one undo step. */
    static constexpr double groupSeconds = 0.7;
    /** How far the mouse moves from a press on the grip before the mix is dragged out. */
    static constexpr float dragOutDistance = 5.0f;

    Kind getKind() const noexcept { return kind; }

    /** One tick: the controls, the title, the meters and the gain reduction
        follow the tape and the player; `elapsedSeconds` since the last tick. */
    void update (double elapsedSeconds);

    /** The clock undo grouping follows, in seconds (tests set their own). */
    std::function<double()> clock;
    /** SLOWED + REVERB: the deck opens its panel for the selected track. */
    std::function<void()> onSlowedReverb;
    /** The master meters' reading (left and right peaks since the last
        tick), the same one the deck's VU meters get; nothing lit without it. */
    std::function<std::pair<float, float>()> masterLevels;
    /** A track's peak since the last tick (the player's by default, read and reset). */
    std::function<float (int)> trackPeak;
    /** The compressor's gain reduction now, in dB (0 or more); the player's by default. */
    std::function<float()> gainReduction;
    /** Starts the platform's drag of a file out of the program; tests put their own. */
    std::function<void (const juce::File&)> startFileDrag;

    /** The knob of that name ("HIGH", "THRESHOLD", "PAN"...). */
    TapeKnob& knob (const juce::String& name);
    /** The knobs' names in drawing order. */
    juce::StringArray knobNames() const;
    TapeFader& fader() noexcept { return levelFader; }
    LampSwitch& lowCut() noexcept { return lowCutSwitch; }
    ToggleKey& muteKey() noexcept { return mute; }
    ToggleKey& soloKey() noexcept { return solo; }
    SmallKey& slowedReverbKey() noexcept { return slowedReverb; }
    MeterBar& meter (int index) noexcept { return index == 0 ? meterLeft : meterRight; }
    /** What a screen reader finds at DRAG THE MIX (master strip only). */
    juce::Component* mixGrip() noexcept { return gripHandle.get(); }
    /** The track's name (track strip) or "MASTER", as last drawn. */
    juce::String title() const { return shownTitle; }
    /** The gain reduction last drawn, in dB. */
    float shownReduction() const noexcept { return shownGr; }
    /** What the gain reduction reads beside its bar: "GR 0" or "-3.2 dB". */
    static juce::String reductionText (float db);

    /** Where a knob's name is painted above it and its value text below it. */
    juce::Rectangle<int> nameAreaOf (const TapeKnob& knob) const;
    juce::Rectangle<int> valueAreaOf (const TapeKnob& knob) const;
    /** The gain reduction's bar and the DRAG THE MIX grip. */
    juce::Rectangle<float> reductionBar() const;
    juce::Rectangle<float> gripArea() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    /** The settings a control changes, in a copy of the track's or the master's mix. */
    struct Channel
    {
        EqSettings& eq;
        CompSettings& comp;
        float& level;
        TrackMix* track = nullptr;
        MasterMix* master = nullptr;
    };
    using Field = std::function<float&(Channel&)>;

    struct KnobSlot
    {
        juce::String name;
        Field field;
        std::unique_ptr<TapeKnob> knob;
        juce::String shownText;
    };

    void setUpKnob (const juce::String& name, const juce::String& tooltip, TapeKnob::Scale scale, Field field);
    void setUpKeys();
    /** Every control not being moved, and the title, from the tape. */
    void showTape();

    /** The track shown (the current one), or -1 on the master strip. */
    int trackIndex() const;
    /** Who the changes go to: the shown track's id, or -1 for the master. */
    int targetId() const;
    /** Runs `read` on the shown mix; false when there is none. */
    bool readMix (const std::function<void (Channel&)>& read) const;
    /** Changes the shown mix and hands it to the session. */
    void changeMix (const std::function<void (Channel&)>& change);

    // Undo grouping
    void startChange (const void* control);
    void endChange (const void* control);
    /** A whole change at once (a key press): start, change, end. */
    void stepChange (const void* control, const std::function<void (Channel&)>& change);
    void closeGesture();
    bool changeGoesThrough() const { return changing != nullptr && changingTarget == targetId(); }

    juce::Rectangle<int> titleArea() const { return { 0, 0, getWidth(), 30 }; }
    juce::Rectangle<int> reductionArea() const { return { 0, 400, getWidth(), 20 }; }
    bool someTrackHasTake() const;

    Session& session;
    const Kind kind;

    std::vector<KnobSlot> knobs;
    LampSwitch lowCutSwitch { "LOW CUT" };
    TapeFader levelFader;
    MeterBar meterLeft, meterRight;
    ToggleKey mute { "M", juce::Colour (0xFFF2B04A) }, solo { "S", juce::Colour (0xFF6FE08A) };
    SmallKey slowedReverb { "SLOWED + REVERB" };
    std::unique_ptr<juce::Component> gripHandle;

    // The control being changed, and the last one changed.
    const void* changing = nullptr;
    int changingTarget = -1;
    bool gestureOpen = false;
    const void* lastControl = nullptr;
    int lastTarget = -1;
    double lastChangeEnd = -1.0e9;

    int shownTarget = -1;
    juce::String shownTitle;
    float shownGr = 0.0f;
    bool shownGripLive = false;
    bool pressOnGrip = false, dragOutStarted = false;
    juce::Point<float> pressedAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};

} // namespace lorikeet::ui
