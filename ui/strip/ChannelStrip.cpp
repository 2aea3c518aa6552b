/*
 * Builds a channel strip whose knobs, LOW CUT switch, fader and keys each edit a copy of the shown
 * track's or master's mix through a Channel of references, then hand the whole copy back to the
 * session's tracks. Undo grouping runs alongside: startChange opens an edit gesture unless the
 * same control on the same target ended within groupSeconds or recording is on, endChange closes
 * it and remembers the control, target and time, and changeGoesThrough drops changes once the
 * shown target moves. On each tick, update calls showTape, which loads the tape into every control
 * not being dragged and repaints only text that changed, then feeds the meters and the gain
 * reduction. The master strip also paints DRAG THE MIX and, once per press, writes the mix through
 * the session and starts a file drag.
 */
#include "ui/strip/ChannelStrip.h"

#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/strip/StripScales.h"
#include "ui/waveform/WaveformView.h"

namespace lorikeet::ui
{

namespace
{
// Pixel layout for the fixed strip: knobs are 52 px squares in two columns at x 19 and 109, and
// the headings sit at these y positions.
constexpr int knobSize = 52, knobLeft = 19, knobRight = 109;
constexpr int eqHeadingY = 30, compHeadingY = 230, mixHeadingY = 422;
constexpr int headingHeight = 15, headingMargin = 12;
// The bar is full at 20 dB of reduction: paint divides shownGr by reductionFullScaleDb and clamps
// the result to 0..1.
constexpr float reductionBarY = 406.0f, reductionBarHeight = 8.0f, reductionFullScaleDb = 20.0f;
// Target ids for undo grouping: masterTarget for the master strip, noTarget for a track strip that
// has no valid current track.
constexpr int masterTarget = -1, noTarget = -2;
constexpr juce::uint32 gripColour = 0xFF3A342B;

/** What a screen reader finds at DRAG THE MIX: a button to drag from. */
class GripHandle : public juce::Component
{
public:
    GripHandle()
    {
        setTitle ("Drag the mix out as a file");
        setDescription ("Press and drag onto another program: the whole mix goes there as a WAV file");
        // Clicks fall through to the strip, whose mouse handlers do the dragging; the handle only
        // gives a screen reader something to find.
        setInterceptsMouseClicks (false, false);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        // The button role makes screen readers announce the grip as something to activate.
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::button);
    }
};
} // namespace

