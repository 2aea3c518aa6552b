/*
 * Builds the one-take deck face: a waveform and three knobs that edit the current track's take
 * edits (fade in, gain, fade out), plus the fixed layout of the shared deck's parts. Each knob's
 * onChange copies the track's TakeEdits, lets a per-knob apply function change one field, and
 * hands the copy to session.edits().setLive. Drag start and end open and close an undo gesture,
 * and the clock decides whether a new drag counts as the same turn. tickFace works the other way,
 * pulling the take's edits back into the knobs, rescaling the fade knobs to the kept length, and
 * repainting the value row only when its text changes.
 */
#include "ui/deck/SimpleDeck.h"

#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
// Knob row geometry in face pixels: each knob is knobSize square with its top at knobTop, centred
// on one of knobCentres (FADE IN, VOLUME, FADE OUT); the label and value columns in the paint
// methods use the same centres.
constexpr int knobSize = 76, knobTop = 674;
constexpr int knobCentres[] = { 905, 1010, 1115 };

// Fades under 5 ms read "OFF"; under 10 s they show two decimals, else one: 3.456 gives "3.46 s",
// 12.34 gives "12.3 s".
juce::String fadeText (double seconds)
{
    if (seconds < 0.005)
        return "OFF";
    return juce::String (seconds, seconds < 10.0 ? 2 : 1) + " s";
}

juce::String dbText (double db)
{
    // Positive values get an explicit plus, so 6.0 gives "+6.0 dB", 0.0 gives "0.0 dB" and -12.0
    // gives "-12.0 dB".
    return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
}

// Fixed rectangles for the shared deck's cassette, meters, counter, source box and status line on
// the 1200 x 780 face.
DeckBase::Layout simpleLayout()
{
    DeckBase::Layout l;
    l.cassette = { 40, 76, 430, 276 };
    l.vuLeft = { 500, 76, 322, 152 };
    l.vuRight = { 838, 76, 322, 152 };
    l.counter = { 500, 242, 660, 110 };
    l.sourceBox = { 770, 26, 250, 26 };
    l.sourceLabel = { 650, 26, 112, 26 };
    l.fullLevel = { 1034, 26, 128, 26 };
    l.status = { 600, 56, 560, 18 };
    l.smallKeysY = 612;
    l.pianoKeysY = 678;
    l.pianoKeyHeight = 86;
    const std::pair<int, int> row[] = { { 40, 56 },  { 100, 56 }, { 160, 92 },  { 256, 70 }, { 330, 74 }, { 0, 0 },
                                        { 410, 56 }, { 470, 56 }, { 536, 64 },  { 604, 64 }, { 672, 46 }, { 740, 96 },
                                        { 842, 62 }, { 910, 84 }, { 1000, 62 }, { 1068, 92 } };
    // The loop copies as many pairs as smallKeyX holds, in order, so row must have at least that
    // many entries.
    for (size_t i = 0; i < l.smallKeyX.size(); ++i)
        l.smallKeyX[i] = row[i];
    return l;
}
} // namespace

TapeKnob::Scale SimpleDeck::volumeScale()
{
    // -40..+24 dB across the knob; a take made quieter still (QUIETER goes
    // down to the edits' floor) shows the knob at its lowest.
    TapeKnob::Scale s;
    // A linear map and its inverse: with maxDb at +24, span is 64, so position 0.5 gives -8 dB and
    // 0 dB sits at position 0.625.
    const double low = volumeLowestDb, span = (double) TakeEdits::maxDb - volumeLowestDb;
    s.toValue = [low, span] (double p) { return p * span + low; };
    s.toPosition = [low, span] (double db) { return (db - low) / span; };
    s.valueText = dbText;
    s.defaultValue = 0.0;
    return s;
}

