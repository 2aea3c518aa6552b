// The channel strips on a session without audio: what the knobs read and how
// their positions map, that every control reaches the selected track's or the
// master's mix, how changes group into undo steps, following the selected
// track, the meters, the gain reduction and DRAG THE MIX.

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "support/FakeCapture.h"
#include "support/TestTakes.h"
#include "ui/strip/ChannelStrip.h"
#include "ui/strip/StripScales.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;
using Kind = ChannelStrip::Kind;

// Names the strip kind in failure messages only.
const char* kindName (Kind kind)
{
    return kind == Kind::track ? "track" : "master";
}
} // namespace

// Each test gets a fresh temp folder, a session whose tape holds a sine take with tracks 1 and 2
// named Bass and Vocals, and both strips wired to the fixture's clock and drag record.
class ChannelStripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temp-file path is made into a folder; the session's settings file lives there, and
        // TearDown removes it all.
        folder = juce::File::createTempFile ("lorikeet-strip");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        auto tape = test::tapeWithTake (test::makeSineTake (24000), 3, 0);
        tape.tracks[1].name = "Bass";
        tape.tracks[2].name = "Vocals";
        session->replaceTape (tape, "Strip test", Session::Mode::advanced);
        // Track 2 is selected before the strips are built, so the track strip starts on Vocals,
        // which the tests read as tracks[2].
        session->tracks().select (2);
        trackStrip = makeStrip (Kind::track);
        masterStrip = makeStrip (Kind::master);
    }

    // The strips were built on *session, so they are released before it, and the folder goes last.
    void TearDown() override
    {
        trackStrip = nullptr;
        masterStrip = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    std::unique_ptr<ChannelStrip> makeStrip (Kind kind)
    {
        auto strip = std::make_unique<ChannelStrip> (*session, kind);
        // The strip's clock reads the fixture's now, so tests decide how far apart two changes are
        // and so whether they join one undo step.
        strip->clock = [this] { return now; };
        // File drags are recorded in dragged instead of being started with the system.
        strip->startFileDrag = [this] (const juce::File& file) { dragged.push_back (file); };
        return strip;
    }

    ChannelStrip& strip (Kind kind) { return kind == Kind::track ? *trackStrip : *masterStrip; }
    const TapeState& tape() const { return *session->document().tape(); }
    // Number of undo steps; tests count it to see how changes were grouped.
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    // One 60 Hz frame for both strips. The strips pick up changes to the tape and the selection
    // only when updated, so tests tick after making such changes outside the strip.
    void tick()
    {
        trackStrip->update (1.0 / 60.0);
        masterStrip->update (1.0 / 60.0);
    }

    void select (int index)
    {
        session->tracks().select (index);
        tick();
    }

    /** A click on one of the strip's keys, `at` seconds on the strip's clock. */
    void clickAt (double at, juce::Button& key)
    {
        now = at;
        key.onClick();
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<ChannelStrip> trackStrip, masterStrip;
    std::vector<juce::File> dragged;
    double now = 100.0;
};

//==============================================================================
// The knobs' texts and mappings

TEST_F (ChannelStripTest, KnobsReadTheirValues)
{
    // How a case's number is read: as a 0..1 knob position, as a value set directly, or ignored in
    // favour of the scale's default.
    enum How
    {
        atPosition,
        atValue,
        atDefault
    };
    struct Case
    {
        Kind kind;
        const char* knob;
        How how;
        double number;
        const char* text;
    };
    // The cases probe rounding and edges. A threshold of -0.04 dB still reads OFF, 999.7 Hz rounds
    // to 1.00 kHz, a pan of 0.004 reads CENTRE and a MID of 0.04 dB reads 0 dB. PAN at position
    // 0.25 is -0.5, which reads L 50. 12500 Hz lies past the 8 kHz end of MID FREQ yet still reads
    // 12.5 kHz.
    const Case cases[] = {
        { Kind::track, "THRESHOLD", atPosition, 0.0, "OFF" },
        { Kind::track, "THRESHOLD", atValue, -0.04, "OFF" },
        { Kind::track, "THRESHOLD", atValue, -20.0, "-20.0 dB" },
        { Kind::master, "THRESHOLD", atPosition, 1.0, "-40.0 dB" },
        { Kind::track, "RATIO", atDefault, 0.0, "3.0 : 1" },
        { Kind::track, "RATIO", atPosition, 1.0, "10.0 : 1" },
        { Kind::track, "MID FREQ", atDefault, 0.0, "1.00 kHz" },
        { Kind::track, "MID FREQ", atPosition, 0.0, "200 Hz" },
        { Kind::track, "MID FREQ", atValue, 999.7, "1.00 kHz" },
        { Kind::master, "MID FREQ", atValue, 12500.0, "12.5 kHz" },
        { Kind::track, "MID FREQ", atPosition, 1.0, "8.00 kHz" },
        { Kind::track, "PAN", atPosition, 0.5, "CENTRE" },
        { Kind::track, "PAN", atValue, 0.004, "CENTRE" },
        { Kind::track, "PAN", atPosition, 0.25, "L 50" },
        { Kind::track, "PAN", atPosition, 1.0, "R 100" },
        { Kind::track, "SPEED", atDefault, 0.0, "1.00x" },
        { Kind::track, "SPEED", atPosition, 0.0, "0.50x" },
        { Kind::master, "TAPE", atPosition, 0.0, "OFF" },
        { Kind::master, "TAPE", atValue, 0.35, "35%" },
        { Kind::track, "HIGH", atDefault, 0.0, "0 dB" },
        { Kind::track, "MID", atValue, 0.04, "0 dB" },
        { Kind::track, "LOW", atValue, 3.5, "+3.5 dB" },
        { Kind::master, "HIGH", atPosition, 0.0, "-12.0 dB" },
        { Kind::track, "ATTACK", atPosition, 0.0, "0.5 ms" },
        { Kind::track, "ATTACK", atDefault, 0.0, "10 ms" },
        { Kind::track, "RELEASE", atDefault, 0.0, "150 ms" },
        { Kind::master, "RELEASE", atPosition, 1.0, "1500 ms" },
    };
    for (const auto& c : cases)
    {
        auto& knob = strip (c.kind).knob (c.knob);
        const auto& scale = knob.getScale();
        // Turns the case into a value through the knob's own scale, so the text check also covers
        // toValue.
        const double value = c.how == atPosition ? scale.toValue (c.number)
                             : c.how == atValue  ? c.number
                                                 : scale.defaultValue;
        knob.setValue (value);
        EXPECT_EQ (knob.getValueText(), juce::String (c.text)) << kindName (c.kind) << " " << c.knob << " at " << value;
    }
}

TEST_F (ChannelStripTest, KnobsMapTheirRangesAndComeBackToTheirPositions)
{
    struct Case
    {
        Kind kind;
        const char* knob;
        // The values at positions 0, 0.5 and 1, the default, and whether the arc starts from the
        // middle.
        double atLeft, atMiddle, atRight, defaultValue;
        bool centred;
    };
    // Log-scaled knobs put their geometric mean at the middle: MID FREQ sqrt(200 × 8000) ≈ 1265
    // Hz, RATIO sqrt(1.5 × 10) ≈ 3.87, ATTACK sqrt(0.5 × 100) ≈ 7.07 ms and RELEASE sqrt(20 ×
    // 1500) ≈ 173 ms. THRESHOLD runs the other way, from 0 down to -40 dB. SPEED's 0.5..2 range
    // has 1 in the middle.
    const Case cases[] = {
        { Kind::track, "HIGH", -12.0, 0.0, 12.0, 0.0, true },
        { Kind::track, "MID", -12.0, 0.0, 12.0, 0.0, true },
        { Kind::track, "MID FREQ", 200.0, std::sqrt (200.0 * 8000.0), 8000.0, 1000.0, false },
        { Kind::track, "LOW", -12.0, 0.0, 12.0, 0.0, true },
        { Kind::track, "THRESHOLD", 0.0, -20.0, -40.0, 0.0, false },
        { Kind::track, "RATIO", 1.5, std::sqrt (15.0), 10.0, 3.0, false },
        { Kind::track, "ATTACK", 0.5, std::sqrt (50.0), 100.0, 10.0, false },
        { Kind::track, "RELEASE", 20.0, std::sqrt (30000.0), 1500.0, 150.0, false },
        { Kind::track, "PAN", -1.0, 0.0, 1.0, 0.0, true },
        { Kind::track, "SPEED", 0.5, 1.0, 2.0, 1.0, true },
        { Kind::master, "HIGH", -12.0, 0.0, 12.0, 0.0, true },
        { Kind::master, "MID FREQ", 200.0, std::sqrt (200.0 * 8000.0), 8000.0, 1000.0, false },
        { Kind::master, "THRESHOLD", 0.0, -20.0, -40.0, 0.0, false },
        { Kind::master, "TAPE", 0.0, 0.5, 1.0, 0.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (kindName (c.kind)) + " " + c.knob);
        const auto& scale = strip (c.kind).knob (c.knob).getScale();
        EXPECT_NEAR (scale.toValue (0.0), c.atLeft, 1.0e-9);
        EXPECT_NEAR (scale.toValue (0.5), c.atMiddle, 1.0e-9);
        EXPECT_NEAR (scale.toValue (1.0), c.atRight, 1.0e-9);
        EXPECT_DOUBLE_EQ (scale.defaultValue, c.defaultValue);
        // Centred knobs (the EQ gains, PAN and SPEED) draw their arc from the middle at 0.5; the
        // others draw from the left end.
        EXPECT_DOUBLE_EQ (scale.arcOrigin, c.centred ? 0.5 : 0.0);
        // toPosition must undo toValue across the whole range, including both ends.
        for (double p : { 0.0, 0.13, 0.5, 0.81, 1.0 })
            EXPECT_NEAR (scale.toPosition (scale.toValue (p)), p, 1.0e-9) << "position " << p;
    }
}

// Names come in drawing order. PAN and SPEED belong to the track strip only and TAPE to the master
// only; the strip has a fixed size of 180 × 766.
TEST_F (ChannelStripTest, EachStripHasItsKnobsInDrawingOrder)
{
    EXPECT_EQ (trackStrip->knobNames().joinIntoString (","),
               "HIGH,MID,MID FREQ,LOW,THRESHOLD,RATIO,ATTACK,RELEASE,PAN,SPEED");
    EXPECT_EQ (masterStrip->knobNames().joinIntoString (","),
               "HIGH,MID,MID FREQ,LOW,THRESHOLD,RATIO,ATTACK,RELEASE,TAPE");
    EXPECT_EQ (trackStrip->getWidth(), 180);
    EXPECT_EQ (trackStrip->getHeight(), 766);
}

// logScale clamps positions outside 0..1 to the ends of the range, and logInverse gives 0 for a
// value below the bottom, here 50 Hz against 200 Hz.
TEST_F (ChannelStripTest, LogScalesClampAndTheirInverseStopsAtTheBottom)
{
    EXPECT_DOUBLE_EQ (StripScales::logScale (200.0, 8000.0, -0.5), 200.0);
    EXPECT_DOUBLE_EQ (StripScales::logScale (200.0, 8000.0, 1.5), 8000.0);
    EXPECT_DOUBLE_EQ (StripScales::logInverse (200.0, 8000.0, 50.0), 0.0);
}

//==============================================================================
// Changes reach the mix

TEST_F (ChannelStripTest, EveryControlReachesTheSelectedTracksOrTheMastersMixAtOnce)
{
    // Each case sets one knob, or the fader when knob is null, to a position and reads back one
    // mix field.
    struct Case
    {
        Kind kind;
        const char* knob; // nullptr: the fader
        double position;
        std::function<float (const TapeState&)> read;
        float expected;
    };
    // Readers for the selected track, tracks[2], or for the master.
    const auto track = [] (std::function<float (const TrackMix&)> field)
    { return [field] (const TapeState& t) { return field (t.tracks[2].mix); }; };
    const auto master = [] (std::function<float (const MasterMix&)> field)
    { return [field] (const TapeState& t) { return field (t.master); }; };
    // The expected values follow the scales: LOW at 0.75 is -12 + 0.75 × 24 = 6 dB, PAN at 0.25 is
    // -0.5, and the fader spans -60 dB at 0 to +12 dB at 1.
    const Case cases[] = {
        { Kind::track, "HIGH", 1.0, track ([] (const TrackMix& m) { return m.eq.high; }), 12.0f },
        { Kind::track, "MID", 0.0, track ([] (const TrackMix& m) { return m.eq.mid; }), -12.0f },
        { Kind::track, "MID FREQ", 1.0, track ([] (const TrackMix& m) { return m.eq.midHz; }), 8000.0f },
        { Kind::track, "LOW", 0.75, track ([] (const TrackMix& m) { return m.eq.low; }), 6.0f },
        { Kind::track, "THRESHOLD", 0.5, track ([] (const TrackMix& m) { return m.comp.threshold; }), -20.0f },
        { Kind::track, "RATIO", 1.0, track ([] (const TrackMix& m) { return m.comp.ratio; }), 10.0f },
        { Kind::track, "ATTACK", 0.0, track ([] (const TrackMix& m) { return m.comp.attack; }), 0.5f },
        { Kind::track, "RELEASE", 1.0, track ([] (const TrackMix& m) { return m.comp.release; }), 1500.0f },
        { Kind::track, "PAN", 0.25, track ([] (const TrackMix& m) { return m.pan; }), -0.5f },
        { Kind::track, "SPEED", 1.0, track ([] (const TrackMix& m) { return m.speed; }), 2.0f },
        { Kind::track, nullptr, 1.0, track ([] (const TrackMix& m) { return m.volume; }), 12.0f },
        { Kind::master, "HIGH", 0.0, master ([] (const MasterMix& m) { return m.eq.high; }), -12.0f },
        { Kind::master, "MID FREQ", 0.0, master ([] (const MasterMix& m) { return m.eq.midHz; }), 200.0f },
        { Kind::master, "THRESHOLD", 1.0, master ([] (const MasterMix& m) { return m.comp.threshold; }), -40.0f },
        { Kind::master, "RELEASE", 0.0, master ([] (const MasterMix& m) { return m.comp.release; }), 20.0f },
        { Kind::master, "TAPE", 0.35, master ([] (const MasterMix& m) { return m.tape; }), 0.35f },
        { Kind::master, nullptr, 0.0, master ([] (const MasterMix& m) { return m.volume; }), -60.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (kindName (c.kind)) + " " + (c.knob != nullptr ? c.knob : "fader"));
        const auto before = session->document().tape();
        const float original = c.read (*before);
        // Ten seconds between cases keep each change from joining the previous case's undo step,
        // so one undo takes back exactly this change.
        now += 10.0;
        if (c.knob != nullptr)
            strip (c.kind).knob (c.knob).setPositionAsStep (c.position);
        else
            strip (c.kind).fader().setPositionAsStep (c.position);

        EXPECT_NEAR (c.read (tape()), c.expected, 1.0e-4f);
        // The document holds a new tape object rather than changing the old one in place.
        EXPECT_NE (session->document().tape(), before) << "a new tape goes to the player";
        // Only the one channel changed.
        for (int i = 0; i < (c.kind == Kind::track ? 2 : 3); ++i)
            EXPECT_EQ (tape().tracks[(size_t) i].mix, before->tracks[(size_t) i].mix) << "track " << i;
        if (c.kind == Kind::track)
        {
            EXPECT_EQ (tape().master, before->master);
        }

        // One undo step each, taking it back.
        session->edits().undo();
        // A single undo brings back both the field and the whole tape as it was.
        EXPECT_EQ (c.read (tape()), original);
        EXPECT_EQ (*session->document().tape(), *before);
    }
}

TEST_F (ChannelStripTest, KeysSetLowCutMuteAndSolo)
{
    // The clicks are ten seconds apart, so each makes its own step: four here and one more at 140
    // s, five in all.
    clickAt (100.0, trackStrip->lowCut());
    clickAt (110.0, masterStrip->lowCut());
    clickAt (120.0, trackStrip->muteKey());
    clickAt (130.0, trackStrip->soloKey());
    // Only track 2, the selected one, changes; track 1 keeps mute off.
    const auto& mix = tape().tracks[2].mix;
    EXPECT_TRUE (mix.eq.lowCut);
    EXPECT_TRUE (mix.mute);
    EXPECT_TRUE (mix.solo);
    EXPECT_TRUE (tape().master.eq.lowCut);
    EXPECT_FALSE (tape().tracks[1].mix.mute);
    // The keys show it at once.
    EXPECT_TRUE (trackStrip->lowCut().getToggleState());
    EXPECT_TRUE (trackStrip->muteKey().isOn());
    EXPECT_TRUE (trackStrip->soloKey().isOn());

    clickAt (140.0, trackStrip->lowCut());
    EXPECT_FALSE (tape().tracks[2].mix.eq.lowCut);
    EXPECT_FALSE (trackStrip->lowCut().getToggleState());
    EXPECT_EQ (undoDepth(), 5u);
}

// The slowed-reverb key only calls onSlowedReverb; it changes no mix, so it leaves no undo step.
TEST_F (ChannelStripTest, SlowedReverbAsksTheDeckForItsPanel)
{
    int asked = 0;
    trackStrip->onSlowedReverb = [&] { ++asked; };
    trackStrip->slowedReverbKey().onClick();
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (undoDepth(), 0u);
}

//==============================================================================
// Undo grouping

TEST_F (ChannelStripTest, QuickClicksOnOneKeyAreOneUndoStep)
{
    // Clicks 0.3 s apart on one key join one step; three toggles leave mute on.
    auto& mute = trackStrip->muteKey();
    clickAt (100.0, mute);
    clickAt (100.3, mute);
    clickAt (100.6, mute);
    EXPECT_TRUE (tape().tracks[2].mix.mute);
    EXPECT_EQ (undoDepth(), 1u);

    // After a 0.8 s gap the click starts a new step.
    clickAt (101.4, mute); // 800 ms after the last
    EXPECT_FALSE (tape().tracks[2].mix.mute);
    EXPECT_EQ (undoDepth(), 2u);

    // The first undo takes back the second step; the second takes back the whole first group,
    // leaving mute off as at the start.
    session->edits().undo();
    EXPECT_TRUE (tape().tracks[2].mix.mute);
    session->edits().undo();
    EXPECT_FALSE (tape().tracks[2].mix.mute);
    EXPECT_EQ (undoDepth(), 0u);
}

// Records through the capture system handed to the session, then checks that a mute click changes
// the tape at once while the undo depth stays the same.
TEST (ChannelStripWhileRecording, AChangeIsHeardAtOnceButKeptAsNoUndoStep)
{
    // An undo step taken now would hold the take as it is: undone after the
    // recording, it would bring back the take cut short.
    const auto folder = juce::File::createTempFile ("lorikeet-strip-rec");
    folder.createDirectory();
    {
        auto capture = std::make_unique<test::FakeCaptureSystem>();
        auto* fake = capture.get();
        Session session (true, folder.getChildFile ("test.settings"), std::move (capture));
        session.replaceTape (test::tapeWithTake (test::makeSineTake (24000), 3, 0), "Rec", Session::Mode::advanced);
        session.recording().setAlreadyRolling (0.0);
        // Feeds the capture a sine of amplitude 0.2, so the recording has input.
        fake->packets (200, 4800, [] (int, int64_t f) { return 0.2f * (float) std::sin ((double) f * 0.05); });
        session.recording().recKey();
        // Lets the message loop run for 50 ms, so the recording can start before the check.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_TRUE (session.recording().isRecording()) << session.getStatus();

        ChannelStrip strip (session, ChannelStrip::Kind::track);
        const auto depth = session.document().history().undoDepth();
        // Whichever track the session edits now; the strip follows it.
        const int track = session.document().currentTrack();
        strip.muteKey().onClick();
        EXPECT_TRUE (session.document().tape()->tracks[(size_t) track].mix.mute);
        EXPECT_EQ (session.document().history().undoDepth(), depth);
        // Stopped inside the scope, so the session ends before the folder is deleted.
        session.stop();
    }
    folder.deleteRecursively();
}

TEST_F (ChannelStripTest, QuickTurnsOfOneKnobAreOneStepButOtherControlsAndTracksAreNot)
{
    auto& high = trackStrip->knob ("HIGH");
    now = 100.0;
    high.setPositionAsStep (0.6);
    now = 100.5;
    // Two turns of HIGH 0.5 s apart join one step.
    high.setPositionAsStep (0.7);
    EXPECT_EQ (undoDepth(), 1u);

    now = 100.6;
    trackStrip->knob ("LOW").setPositionAsStep (0.7); // another knob
    // A different knob starts its own step even 0.1 s later.
    EXPECT_EQ (undoDepth(), 2u);
    now = 100.7;
    masterStrip->knob ("LOW").setPositionAsStep (0.7); // the other strip
    EXPECT_EQ (undoDepth(), 3u);
    now = 100.8;
    trackStrip->muteKey().onClick();
    now = 100.9;
    trackStrip->soloKey().onClick();
    // Mute and solo, 0.1 s apart, are different keys and so make two steps, five in all.
    EXPECT_EQ (undoDepth(), 5u);

    // select also ticks, so the track strip now edits Bass.
    select (1);
    now = 101.0;
    trackStrip->soloKey().onClick(); // the same key on another track
    // The same solo key 0.1 s after its last click still makes a new step because the track
    // differs; both tracks end up soloed.
    EXPECT_EQ (undoDepth(), 6u);
    EXPECT_TRUE (tape().tracks[1].mix.solo);
    EXPECT_TRUE (tape().tracks[2].mix.solo);
}

// The fader is sized so the drag points fall on it; dragging 70 px down lowers the level below -1
// dB as one step, and one undo brings back 0 dB.
TEST_F (ChannelStripTest, AFaderDragIsOneStep)
{
    auto& fader = trackStrip->fader();
    fader.setSize (80, 186);
    drag (fader, { 40.0f, 50.0f }, { { 40.0f, 60.0f }, { 40.0f, 80.0f }, { 40.0f, 120.0f } });
    EXPECT_LT (tape().tracks[2].mix.volume, -1.0f);
    EXPECT_EQ (undoDepth(), 1u);
    session->edits().undo();
    EXPECT_EQ (tape().tracks[2].mix.volume, 0.0f);
}

TEST_F (ChannelStripTest, AGestureEndsWithTheStripAndWhenAnotherTrackIsChosen)
{
    // A press that changes nothing leaves no step, even when the strip goes first.
    {
        auto& knob = trackStrip->knob ("HIGH");
        // A press without movement; destroying the strip while the press is open must not leave an
        // empty step.
        knob.mouseDown (mouseEvent (knob, { 26.0f, 26.0f }, { 26.0f, 26.0f }, pressed()));
        trackStrip = nullptr;
        EXPECT_EQ (undoDepth(), 0u);
    }

    trackStrip = makeStrip (Kind::track);
    auto& knob = trackStrip->knob ("HIGH");
    const juce::Point<float> from { 26.0f, 26.0f };
    knob.mouseDown (mouseEvent (knob, from, from, pressed()));
    // Since 22 px gives a tenth of the range here, the whole range of this knob is 220 px of drag.
    knob.mouseDrag (mouseEvent (knob, from.translated (0.0f, -22.0f), from, pressed())); // +0.1: 2.4 dB
    EXPECT_NEAR (tape().tracks[2].mix.eq.high, 2.4f, 1.0e-4f);

    // Choosing another track mid-drag ends the gesture; the strip now shows Bass.
    select (1);
    EXPECT_EQ (trackStrip->title(), "Bass");
    // This move and the release below belong to the ended gesture.
    knob.mouseDrag (mouseEvent (knob, from.translated (0.0f, -66.0f), from, pressed()));
    knob.mouseUp (mouseEvent (knob, from.translated (0.0f, -66.0f), from, {}));
    // The rest of that drag went to neither track, and the step is closed.
    EXPECT_NEAR (tape().tracks[2].mix.eq.high, 2.4f, 1.0e-4f);
    EXPECT_EQ (tape().tracks[1].mix.eq.high, 0.0f);
    // Only the 2.4 dB change was kept, as one step.
    EXPECT_EQ (undoDepth(), 1u);
    tick();
    // After a tick the knob shows Bass's HIGH, still 0 dB.
    EXPECT_EQ (knob.getValueText(), "0 dB");

    session->edits().undo();
    EXPECT_EQ (tape().tracks[2].mix.eq.high, 0.0f);
}

//==============================================================================
// Following the tape

TEST_F (ChannelStripTest, TheTrackStripFollowsTheSelectedTrack)
{
    // Bass's mix is changed through the session, not the strip, before it is selected.
    auto bass = tape().tracks[1].mix;
    bass.eq.high = 6.0f;
    bass.pan = 0.5f;
    bass.mute = true;
    bass.volume = -6.0f;
    session->tracks().setMix (1, bass);

    EXPECT_EQ (trackStrip->title(), "Vocals");
    // Selecting track 1 loads its mix into every control: +6 dB, a pan of 0.5 shown as R 50, mute
    // lit and the fader at -6 dB.
    select (1);
    EXPECT_EQ (trackStrip->title(), "Bass");
    EXPECT_EQ (trackStrip->knob ("HIGH").getValueText(), "+6.0 dB");
    EXPECT_EQ (trackStrip->knob ("PAN").getValueText(), "R 50");
    EXPECT_TRUE (trackStrip->muteKey().isOn());
    EXPECT_DOUBLE_EQ (trackStrip->fader().getLevel(), -6.0);

    // Back on Vocals, the controls show its untouched mix.
    select (2);
    EXPECT_EQ (trackStrip->title(), "Vocals");
    EXPECT_EQ (trackStrip->knob ("HIGH").getValueText(), "0 dB");
    EXPECT_FALSE (trackStrip->muteKey().isOn());

    // Undo shows on the strip at the next tick; the master is always MASTER.
    auto master = tape().master;
    master.tape = 0.5f;
    // A master change made outside the strip shows after the next tick.
    session->tracks().setMasterMix (master);
    tick();
    EXPECT_EQ (masterStrip->knob ("TAPE").getValueText(), "50%");
    EXPECT_EQ (masterStrip->title(), "MASTER");

    // The one-take deck edits track 1.
    session->setMode (Session::Mode::simple);
    tick();
    EXPECT_EQ (trackStrip->title(), "Track 1");
}

// A knob held down ignores mix changes from outside until it is released; the first tick after
// release shows the new -9 dB.
TEST_F (ChannelStripTest, AKnobBeingTurnedIsLeftAlone)
{
    auto& knob = trackStrip->knob ("LOW");
    const juce::Point<float> from { 26.0f, 26.0f };
    knob.mouseDown (mouseEvent (knob, from, from, pressed()));
    auto mix = tape().tracks[2].mix;
    mix.eq.low = -9.0f;
    session->tracks().setMix (2, mix);
    tick();
    EXPECT_EQ (knob.getValueText(), "0 dB");
    knob.mouseUp (mouseEvent (knob, from, from, {}));
    tick();
    EXPECT_EQ (knob.getValueText(), "-9.0 dB");
}

TEST_F (ChannelStripTest, MetersShowTheTracksAndTheMastersLevels)
{
    // Nothing lit until the deck gives the master its reading.
    masterStrip->update (0.1);
    // With no masterLevels callback set, the meters stay unlit.
    EXPECT_EQ (masterStrip->meter (0).getLevelSegments(), 0);

    // Left 1.0 and right 0.5; meter 0 is the left channel and meter 1 the right.
    masterStrip->masterLevels = [] { return std::pair<float, float> { 1.0f, 0.5f }; };
    masterStrip->update (0.1);
    EXPECT_EQ (masterStrip->meter (0).getLevelSegments(), MeterBar::segmentsFor (1.0));
    EXPECT_EQ (masterStrip->meter (1).getLevelSegments(), MeterBar::segmentsFor (0.5));

    std::vector<int> asked;
    // trackPeak is asked with the selected track's index: 2 on the first update, then 1 after
    // select, which ticks.
    trackStrip->trackPeak = [&] (int index)
    {
        asked.push_back (index);
        return 0.25f;
    };
    trackStrip->update (0.1);
    select (1);
    EXPECT_EQ (asked, (std::vector<int> { 2, 1 }));
    // The meter shows the last reading, 0.25.
    EXPECT_EQ (trackStrip->meter (0).getLevelSegments(), MeterBar::segmentsFor (0.25));
}

TEST_F (ChannelStripTest, GainReductionReadsAndRedrawsPastATenthOfADecibel)
{
    // The player's by default: nothing plays, nothing is turned down.
    tick();
    EXPECT_EQ (ChannelStrip::reductionText (masterStrip->shownReduction()), "GR 0");

    float reduction = 0.0f;
    // The callback replaces the player as the source of gain reduction.
    masterStrip->gainReduction = [&] { return reduction; };
    struct Step
    {
        float reduction, shown;
        const char* text;
    };
    // Each step is one update. 0.05 is under a tenth from the shown 0, so it is not shown; 3.2 is
    // shown; 3.25 is only 0.05 past 3.2, so 3.2 stays; 3.4 moves by 0.2 and is shown; 0.08 is far
    // from 3.4 and is shown, its text rounded to -0.1 dB; the fall to exactly 0 shows GR 0 though
    // it is only 0.08 away.
    const Step steps[] = {
        { 0.05f, 0.0f, "GR 0" },   { 3.2f, 3.2f, "-3.2 dB" },   { 3.25f, 3.2f, "-3.2 dB" },
        { 3.4f, 3.4f, "-3.4 dB" }, { 0.08f, 0.08f, "-0.1 dB" }, { 0.0f, 0.0f, "GR 0" },
    };
    for (const auto& s : steps)
    {
        reduction = s.reduction;
        masterStrip->update (0.02);
        EXPECT_FLOAT_EQ (masterStrip->shownReduction(), s.shown) << "at " << s.reduction;
        EXPECT_EQ (ChannelStrip::reductionText (masterStrip->shownReduction()), s.text) << "at " << s.reduction;
    }
}

TEST_F (ChannelStripTest, TheReductionBarFillsFromTheRight)
{
    float reduction = 0.0f;
    masterStrip->gainReduction = [&] { return reduction; };
    masterStrip->update (0.02);
    // The bar is sampled a quarter of its width in from each end.
    const auto bar = masterStrip->reductionBar();
    const juce::Point<float> left { bar.getX() + bar.getWidth() * 0.25f, bar.getCentreY() };
    const juce::Point<float> right { bar.getRight() - bar.getWidth() * 0.25f, bar.getCentreY() };
    const auto leftBefore = pixel (*masterStrip, left, 1.0f), rightBefore = pixel (*masterStrip, right, 1.0f);

    reduction = 10.0f; // half of its length
    masterStrip->update (0.02);
    // With half the bar filled from the right, the left quarter keeps its colour while the right
    // quarter turns to a fill with more red than green.
    EXPECT_EQ (pixel (*masterStrip, left, 1.0f), leftBefore);
    const auto rightAfter = pixel (*masterStrip, right, 1.0f);
    EXPECT_NE (rightAfter, rightBefore);
    EXPECT_GT (rightAfter.getRed(), rightAfter.getGreen());
}

//==============================================================================
// DRAG THE MIX

TEST_F (ChannelStripTest, DraggingTheMixOfAnEmptyTapeSaysSo)
{
    TapeState empty;
    empty.addTrack();
    session->replaceTape (empty, {}, Session::Mode::advanced);
    tick();
    // The press at y 748 falls on the mix grip (18..162 across, 736..760 down), and the drag goes
    // past 5 px. With an empty tape the strip reports an error status instead of dragging a file.
    drag (*masterStrip, { 60.0f, 748.0f }, { { 63.0f, 748.0f }, { 70.0f, 748.0f }, { 90.0f, 750.0f } });
    EXPECT_EQ (session->getStatus(), "The tape is empty.");
    EXPECT_TRUE (session->isStatusError());
    EXPECT_TRUE (dragged.empty());
}

TEST_F (ChannelStripTest, DraggingTheMixStartsOneFileDragPerPress)
{
    tick();
    // Within 5 px nothing happens; past it the file is written and dragged, once.
    masterStrip->mouseDown (mouseEvent (*masterStrip, { 60.0f, 748.0f }, { 60.0f, 748.0f }, pressed()));
    // 5 px from the press point is not yet past the threshold.
    masterStrip->mouseDrag (mouseEvent (*masterStrip, { 65.0f, 748.0f }, { 60.0f, 748.0f }, pressed()));
    EXPECT_TRUE (dragged.empty());
    // 6 px is past it, so the file is written and handed to startFileDrag; the later move and the
    // release start nothing more.
    masterStrip->mouseDrag (mouseEvent (*masterStrip, { 66.0f, 748.0f }, { 60.0f, 748.0f }, pressed()));
    masterStrip->mouseDrag (mouseEvent (*masterStrip, { 90.0f, 748.0f }, { 60.0f, 748.0f }, pressed()));
    masterStrip->mouseUp (mouseEvent (*masterStrip, { 90.0f, 748.0f }, { 60.0f, 748.0f }, {}));
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_TRUE (dragged[0].existsAsFile());
    // The file is named from the tape title given in SetUp, followed by " (mix).wav".
    EXPECT_EQ (dragged[0].getFileName(), "Strip test (mix).wav");
    // The file must be more than 144000 bytes.
    EXPECT_GT (dragged[0].getSize(), 24000 * 6);
    dragged[0].deleteFile();

    // A drag from outside the grip, or on the track strip, drags nothing out.
    drag (*masterStrip, { 60.0f, 720.0f }, { { 60.0f, 748.0f }, { 120.0f, 748.0f } });
    drag (*trackStrip, { 60.0f, 748.0f }, { { 120.0f, 748.0f } });
    EXPECT_EQ (dragged.size(), 1u);
}

//==============================================================================
// What a screen reader hears

TEST_F (ChannelStripTest, ControlsAreTitledForScreenReaders)
{
    // Every knob is titled by its name, has a tooltip, and gives screen readers the same text it
    // shows.
    for (auto* s : { trackStrip.get(), masterStrip.get() })
        for (const auto& name : s->knobNames())
        {
            auto& knob = s->knob (name);
            EXPECT_EQ (knob.getTitle(), name);
            EXPECT_TRUE (knob.getTooltip().isNotEmpty()) << name;
            const auto handler = knob.createAccessibilityHandler();
            ASSERT_NE (handler->getValueInterface(), nullptr);
            EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), knob.getValueText()) << name;
        }
    EXPECT_EQ (trackStrip->fader().getTitle(), "Level");
    EXPECT_EQ (masterStrip->fader().getTitle(), "Master level");
    EXPECT_EQ (trackStrip->meter (0).getTitle(), "Track level");
    EXPECT_EQ (masterStrip->meter (0).getTitle(), "Master left level");
    EXPECT_EQ (masterStrip->meter (1).getTitle(), "Master right level");
    EXPECT_EQ (trackStrip->muteKey().getTitle(), "Mute");
    EXPECT_EQ (trackStrip->soloKey().getTitle(), "Solo");
    // Only the master strip has a mix grip, placed at 18, 736 with size 144 × 24, the area where
    // the drag tests press.
    EXPECT_EQ (trackStrip->mixGrip(), nullptr);
    ASSERT_NE (masterStrip->mixGrip(), nullptr);
    EXPECT_EQ (masterStrip->mixGrip()->getTitle(), "Drag the mix out as a file");
    EXPECT_EQ (masterStrip->mixGrip()->getBounds(), juce::Rectangle<int> (18, 736, 144, 24));
}

} // namespace lorikeet::ui