ChannelStrip::ChannelStrip (Session& s, Kind k) : session (s), kind (k)
{
    // Seconds from the high-resolution millisecond counter; only differences against lastChangeEnd
    // are used, so the counter's origin does not matter.
    clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    // Hands the file's drag URI to the platform as an external drop, with moving not allowed,
    // starting from this strip.
    startFileDrag = [this] (const juce::File& file)
    { juce::DragAndDropContainer::performExternalDragDropOfFiles ({ WaveformView::dragUri (file) }, false, this); };
    // The player's peak for that track, which this call also resets.
    trackPeak = [this] (int index) { return session.getPlayer().consumeTrackPeak (index); };
    // For a track strip with no current track, trackIndex() is -1, and that value goes to the
    // player unchanged.
    gainReduction = [this]
    {
        auto& player = session.getPlayer();
        return kind == Kind::master ? player.getMasterReduction() : player.getTrackReduction (trackIndex());
    };

    setTitle (kind == Kind::master ? "Master strip" : "Track strip");

    // Each call appends a slot, so the call order is both the drawing order and the order
    // resized() uses for the first eight knobs. The Field lambda picks which float of a Channel
    // the knob reads and writes.
    setUpKnob ("HIGH", "A high shelf at 8 kHz, up or down 12 dB", StripScales::eqGain(),
               [] (Channel& c) -> float& { return c.eq.high; });
    setUpKnob ("MID", "A bell at MID FREQ, up or down 12 dB", StripScales::eqGain(),
               [] (Channel& c) -> float& { return c.eq.mid; });
    setUpKnob ("MID FREQ", "Where the MID bell sits, 200 Hz to 8 kHz", StripScales::midFrequency(),
               [] (Channel& c) -> float& { return c.eq.midHz; });
    setUpKnob ("LOW", "A low shelf at 100 Hz, up or down 12 dB", StripScales::eqGain(),
               [] (Channel& c) -> float& { return c.eq.low; });
    setUpKnob ("THRESHOLD", "The compressor turns down what goes over this level. All the way left: off.",
               StripScales::threshold(), [] (Channel& c) -> float& { return c.comp.threshold; });
    setUpKnob ("RATIO", "How hard it turns down above the threshold: 4 : 1 lets 1 dB through for every 4 dB over",
               StripScales::ratio(), [] (Channel& c) -> float& { return c.comp.ratio; });
    setUpKnob ("ATTACK", "How quickly it turns down", StripScales::attack(),
               [] (Channel& c) -> float& { return c.comp.attack; });
    setUpKnob ("RELEASE", "How quickly it lets go", StripScales::release(),
               [] (Channel& c) -> float& { return c.comp.release; });
    // A track strip gets PAN and SPEED as its ninth and tenth knobs; the master gets only TAPE.
    // resized() places these by name.
    if (kind == Kind::track)
    {
        setUpKnob ("PAN",
                   "Where the track sits, left to right (a balance: the middle is full level both sides). "
                   "Double-click for the middle.",
                   StripScales::pan(), [] (Channel& c) -> float& { return c.track->pan; });
        setUpKnob ("SPEED",
                   "Varispeed: faster is higher and shorter, slower is lower and longer, as on tape. "
                   "Double-click for 1.00x.",
                   StripScales::speed(), [] (Channel& c) -> float& { return c.track->speed; });
    }
    else
    {
        setUpKnob ("TAPE",
                   "The sound of a cassette: saturation that rounds the peaks, a head bump in the lows, a softer "
                   "top, and wow & flutter",
                   StripScales::tape(), [] (Channel& c) -> float& { return c.master->tape; });
    }

    // LOW CUT follows the tape: a click asks for the other state.
    lowCutSwitch.setTooltip ("Cut everything below 80 Hz");
    // A click does not flip the switch; stepChange flips lowCut in the mix and showTape sets the
    // switch from the tape, so the lamp always shows the stored state.
    lowCutSwitch.setClickingTogglesState (false);
    lowCutSwitch.onClick = [this] { stepChange (&lowCutSwitch, [] (Channel& c) { c.eq.lowCut = ! c.eq.lowCut; }); };
    addAndMakeVisible (lowCutSwitch);

    levelFader.setTitle (kind == Kind::master ? "Master level" : "Level");
    levelFader.setTooltip (kind == Kind::master ? "The level of the whole mix. Double-click for 0 dB."
                                                : "The track's level in the mix. Double-click for 0 dB.");
    // A drag opens the change, and release closes it. Each move writes the level only while the
    // change still goes to the target it started on.
    levelFader.onDragStart = [this] { startChange (&levelFader); };
    levelFader.onChange = [this] (double db)
    {
        if (changeGoesThrough())
            changeMix ([db] (Channel& c) { c.level = (float) db; });
    };
    levelFader.onDragEnd = [this] { endChange (&levelFader); };
    addAndMakeVisible (levelFader);

    meterLeft.setTitle (kind == Kind::master ? "Master left level" : "Track level");
    meterRight.setTitle ("Master right level");
    addAndMakeVisible (meterLeft);
    // Only the master shows a right meter; a track strip drives meterLeft alone.
    if (kind == Kind::master)
        addAndMakeVisible (meterRight);

    if (kind == Kind::track)
        setUpKeys();
    else
    {
        // The grip is made only on the master strip; mute, solo and SLOWED + REVERB are added only
        // on a track strip.
        gripHandle = std::make_unique<GripHandle>();
        addAndMakeVisible (*gripHandle);
    }

    // Fills the controls and the title from the tape before the first tick.
    setSize (naturalWidth, naturalHeight);
    showTape();
}

