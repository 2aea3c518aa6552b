/*
 * Builds the multitrack face on top of DeckBase. It hands DeckBase the layout of the shared
 * controls, places the track lanes and the two channel strips, ticks them from DeckBase's timer,
 * and paints the labels and name plate that never move. The layout is set in the constructor
 * before setSize, so the first resized() already uses it. The track strip reads its peak from the
 * lane headers, because reading a header's peak resets it and the two must agree.
 */
#include "ui/deck/AdvancedDeck.h"

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
// Every rectangle is x, y, width, height in the 1500 x 846 face's own pixels.
DeckBase::Layout advancedLayout()
{
    DeckBase::Layout l;
    l.cassette = { 40, 70, 300, 210 };
    l.vuLeft = { 352, 70, 236, 111 };
    l.vuRight = { 598, 70, 236, 111 };
    l.counter = { 352, 190, 482, 90 };
    l.sourceBox = { 850, 92, 234, 26 };
    l.fullLevel = { 850, 126, 234, 22 };
    l.autoRec = { 850, 152, 234, 22 };
    l.loop = { 850, 178, 234, 22 };
    // Between the COLORS key and the strips, where nothing else sits.
    l.status = { 670, 46, 800, 18 };
    l.smallKeysY = 662;
    l.pianoKeysY = 728;
    l.pianoKeyHeight = 96;
    // Each pair is a small key's x and width, in smallKeyX's order. Slot 11's {0, 0} gives that
    // key no width, so DeckBase's resized() never places it; it is SLOW + VERB, which this face
    // hides.
    const std::pair<int, int> row[] = { { 40, 56 },  { 100, 56 }, { 160, 92 }, { 256, 70 }, { 330, 74 }, { 408, 78 },
                                        { 490, 56 }, { 550, 56 }, { 616, 64 }, { 684, 64 }, { 752, 46 }, { 0, 0 },
                                        { 802, 46 }, { 854, 76 }, { 934, 58 }, { 996, 88 } };
    // Copies as many pairs as smallKeyX holds, so `row` must have at least that many entries (16
    // here).
    for (size_t i = 0; i < l.smallKeyX.size(); ++i)
        l.smallKeyX[i] = row[i];
    return l;
}

// The name plate's area, drawn in paintFaceStatic below the RECORD FROM controls.
const juce::Rectangle<float> plate { 856.0f, 710.0f, 228.0f, 116.0f };
} // namespace

const juce::StringArray& AdvancedDeck::helpLines()
{
    // Four lines, drawn at the four y positions in paintFaceStatic's lineY; a fifth line would
    // read past that array.
    static const juce::StringArray lines { "R ON A TRACK ARMS IT. REC RECORDS ONTO IT",
                                           "FROM THE PLAYHEAD, WHILE THE OTHERS PLAY.",
                                           "DRAG A TRACK'S GRIP, OR THE MASTER'S,",
                                           "ONTO A TRACK IN YOUR AUDIO EDITOR." };
    return lines;
}

AdvancedDeck::AdvancedDeck (Session& s)
    : DeckBase (s, 1500, 846, true),
      lanes (s),
      selectedStrip (s, ChannelStrip::Kind::track),
      master (s, ChannelStrip::Kind::master)
{
    setLayout (advancedLayout());
    addAndMakeVisible (lanes);
    addAndMakeVisible (selectedStrip);
    addAndMakeVisible (master);
    // The strip's own slowed-reverb button opens the panel anchored at that button instead of the
    // small key.
    selectedStrip.onSlowedReverb = [this] { openSlowedReverb (&selectedStrip.slowedReverbKey()); };
    // The master strip's meters show the deck's last peaks, which DeckBase's tick stores every
    // second tick.
    master.masterLevels = [this] { return lastPeaks(); };
    // The headers read the tracks' peaks (reading resets them): the strip shows what its track's header read.
    selectedStrip.trackPeak = [this] (int index)
    { return index >= 0 && index < lanes.rowCount() ? lanes.header (index).lastPeak() : 0.0f; };
    // Sized last, once the layout and children exist, so resized() can place all of them.
    setSize (naturalWidth(), naturalHeight());
}

