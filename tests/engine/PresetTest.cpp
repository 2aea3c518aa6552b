// Slowed + reverb presets: the built-in table, the user's presets kept as one
// line of JSON in the stored "fxPresets" text, and the matching test the panel
// uses to light a preset.

#include <limits>

#include <gtest/gtest.h>

#include "engine/dsp/Preset.h"

namespace lorikeet
{
namespace
{

// Only name, speed, mix and width vary. The reverb shape is fixed at values unlike the built-ins
// and the defaults, so a round trip shows the stored values. The cuts stay at the Preset defaults.
Preset userPreset (const juce::String& name, float speed, float mix, float width = 1.0f)
{
    Preset p;
    p.name = name;
    p.speed = speed;
    p.mix = mix;
    p.size = 0.9f;
    p.decay = 6.25f;
    p.preDelay = 42.0f;
    p.damping = 0.35f;
    p.width = width;
    return p;
}

// The table holds four presets in a fixed order. findBuiltInPreset returns a pointer into that
// same table, and its key lookup is case-sensitive, as "classic" returning nullptr shows.
TEST (Presets, TheBuiltInTableInKeyOrder)
{
    const auto& table = builtInPresets();
    ASSERT_EQ (table.size(), 4u);
    struct Row
    {
        const char* key;
        const char* description;
        float speed, mix, size, decay, preDelay, damping;
    };
    const Row expected[] = {
        { "OFF", "Full speed, no reverb", 1.0f, 0.0f, 0.7f, 3.5f, 30.0f, 0.5f },
        { "SUBTLE", "92 % speed, 20 % reverb", 0.92f, 0.2f, 0.65f, 2.6f, 25.0f, 0.55f },
        { "CLASSIC", "85 % speed, 30 % reverb - the usual slowed + reverb edit", 0.85f, 0.3f, 0.8f, 3.8f, 35.0f, 0.5f },
        { "HEAVY", "78 % speed, 42 % reverb, a bigger hall", 0.78f, 0.42f, 0.95f, 5.5f, 45.0f, 0.4f },
    };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (expected[i].key);
        EXPECT_STREQ (table[i].key, expected[i].key);
        EXPECT_STREQ (table[i].description, expected[i].description);
        // Exact equality is expected because both sides come from the same float literals.
        EXPECT_EQ (table[i].speed, expected[i].speed);
        EXPECT_EQ (table[i].mix, expected[i].mix);
        EXPECT_EQ (table[i].size, expected[i].size);
        EXPECT_EQ (table[i].decay, expected[i].decay);
        EXPECT_EQ (table[i].preDelay, expected[i].preDelay);
        EXPECT_EQ (table[i].damping, expected[i].damping);
        EXPECT_EQ (findBuiltInPreset (expected[i].key), &table[i]);
    }
    EXPECT_EQ (findBuiltInPreset ("classic"), nullptr);
}

// A built-in preset sets speed and the reverb's mix, size, decay, pre-delay and damping. The
// track's own width and cuts survive it.
TEST (Presets, ApplyingABuiltInKeepsTheTracksCutsAndWidth)
{
    TrackMix mix;
    mix.reverb.width = 0.3f;
    mix.reverb.lowCut = 300.0f;
    mix.reverb.highCut = 5000.0f;
    const auto& classic = *findBuiltInPreset ("CLASSIC");
    applyPreset (classic, mix);
    EXPECT_EQ (mix.speed, 0.85f);
    EXPECT_EQ (mix.reverb.mix, 0.3f);
    EXPECT_EQ (mix.reverb.size, 0.8f);
    EXPECT_EQ (mix.reverb.decay, 3.8f);
    EXPECT_EQ (mix.reverb.preDelay, 35.0f);
    EXPECT_EQ (mix.reverb.damping, 0.5f);
    EXPECT_EQ (mix.reverb.width, 0.3f);
    EXPECT_EQ (mix.reverb.lowCut, 300.0f);
    EXPECT_EQ (mix.reverb.highCut, 5000.0f);
    EXPECT_TRUE (presetMatches (classic, mix));
    // HEAVY fails to match because its speed and reverb values differ from CLASSIC.
    EXPECT_FALSE (presetMatches (*findBuiltInPreset ("HEAVY"), mix));
}

TEST (Presets, ApplyingAUserPresetSetsItsWidthButNotTheCuts)
{
    TrackMix mix;
    mix.reverb.lowCut = 300.0f;
    juce::String text;
    // Saving into an empty text creates a list holding this one preset.
    ASSERT_TRUE (savePreset (text, userPreset ("Wide", 0.8f, 0.25f, 0.4f)));
    const auto loaded = loadPresets (text);
    ASSERT_EQ (loaded.size(), 1u);
    applyPreset (loaded[0], mix);
    // Unlike a built-in, a user preset carries its width, while lowCut stays at the track's 300.
    EXPECT_EQ (mix.reverb.width, 0.4f);
    EXPECT_EQ (mix.speed, 0.8f);
    EXPECT_EQ (mix.reverb.lowCut, 300.0f);
    EXPECT_TRUE (presetMatches (loaded[0], mix));
}

TEST (Presets, AUserPresetRoundTripsThroughTheStoredText)
{
    TrackMix mix;
    mix.speed = 0.83f;
    mix.reverb.mix = 0.37f;
    mix.reverb.size = 0.61f;
    mix.reverb.decay = 7.3f;
    mix.reverb.preDelay = 12.5f;
    mix.reverb.damping = 0.77f;
    mix.reverb.lowCut = 400.0f;
    mix.reverb.highCut = 6000.0f;
    mix.reverb.width = 0.45f;

    // presetFromMix copies the track's cuts into the preset. The name's surrounding spaces are
    // gone by the time it is stored, as the parsed JSON shows.
    const auto preset = presetFromMix ("  Dreamy \"hall\" ", mix);
    EXPECT_EQ (preset.lowCut, 400.0f);
    EXPECT_EQ (preset.highCut, 6000.0f);
    EXPECT_TRUE (presetMatches (preset, mix));

    juce::String text;
    // replaced starts true, to prove that savePreset writes false for a name it did not find.
    bool replaced = true;
    ASSERT_TRUE (savePreset (text, preset, &replaced));
    EXPECT_FALSE (replaced);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    // One line of JSON: an array of objects with the eight members, numbers with
    // at most 15 decimal places.
    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isArray());
    ASSERT_EQ (parsed.size(), 1);
    auto* object = parsed[0].getDynamicObject();
    ASSERT_NE (object, nullptr);
    const char* members[] = { "name", "speed", "mix", "size", "decay", "preDelay", "damping", "width" };
    // Exactly eight members: the cuts are never written.
    EXPECT_EQ (object->getProperties().size(), 8);
    for (auto* m : members)
        EXPECT_TRUE (object->hasProperty (m)) << m;
    EXPECT_EQ (parsed[0]["name"].toString(), "Dreamy \"hall\"");
    for (auto* m : members)
    {
        if (juce::String (m) == "name")
            continue;
        // This reads the raw number text after `"member": ` up to the next comma or brace, then
        // counts the digits after the point. For example, `"speed": 0.83,` gives 0.83, which has 2
        // digits; a number with no point counts 0.
        const auto number = text.fromFirstOccurrenceOf (juce::String ("\"") + m + "\": ", false, false)
                                .upToFirstOccurrenceOf (",", false, false)
                                .upToFirstOccurrenceOf ("}", false, false);
        EXPECT_LE (number.fromFirstOccurrenceOf (".", false, false).length(), 15) << m << " " << number;
    }