ChannelStrip::~ChannelStrip()
{
    // Ends any gesture a drag left open, so the session's edits are not left mid-gesture.
    closeGesture();
}

void ChannelStrip::setUpKnob (const juce::String& name, const juce::String& tooltip, TapeKnob::Scale scale, Field field)
{
    // The slot owns the knob. The raw pointer k stays valid when the vector grows, because the
    // unique_ptr moves but the knob keeps its address.
    auto knob = std::make_unique<TapeKnob> (std::move (scale));
    auto* k = knob.get();
    k->setTitle (name);
    k->setTooltip (tooltip);
    k->onDragStart = [this, k] { startChange (k); };
    // The value text is repainted on every move, even when the write is blocked because the shown
    // track changed mid-drag.
    k->onChange = [this, k, field] (double value)
    {
        repaint (valueAreaOf (*k));
        if (changeGoesThrough())
            changeMix ([&field, value] (Channel& c) { field (c) = (float) value; });
    };
    k->onDragEnd = [this, k] { endChange (k); };
    addAndMakeVisible (*k);
    // shownText starts empty, so the first showTape repaints every value area.
    knobs.push_back ({ name, std::move (field), std::move (knob), {} });
}

void ChannelStrip::setUpKeys()
{
    mute.setTitle ("Mute");
    mute.setTooltip ("Mute the track");
    // Like LOW CUT, a key flips the value in the mix, and one press is one whole change.
    mute.onClick = [this] { stepChange (&mute, [] (Channel& c) { c.track->mute = ! c.track->mute; }); };
    addAndMakeVisible (mute);

    solo.setTitle ("Solo");
    solo.setTooltip ("Solo: hear only the soloed tracks");
    solo.onClick = [this] { stepChange (&solo, [] (Channel& c) { c.track->solo = ! c.track->solo; }); };
    addAndMakeVisible (solo);

    slowedReverb.setTitle ("Slowed + reverb");
    slowedReverb.setTooltip ("Slow the track and put it in a hall: the slowed + reverb sound, with presets");
    slowedReverb.onClick = [this]
    {
        // Does nothing when the owner set no handler.
        if (onSlowedReverb)
            onSlowedReverb();
    };
    addAndMakeVisible (slowedReverb);
}

TapeKnob& ChannelStrip::knob (const juce::String& name)
{
    for (auto& slot : knobs)
        if (slot.name == name)
            return *slot.knob;
    // An unknown name asserts in debug builds and falls back to the first knob.
    jassertfalse; // no knob of that name on this strip
    return *knobs.front().knob;
}

juce::StringArray ChannelStrip::knobNames() const
{
    juce::StringArray names;
    for (const auto& slot : knobs)
        names.add (slot.name);
    return names;
}

//==============================================================================
// The mix

int ChannelStrip::trackIndex() const
{
    if (kind == Kind::master)
        return -1;
    // Any current index outside tracks maps to -1, so no caller indexes tracks with it.
    const auto& tracks = session.document().tape()->tracks;
    const int index = session.document().currentTrack();
    return index >= 0 && index < (int) tracks.size() ? index : -1;
}

int ChannelStrip::targetId() const
{
    if (kind == Kind::master)
        return masterTarget;
    const int index = trackIndex();
    return index < 0 ? noTarget : session.document().tape()->tracks[(size_t) index].id;
}

