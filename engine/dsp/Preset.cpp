/*
 * Holds the four built-in slowed + reverb presets, copies settings between presets and a track's
 * mix, and reads and writes the user's presets as JSON array text. Matching compares each field
 * with a tolerance relative to the preset's value. savePreset and deletePreset each parse the
 * whole stored text with loadPresets, change the list and write it all back with presetsToText.
 * Elements that loadPresets skips therefore disappear, and out-of-range numbers come back clamped.
 */
#include "engine/dsp/Preset.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

namespace
{
// Values are speed, mix, size, decay, pre-delay and damping, in the order BuiltInPreset declares
// them.
const std::array<BuiltInPreset, 4> builtIns { {
    { "OFF", "Full speed, no reverb", 1.0f, 0.0f, 0.7f, 3.5f, 30.0f, 0.5f },
    { "SUBTLE", "92 % speed, 20 % reverb", 0.92f, 0.2f, 0.65f, 2.6f, 25.0f, 0.55f },
    { "CLASSIC", "85 % speed, 30 % reverb - the usual slowed + reverb edit", 0.85f, 0.3f, 0.8f, 3.8f, 35.0f, 0.5f },
    { "HEAVY", "78 % speed, 42 % reverb, a bigger hall", 0.78f, 0.42f, 0.95f, 5.5f, 45.0f, 0.4f },
} };

bool near (float presetValue, float trackValue) noexcept
{
    // The tolerance is 0.0005 for preset values up to 1 in size, and otherwise 0.0005 of the
    // preset value. Pre-delay 30 ms allows 0.015 ms; speed 0.85 allows 0.0005.
    return std::fabs (presetValue - trackValue) < 0.0005f * std::max (1.0f, std::fabs (presetValue));
}

/** A stored number clamped into its range, or the default when it is missing
    or not a number. */
float readNumber (const juce::var& object, const char* member, ValueRange range, float fallback)
{
    const float low = range.low, high = range.high;
    const auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return fallback;
    const auto& value = dynamic->getProperty (member);
    // Strings, booleans and other types take the fallback rather than being converted.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;
    const double d = (double) value;
    if (std::isnan (d))
        return fallback;
    // Clamping also keeps an infinite double inside the range.
    return (float) std::clamp (d, (double) low, (double) high);
}

/** A number with at most 15 decimal places and no trailing zeros; a value
    that is not a finite number is written as `fallback`, keeping the text JSON. */
juce::String formatNumber (float value, float fallback)
{
    if (! std::isfinite (value))
        value = fallback;
    // Fixed 15 decimal places; the trims then turn 1.0 into "1" and 0.5 into "0.5".
    auto text = juce::String ((double) value, 15);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A negative value that rounds to zero at 15 places would otherwise be written as "-0".
    if (text == "-0")
        text = "0";
    return text;
}
} // namespace

Preset BuiltInPreset::toPreset() const
{
    Preset p;
    // Low cut, high cut and width keep the Preset defaults, since a built-in preset carries none
    // of them.
    p.name = key;
    p.speed = speed;
    p.mix = mix;
    p.size = size;
    p.decay = decay;
    p.preDelay = preDelay;
    p.damping = damping;
    return p;
}

const std::array<BuiltInPreset, 4>& builtInPresets() noexcept
{
    return builtIns;
}

const BuiltInPreset* findBuiltInPreset (const juce::String& key) noexcept
{
    // Exact, case-sensitive comparison with each key in order.
    for (const auto& p : builtIns)
        if (key == p.key)
            return &p;
    return nullptr;
}

Preset presetFromMix (const juce::String& name, const TrackMix& mix)
{
    Preset p;
    p.name = name;
    p.speed = mix.speed;
    p.mix = mix.reverb.mix;
    p.size = mix.reverb.size;
    p.decay = mix.reverb.decay;
    p.preDelay = mix.reverb.preDelay;
    p.damping = mix.reverb.damping;
    p.lowCut = mix.reverb.lowCut;
    p.highCut = mix.reverb.highCut;
    p.width = mix.reverb.width;
    return p;
}

bool presetMatches (const Preset& p, const TrackMix& mix) noexcept
{
    const auto& r = mix.reverb;
    // Low cut and high cut are not compared, so presets that differ only there still match.
    return near (p.speed, mix.speed) && near (p.mix, r.mix) && near (p.size, r.size) && near (p.decay, r.decay)
           && near (p.preDelay, r.preDelay) && near (p.damping, r.damping) && near (p.width, r.width);
}

bool presetMatches (const BuiltInPreset& p, const TrackMix& mix) noexcept
{
    const auto& r = mix.reverb;
    // Width is not compared, because built-in presets do not set it.
    return near (p.speed, mix.speed) && near (p.mix, r.mix) && near (p.size, r.size) && near (p.decay, r.decay)
           && near (p.preDelay, r.preDelay) && near (p.damping, r.damping);
}

