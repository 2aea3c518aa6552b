/*
 * Tests the slowed-and-reverb presets on a track's mix. Built-in presets set the speed and the
 * reverb mix as one undo step and leave other mix fields alone. User presets are saved by name
 * into the settings file, where a fresh session reads them back. Preset names match regardless of
 * case: "CLASSIC" reports as classic, and "UNDERWATER" finds underwater.
 */
#include "SessionFixture.h"

namespace lorikeet::test
{

using SlowedReverb = SessionFixture;

TEST_F (SlowedReverb, BuiltInPresetsSetTheSoundInOneStep)
{
    loadSine (1.0);
    auto before = track().mix;
    // No preset sets the width, so this value shows whether a preset leaves it alone.
    before.reverb.width = 0.4f;
    session->tracks().setMix (0, before);
    // Depth is read after setMix, so only the preset's own steps are counted.
    const auto depth = session->document().history().undoDepth();

    session->tracks().applyBuiltInPreset ("CLASSIC");
    EXPECT_EQ (session->getStatus(), "classic: 85 % speed, 30 % reverb. SAVE writes it this way.");
    EXPECT_FLOAT_EQ (track().mix.speed, 0.85f);
    EXPECT_FLOAT_EQ (track().mix.reverb.mix, 0.3f);
    EXPECT_FLOAT_EQ (track().mix.reverb.width, 0.4f); // width stays
    EXPECT_EQ (session->document().history().undoDepth(), depth + 1);

    session->tracks().applyBuiltInPreset ("CLASSIC"); // again: nothing changed, no step
    EXPECT_EQ (session->document().history().undoDepth(), depth + 1);

    session->tracks().applyBuiltInPreset ("OFF");
    EXPECT_EQ (session->getStatus(), "Back to full speed, no reverb.");
    EXPECT_FLOAT_EQ (track().mix.speed, 1.0f);
    session->edits().undo();
    EXPECT_FLOAT_EQ (track().mix.speed, 0.85f);
}

TEST_F (SlowedReverb, UserPresetsAreKeptInTheSettings)
{
    loadSine (1.0);
    session->tracks().savePreset ("   ");
    EXPECT_EQ (session->getStatus(), "Type a name for this sound in the box, then press SAVE.");

    auto mix = track().mix;
    mix.speed = 0.7f;
    mix.reverb.mix = 0.5f;
    mix.reverb.width = 0.2f;
    session->tracks().setMix (0, mix);
    session->tracks().savePreset ("Underwater");
    EXPECT_EQ (session->getStatus(), "Saved the preset \"Underwater\". It is under MY PRESETS, for any take.");
    // This replaces the earlier "Underwater" rather than adding a second preset, and the stored
    // name takes the new spelling.
    session->tracks().savePreset ("underwater");
    EXPECT_EQ (session->getStatus(), "Saved over the preset \"underwater\". It is under MY PRESETS, for any take.");
    ASSERT_EQ (session->tracks().loadPresets().size(), 1u);

    // A fresh session on the same file finds it.
    session = nullptr;
    // The old session is destroyed first, and the new one reads the same settings file.
    session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
    loadSine (1.0);
    // The preset restores the width it was saved with, 0.2, along with the speed and reverb mix.
    session->tracks().applyUserPreset ("UNDERWATER");
    EXPECT_EQ (session->getStatus(), "underwater: 70 % speed, 50 % reverb. SAVE writes it this way.");
    EXPECT_FLOAT_EQ (track().mix.reverb.width, 0.2f);

    session->tracks().deletePreset ("underwater");
    EXPECT_EQ (session->getStatus(), "Deleted the preset \"underwater\".");
    EXPECT_TRUE (session->tracks().loadPresets().empty());
}

} // namespace lorikeet::test
