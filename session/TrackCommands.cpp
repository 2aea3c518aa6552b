/*
 * Carries out the edits on a tape's tracks, mixes and presets by copying the document's current
 * TapeState, changing the copy and handing it back through doc.apply. The flags passed to apply
 * say what becomes unsaved and whether an undo step is made. Most commands first ask the
 * CommandGate, passing it the StatusLine. Edits that drop a take halt the Transport and clear the
 * AlbumMarks before the new tape is applied. User presets are held as one string in Settings,
 * which is read, rewritten whole and saved at once on each save or delete.
 */
#include "session/TrackCommands.h"

namespace lorikeet
{

TrackCommands::TrackCommands (TapeDocument& document, Transport& transport, AlbumMarks& album, StatusLine& statusLine,
                              const CommandGate& commandGate, Settings& settingsFile)
    : doc (document),
      playback (transport),
      albumMarks (album),
      status (statusLine),
      gate (commandGate),
      settings (settingsFile)
{
}

void TrackCommands::select (int index)
{
    doc.selectTrack (index);
}

void TrackCommands::arm (int index)
{
    // Only arming is gated; select passes its index straight to the document with no check here.
    if (gate.allowed (Command::armTrack, status))
        doc.armTrack (index);
}

void TrackCommands::add()
{
    if (! gate.allowed (Command::addTrack, status))
        return;
    // The copy is changed by addTrack and reaches the document only through apply, as one undo
    // step; the new track's name is kept for the status line.
    TapeState copy = *doc.tape();
    const auto name = copy.addTrack().name;
    doc.apply (std::move (copy), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
    // The new track is the last one in the list, so the last index selects it.
    doc.selectTrack ((int) doc.tape()->tracks.size() - 1);
    status.set ("Added " + name + ".");
}

void TrackCommands::remove (int index)
{
    const auto& tape = *doc.tape();
    // Out-of-range indices return without asking the gate and without a status message.
    if (index < 0 || index >= (int) tape.tracks.size() || ! gate.allowed (Command::removeTrack, status))
        return;
    // The only track cannot be removed; the status line says why.
    if (tape.tracks.size() == 1)
    {
        status.set ("A tape needs at least one track.");
        return;
    }

    TapeState copy = tape;
    const auto name = copy.tracks[(size_t) index].name;
    copy.tracks.erase (copy.tracks.begin() + index);
    // Indices at or after the removed one move down by one, so they keep pointing at the same
    // track, and a removed selection moves to the track before it. Example: with three tracks,
    // selected 2, removing 1 gives 1. Removing 0 while 0 is selected gives -1, which std::max
    // lifts to 0.
    int selected = doc.selectedTrack(), armed = doc.armedTrack();
    if (selected >= index)
        --selected;
    if (armed >= index)
        --armed;
    doc.setTrackIndices (std::max (0, selected), std::max (0, armed));
    // Removing marks take and tape unsaved, where adding, moving and renaming mark only the tape.
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
    // When no audio is left on the deck, playback is halted.
    if (! doc.deckHasAudio())
        playback.halt();
    status.set ("Removed " + name + ". Ctrl+Z brings it back.");
}

void TrackCommands::move (int from, int to)
{
    const auto& tape = *doc.tape();
    if (from < 0 || from >= (int) tape.tracks.size() || ! gate.allowed (Command::moveTrack, status))
        return;
    // The target is clamped into the list: with four tracks, move (1, 9) becomes move (1, 3). A
    // move that ends where it started makes no undo step.
    to = juce::jlimit (0, (int) tape.tracks.size() - 1, to);
    if (to == from)
        return;
    TapeState copy = tape;
    // The track is taken out before it is inserted, so to counts places in the shortened list:
    // moving 0 to 2 in A B C D gives B C A D.
    auto track = std::move (copy.tracks[(size_t) from]);
    copy.tracks.erase (copy.tracks.begin() + from);
    copy.tracks.insert (copy.tracks.begin() + to, std::move (track));
    // The moved track stays selected at its new place.
    doc.setTrackIndices (to, doc.armedTrack());
    doc.apply (std::move (copy), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
}

void TrackCommands::rename (int index, const juce::String& text)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size())
        return;
    // Names are trimmed and cut to 40 characters. A blank name falls back to "Track " plus the
    // track's id, and a name equal to the current one makes no undo step.
    auto name = text.trim().substring (0, 40);
    const auto& track = tape.tracks[(size_t) index];
    if (name.isEmpty())
        name = "Track " + juce::String (track.id);
    if (name == track.name)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].name = name;
    doc.apply (std::move (copy), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
}

void TrackCommands::scrapTake (int index)
{
    const auto& tape = *doc.tape();
    if (! gate.allowed (Command::scrapTake, status))
        return;
    if (index < 0 || index >= (int) tape.tracks.size() || ! tape.tracks[(size_t) index].hasTake())
        return;

    // Playback halts and the album marks are cleared before the take is dropped.
    playback.halt();
    albumMarks.clear();

    TapeState copy = tape;
    auto& track = copy.tracks[(size_t) index];
    const auto takeName = track.takeName;
    const auto trackName = track.name;
    // The track itself stays, emptied: no take, no take name, default edits and offset 0.
    track.take = nullptr;
    track.takeName = {};
    track.edits = TakeEdits();
    track.offset = 0;
    doc.clearSelection();
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
    // Only outside the multitrack deck is the take marked saved and the playhead put back at the
    // start.
    if (! doc.multitrack())
    {
        doc.setTakeUnsaved (false);
        playback.placePlayhead ({});
    }
    // Example: scrapping "Intro" from Track 2 in the multitrack deck reads Scrapped "Intro" from
    // Track 2. A take with no name is called the take.
    status.set ("Scrapped " + (takeName.isNotEmpty() ? "\"" + takeName + "\"" : juce::String ("the take"))
                + (doc.multitrack() ? " from " + trackName : juce::String()) + ". Ctrl+Z brings it back.");
}

void TrackCommands::blankTape()
{
    if (! gate.allowed (Command::blankTape, status))
        return;
    playback.halt();
    albumMarks.clear();

    // The fresh tape carries over only the old sample rate; ensureTracks is run on it before it is
    // applied.
    TapeState fresh;
    fresh.rate = doc.tape()->rate;
    doc.ensureTracks (fresh);
    doc.setTrackIndices (0, doc.armedTrack());
    doc.clearSelection();
    // Nothing is marked unsaved, the document is marked saved and its tape file is cleared, yet
    // the undo step still holds the old tape.
    doc.apply (std::move (fresh), { TapeDocument::Unsaved::none, TapeDocument::Undo::step });
    doc.markSaved (true, true);
    doc.setTapeFile ({}, {});
    playback.placePlayhead ({});
    status.set ("A blank tape. Ctrl+Z brings the old one back.");
}

void TrackCommands::setMix (int index, const TrackMix& mix)
{
    const auto& tape = *doc.tape();
    // Equal mixes return early; apply gets empty flags, so no undo step is made and nothing is
    // marked unsaved here.
    if (index < 0 || index >= (int) tape.tracks.size() || tape.tracks[(size_t) index].mix == mix)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].mix = mix;
    doc.apply (std::move (copy), {});
}

