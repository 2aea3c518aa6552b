/*
 * Edits one track's mix with seven knobs (speed, reverb and five hall settings), and offers
 * presets. The panel keeps the track's id and the tape generation it was opened on, and every read
 * or write first turns these back into an index. That index is -1 once the track or tape is gone,
 * and the panel then disables itself. Each knob has a scale mapping its 0..1 position to a value,
 * and a MixChange that writes that value into a copy of the mix sent to the session. Knob turns
 * are grouped into undo gestures timed with a steady clock. The built-in preset keys light when
 * the mix matches them; a last key opens a menu of the user's own presets.
 */
#include "ui/panels/FxPanel.h"

#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/panels/PanelLook.h"

namespace lorikeet::ui
{

namespace
{
constexpr int margin = 16;
constexpr int keyTop = 40, keyHeight = 24, keyGap = 6;
constexpr int nameRowTop = 74;
constexpr int bigKnobTop = 126, bigKnobSize = 64;
constexpr int hallHeadingTop = 216, hallKnobTop = 250, hallKnobSize = 48, hallColumn = 80;
constexpr int noteTop = 322;
// Decay runs 0.4 to 12 seconds; pre-delay runs up to 150 ms.
constexpr double decayLow = 0.4, decayHigh = 12.0, preDelayMost = 150.0;

juce::String percent (double value)
{
    // For example, 0.85 gives "85 %".
    return juce::String (juce::roundToInt (value * 100.0)) + " %";
}

juce::String presetItemText (const Preset& p)
{
    // For example, a preset "Dreamy" at speed 0.85 and mix 0.3 reads "Dreamy   (85 % speed, 30 %
    // reverb)".
    return p.name + "   (" + percent (p.speed) + " speed, " + percent (p.mix) + " reverb)";
}

// Position and value are the same number, 0..1.
TapeKnob::Scale unitScale (double defaultValue, std::function<juce::String (double)> text)
{
    TapeKnob::Scale scale;
    scale.toValue = [] (double p) { return p; };
    scale.toPosition = [] (double v) { return v; };
    scale.valueText = std::move (text);
    scale.defaultValue = defaultValue;
    return scale;
}

TapeKnob::Scale speedScale()
{
    TapeKnob::Scale scale;
    // Position 0 is half speed and 1 full speed: the classic 85 % sits at position (0.85 - 0.5) /
    // 0.5 = 0.7.
    scale.toValue = [] (double p) { return 0.5 + 0.5 * p; };
    scale.toPosition = [] (double v) { return (v - 0.5) / 0.5; };
    scale.valueText = percent;
    scale.defaultValue = 1.0;
    // Full speed sits at the right end: the arc shows how far it is slowed.
    scale.arcOrigin = 1.0;
    return scale;
}

TapeKnob::Scale decayScale()
{
    TapeKnob::Scale scale;
    // Exponential, so each equal turn multiplies the decay: position 0.5 is 0.4 * sqrt (30), about
    // 2.2 s, and the 3.5 s default sits near position 0.64.
    scale.toValue = [] (double p) { return decayLow * std::pow (decayHigh / decayLow, p); };
    // The value is clamped up to 0.4 s first, so the log never sees zero or less.
    scale.toPosition = [] (double v)
    { return std::log (std::max (v, decayLow) / decayLow) / std::log (decayHigh / decayLow); };
    scale.valueText = [] (double v) { return juce::String (v, 1) + " s"; };
    scale.defaultValue = 3.5;
    return scale;
}

TapeKnob::Scale preDelayScale()
{
    // Squared, so the short gaps that matter most get most of the sweep.
    TapeKnob::Scale scale;
    // Position 0.5 gives 0.25 * 150 = 37.5 ms, and the 30 ms default sits near position 0.45;
    // negative values are clamped to 0 before the square root.
    scale.toValue = [] (double p) { return p * p * preDelayMost; };
    scale.toPosition = [] (double v) { return std::sqrt (std::max (v, 0.0) / preDelayMost); };
    scale.valueText = [] (double v) { return juce::String (juce::roundToInt (v)) + " ms"; };
    scale.defaultValue = 30.0;
    return scale;
}

juce::String sizeText (double v)
{
    // The default size 0.7 reads CATHEDRAL.
    return v < 0.25 ? "ROOM" : v < 0.6 ? "HALL" : "CATHEDRAL";
}

juce::String dampingText (double v)
{
    return v < 0.33 ? "BRIGHT" : v < 0.66 ? "NATURAL" : "DARK";
}

double steadyMilliseconds()
{
    // A high-resolution millisecond counter, read to time how far apart two turns are.
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

namespace
{
// Out-of-range indexes give id 0, which getTrackIndex treats as no track, so the panel opens
// stale.
int idOfTrackAt (const Session& session, int index)
{
    const auto& tracks = session.document().tape()->tracks;
    return index >= 0 && index < (int) tracks.size() ? tracks[(size_t) index].id : 0;
}
} // namespace

// The generation is taken at opening: if another tape is loaded later, the generation differs and
// the panel no longer finds its track, even by the same id.
FxPanel::FxPanel (Session& s, int index)
    : session (s),
      trackId (idOfTrackAt (s, index)),
      tapeGeneration (s.document().tapeGeneration()),
      clock (steadyMilliseconds)
{
    setUpKnob (speed, "SPEED", "Speed",
               "How fast the take plays: 85 % is the classic slowed sound. The pitch drops with it, as on tape. "
               "Double-click: 100 %.",
               speedScale(), [] (TrackMix& m, float v) { m.speed = v; });
    setUpKnob (reverb, "REVERB", "Reverb",
               "How much of the sound is hall. 20-40 % is the usual range. Double-click: off.",
               unitScale (0.0, [] (double v) { return v < 0.005 ? juce::String ("OFF") : percent (v); }),
               [] (TrackMix& m, float v) { m.reverb.mix = v; });
    setUpKnob (size, "SIZE", "Hall size", "The size of the hall", unitScale (0.7, sizeText),
               [] (TrackMix& m, float v) { m.reverb.size = v; });
    setUpKnob (decay, "DECAY", "Hall decay", "How long the hall rings on", decayScale(),
               [] (TrackMix& m, float v) { m.reverb.decay = v; });
    setUpKnob (preDelay, "PRE-DELAY", "Hall pre-delay", "The gap before the hall answers - more keeps the words clear",
               preDelayScale(), [] (TrackMix& m, float v) { m.reverb.preDelay = v; });
    setUpKnob (damping, "DAMPING", "Hall damping", "How quickly the highs die away in the tail - darker is warmer",
               unitScale (0.5, dampingText), [] (TrackMix& m, float v) { m.reverb.damping = v; });
    setUpKnob (width, "WIDTH", "Hall width", "How wide the hall spreads, mono to full stereo",
               unitScale (1.0, [] (double v) { return v < 0.05 ? juce::String ("MONO") : percent (v); }),
               [] (TrackMix& m, float v) { m.reverb.width = v; });

    // One key per built-in preset, in the order builtInPresets gives; the name captured is the
    // preset's key, which applyPreset passes to the session.
    const auto& builtIns = builtInPresets();
    for (size_t i = 0; i < builtIns.size(); ++i)
    {
        auto& key = presetKeys[i];
        const juce::String name (builtIns[i].key);
        key.setTitle (name + " preset");
        key.setTooltip (builtIns[i].description);
        key.setOn (false);
        key.onClick = [this, name] { applyPreset (name); };
        addAndMakeVisible (key);
    }
    // The last key is always My presets, with its own title and click.
    auto& mine = presetKeys.back();
    mine.setTitle ("My presets");
    mine.setTooltip ("Your own presets: choose one, or delete one");
    mine.onClick = [this] { showMyPresets(); };
    addAndMakeVisible (mine);

    nameBox.setTitle ("Preset name");
    nameBox.setFont (Fonts::interface (13.0f));
    nameBox.setIndents (6, 5);
    nameBox.setTextToShowWhenEmpty ("Name this sound", Inks::of (SkinList::shared().current())[Inks::fieldTextHint]);
    nameBox.onReturnKey = [this] { savePreset(); };
    addAndMakeVisible (nameBox);

    saveKey.setTitle ("Save preset");
    saveKey.setTooltip ("Keeps these settings under the name in the box, for any take (the same name replaces it)");
    saveKey.onClick = [this] { savePreset(); };
    addAndMakeVisible (saveKey);

    setSize (panelWidth, panelHeight);
    session.addChangeListener (this);
    // The first refresh sets the knobs and preset lights from the track, or marks the panel stale
    // at once if the track is missing.
    refresh();
}

FxPanel::~FxPanel()
{
    session.removeChangeListener (this);
}

void FxPanel::setUpKnob (Knob knob, const juce::String& name, const juce::String& title, const juce::String& tooltip,
                         TapeKnob::Scale scale, MixChange change)
{
    auto& k = knobs[(size_t) knob];
    knobNames[(size_t) knob] = name;
    mixChanges[(size_t) knob] = std::move (change);
    k.setScale (std::move (scale));
    // Each knob starts at its scale's default until refresh reads the track's own values.
    k.setValue (k.getScale().defaultValue);
    k.setTitle (title);
    k.setTooltip (tooltip);
    k.onDragStart = [this, knob] { turnStarted (knob); };
    k.onChange = [this, knob] (double v) { knobChanged (knob, v); };
    k.onDragEnd = [this, knob] { turnEnded (knob); };
    addAndMakeVisible (k);
}

//==============================================================================
// The track

int FxPanel::getTrackIndex() const noexcept
{
    const auto& doc = session.document();
    // -1 when the panel had no track or the tape has changed; otherwise whatever the tape reports
    // for the id.
    return trackId > 0 && doc.tapeGeneration() == tapeGeneration ? doc.tape()->indexOfTrack (trackId) : -1;
}

const TrackMix* FxPanel::trackMix() const
{
    const int index = getTrackIndex();
    if (index < 0)
        return nullptr;
    // The pointer points into the session's tape and is only good until the tape changes, so
    // callers read it at once.
    return &session.document().tape()->tracks[(size_t) index].mix;
}

void FxPanel::refresh()
{
    const auto* mix = trackMix();
    if (mix == nullptr)
    {
        // The track went (removed, or another tape came): nothing here can act on it any more.
        if (! stale)
        {
            // Stale is set only once, so onStale and the disabling happen a single time however
            // often refresh runs afterwards.
            stale = true;
            setEnabled (false);
            if (onStale)
                onStale();
        }
        return;
    }
    // values[i] goes to knobs[i], so this order must match the Knob order used by setUpKnob.
    const std::array<float, numKnobs> values { mix->speed,        mix->reverb.mix,      mix->reverb.size,
                                               mix->reverb.decay, mix->reverb.preDelay, mix->reverb.damping,
                                               mix->reverb.width };
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        // A knob in the hand keeps the value being dragged rather than jumping to the session's
        // copy.
        if (knob.isBeingDragged())
            continue;
        const auto before = knob.getValueText();
        knob.setValue (values[i]);
        // Only a changed value text repaints, and only the text under that knob.
        if (knob.getValueText() != before)
            repaint (valueAreaOf ((Knob) i));
    }
    const auto& builtIns = builtInPresets();
    for (size_t i = 0; i < builtIns.size(); ++i)
        presetKeys[i].setOn (presetMatches (builtIns[i], *mix));
}

void FxPanel::makeTrackCurrent()
{
    const int index = getTrackIndex();
    // The session's preset calls take no track index, so the panel's track is made current first.
    if (index >= 0 && session.document().currentTrack() != index)
        session.tracks().select (index);
}

//==============================================================================
// Turning the knobs

void FxPanel::turnStarted (Knob knob)
{
    // Quick turns of one knob (a flick of the wheel, nudges) are one undo
    // step: a turn soon after the same knob's last one joins its step.
    const bool joins = (int) knob == lastTurned && clock() - lastTurnEnded < joinTurnsWithinMs;
    // While recording, a step would keep the take as it is now, and undoing
    // to it later would cut the take short: the turn is heard, not kept as a step.
    recordingTurn = session.recording().isRecording();
    // The joined turn opens no new gesture, so its change lands in the step the last turn began.
    if (! joins && ! recordingTurn)
        session.edits().beginGesture();
}

void FxPanel::knobChanged (Knob knob, double value)
{
    // The value text is repainted even when the track is gone, because the knob itself has already
    // moved.
    repaint (valueAreaOf (knob));
    const auto* mix = trackMix();
    if (mix == nullptr)
        return;
    auto changed = *mix;
    // The knob's MixChange writes only its own field; the rest of the mix is carried over from the
    // session's copy.
    mixChanges[(size_t) knob](changed, (float) value);
    session.tracks().setMix (getTrackIndex(), changed);
    const auto& builtIns = builtInPresets();
    // The lights follow the new mix straight away, without reading it back from the session.
    for (size_t i = 0; i < builtIns.size(); ++i)
        presetKeys[i].setOn (presetMatches (builtIns[i], changed));
}

void FxPanel::turnEnded (Knob knob)
{
    // Drops the step when the turns came back to where they started.
    if (! recordingTurn)
        session.edits().endGesture();
    // Knob and time are kept for the next turnStarted to decide whether that turn joins this step.
    lastTurned = (int) knob;
    lastTurnEnded = clock();
}

//==============================================================================
// Presets

void FxPanel::applyPreset (const juce::String& key)
{
    forgetLastTurn();
    makeTrackCurrent();
    session.tracks().applyBuiltInPreset (key);
    refresh();
}

juce::PopupMenu FxPanel::makeMyPresetsMenu()
{
    juce::PopupMenu menu;
    const auto presets = session.tracks().loadPresets();
    // With no presets the menu holds one greyed hint and no Delete submenu.
    if (presets.empty())
    {
        menu.addItem (juce::PopupMenu::Item ("None yet: set the knobs, type a name, press SAVE").setEnabled (false));
        return menu;
    }

    const auto* mix = trackMix();
    // Menu actions run after the menu has closed, when the panel may be gone, so they hold a
    // SafePointer and check it first.
    juce::Component::SafePointer<FxPanel> panel (this);
    juce::PopupMenu deleting;
    for (const auto& preset : presets)
    {
        juce::PopupMenu::Item item (presetItemText (preset));
        // Ticked when the preset matches the track's current mix; none is ticked when the track is
        // gone.
        item.setTicked (mix != nullptr && presetMatches (preset, *mix));
        item.setAction (
            [panel, name = preset.name]
            {
                if (panel == nullptr)
                    return;
                panel->forgetLastTurn();
                panel->makeTrackCurrent();
                // The user preset is applied by name after the track is made current, then refresh
                // brings the knobs and lights up to date.
                panel->session.tracks().applyUserPreset (name);
                panel->refresh();
            });
        menu.addItem (std::move (item));
        deleting.addItem (preset.name,
                          [panel, name = preset.name]
                          {
                              if (panel != nullptr)
                                  panel->session.tracks().deletePreset (name);
                          });
    }
    menu.addSeparator();
    menu.addSubMenu ("Delete", deleting);
    return menu;
}

void FxPanel::showMyPresets()
{
    // The menu opens at the My presets key and returns at once; choices arrive through the item
    // actions.
    makeMyPresetsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetKeys.back()));
}