TapeKnob::Scale SimpleDeck::fadeScale (double keptSeconds)
{
    // The kept length is clamped to 0.01..30 s, so toPosition never divides by zero on an empty
    // take. The square law gives fine control near short fades: on a 20 s take, position 0.5 gives
    // 5 s, and toPosition (sqrt of 5/20) turns 5 s back into 0.5; negative seconds read as 0.
    const double length = juce::jlimit (0.01, 30.0, keptSeconds);
    TapeKnob::Scale s;
    s.toValue = [length] (double p) { return length * p * p; };
    s.toPosition = [length] (double seconds) { return std::sqrt (std::max (seconds, 0.0) / length); };
    s.valueText = fadeText;
    s.defaultValue = 0.0;
    return s;
}

// The fade knobs start on a 30 s scale; scaleLength starts at -1, so the first tick with a take
// always rescales them to its kept length.
SimpleDeck::SimpleDeck (Session& s)
    : DeckBase (s, 1200, 780, false),
      waveform (s),
      fadeIn (fadeScale (30.0)),
      volume (volumeScale()),
      fadeOut (fadeScale (30.0))
{
    // The default clock is the high-resolution millisecond counter in seconds; tests may swap it
    // for their own.
    clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    setLayout (simpleLayout());
    addAndMakeVisible (waveform);
    setUpKnob (fadeIn, "FADE IN",
               "FADE IN length. Or drag the square at the waveform's top left. Double-click for none.",
               [this] (TakeEdits& e, double seconds)
               {
                   const auto* track = session.document().currentTrackPtr();
                   // Falls back to 48000 Hz with no take, though onChange returns before applying
                   // when there is none.
                   const double rate = track != nullptr && track->take != nullptr ? track->take->sampleRate : 48000.0;
                   // The fade in is clamped so fade in and fade out together never pass the kept
                   // length: with 480000 kept samples and a 96000 fade out, a 9 s turn at 48 kHz
                   // (432000) is held at 384000.
                   e.fadeIn = juce::jlimit<int64_t> (0, std::max<int64_t> (0, e.keptLength() - e.fadeOut),
                                                     (int64_t) std::llround (seconds * rate));
               });
    setUpKnob (volume, "VOLUME", "VOLUME of the take, heard at once - also while it plays. Double-click for 0 dB.",
               [] (TakeEdits& e, double db)
               { e.gain = juce::jlimit (TakeEdits::minDb, TakeEdits::maxDb, (float) db); });
    setUpKnob (fadeOut, "FADE OUT",
               "FADE OUT length. Or drag the square at the waveform's top right. Double-click for none.",
               [this] (TakeEdits& e, double seconds)
               {
                   const auto* track = session.document().currentTrackPtr();
                   const double rate = track != nullptr && track->take != nullptr ? track->take->sampleRate : 48000.0;
                   // The same clamp as FADE IN, mirrored: the fade out may take only what the fade
                   // in leaves of the kept length.
                   e.fadeOut = juce::jlimit<int64_t> (0, std::max<int64_t> (0, e.keptLength() - e.fadeIn),
                                                      (int64_t) std::llround (seconds * rate));
               });
    setSize (naturalWidth(), naturalHeight());
}

SimpleDeck::~SimpleDeck()
{
    // Closes a gesture still open when the deck goes mid-drag, so the edit history is not left
    // inside an open gesture.
    if (knobGestureOpen)
        session.edits().endGesture();
}

void SimpleDeck::setUpKnob (TapeKnob& knob, const juce::String& name, const juce::String& tip,
                            std::function<void (TakeEdits&, double)> apply)
{
    addAndMakeVisible (knob);
    knob.setGround (TapeKnob::Ground::face);
    knob.setTitle (name);
    knob.setTooltip (tip);
    knob.onDragStart = [this, &knob]
    {
        // Quick turns of one knob are one undo step.
        const bool sameTurn = lastKnob == &knob && clock() - lastKnobEnd < groupSeconds;
        // knobGestureOpen keeps a second beginGesture from opening while one is still open.
        if (! sameTurn && ! knobGestureOpen)
        {
            session.edits().beginGesture();
            knobGestureOpen = true;
        }
    };
    knob.onChange = [this, apply] (double value)
    {
        const auto* track = session.document().currentTrackPtr();
        // Turns are ignored with no current track, no take, or when the session forbids editing
        // the take.
        if (track == nullptr || ! track->hasTake() || ! session.canEditTake())
            return;
        TakeEdits e = track->edits;
        apply (e, value);
        session.edits().setLive (e);
    };
    knob.onDragEnd = [this, &knob]
    {
        // Closes only a gesture this deck opened, then records which knob ended and when, for the
        // next drag's same-turn check.
        if (knobGestureOpen)
            session.edits().endGesture();
        knobGestureOpen = false;
        lastKnob = &knob;
        lastKnobEnd = clock();
    };
}

