// The slowed + reverb panel on a session without audio: what its knobs show
// and send to the track's mix, how turns group into undo steps, the preset
// keys, MY PRESETS' menu, SAVE, and which track it edits.

#include <cmath>

#include <gtest/gtest.h>

#include "support/TestTakes.h"
#include "ui/panels/FxPanel.h"

namespace lorikeet::ui
{

namespace
{
using Knob = FxPanel::Knob;

// Maps each knob to the TrackMix field it drives, by reference, so a test can both set a field and
// read it back. Knob::width and the numKnobs count both reach reverb.width after the switch, which
// also gives every path a reference to return.
float& fieldOf (TrackMix& mix, Knob knob)
{
    switch (knob)
    {
        case Knob::speed: return mix.speed;
        case Knob::reverb: return mix.reverb.mix;
        case Knob::size: return mix.reverb.size;
        case Knob::decay: return mix.reverb.decay;
        case Knob::preDelay: return mix.reverb.preDelay;
        case Knob::damping: return mix.reverb.damping;
        case Knob::width:
        case Knob::numKnobs: break;
    }
    return mix.reverb.width;
}

// Works on a copy so the reference overload can be reused; the caller's mix is never written to.
float fieldOf (const TrackMix& mix, Knob knob)
{
    auto copy = mix;
    return fieldOf (copy, knob);
}

// Flattens only the menu's top level: the iterator is built without searching recursively, so a
// submenu's items stay behind its item's subMenu, which the tests read with a second call.
std::vector<juce::PopupMenu::Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<juce::PopupMenu::Item> items;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
        items.push_back (it.getItem());
    return items;
}
} // namespace