void FxPanel::savePreset()
{
    forgetLastTurn();
    makeTrackCurrent();
    // The name box text is passed as it is; the session decides what an empty or existing name
    // does.
    session.tracks().savePreset (nameBox.getText());
}

//==============================================================================
// Layout and drawing

void FxPanel::resized()
{
    int x = margin;
    for (size_t i = 0; i < presetKeys.size(); ++i)
    {
        // Every preset key is 66 wide except the last, My presets, which is 100.
        const int w = i + 1 < presetKeys.size() ? 66 : 100;
        presetKeys[i].setBounds (x, keyTop, w, keyHeight);
        x += w + keyGap;
    }
    nameBox.setBounds (margin, nameRowTop, 300, keyHeight);
    saveKey.setBounds (getWidth() - margin - 80, nameRowTop, 80, keyHeight);

    const int half = getWidth() / 2;
    // Speed and reverb are centred in the left and right halves: at 440 wide that is x 78 and x
    // 298.
    knobs[speed].setBounds (half / 2 - bigKnobSize / 2, bigKnobTop, bigKnobSize, bigKnobSize);
    knobs[reverb].setBounds (half + half / 2 - bigKnobSize / 2, bigKnobTop, bigKnobSize, bigKnobSize);

    const int hallLeft = (getWidth() - 5 * hallColumn) / 2;
    // The loop runs over the Knob values from size to width, so the five hall knobs must stay in
    // one unbroken run in that order.
    for (int i = size; i <= width; ++i)
    {
        // Five 80-pixel columns, centred as a block, with each knob centred in its column: at 440
        // wide the block starts at 20 and the first centre is at 60.
        const int centre = hallLeft + (i - size) * hallColumn + hallColumn / 2;
        knobs[(size_t) i].setBounds (centre - hallKnobSize / 2, hallKnobTop, hallKnobSize, hallKnobSize);
    }
}