    const auto loaded = loadPresets (text);
    ASSERT_EQ (loaded.size(), 1u);
    auto expected = preset;
    expected.name = "Dreamy \"hall\"";
    // Because the cuts are not stored, loading gives their defaults, 150 and 9000.
    expected.lowCut = 150.0f; // the cuts are not kept
    expected.highCut = 9000.0f;
    // Equality needs each saved float to read back as the same float.
    EXPECT_EQ (loaded[0], expected);
}

// Names match without regard to case. The match keeps its place in the list (index 0) and takes
// the new spelling.
TEST (Presets, SavingTheSameNameInAnotherCaseReplacesItInPlace)
{
    juce::String text;
    ASSERT_TRUE (savePreset (text, userPreset ("Dreamy", 0.9f, 0.2f)));
    ASSERT_TRUE (savePreset (text, userPreset ("Dark", 0.7f, 0.5f)));
    bool replaced = false;
    ASSERT_TRUE (savePreset (text, userPreset ("dreamy", 0.8f, 0.3f), &replaced));
    EXPECT_TRUE (replaced);
    const auto loaded = loadPresets (text);
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0].name, "dreamy");
    EXPECT_EQ (loaded[0].speed, 0.8f);
    EXPECT_EQ (loaded[1].name, "Dark");
}

