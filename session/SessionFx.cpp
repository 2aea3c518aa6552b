// Slowed + reverb presets on the selected track.
#include "session/Session.h"

#include <cmath>

namespace lorikeet
{

// Runs the change on a copy of the tape, so the document's tape is untouched until apply takes the
// copy. The speed and mix arguments only shape the status text, and a mix at or below zero is
// reported as the setting that turns the effect off.
void Session::applyToCurrentMix (const std::function<void (TrackMix&)>& change, const juce::String& label, float speed,
                                 float mix)
{
    const int index = doc.currentTrack();
    // Only the upper bound is checked. A current track index past the end of the track list leaves
    // the tape and the status line as they are.
    if (index >= (int) doc.tape()->tracks.size())
        return;
    TapeState copy = *doc.tape();
    change (copy.tracks[(size_t) index].mix);
    // A preset that changed nothing leaves no step.
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });
    // Example: speed 0.8 and mix 0.35 give "<label>: 80 % speed, 35 % reverb. SAVE writes it this
    // way."
    if (mix <= 0.0f)
        setStatus ("Back to full speed, no reverb.");
    else
        setStatus (label + ": " + juce::String (juce::roundToInt (speed * 100.0f)) + " %" + " speed, "
                   + juce::String (juce::roundToInt (mix * 100.0f)) + " %" + " reverb. SAVE writes it this way.");
}

void Session::applyBuiltInPreset (const juce::String& key)
{
    // An unknown key changes nothing and sets no status.
    const auto* preset = findBuiltInPreset (key);
    if (preset == nullptr)
        return;
    // The status label is the preset's key in lower case, while user presets show their own name.
    applyToCurrentMix ([preset] (TrackMix& m) { applyPreset (*preset, m); }, juce::String (preset->key).toLowerCase(),
                       preset->speed, preset->mix);
}

void Session::applyUserPreset (const juce::String& name)
{
    // Presets are read fresh from settings on each call. The first one whose name matches,
    // ignoring case, is applied, and no match does nothing.
    for (const auto& preset : loadFxPresets())
        if (preset.name.equalsIgnoreCase (name))
        {
            applyToCurrentMix ([preset] (TrackMix& m) { applyPreset (preset, m); }, preset.name, preset.speed,
                               preset.mix);
            return;
        }
}

// Nothing is cached: every call parses the one stored settings string again.
std::vector<Preset> Session::loadFxPresets() const
{
    return loadPresets (settings->getString (Settings::Keys::fxPresets));
}

void Session::saveFxPreset (const juce::String& name)
{
    const int index = doc.currentTrack();
    // A name made only of spaces counts as empty, and the trimmed name is what gets stored and
    // shown.
    if (name.trim().isEmpty() || index >= (int) doc.tape()->tracks.size())
    {
        setStatus ("Type a name for this sound in the box, then press SAVE.");
        return;
    }
    auto stored = settings->getString (Settings::Keys::fxPresets);
    bool replaced = false;
    // savePreset edits the stored string in place and reports, through replaced, whether that name
    // already existed. A false return gets the same message as an empty name, and settings are
    // only written after it succeeds.
    if (! savePreset (stored, presetFromMix (name.trim(), doc.tape()->tracks[(size_t) index].mix), &replaced))
    {
        setStatus ("Type a name for this sound in the box, then press SAVE.");
        return;
    }
    settings->setString (Settings::Keys::fxPresets, stored);
    (void) settings->saveNow();   // a write that fails is tried again with the next one
    setStatus ((replaced ? "Saved over the preset " : "Saved the preset ") + name.trim().quoted()
               + ". It is under MY PRESETS, for any take.");
}

void Session::deleteFxPreset (const juce::String& name)
{
    auto stored = settings->getString (Settings::Keys::fxPresets);
    // The string is written back and the deletion reported whatever deletePreset found, so an
    // unknown name still reads as deleted.
    deletePreset (stored, name);
    settings->setString (Settings::Keys::fxPresets, stored);
    (void) settings->saveNow();   // a write that fails is tried again with the next one
    setStatus ("Deleted the preset " + name.quoted() + ".");
}

} // namespace lorikeet