bool ChannelStrip::readMix (const std::function<void (Channel&)>& read) const
{
    const auto& tape = *session.document().tape();
    if (kind == Kind::master)
    {
        // A copy: read can look but cannot change the tape. The master channel has no track
        // pointer, so showTape skips mute and solo.
        auto mix = tape.master;
        Channel c { mix.eq, mix.comp, mix.volume, nullptr, &mix };
        read (c);
        return true;
    }
    const int index = trackIndex();
    if (index < 0)
        return false;
    // The Channel's references point into this local copy of the track's mix.
    auto mix = tape.tracks[(size_t) index].mix;
    Channel c { mix.eq, mix.comp, mix.volume, &mix, nullptr };
    read (c);
    return true;
}

void ChannelStrip::changeMix (const std::function<void (Channel&)>& change)
{
    const auto& tape = *session.document().tape();
    if (kind == Kind::master)
    {
        // The Channel edits this copy, and the whole copy then goes to the session; change never
        // writes to the tape directly.
        auto mix = tape.master;
        Channel c { mix.eq, mix.comp, mix.volume, nullptr, &mix };
        change (c);
        session.tracks().setMasterMix (mix);
        return;
    }
    const int index = trackIndex();
    // With no current track the change is dropped.
    if (index < 0)
        return;
    auto mix = tape.tracks[(size_t) index].mix;
    Channel c { mix.eq, mix.comp, mix.volume, &mix, nullptr };
    change (c);
    session.tracks().setMix (index, mix);
}

//==============================================================================
// Undo grouping

void ChannelStrip::startChange (const void* control)
{
    const int target = targetId();
    // No track to change: changing is not set to this control, so none of its changes go through.
    if (target == noTarget)
        return;
    // Quick changes of one control (clicks, nudges, wheel steps) are one undo step.
    const bool joins = control == lastControl && target == lastTarget && clock() - lastChangeEnd < groupSeconds;
    // While recording, an undo step would keep the take as it is now: undone
    // later, it would bring back a take cut short. The change is heard, not kept as a step.
    if (! joins && ! gestureOpen && ! session.recording().isRecording())
    {
        // Example: MUTE pressed on one track, ending at 10.0 s, then again at 10.5 s: 0.5 < 0.7,
        // so the second press opens no gesture of its own. A third press at 11.3 s, 0.8 s after
        // the second ended, opens a new one.
        session.edits().beginGesture();
        gestureOpen = true;
    }
    // Set even when no gesture opened (joined, or recording), so the change is still heard.
    changing = control;
    changingTarget = target;
}

void ChannelStrip::endChange (const void* control)
{
    // An end from any control other than the one changing is ignored.
    if (changing != control)
        return;
    closeGesture();
    // After showTape abandons a change, lastTarget becomes noTarget here, so the next change
    // cannot join it.
    lastControl = control;
    lastTarget = changingTarget;
    lastChangeEnd = clock();
    changing = nullptr;
    changingTarget = noTarget;
}

void ChannelStrip::stepChange (const void* control, const std::function<void (Channel&)>& change)
{
    startChange (control);
    if (changeGoesThrough())
        changeMix (change);
    endChange (control);
    // Shows the key's or switch's new state at once rather than on the next tick.
    showTape();
}

void ChannelStrip::closeGesture()
{
    // Ends at most once per begin; gestureOpen stays false when the change joined an earlier one
    // or began while recording.
    if (gestureOpen)
        session.edits().endGesture();
    gestureOpen = false;
}

bool ChannelStrip::someTrackHasTake() const
{
    // Decides whether the grip is lit: with no take on any track, it is drawn dim.
    for (const auto& track : session.document().tape()->tracks)
        if (track.hasTake())
            return true;
    return false;
}

//==============================================================================
// The tick