TEST (Presets, AnEmptyNameIsRefused)
{
    juce::String text;
    ASSERT_TRUE (savePreset (text, userPreset ("Keep", 0.9f, 0.2f)));
    const auto before = text;
    // Whitespace of any kind, including tab and newline, counts as empty. A refusal leaves the
    // text byte for byte as it was and reports no replacement.
    for (auto name : { "", "   ", "\t \n" })
    {
        bool replaced = true;
        EXPECT_FALSE (savePreset (text, userPreset (name, 0.8f, 0.3f), &replaced));
        EXPECT_FALSE (replaced);
        EXPECT_EQ (text, before);
    }
}

TEST (Presets, DeletingRemovesEveryPresetOfThatNameInAnyCase)
{
    // Two presets whose names differ only by case can come from an edited file.
    juce::String text = R"([{"name": "Hall"}, {"name": "Room", "mix": 0.1}, {"name": "HALL"}, {"name": "Cave"}])";
    EXPECT_TRUE (deletePreset (text, "hall"));
    const auto loaded = loadPresets (text);
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0].name, "Room");
    EXPECT_EQ (loaded[0].mix, 0.1f);
    EXPECT_EQ (loaded[1].name, "Cave");
    // A name that matches nothing returns false and leaves the list alone.
    EXPECT_FALSE (deletePreset (text, "Nothing"));
    EXPECT_EQ (loadPresets (text).size(), 2u);
}

TEST (Presets, BadStoredTextGivesNoPresets)
{
    // None of these is an array of objects with a non-empty string name: wrong types, truncated
    // JSON, non-objects, an empty name, a numeric name and a missing name. Each one loads as
    // nothing, and a save made on top of it loads back as just the new preset.
    for (auto bad : { "", "   ", "not json", "{\"name\": \"x\"}", "[1, 2", "42", "\"text\"", "[1, \"x\", null, []]",
                      "[{\"name\": \"\"}, {\"name\": 5}, {\"speed\": 0.8}]" })
    {
        SCOPED_TRACE (bad);
        EXPECT_TRUE (loadPresets (bad).empty());
        juce::String text (bad);
        ASSERT_TRUE (savePreset (text, userPreset ("Fresh", 0.9f, 0.2f)));
        const auto loaded = loadPresets (text);
        ASSERT_EQ (loaded.size(), 1u);
        EXPECT_EQ (loaded[0].name, "Fresh");
    }
}

TEST (Presets, ANumberThatIsNotFiniteIsStoredAsItsDefault)
{
    juce::String text;
    ASSERT_TRUE (savePreset (text, userPreset ("Keep", 0.9f, 0.2f)));
    auto broken = userPreset ("Broken", 0.8f, 0.3f);
    // Non-finite values are saved as their defaults, speed 1 and decay 3.5. The finite fields,
    // such as mix 0.3, are kept, and the new preset goes after Keep.
    broken.speed = std::numeric_limits<float>::quiet_NaN();
    broken.decay = std::numeric_limits<float>::infinity();
    ASSERT_TRUE (savePreset (text, broken));
    const auto loaded = loadPresets (text);
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0].name, "Keep");
    EXPECT_EQ (loaded[1].speed, 1.0f);
    EXPECT_EQ (loaded[1].decay, 3.5f);
    EXPECT_EQ (loaded[1].mix, 0.3f);
}