AdvancedDeck::~AdvancedDeck() = default;

void AdvancedDeck::layOutFace()
{
    // The lanes fill the space from below the cassette row (y 290) to just above the small keys (y
    // 662).
    lanes.setBounds (40, 290, 1044, 362);
    selectedStrip.setBounds (1100, 70, 180, 766);
    master.setBounds (1292, 70, 180, 766);
}

// `elapsed` is DeckBase's clamped seconds since the last tick; each part advances its own
// animation by it.
void AdvancedDeck::tickFace (double elapsed)
{
    lanes.refresh (elapsed);
    selectedStrip.update (elapsed);
    master.update (elapsed);
}

void AdvancedDeck::paintFaceStatic (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    g.setColour (inks[Inks::faceText]);
    g.setFont (Fonts::interface (11.5f, true));
    g.drawText ("RECORD FROM", juce::Rectangle<float> (850.0f, 72.0f, 234.0f, 16.0f), juce::Justification::centredLeft,
                false);

    g.setColour (inks[Inks::faceTextSoft]);
    g.setFont (Fonts::interface (9.5f, true));
    // The gap between 224 and 246 splits the four lines into two sentences of two lines each.
    const float lineY[] = { 210.0f, 224.0f, 246.0f, 260.0f };
    // Each line is fitted to one row, closing up to 85% width before being cut.
    for (int i = 0; i < helpLines().size(); ++i)
        g.drawFittedText (helpLines()[i], juce::Rectangle<float> (850.0f, lineY[i], 234.0f, 14.0f).toNearestInt(),
                          juce::Justification::centredLeft, 1, 0.85f);

    // The name plate: a dark panel with a darker band for the name.
    const auto panel = skin[Skin::screen];
    // The plate shades top to bottom from a brighter to a darker version of the skin's screen
    // colour.
    g.setGradientFill (juce::ColourGradient (panel.brighter (0.15f), plate.getX(), plate.getY(), panel.darker (0.35f),
                                             plate.getX(), plate.getBottom(), false));
    g.fillRoundedRectangle (plate, 6.0f);
    // The band is the plate's top 60 pixels, the same height as the box the name is centred in.
    const auto band = plate.withHeight (60.0f);
    g.setGradientFill (juce::ColourGradient (panel.darker (0.2f), band.getX(), band.getY(), panel.darker (0.6f),
                                             band.getX(), band.getBottom(), false));
    // The band is inset 4 pixels so the plate's lighter rim shows round it.
    g.fillRoundedRectangle (band.reduced (4.0f), 4.0f);
    g.setColour (skin[Skin::faceEdge].withAlpha (0.6f));
    g.drawRoundedRectangle (plate.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (inks[Inks::plateText]);
    g.setFont (Fonts::heavy (20.0f));
    g.drawText ("Lorikeet", juce::Rectangle<float> (856.0f, 710.0f, 228.0f, 60.0f), juce::Justification::centred,
                false);
    g.setFont (Fonts::interface (9.5f, true));
    g.setColour (inks[Inks::plateTextSoft]);
    g.drawText ("by Fernhollow", juce::Rectangle<float> (856.0f, 750.0f, 228.0f, 14.0f), juce::Justification::centred,
                false);
    // The separator between words, with two spaces on each side.
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    g.setColour (inks[Inks::plateTextSoft]);
    g.drawText ("MULTITRACK" + dot + "UP TO 16 TRACKS", juce::Rectangle<float> (856.0f, 770.0f, 228.0f, 16.0f),
                juce::Justification::centred, false);
    g.drawText ("EQ" + dot + "COMPRESSOR" + dot + "TAPE", juce::Rectangle<float> (856.0f, 788.0f, 228.0f, 16.0f),
                juce::Justification::centred, false);
}

} // namespace lorikeet::ui