void ChannelStrip::showTape()
{
    // Another track chosen in the middle of a change: that change ends
    // there, and the rest of the drag goes nowhere.
    const int target = targetId();
    // Another track was selected, or the current one no longer exists.
    if (target != shownTarget)
    {
        if (changing != nullptr)
        {
            closeGesture();
            // changing is kept so that its endChange still matches, but changeGoesThrough is now
            // false for the rest of the drag.
            changingTarget = noTarget;
        }
        // Keeps a change on the new target from joining the old target's last step.
        lastControl = nullptr;
        shownTarget = target;
    }

    readMix (
        [this] (Channel& c)
        {
            // Dragged knobs and the fader keep the user's value; every other control follows the
            // tape, so an undo shows on the next tick.
            for (auto& slot : knobs)
                if (! slot.knob->isBeingDragged())
                    slot.knob->setValue (slot.field (c));
            lowCutSwitch.setToggleState (c.eq.lowCut, juce::dontSendNotification);
            if (! levelFader.isBeingDragged())
                levelFader.setLevel (c.level);
            if (c.track != nullptr)
            {
                mute.setOn (c.track->mute);
                solo.setOn (c.track->solo);
            }
        });

    for (auto& slot : knobs)
    {
        const auto text = slot.knob->getValueText();
        // A knob being dragged has its value area repainted on every tick, whether or not its text
        // changed.
        if (text != slot.shownText || slot.knob->isBeingDragged())
        {
            slot.shownText = text;
            repaint (valueAreaOf (*slot.knob));
        }
    }

    juce::String newTitle ("MASTER");
    if (kind == Kind::track)
    {
        const int index = trackIndex();
        // A track strip with no current track shows an empty title; an unnamed third track shows
        // "Track 3".
        newTitle = {};
        if (index >= 0)
        {
            const auto& name = session.document().tape()->tracks[(size_t) index].name;
            newTitle = name.isNotEmpty() ? name : "Track " + juce::String (index + 1);
        }
    }
    if (newTitle != shownTitle)
    {
        shownTitle = newTitle;
        repaint (titleArea());
    }
}

void ChannelStrip::update (double elapsedSeconds)
{
    showTape();

    if (kind == Kind::master)
    {
        // Without a masterLevels source, both master meters get 0.
        const auto levels = masterLevels ? masterLevels() : std::pair<float, float> { 0.0f, 0.0f };
        meterLeft.update (levels.first, elapsedSeconds);
        meterRight.update (levels.second, elapsedSeconds);
        const bool live = someTrackHasTake();
        if (live != shownGripLive)
        {
            shownGripLive = live;
            // Repaints only when the grip flips between lit and dim.
            repaint (gripArea().getSmallestIntegerContainer());
        }
    }
    else
    {
        const int index = trackIndex();
        // The meter gets 0 when there is no current track or no peak source.
        meterLeft.update (index >= 0 && trackPeak ? trackPeak (index) : 0.0f, elapsedSeconds);
    }

    float reduction = gainReduction ? gainReduction() : 0.0f;
    // A NaN, infinite or negative reading counts as no reduction.
    if (! std::isfinite (reduction))
        reduction = 0.0f;
    reduction = std::max (0.0f, reduction);
    // Repaints past 0.1 dB of change, and when it falls back to nothing.
    const bool fellToNothing = reduction <= 0.05f && reductionText (shownGr) != reductionText (reduction);
    if (std::abs (reduction - shownGr) > 0.1f || fellToNothing)
    {
        shownGr = reduction;
        repaint (reductionArea());
    }
}

juce::String ChannelStrip::reductionText (float db)
{
    // At 0.05 dB or less the figure would round to 0.0, so it reads GR 0; 3.24 reads "-3.2 dB".
    if (db <= 0.05f)
        return "GR 0";
    return "-" + juce::String (db, 1) + " dB";
}

//==============================================================================
// Layout

