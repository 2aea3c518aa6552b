#pragma once

#include <array>
#include <vector>

#include <juce_core/juce_core.h>

#include "model/Tape.h"

namespace lorikeet
{

/** A slowed + reverb preset: a speed and the reverb's settings. */
struct Preset
{
    juce::String name;
    float speed = 1.0f;
    float mix = 0.0f;
    float size = 0.7f;
    float decay = 3.5f;
    float preDelay = 30.0f;
    float damping = 0.5f;
    float lowCut = 150.0f;
    float highCut = 9000.0f;
    float width = 1.0f;

    bool operator== (const Preset& o) const noexcept
    {
        return name == o.name && speed == o.speed && mix == o.mix && size == o.size && decay == o.decay
               && preDelay == o.preDelay && damping == o.damping && lowCut == o.lowCut && highCut == o.highCut
               && width == o.width;
    }
    bool operator!= (const Preset& o) const noexcept { return ! (*this == o); }
};

/** One of the four built-in presets. It sets speed, mix, size, decay, pre-delay
    and damping; a track's low cut, high cut and width stay as they are. */
struct BuiltInPreset
{
    const char* key;         // "OFF", "SUBTLE", "CLASSIC", "HEAVY"
    const char* description; // shown with the key
    float speed, mix, size, decay, preDelay, damping;

    /** As a Preset named by its key (low cut, high cut and width at their defaults). */
    Preset toPreset() const;
};

/** The built-in presets in the order of their keys. */
const std::array<BuiltInPreset, 4>& builtInPresets() noexcept;

/** The built-in preset with that key (exact), or null. */
const BuiltInPreset* findBuiltInPreset (const juce::String& key) noexcept;

/** A preset holding a track's speed and all eight reverb fields. */
Preset presetFromMix (const juce::String& name, const TrackMix& mix);

/** True when speed, mix, size, decay, pre-delay, damping and width each differ
    by less than 0.0005 x max (1, |preset value|). */
bool presetMatches (const Preset& preset, const TrackMix& mix) noexcept;

/** For a built-in preset: the same test over the six fields it sets. */
bool presetMatches (const BuiltInPreset& preset, const TrackMix& mix) noexcept;

/** Applying a built-in preset: speed, mix, size, decay, pre-delay and damping. */
void applyPreset (const BuiltInPreset& preset, TrackMix& mix) noexcept;

/** Applying a user preset: speed, mix, size, decay, pre-delay, damping and width. */
void applyPreset (const Preset& preset, TrackMix& mix) noexcept;

//==============================================================================
// The user's presets live in the "fxPresets" setting as one line of JSON: an
// array of objects with "name", "speed", "mix", "size", "decay", "preDelay",
// "damping" and "width". These functions work on that stored text; the caller
// reads and writes the setting.

/** The presets in the stored text. Missing or unparsable text gives an empty
    list; elements without a name are skipped; numbers are clamped to their
    limits, missing or non-numbers take their defaults; low cut and high cut
    are 150 and 9000. */
std::vector<Preset> loadPresets (const juce::String& storedText);

/** The stored text for a list of presets (one line of JSON). */
juce::String presetsToText (const std::vector<Preset>& presets);

/** Saves a preset into the stored text: the name is trimmed; an empty name is
    refused (returns false, text untouched). A preset with the same name,
    compared without regard to case, is replaced in its place (taking the name
    as typed now); otherwise the preset is appended. `replaced` (optional) tells
    which happened. */
[[nodiscard]] bool savePreset (juce::String& storedText, const Preset& preset, bool* replaced = nullptr);

/** Removes every preset whose name equals `name` without regard to case and
    writes the list back. Returns whether any was removed. */
bool deletePreset (juce::String& storedText, const juce::String& name);

} // namespace lorikeet