void applyPreset (const BuiltInPreset& p, TrackMix& mix) noexcept
{
    mix.speed = p.speed;
    mix.reverb.mix = p.mix;
    mix.reverb.size = p.size;
    mix.reverb.decay = p.decay;
    mix.reverb.preDelay = p.preDelay;
    mix.reverb.damping = p.damping;
}

void applyPreset (const Preset& p, TrackMix& mix) noexcept
{
    mix.speed = p.speed;
    mix.reverb.mix = p.mix;
    mix.reverb.size = p.size;
    mix.reverb.decay = p.decay;
    mix.reverb.preDelay = p.preDelay;
    mix.reverb.damping = p.damping;
    mix.reverb.width = p.width;
}

std::vector<Preset> loadPresets (const juce::String& storedText)
{
    std::vector<Preset> presets;
    juce::var parsed;
    // Whitespace-only text counts as no presets and is not parsed.
    if (storedText.trim().isEmpty() || juce::JSON::parse (storedText, parsed).failed())
        return presets;
    const auto* array = parsed.getArray();
    if (array == nullptr)
        return presets;

    for (const auto& element : *array)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        const auto& name = object->getProperty ("name");
        // An unnamed element is skipped. The name is kept as stored, untrimmed, and duplicate
        // names are all kept.
        if (! name.isString() || name.toString().isEmpty())
            continue;

        Preset p;
        p.name = name.toString();
        using R = ReverbSettings;
        const R defaults;
        // Each field is read on its own, so one bad number resets only that field.
        p.speed = readNumber (element, "speed", TrackMix::speedRange, TrackMix().speed);
        p.mix = readNumber (element, "mix", R::mixRange, defaults.mix);
        p.size = readNumber (element, "size", R::sizeRange, defaults.size);
        p.decay = readNumber (element, "decay", R::decayRange, defaults.decay);
        p.preDelay = readNumber (element, "preDelay", R::preDelayRange, defaults.preDelay);
        p.damping = readNumber (element, "damping", R::dampingRange, defaults.damping);
        p.width = readNumber (element, "width", R::widthRange, defaults.width);
        presets.push_back (p);
    }
    return presets;
}

juce::String presetsToText (const std::vector<Preset>& presets)
{
    juce::String text ("[");
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& p = presets[i];
        if (i > 0)
            text << ", ";
        // JSON::toString on a string var quotes and escapes the name, so any characters stay valid
        // JSON. The number fallbacks equal the Preset defaults.
        text << "{\"name\": " << juce::JSON::toString (juce::var (p.name), true)
             << ", \"speed\": " << formatNumber (p.speed, 1.0f) << ", \"mix\": " << formatNumber (p.mix, 0.0f)
             << ", \"size\": " << formatNumber (p.size, 0.7f) << ", \"decay\": " << formatNumber (p.decay, 3.5f)
             << ", \"preDelay\": " << formatNumber (p.preDelay, 30.0f)
             << ", \"damping\": " << formatNumber (p.damping, 0.5f) << ", \"width\": " << formatNumber (p.width, 1.0f)
             << "}";
    }
    text << "]";
    return text;
}

bool savePreset (juce::String& storedText, const Preset& preset, bool* replaced)
{
    Preset toSave = preset;
    // Because of the trim, saving "Lofi " replaces an existing "lofi".
    toSave.name = preset.name.trim();
    // Cleared first so it also reads false when an empty name is refused.
    if (replaced != nullptr)
        *replaced = false;
    if (toSave.name.isEmpty())
        return false;

    auto presets = loadPresets (storedText);
    // Only the first case-insensitive match is replaced; later duplicates stay.
    auto same = std::find_if (presets.begin(), presets.end(),
                              [&] (const Preset& p) { return p.name.equalsIgnoreCase (toSave.name); });
    if (same != presets.end())
    {
        *same = toSave;
        if (replaced != nullptr)
            *replaced = true;
    }
    else
    {
        presets.push_back (toSave);
    }
    // The whole list is rewritten, so every other preset's text is normalised too.
    storedText = presetsToText (presets);
    return true;
}

bool deletePreset (juce::String& storedText, const juce::String& name)
{
    auto presets = loadPresets (storedText);
    const auto before = presets.size();
    // Unlike savePreset, this does not trim the name.
    presets.erase (std::remove_if (presets.begin(), presets.end(),
                                   [&] (const Preset& p) { return p.name.equalsIgnoreCase (name); }),
                   presets.end());
    // Written back even when nothing matched, which still normalises the text.
    storedText = presetsToText (presets);
    return presets.size() != before;
}

} // namespace lorikeet