void ChannelStrip::resized()
{
    // Eight fixed boxes: the four EQ knobs, then the four compressor knobs, in setUpKnob order.
    const int knobBoxes[][2] = { { knobLeft, 58 },  { knobRight, 58 },  { knobLeft, 138 }, { knobRight, 138 },
                                 { knobLeft, 258 }, { knobRight, 258 }, { knobLeft, 338 }, { knobRight, 338 } };
    for (size_t i = 0; i < knobs.size() && i < 8; ++i)
        knobs[i].knob->setBounds (knobBoxes[i][0], knobBoxes[i][1], knobSize, knobSize);
    lowCutSwitch.setBounds (30, 206, 120, 20);

    if (kind == Kind::track)
    {
        // The ninth and later knobs fall outside the loop above and are placed here by name.
        knob ("PAN").setBounds (knobLeft, 450, knobSize, knobSize);
        knob ("SPEED").setBounds (knobRight, 450, knobSize, knobSize);
        levelFader.setBounds (34, 516, 80, 186);
        meterLeft.setBounds (124, 530, 10, 158);
        slowedReverb.setBounds (18, 706, 144, 22);
        mute.setBounds (34, 736, 52, 24);
        solo.setBounds (94, 736, 52, 24);
    }
    else
    {
        knob ("TAPE").setBounds (64, 450, knobSize, knobSize);
        levelFader.setBounds (34, 520, 80, 210);
        meterLeft.setBounds (122, 534, 9, 182);
        meterRight.setBounds (134, 534, 9, 182);
        // The accessible handle covers the painted grip.
        if (gripHandle != nullptr)
            gripHandle->setBounds (gripArea().getSmallestIntegerContainer());
    }
}

juce::Rectangle<int> ChannelStrip::nameAreaOf (const TapeKnob& k) const
{
    const auto b = k.getBounds();
    // 22 px wider on each side than the knob, so long names fit; 13 px tall, just above the knob.
    return { b.getX() - 22, b.getY() - 14, b.getWidth() + 44, 13 };
}

juce::Rectangle<int> ChannelStrip::valueAreaOf (const TapeKnob& k) const
{
    const auto b = k.getBounds();
    return { b.getX() - 22, b.getBottom() + 1, b.getWidth() + 44, 13 };
}

juce::Rectangle<float> ChannelStrip::reductionBar() const
{
    // The bar ends 60 px from the right edge, leaving room for the 52 px figure drawn 4 px past
    // its end.
    return { 20.0f, reductionBarY, (float) getWidth() - 80.0f, reductionBarHeight };
}

juce::Rectangle<float> ChannelStrip::gripArea() const
{
    // Same row as mute and solo on a track strip: y 736, 24 px tall.
    return { 18.0f, 736.0f, (float) getWidth() - 36.0f, 24.0f };
}

//==============================================================================
// Drawing