TEST (Presets, StoredNumbersAreClampedOrDefaulted)
{
    struct Case
    {
        const char* member;
        const char* stored;
        float Preset::*field;
        float expected;
    };
    // These cases show the ranges: speed 0.5 to 2, mix 0 to 1, size up to 1, decay 0.1 to 30,
    // pre-delay 0 to 500, damping up to 1, width from 0. Any value that is not a number (string,
    // bool, null, array, object) takes the default, even a numeric string. Stored cuts are ignored
    // and load as their defaults.
    const Case cases[] = {
        { "speed", "3", &Preset::speed, 2.0f },
        { "speed", "0.1", &Preset::speed, 0.5f },
        { "speed", "\"fast\"", &Preset::speed, 1.0f },
        { "speed", "true", &Preset::speed, 1.0f },
        { "mix", "-2", &Preset::mix, 0.0f },
        { "mix", "1.5", &Preset::mix, 1.0f },
        { "mix", "null", &Preset::mix, 0.0f },
        { "size", "9", &Preset::size, 1.0f },
        { "size", "[0.2]", &Preset::size, 0.7f },
        { "decay", "0", &Preset::decay, 0.1f },
        { "decay", "99", &Preset::decay, 30.0f },
        { "decay", "{}", &Preset::decay, 3.5f },
        { "preDelay", "600", &Preset::preDelay, 500.0f },
        { "preDelay", "-5", &Preset::preDelay, 0.0f },
        { "damping", "2", &Preset::damping, 1.0f },
        { "damping", "\"0.2\"", &Preset::damping, 0.5f },
        { "width", "-1", &Preset::width, 0.0f },
        { "width", "0.25", &Preset::width, 0.25f },
        { "lowCut", "400", &Preset::lowCut, 150.0f },
        { "highCut", "4000", &Preset::highCut, 9000.0f },
    };
    for (const auto& c : cases)
    {
        // For example, this builds [{"name": "P", "speed": 3}].
        const auto text = juce::String ("[{\"name\": \"P\", \"") + c.member + "\": " + c.stored + "}]";
        SCOPED_TRACE (text);
        const auto loaded = loadPresets (text);
        ASSERT_EQ (loaded.size(), 1u);
        EXPECT_EQ (loaded[0].*(c.field), c.expected);
    }

    // Missing members take their defaults.
    const auto loaded = loadPresets (R"([{"name": "Bare"}])");
    ASSERT_EQ (loaded.size(), 1u);
    Preset defaults;
    defaults.name = "Bare";
    EXPECT_EQ (loaded[0], defaults);
}

TEST (Presets, MatchingAllowsAFractionOfAThousandthOfEachValue)
{
    // Each of speed, mix, size, decay, pre-delay, damping and width may differ by
    // less than 0.0005 x max (1, |preset value|); low cut and high cut do not count.
    auto preset = userPreset ("P", 0.85f, 0.3f, 0.6f);
    TrackMix base;
    applyPreset (preset, base);
    // The cuts are pushed far away from the preset to show that matching ignores them.
    base.reverb.lowCut = 900.0f;
    base.reverb.highCut = 2000.0f;
    ASSERT_TRUE (presetMatches (preset, base));

    struct Field
    {
        const char* name;
        float* value;
        float presetValue;
    };
    // The pointers aim into mix itself, so `mix = base` resets every field before each tweak
    // without invalidating them.
    TrackMix mix = base;
    const Field fields[] = {
        { "speed", &mix.speed, preset.speed },
        { "mix", &mix.reverb.mix, preset.mix },
        { "size", &mix.reverb.size, preset.size },
        { "decay", &mix.reverb.decay, preset.decay },
        { "preDelay", &mix.reverb.preDelay, preset.preDelay },
        { "damping", &mix.reverb.damping, preset.damping },
        { "width", &mix.reverb.width, preset.width },
    };
    for (const auto& f : fields)
    {
        SCOPED_TRACE (f.name);
        // For example, pre-delay 42 allows 0.021, decay 6.25 allows 0.003125, and speed 0.85
        // allows 0.0005. The 0.9 and 1.1 factors sit on either side of that limit.
        const float tolerance = 0.0005f * std::max (1.0f, std::fabs (f.presetValue));
        mix = base;
        *f.value = f.presetValue + 0.9f * tolerance;
        EXPECT_TRUE (presetMatches (preset, mix));
        *f.value = f.presetValue - 0.9f * tolerance;
        EXPECT_TRUE (presetMatches (preset, mix));
        *f.value = f.presetValue + 1.1f * tolerance;
        EXPECT_FALSE (presetMatches (preset, mix));
        *f.value = f.presetValue - 1.1f * tolerance;
        EXPECT_FALSE (presetMatches (preset, mix));
    }
}

} // namespace
} // namespace lorikeet