void TrackCommands::setMasterMix (const MasterMix& mix)
{
    const auto& tape = *doc.tape();
    if (tape.master == mix)
        return;
    TapeState copy = tape;
    copy.master = mix;
    doc.apply (std::move (copy), {});
}

void TrackCommands::setOffset (int index, int64_t offset)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size() || ! gate.allowed (Command::moveTakeOnTape, status))
        return;
    const auto& track = tape.tracks[(size_t) index];
    // The offset is raised to the track's minimumOffset at the tape's rate. If that leaves it
    // unchanged, nothing is applied.
    offset = std::max (offset, track.minimumOffset (tape.rate));
    if (offset == track.offset)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].offset = offset;
    doc.apply (std::move (copy), {});
}

void TrackCommands::applyToCurrentMix (const std::function<void (TrackMix&)>& change, const juce::String& label,
                                       float speed, float mix)
{
    const int index = doc.currentTrack();
    if (index >= (int) doc.tape()->tracks.size())
        return;
    TapeState copy = *doc.tape();
    change (copy.tracks[(size_t) index].mix);
    // A preset that changed nothing leaves no step.
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });
    // A preset with no reverb reports the return to full speed. Otherwise speed and mix appear as
    // rounded percentages: speed 0.85 and mix 0.3 give "85 % speed, 30 % reverb".
    if (mix <= 0.0f)
        status.set ("Back to full speed, no reverb.");
    else
        status.set (label + ": " + juce::String (juce::roundToInt (speed * 100.0f)) + " %" + " speed, "
                    + juce::String (juce::roundToInt (mix * 100.0f)) + " %" + " reverb. SAVE writes it this way.");
}

void TrackCommands::applyBuiltInPreset (const juce::String& key)
{
    const auto* preset = findBuiltInPreset (key);
    if (preset == nullptr)
        return;
    // An unknown key does nothing. The status label is the preset's key in lower case.
    applyToCurrentMix ([preset] (TrackMix& m) { applyPreset (*preset, m); }, juce::String (preset->key).toLowerCase(),
                       preset->speed, preset->mix);
}

void TrackCommands::applyUserPreset (const juce::String& name)
{
    // The first stored preset whose name matches, ignoring case, is applied. With no match nothing
    // happens and the status line is left as it was.
    for (const auto& preset : loadPresets())
        if (preset.name.equalsIgnoreCase (name))
        {
            applyToCurrentMix ([preset] (TrackMix& m) { applyPreset (preset, m); }, preset.name, preset.speed,
                               preset.mix);
            return;
        }
}

std::vector<Preset> TrackCommands::loadPresets() const
{
    return lorikeet::loadPresets (settings.getString (Settings::Keys::fxPresets));
}

void TrackCommands::savePreset (const juce::String& name)
{
    const int index = doc.currentTrack();
    if (name.trim().isEmpty() || index >= (int) doc.tape()->tracks.size())
    {
        status.set ("Type a name for this sound in the box, then press SAVE.");
        return;
    }
    auto stored = settings.getString (Settings::Keys::fxPresets);
    bool replaced = false;
    // lorikeet::savePreset rewrites the stored text in place and sets replaced when a preset of
    // that name already existed. When it reports failure, the settings are not written.
    if (! lorikeet::savePreset (stored, presetFromMix (name.trim(), doc.tape()->tracks[(size_t) index].mix), &replaced))
    {
        status.set ("Type a name for this sound in the box, then press SAVE.");
        return;
    }
    settings.setString (Settings::Keys::fxPresets, stored);
    (void) settings.saveNow(); // a write that fails is tried again with the next one
    status.set ((replaced ? "Saved over the preset " : "Saved the preset ") + name.trim().quoted()
                + ". It is under MY PRESETS, for any take.");
}

void TrackCommands::deletePreset (const juce::String& name)
{
    auto stored = settings.getString (Settings::Keys::fxPresets);
    // deletePreset edits the stored text in place; the text is then written back and saved at
    // once.
    lorikeet::deletePreset (stored, name);
    settings.setString (Settings::Keys::fxPresets, stored);
    (void) settings.saveNow(); // a write that fails is tried again with the next one
    status.set ("Deleted the preset " + name.quoted() + ".");
}

} // namespace lorikeet