juce::Rectangle<int> FxPanel::nameAreaOf (Knob knob) const
{
    const auto b = knobs[(size_t) knob].getBounds();
    // Names sit 16 pixels above the knob and values 1 below it, both 80 wide, so repainting
    // valueAreaOf covers all the text drawn there.
    return { b.getCentreX() - hallColumn / 2, b.getY() - 16, hallColumn, 14 };
}

juce::Rectangle<int> FxPanel::valueAreaOf (Knob knob) const
{
    const auto b = knobs[(size_t) knob].getBounds();
    return { b.getCentreX() - hallColumn / 2, b.getBottom() + 1, hallColumn, 14 };
}

void FxPanel::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    paintPanelBase (g, getLocalBounds(), "SLOWED + REVERB", margin);

    // THE HALL, between two rules.
    const auto headingFont = Fonts::interface (10.5f, true);
    const juce::String heading ("THE HALL");
    // The gap left between the two rules is the heading's width plus 8 pixels each side.
    const int headingWidth = juce::roundToInt (headingFont.getStringWidthFloat (heading)) + 16;
    const int headingLeft = (getWidth() - headingWidth) / 2;
    const float ruleY = (float) hallHeadingTop + 7.5f;
    g.setColour (skin[Skin::bandText].withAlpha (0.35f));
    g.drawHorizontalLine ((int) ruleY, (float) margin, (float) headingLeft);
    g.drawHorizontalLine ((int) ruleY, (float) (headingLeft + headingWidth), (float) (getWidth() - margin));
    g.setColour (inks[Inks::bandTextSoft]);
    g.setFont (headingFont);
    g.drawText (heading, headingLeft, hallHeadingTop, headingWidth, 15, juce::Justification::centred);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto knob = (Knob) i;
        const bool big = knob == speed || knob == reverb;
        g.setColour (inks[Inks::bandTextSoft]);
        // The two big knobs get larger names and values than the five hall knobs.
        g.setFont (Fonts::interface (big ? 11.0f : 9.5f, true));
        g.drawText (knobNames[i], nameAreaOf (knob), juce::Justification::centred);
        g.setColour (inks[Inks::bandAccent]);
        g.setFont (Fonts::interface (big ? 11.5f : 10.0f));
        g.drawText (knobs[i].getValueText(), valueAreaOf (knob), juce::Justification::centred);
    }

    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (10.0f));
    // At most three lines, fitted between noteTop and 8 pixels above the panel's bottom.
    g.drawFittedText ("Heard at once. The take grows longer as it slows, and rings on for the hall's tail. "
                      "SAVE writes it this way.",
                      margin, noteTop, getWidth() - 2 * margin, getHeight() - noteTop - 8, juce::Justification::topLeft,
                      3, 1.0f);
}

} // namespace lorikeet::ui