void ChannelStrip::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    const auto area = getLocalBounds().toFloat();
    g.setGradientFill (
        juce::ColourGradient::vertical (skin[Skin::bandLight], area.getY(), skin[Skin::band], area.getBottom()));
    g.fillRoundedRectangle (area, 6.0f);

    // The title.
    if (kind == Kind::master)
    {
        g.setColour (inks[Inks::bandAccent]);
        g.setFont (Fonts::interface (14.0f, true));
    }
    else
    {
        g.setColour (inks[Inks::bandTitle]);
        g.setFont (Fonts::interface (13.0f, true));
    }
    // One line, squeezed to as little as 80% of its width before it is cut short.
    g.drawFittedText (shownTitle, 10, 10, getWidth() - 20, 22, juce::Justification::centred, 1, 0.8f);

    // The section headings, between two rules.
    const auto headingFont = Fonts::interface (10.5f, true);
    const auto heading = [&] (const juce::String& text, int y)
    {
        // The gap is the text width plus 8 px on each side; the two rules run from the margins to
        // the gap.
        const int width = juce::roundToInt (headingFont.getStringWidthFloat (text)) + 16;
        const int left = (getWidth() - width) / 2;
        g.setColour (skin[Skin::bandText].withAlpha (0.35f));
        g.drawHorizontalLine (y + 7, (float) headingMargin, (float) left);
        g.drawHorizontalLine (y + 7, (float) (left + width), (float) (getWidth() - headingMargin));
        g.setColour (inks[Inks::bandTextSoft]);
        g.setFont (headingFont);
        g.drawText (text, left, y, width, headingHeight, juce::Justification::centred);
    };
    heading ("EQ", eqHeadingY);
    heading ("COMPRESSOR", compHeadingY);
    heading (kind == Kind::master ? "TAPE" : "MIX", mixHeadingY);

    // Each knob's name above it and its value below.
    for (const auto& slot : knobs)
    {
        g.setColour (inks[Inks::bandTextSoft]);
        g.setFont (Fonts::interface (9.5f, true));
        g.drawText (slot.name, nameAreaOf (*slot.knob), juce::Justification::centred);
        g.setColour (inks[Inks::bandAccent]);
        g.setFont (Fonts::interface (10.0f));
        g.drawText (slot.knob->getValueText(), valueAreaOf (*slot.knob), juce::Justification::centred);
    }

    // The gain reduction: a bar filling from the right, and its figure.
    const auto bar = reductionBar();
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (bar);
    const float share = juce::jlimit (0.0f, 1.0f, shownGr / reductionFullScaleDb);
    if (share > 0.0f)
    {
        g.setColour (skin[Skin::red].withAlpha (0.85f));
        // The bar fills from the right: 5 dB is a share of 0.25, which covers the rightmost
        // quarter of the bar.
        g.fillRect (bar.withLeft (bar.getRight() - bar.getWidth() * share));
    }
    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (9.5f));
    g.drawText (reductionText (shownGr),
                juce::Rectangle<float> (bar.getRight() + 4.0f, bar.getCentreY() - 7.0f, 52.0f, 14.0f),
                juce::Justification::centredLeft, false);

    if (kind == Kind::master)
    {
        // DRAG THE MIX: a box with a three-line grip, dim while there is nothing to drag.
        const auto grip = gripArea();
        const float alpha = shownGripLive ? 1.0f : 0.4f;
        g.setColour (juce::Colour (gripColour).withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (grip, 3.0f);
        g.setColour (skin[Skin::cream].withAlpha (shownGripLive ? 0.85f : 0.3f));
        for (int i = 0; i < 3; ++i)
            g.fillRect (grip.getX() + 10.0f, grip.getCentreY() - 4.5f + 4.0f * (float) i, 12.0f, 1.0f);
        g.setFont (Fonts::interface (10.0f, true));
        g.drawText ("DRAG THE MIX", grip.withTrimmedLeft (28.0f).withTrimmedRight (6.0f), juce::Justification::centred,
                    false);
    }
}

//==============================================================================
// DRAG THE MIX

void ChannelStrip::mouseMove (const juce::MouseEvent& e)
{
    // The hand cursor shows only over the master's grip.
    const bool overGrip = kind == Kind::master && gripArea().contains (e.position);
    setMouseCursor (overGrip ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void ChannelStrip::mouseDown (const juce::MouseEvent& e)
{
    // A press counts for dragging out only when it starts on the master strip's grip.
    pressOnGrip = kind == Kind::master && gripArea().contains (e.position);
    dragOutStarted = false;
    pressedAt = e.position;
}

void ChannelStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Waits for more than dragOutDistance (5 px) of movement, then makes one try per press.
    if (! pressOnGrip || dragOutStarted || e.position.getDistanceFrom (pressedAt) <= dragOutDistance)
        return;
    dragOutStarted = true; // once per press, whatever the outcome
    // The file is written only when the drag begins. On an error nothing is dragged, and
    // dragOutStarted blocks retries until the next press.
    const auto dragged = session.writeMixForDrag();
    if (dragged.error.isEmpty() && startFileDrag)
        startFileDrag (dragged.file);
}

void ChannelStrip::mouseUp (const juce::MouseEvent&)
{
    // dragOutStarted is reset by the next mouseDown instead.
    pressOnGrip = false;
}

} // namespace lorikeet::ui