// Each test gets its own temporary folder and settings file, so presets saved by one test never
// show up in another.
class FxPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-fx");
        folder.createDirectory();
        // The session keeps its settings in the fresh folder, where the presets that SAVE writes
        // are later read back through loadPresets.
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
    }

    void TearDown() override
    {
        // The panel was built on *session, so it goes first, and the folder is removed only after
        // nothing holds the settings file.
        panel = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    /** A tape of `tracks` tracks with a take on the track at `takeOn`, and the
        panel for the track at `panelIndex`, on a clock the test moves. */
    void open (int panelIndex = 0, int tracks = 1, int takeOn = 0, Session::Mode mode = Session::Mode::simple)
    {
        session->replaceTape (test::tapeWithTake (test::makeSineTake (4800), tracks, takeOn), {}, mode);
        panel = std::make_unique<FxPanel> (*session, panelIndex);
        // The panel reads time only through this clock, so the undo grouping depends on `now`,
        // which tests move by hand; capturing this lets later changes to `now` be seen.
        panel->setClock ([this] { return now; });
    }

    // Reads the document's current tape each time, so after replaceTape or a removal it reflects
    // the new track order.
    const TrackMix& mixOf (int index) const { return session->document().tape()->tracks[(size_t) index].mix; }
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    // Goes through the session's track edit, then refreshes so the knobs and preset lamps reread
    // the mix before the test checks them.
    void setMix (int index, std::function<void (TrackMix&)> change)
    {
        auto mix = mixOf (index);
        change (mix);
        session->tracks().setMix (index, mix);
        panel->refresh();
    }

    // Only the four built-in preset keys, indexes 0 to 3, the same indexes the built-in presets
    // are tested with.
    std::vector<bool> litKeys()
    {
        std::vector<bool> lit;
        for (int i = 0; i < 4; ++i)
            lit.push_back (panel->getPresetKey (i).isOn());
        return lit;
    }

    // Sets the name without a change notification and calls SAVE's handler directly, as a click
    // would.
    void savePresetAs (const juce::String& name)
    {
        panel->getNameBox().setText (name, false);
        panel->getSaveKey().onClick();
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<FxPanel> panel;
    double now = 10000.0;
};

TEST_F (FxPanelTest, KnobsReadTheTracksValues)
{
    open();
    struct Case
    {
        Knob knob;
        float value;
        const char* text;
    };
    // The cases pin each boundary of the value texts: reverb below 0.005 reads OFF (0.0049) while
    // 0.006 rounds to 1 %; size below 0.25 is ROOM, up to 0.6 HALL; damping below 0.33 BRIGHT,
    // below 0.66 NATURAL; width below 0.05 MONO; decay keeps one decimal (3.84 gives 3.8 s) and
    // pre-delay rounds to whole ms (35.4 gives 35 ms).
    const Case cases[] = {
        { Knob::speed, 0.85f, "85 %" },      { Knob::speed, 0.5f, "50 %" },    { Knob::reverb, 0.0f, "OFF" },
        { Knob::reverb, 0.0049f, "OFF" },    { Knob::reverb, 0.006f, "1 %" },  { Knob::reverb, 0.3f, "30 %" },
        { Knob::size, 0.2f, "ROOM" },        { Knob::size, 0.25f, "HALL" },    { Knob::size, 0.59f, "HALL" },
        { Knob::size, 0.6f, "CATHEDRAL" },   { Knob::decay, 3.84f, "3.8 s" },  { Knob::decay, 12.0f, "12.0 s" },
        { Knob::preDelay, 35.4f, "35 ms" },  { Knob::preDelay, 0.0f, "0 ms" }, { Knob::damping, 0.32f, "BRIGHT" },
        { Knob::damping, 0.33f, "NATURAL" }, { Knob::damping, 0.66f, "DARK" }, { Knob::width, 0.04f, "MONO" },
        { Knob::width, 0.05f, "5 %" },       { Knob::width, 1.0f, "100 %" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setMix (0, [&c] (TrackMix& m) { fieldOf (m, c.knob) = c.value; });
        EXPECT_FLOAT_EQ ((float) panel->getKnob (c.knob).getValue(), c.value);
        EXPECT_EQ (panel->getKnob (c.knob).getValueText(), c.text);
    }
}

TEST_F (FxPanelTest, ATurnGoesToTheTracksMixAtOnce)
{
    open();
    struct Case
    {
        Knob knob;
        double position, value;
    };
    // Position maps to value per knob: speed is 0.5 + 0.5 × position, so 0.4 gives 0.7; decay is
    // 0.4 × 30^position, so 0.5 gives about 2.19 s and 1.0 gives 12 s; pre-delay is 150 ×
    // position², so 0.5 gives 37.5 ms.
    const Case cases[] = {
        { Knob::speed, 0.0, 0.5 },      { Knob::speed, 0.4, 0.5 + 0.5 * 0.4 },
        { Knob::reverb, 0.3, 0.3 },     { Knob::size, 0.45, 0.45 },
        { Knob::decay, 0.0, 0.4 },      { Knob::decay, 0.5, 0.4 * std::sqrt (30.0) },
        { Knob::decay, 1.0, 12.0 },     { Knob::preDelay, 0.5, 0.25 * 150.0 },
        { Knob::preDelay, 1.0, 150.0 }, { Knob::damping, 0.8, 0.8 },
        { Knob::width, 0.6, 0.6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (panel->getKnob (c.knob).getTitle() + " at " + juce::String (c.position));
        auto expected = mixOf (0);
        fieldOf (expected, c.knob) = (float) c.value;
        panel->getKnob (c.knob).setPositionAsStep (c.position);
        EXPECT_NEAR (fieldOf (mixOf (0), c.knob), c.value, 1.0e-4);
        // Copying the stored value into the expected mix lets the equality check every other field
        // without a small rounding of this one failing it.
        fieldOf (expected, c.knob) = fieldOf (mixOf (0), c.knob);
        EXPECT_TRUE (mixOf (0) == expected) << "only the knob's own field changes";
        // The shown text is the scale's text for the value asked for.
        EXPECT_EQ (panel->getKnob (c.knob).getValueText(), panel->getKnob (c.knob).getScale().valueText (c.value));
    }
}

TEST_F (FxPanelTest, QuickTurnsOfOneKnobAreOneUndoStep)
{
    struct Turn
    {
        Knob knob;
        double msAfterLastTurn;
    };
    struct Case
    {
        const char* name;
        std::vector<Turn> turns;
        size_t steps;
    };
    // A turn joins the previous step only if it is the same knob and under 700 ms after the last
    // turn, not the first: in the first case the third turn is 999 ms after the first yet still
    // joins. Exactly 700 ms starts a new step, and a turn of another knob in between breaks the
    // run even 100 ms apart.
    const Case cases[] = {
        { "three within 700 ms", { { Knob::reverb, 0 }, { Knob::reverb, 300 }, { Knob::reverb, 699 } }, 1 },
        { "two a second apart", { { Knob::reverb, 0 }, { Knob::reverb, 1000 } }, 2 },
        { "just at 700 ms", { { Knob::reverb, 0 }, { Knob::reverb, 700 } }, 2 },
        { "another knob in between", { { Knob::reverb, 0 }, { Knob::size, 100 }, { Knob::reverb, 100 } }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh tape per case restarts the mix and the history; `now` keeps rising across cases,
        // which only the gaps matter to.
        open();
        const auto before = mixOf (0);
        const auto depth = undoDepth();
        double position = 0.2;
        for (const auto& t : c.turns)
        {
            now += t.msAfterLastTurn;
            // Each turn moves to a new position (0.3, 0.4, 0.5), so every turn is a real change of
            // the mix.
            position += 0.1;
            panel->getKnob (t.knob).setPositionAsStep (position);
        }
        EXPECT_EQ (undoDepth(), depth + c.steps);
        // Undoing exactly the counted steps must bring back the mix from before the first turn.
        for (size_t i = 0; i < c.steps; ++i)
            session->edits().undo();
        EXPECT_TRUE (mixOf (0) == before);
    }
}

TEST_F (FxPanelTest, PresetKeysApplyTheirPresetAndTheMatchingOneIsLit)
{
    open();
    // Width is set before any key is pressed: OFF is still lit with it, and each key must leave it
    // at 0.4, so the built-in presets neither set nor match on width.
    setMix (0, [] (TrackMix& m) { m.reverb.width = 0.4f; });
    EXPECT_EQ (litKeys(), std::vector<bool> ({ true, false, false, false })) << "a fresh track is OFF";

    const auto& presets = builtInPresets();
    // Out of key order, so a lit lamp cannot just be following the order of presses.
    for (int i : { 2, 1, 3, 0 })
    {
        const auto& p = presets[(size_t) i];
        SCOPED_TRACE (p.key);
        const auto depth = undoDepth();
        panel->getPresetKey (i).onClick();
        const auto& mix = mixOf (0);
        EXPECT_FLOAT_EQ (mix.speed, p.speed);
        EXPECT_FLOAT_EQ (mix.reverb.mix, p.mix);
        EXPECT_FLOAT_EQ (mix.reverb.size, p.size);
        EXPECT_FLOAT_EQ (mix.reverb.decay, p.decay);
        EXPECT_FLOAT_EQ (mix.reverb.preDelay, p.preDelay);
        EXPECT_FLOAT_EQ (mix.reverb.damping, p.damping);
        EXPECT_FLOAT_EQ (mix.reverb.width, 0.4f);
        EXPECT_EQ (undoDepth(), depth + 1);
        std::vector<bool> expected (4, false);
        expected[(size_t) i] = true;
        EXPECT_EQ (litKeys(), expected);
        EXPECT_FLOAT_EQ ((float) panel->getKnob (Knob::speed).getValue(), p.speed) << "the knobs follow";
    }

    // A turn away from every preset puts every lamp out; undo lights OFF again.
    panel->getKnob (Knob::speed).setPositionAsStep (0.5);
    // Position 0.5 gives speed 0.75, which no built-in preset has.
    EXPECT_EQ (litKeys(), std::vector<bool> (4, false));
    session->edits().undo();
    // Refreshed after the undo so the lamps reread the restored mix, which came from the OFF key
    // pressed last.
    panel->refresh();
    EXPECT_EQ (litKeys(), std::vector<bool> ({ true, false, false, false }));
}

TEST_F (FxPanelTest, MyPresetsWithNoneShowsOnlyTheNoneYetLine)
{
    open();
    const auto items = itemsOf (panel->makeMyPresetsMenu());
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].text, "None yet: set the knobs, type a name, press SAVE");
    EXPECT_FALSE (items[0].isEnabled);
}

TEST_F (FxPanelTest, MyPresetsListsThePresetsTicksTheMatchingOneAndDeletes)
{
    open();
    setMix (0,
            [] (TrackMix& m)
            {
                m.speed = 0.78f;
                m.reverb.mix = 0.42f;
            });
    // Two presets saved; the second matches the mix left on the track, so it is the one ticked.
    savePresetAs ("Big room");
    setMix (0,
            [] (TrackMix& m)
            {
                m.speed = 0.85f;
                m.reverb.mix = 0.3f;
                m.reverb.width = 0.4f;
            });
    savePresetAs ("Dreamy");

    auto items = itemsOf (panel->makeMyPresetsMenu());
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].text, "Big room   (78 % speed, 42 % reverb)");
    EXPECT_FALSE (items[0].isTicked);
    EXPECT_EQ (items[1].text, "Dreamy   (85 % speed, 30 % reverb)");
    EXPECT_TRUE (items[1].isTicked);
    EXPECT_TRUE (items[0].isEnabled && items[1].isEnabled);
    EXPECT_TRUE (items[2].isSeparator);
    EXPECT_EQ (items[3].text, "Delete");
    ASSERT_NE (items[3].subMenu, nullptr);
    auto deleting = itemsOf (*items[3].subMenu);
    ASSERT_EQ (deleting.size(), 2u);
    EXPECT_EQ (deleting[0].text, "Big room");
    EXPECT_EQ (deleting[1].text, "Dreamy");

    // Choosing one applies it, width and all, as one step.
    const auto depth = undoDepth();
    ASSERT_TRUE (items[0].action);
    // The saved preset brings width back to 1.0, the value the track had when it was saved, though
    // the track now has 0.4, unlike the built-in keys.
    items[0].action();
    EXPECT_FLOAT_EQ (mixOf (0).speed, 0.78f);
    EXPECT_FLOAT_EQ (mixOf (0).reverb.mix, 0.42f);
    EXPECT_FLOAT_EQ (mixOf (0).reverb.width, 1.0f);
    EXPECT_EQ (undoDepth(), depth + 1);
    // Rebuilt to see the tick move to the preset just applied.
    items = itemsOf (panel->makeMyPresetsMenu());
    EXPECT_TRUE (items[0].isTicked);
    EXPECT_FALSE (items[1].isTicked);

    ASSERT_TRUE (deleting[1].action);
    deleting[1].action();
    const auto left = session->tracks().loadPresets();
    ASSERT_EQ (left.size(), 1u);
    EXPECT_EQ (left[0].name, "Big room");
    EXPECT_EQ (session->getStatus(), "Deleted the preset \"Dreamy\".");
}