void SimpleDeck::layOutFace()
{
    // The waveform fills the band between the counter (ending at y 352) and the small keys row at
    // y 612.
    waveform.setBounds (40, 366, 1120, 236);
    TapeKnob* knobs[] = { &fadeIn, &volume, &fadeOut };
    for (int i = 0; i < 3; ++i)
        knobs[i]->setBounds (knobCentres[i] - knobSize / 2, knobTop, knobSize, knobSize);
}

void SimpleDeck::tickFace (double)
{
    waveform.refresh();

    const auto* track = session.document().currentTrackPtr();
    const bool editable = session.canEditTake() && track != nullptr && track->hasTake();
    if (track != nullptr && track->hasTake())
    {
        const double rate = track->take->sampleRate;
        const auto& e = track->edits;
        const double kept = (double) e.keptLength() / rate;
        // Rescales only when the kept length changes, and skips a knob being dragged so its scale
        // does not shift under the pointer.
        if (kept != scaleLength)
        {
            scaleLength = kept;
            if (! fadeIn.isBeingDragged())
                fadeIn.setScale (fadeScale (kept));
            if (! fadeOut.isBeingDragged())
                fadeOut.setScale (fadeScale (kept));
        }
        // A dragged knob is not overwritten, so its own value stays under the pointer until the
        // drag ends.
        if (! fadeIn.isBeingDragged())
            fadeIn.setValue ((double) e.fadeIn / rate);
        if (! volume.isBeingDragged())
            volume.setValue (e.gain);
        if (! fadeOut.isBeingDragged())
            fadeOut.setValue ((double) e.fadeOut / rate);
    }
    else
    {
        // No take (ejected, or none yet): the knobs read as a fresh take's.
        fadeIn.setValue (0.0);
        volume.setValue (0.0);
        fadeOut.setValue (0.0);
    }
    // Without a take, or when the session forbids editing, the knobs are disabled and dimmed to
    // 0.55.
    for (auto* knob : { &fadeIn, &volume, &fadeOut })
    {
        knob->setEnabled (editable);
        knob->setAlpha (editable ? 1.0f : 0.55f);
    }
    const auto values = fadeIn.getValueText() + volume.getValueText() + fadeOut.getValueText();
    // Repaints only the 30-pixel strip holding the value texts drawn at y 748, and only when some
    // text changed.
    if (values != shownValues)
    {
        shownValues = values;
        repaint (0, 740, getWidth(), 30);
    }
}

void SimpleDeck::paintFaceStatic (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const char* names[] = { "FADE IN", "VOLUME", "FADE OUT" };
    g.setColour (Inks::of (skin)[Inks::faceKeyName]);
    g.setFont (Fonts::interface (11.5f, true));
    // Names sit in 104-pixel columns centred on each knob, just above the knobs' top at y 674.
    for (int i = 0; i < 3; ++i)
        g.drawText (names[i], juce::Rectangle<float> ((float) knobCentres[i] - 52.0f, 656.0f, 104.0f, 16.0f),
                    juce::Justification::centred, false);
}

void SimpleDeck::paintFace (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const TapeKnob* knobs[] = { &fadeIn, &volume, &fadeOut };
    for (int i = 0; i < 3; ++i)
    {
        const auto column = juce::Rectangle<float> ((float) knobCentres[i] - 52.0f, 0.0f, 104.0f, 16.0f);
        g.setColour (Inks::of (skin)[Inks::faceFigure]);
        g.setFont (Fonts::interface (12.0f, true));
        g.drawText (knobs[i]->getValueText(), column.withY (748.0f), juce::Justification::centred, false);
    }
}

} // namespace lorikeet::ui