TEST_F (FxPanelTest, SaveKeepsTheTracksSoundUnderTheNameInTheBox)
{
    open();
    setMix (0,
            [] (TrackMix& m)
            {
                m.speed = 0.9f;
                m.reverb.mix = 0.25f;
                m.reverb.decay = 7.0f;
            });
    struct Case
    {
        const char* typed;
        size_t presets;
        const char* status;
    };
    // The cases run in order and build on each other: a blank name saves nothing, spaces around a
    // name are trimmed, and the same name in other letter case overwrites the one preset, taking
    // the new spelling.
    const Case cases[] = {
        { "   ", 0, "Type a name for this sound in the box, then press SAVE." },
        { "  Dreamy ", 1, "Saved the preset \"Dreamy\". It is under MY PRESETS, for any take." },
        { "dreamy", 1, "Saved over the preset \"dreamy\". It is under MY PRESETS, for any take." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        savePresetAs (c.typed);
        EXPECT_EQ (session->tracks().loadPresets().size(), c.presets);
        EXPECT_EQ (session->getStatus(), c.status);
    }
    const auto saved = session->tracks().loadPresets().at (0);
    EXPECT_EQ (saved.name, "dreamy");
    EXPECT_TRUE (presetMatches (saved, mixOf (0)));
    EXPECT_FLOAT_EQ (saved.decay, 7.0f);
}

TEST_F (FxPanelTest, ThePanelOfTrackThreeEditsTrackThree)
{
    // Panel for the third of three tracks while the first stays selected, so the panel must edit
    // its own track, not the current one.
    open (2, 3, 2, Session::Mode::advanced);
    ASSERT_EQ (session->document().currentTrack(), 0) << "track 1 is selected";
    setMix (2, [] (TrackMix& m) { m.speed = 0.6f; });
    EXPECT_FLOAT_EQ ((float) panel->getKnob (Knob::speed).getValue(), 0.6f);

    panel->getKnob (Knob::reverb).setPositionAsStep (0.35);
    EXPECT_NEAR (mixOf (2).reverb.mix, 0.35f, 1.0e-6);
    // The fourth key sets speed 0.78 and reverb 0.42, the values checked next.
    panel->getPresetKey (3).onClick(); // HEAVY
    EXPECT_FLOAT_EQ (mixOf (2).speed, 0.78f);
    EXPECT_FLOAT_EQ (mixOf (2).reverb.mix, 0.42f);
    savePresetAs ("Third");
    ASSERT_EQ (session->tracks().loadPresets().size(), 1u);
    EXPECT_TRUE (presetMatches (session->tracks().loadPresets()[0], mixOf (2)));

    EXPECT_TRUE (mixOf (0) == TrackMix()) << "track 1 is left alone";
    EXPECT_TRUE (mixOf (1) == TrackMix());
}

TEST_F (FxPanelTest, StaysWithItsTrackWhenTracksMoveAndGoesStaleWhenItIsGone)
{
    open (2, 3, 2, Session::Mode::advanced);
    int staleCalls = 0;
    panel->onStale = [&] { ++staleCalls; };

    // Track 1 goes: the panel's track is now second, and a turn lands there.
    session->tracks().remove (0);
    panel->refresh();
    // The panel follows its track as the tracks move, so its index drops from 2 to 1.
    ASSERT_EQ (panel->getTrackIndex(), 1);
    panel->getKnob (Knob::reverb).setPositionAsStep (0.25);
    EXPECT_NEAR (mixOf (1).reverb.mix, 0.25f, 1.0e-6);
    EXPECT_FLOAT_EQ (mixOf (0).reverb.mix, TrackMix().reverb.mix) << "the track now first is left alone";

    // Another tape, with tracks of the same ids: nothing here belongs to it.
    session->replaceTape (test::tapeWithTake (test::makeSineTake (4800), 3, 0), {}, Session::Mode::advanced);
    panel->refresh();
    // A tape with the same track ids still loses the panel its track: the index goes to -1,
    // onStale fires, and later turns change no track.
    EXPECT_EQ (staleCalls, 1);
    EXPECT_EQ (panel->getTrackIndex(), -1);
    panel->getKnob (Knob::reverb).setPositionAsStep (0.5);
    for (const auto& t : session->document().tape()->tracks)
        EXPECT_TRUE (t.mix == TrackMix()) << t.name;
    panel->refresh();
    // A second refresh of the stale panel does not call onStale again.
    EXPECT_EQ (staleCalls, 1) << "told once";
}

TEST_F (FxPanelTest, EveryKeyAndKnobHasATitleAndTheKnobsTheirValue)
{
    open();
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 420, 372));
    juce::StringArray titles;
    for (int i = 0; i < 5; ++i)
        titles.add (panel->getPresetKey (i).getTitle());
    titles.add (panel->getSaveKey().getTitle());
    setMix (0, [] (TrackMix& m) { m.reverb.decay = 5.5f; });
    // numKnobs serves as the count of knobs, so every knob is checked, and its accessibility value
    // must read the same as its shown text.
    for (int i = 0; i < Knob::numKnobs; ++i)
    {
        auto& knob = panel->getKnob ((Knob) i);
        titles.add (knob.getTitle());
        const auto handler = knob.createAccessibilityHandler();
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), knob.getValueText());
        EXPECT_TRUE (knob.getTooltip().isNotEmpty());
    }
    EXPECT_EQ (panel->getKnob (Knob::decay).getValueText(), "5.5 s");
    for (const auto& t : titles)
        EXPECT_TRUE (t.isNotEmpty());
    auto unique = titles;
    // Case-sensitive removal; a smaller list would mean two keys or knobs share a title.
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), titles.size()) << titles.joinIntoString (", ");
}

TEST_F (FxPanelTest, NothingOverlapsAndEverythingFits)
{
    open();
    // Besides the child components, each knob's painted name and value areas count as areas of
    // their own.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> areas;
    for (auto* child : panel->getChildren())
        areas.emplace_back (child->getTitle(), child->getBounds());
    for (int i = 0; i < Knob::numKnobs; ++i)
    {
        const auto title = panel->getKnob ((Knob) i).getTitle();
        areas.emplace_back (title + " name", panel->nameAreaOf ((Knob) i));
        areas.emplace_back (title + " value", panel->valueAreaOf ((Knob) i));
    }
    for (size_t i = 0; i < areas.size(); ++i)
    {
        EXPECT_TRUE (panel->getLocalBounds().contains (areas[i].second)) << areas[i].first;
        // Each pair is compared once, with j starting after i.
        for (size_t j = i + 1; j < areas.size(); ++j)
            EXPECT_FALSE (areas[i].second.intersects (areas[j].second)) << areas[i].first << " / " << areas[j].first;
    }
}

} // namespace lorikeet::ui
