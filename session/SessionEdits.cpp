// The session's edit, track, mode and album-divider commands.
#include "session/Session.h"

#include <cmath>

#include "settings/Formatting.h"

namespace lorikeet
{

// Frames are turned into seconds with the current take's own rate when there is one, else the
// tape's rate. For example, 96000 frames at 48000 Hz is 2 s.
juce::String Session::lengthText (int64_t frames) const
{
    auto* t = doc.currentTrackPtr();
    const double rate = (t != nullptr && t->hasTake()) ? t->take->sampleRate : doc.tape()->rate;
    return formatTapeTime ((double) frames / rate, true);
}

//==============================================================================
// Selection commands

std::optional<EditRange> Session::selectionForEdit (Command command)
{
    // allowed sets the refusal status, and the empty result makes each caller return at once.
    if (! allowed (command))
        return std::nullopt;
    return doc.selectionAsEditRange();
}

void Session::cutSelection()
{
    const auto chosen = selectionForEdit (Command::cut);
    if (! chosen)
        return;
    const auto range = *chosen;
    auto* track = doc.currentTrackPtr();
    // planCut decides whether the range is cut out of the middle or trimmed off the start or end
    // of the take.
    const auto plan = planCut (track->edits, range.start.frames, range.end.frames, track->take->sampleRate);
    const bool wasPlaying = playback.state() == Transport::State::playing;
    const bool simple = ! doc.multitrack();

    if (plan.kind == CutPlan::cutOut)
    {
        // Where the deck should stand afterwards.
        auto position = currentPosition();
        if (simple)
        {
            const auto map = doc.deckMap();
            const int64_t total = track->edits.totalLength();
            const int64_t lo = juce::jlimit ((int64_t) 0, total, range.start.frames);
            const int64_t hi = juce::jlimit ((int64_t) 0, total, range.end.frames);
            // The playhead is moved in edit frames around the cut lo to hi, both clamped to the
            // total length. For example, with a cut of 100 to 300, a playhead at 500 moves to 300,
            // one at 200 moves to 100, and one at 50 stays. This is worked out before applyEdits,
            // while the old map is still valid.
            int64_t e = map.toEdit (position).frames;
            if (e >= hi)
                e -= (hi - lo);
            else if (e > lo)
                e = lo;
            position = map.toDeck (EditPosition (e));
        }

        applyEdits (plan.result);
        doc.clearSelection();
        // In multitrack mode, playback that was running is left alone.
        if (wasPlaying && simple)
        {
            // Playback goes on from the new position, but not before the take's start, up to the
            // take's end.
            const auto from = DeckPosition::max (position, doc.takeStartOnDeck());
            if (from < doc.takeEndOnDeck())
                playback.jumpPlaying (from, doc.takeEndOnDeck());
        }
        else if (! wasPlaying)
        {
            playback.placePlayhead (position);
        }
        setStatus ("Cut " + lengthText (range.length()) + ". Ctrl+Z puts it back.");
        return;
    }

    // A trim keeps the audio but greys it out. The playhead is then clamped into what is left.
    applyEdits (plan.result);
    doc.clearSelection();
    if (simple)
    {
        const auto start = doc.takeStartOnDeck();
        // max keeps end from coming before start when nothing is kept.
        const auto end = DeckPosition::max (start, doc.takeEndOnDeck());
        const auto position = DeckPosition::clamp (currentPosition(), start, end);
        if (wasPlaying)
        {
            if (position < doc.takeEndOnDeck())
                playback.jumpPlaying (position, doc.takeEndOnDeck());
        }
        else
        {
            playback.placePlayhead (position);
        }
    }
    // plan.amount is clamped so a negative amount is never shown.
    setStatus ("Took " + lengthText (std::max<int64_t> (0, plan.amount))
               + (plan.kind == CutPlan::trimEnd ? " off the end" : " off the start")
               + ". It is greyed out - drag the bracket back out to bring it back.");
}

void Session::keepSelection()
{
    const auto chosen = selectionForEdit (Command::keep);
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.keepRange (range.start.frames, range.end.frames);
    applyEdits (edits);
    doc.clearSelection();
    // The playhead is clamped into the kept part only in simple mode when not playing.
    if (! doc.multitrack() && playback.state() != Transport::State::playing)
    {
        const auto start = doc.takeStartOnDeck();
        playback.placePlayhead (DeckPosition::clamp (playback.playhead(), start, DeckPosition::max (start, doc.takeEndOnDeck())));
    }
    setStatus ("Kept " + lengthText (doc.currentTrackPtr()->edits.keptLength())
               + ". The rest is greyed out - drag the edges to bring it back.");
}

void Session::changeSelectionVolume (float stepDb)
{
    // The sign picks the command, and a step of 0 counts as louder.
    const auto chosen = selectionForEdit (stepDb >= 0.0f ? Command::louder : Command::quieter);
    if (! chosen)
        return;
    const auto range = *chosen;
    // An empty selection changes nothing once the command is allowed.
    if (range.start == range.end)
        return;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.addGain (range.start.frames, range.end.frames, stepDb);
    applyEdits (edits);
    // The status shows the total gain now on the range, not the step. Anything under 0.05 dB, as
    // after +3 then -3, reads as back as it was.
    const float g = doc.currentTrackPtr()->edits.gainFor (range.start.frames, range.end.frames);
    juce::String text;
    if (std::abs (g) < 0.05f)
        text = "back as it was";
    else
        text = (g > 0.0f ? "+" : "") + juce::String (g, 1) + " dB";
    setStatus ("The selection is " + text + ".");
}

void Session::reverseSelection()
{
    const auto chosen = selectionForEdit (Command::reverse);
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.reverse (range.start.frames, range.end.frames);
    applyEdits (edits);
    setStatus ("Reversed " + lengthText (range.length()) + ". REVERSE again turns it back.");
}

void Session::selectAll()
{
    if (! allowed (Command::selectAll))
        return;
    if (doc.multitrack())
    {
        auto* t = doc.currentTrackPtr();
        const auto& tape = *doc.tape();
        // In multitrack mode this selects the current track's extent if it has kept audio, else
        // the whole tape.
        const auto range = (t != nullptr && t->hasKeptAudio()) ? t->extent (tape.rate) : tape.extent();
        setSelection (DeckRange::of (range));
        return;
    }
    const auto start = doc.takeStartOnDeck();
    // In simple mode this selects from the take's start to the end of its kept audio, never before
    // the start.
    setSelection ({ start, DeckPosition::max (start, doc.keptEndOnDeck()) });
}

void Session::setSelection (DeckRange range)
{
    // The loop state is read before the change, because the loop end is recomputed only when
    // clearing the selection ended an active loop.
    const bool loopWasActive = playback.loopActive();
    const auto before = doc.selection();
    doc.setSelection (range);
    // An unchanged selection leaves playback alone.
    if (doc.selection() == before)
        return;
    if (loopWasActive && doc.selection().isEmpty())
        playback.recomputeEnd();
}

//==============================================================================
// Track commands

void Session::selectTrack (int index)
{
    doc.selectTrack (index);
}

void Session::armTrack (int index)
{
    if (allowed (Command::armTrack))
        doc.armTrack (index);
}

void Session::addTrackCommand()
{
    if (! allowed (Command::addTrack))
        return;
    TapeState copy = *doc.tape();
    // addTrack appends the track, so the new track is the last one, which is then selected.
    const auto name = copy.addTrack().name;
    doc.apply (std::move (copy), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
    doc.selectTrack ((int) doc.tape()->tracks.size() - 1);
    setStatus ("Added " + name + ".");
}

void Session::removeTrack (int index)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size() || ! allowed (Command::removeTrack))
        return;
    // The last track cannot be removed.
    if (tape.tracks.size() == 1)
    {
        setStatus ("A tape needs at least one track.");
        return;
    }

    TapeState copy = tape;
    const auto name = copy.tracks[(size_t) index].name;
    copy.tracks.erase (copy.tracks.begin() + index);
    // Indices at or after the removed track shift down one; a removed selected or armed track
    // falls to the one before it, never below 0. For example, removing index 1 with track 3
    // selected selects 2.
    int selected = doc.selectedTrack(), armed = doc.armedTrack();
    if (selected >= index)
        --selected;
    if (armed >= index)
        --armed;
    doc.setTrackIndices (std::max (0, selected), std::max (0, armed));
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
    // Playback stops if the deck has no audio left.
    if (! doc.deckHasAudio())
        playback.halt();
    setStatus ("Removed " + name + ". Ctrl+Z brings it back.");
}

void Session::moveTrack (int from, int to)
{
    const auto& tape = *doc.tape();
    if (from < 0 || from >= (int) tape.tracks.size() || ! allowed (Command::moveTrack))
        return;
    // The target is clamped into range. For example, moving to 9 on a four-track tape moves to 3.
    to = juce::jlimit (0, (int) tape.tracks.size() - 1, to);
    if (to == from)
        return;
    TapeState copy = tape;
    auto track = std::move (copy.tracks[(size_t) from]);
    copy.tracks.erase (copy.tracks.begin() + from);
    copy.tracks.insert (copy.tracks.begin() + to, std::move (track));
    // The selection follows the moved track.
    doc.setTrackIndices (to, doc.armedTrack());
    doc.apply (std::move (copy), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
}

void Session::renameTrack (int index, const juce::String& text)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size())
        return;
    // The name is trimmed and cut to 40 characters; an empty name becomes "Track" plus the track's
    // id.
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

void Session::scrapTake (int index)
{
    const auto& tape = *doc.tape();
    if (! allowed (Command::scrapTake))
        return;
    if (index < 0 || index >= (int) tape.tracks.size() || ! tape.tracks[(size_t) index].hasTake())
        return;

    // Playback stops and album marks are cleared before the take goes.
    playback.halt();
    albumMarks.clear();

    TapeState copy = tape;
    auto& track = copy.tracks[(size_t) index];
    const auto takeName = track.takeName;
    const auto trackName = track.name;
    // The track is emptied of take, name, edits and offset but stays on the tape.
    track.take = nullptr;
    track.takeName = {};
    track.edits = TakeEdits();
    track.offset = 0;
    doc.clearSelection();
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
    // In simple mode the take counts as saved again and the playhead goes back to the start.
    if (! doc.multitrack())
    {
        doc.setTakeUnsaved (false);
        playback.placePlayhead ({});
    }
    setStatus ("Scrapped " + (takeName.isNotEmpty() ? "\"" + takeName + "\"" : juce::String ("the take"))
               + (doc.multitrack() ? " from " + trackName : juce::String()) + ". Ctrl+Z brings it back.");
}

//==============================================================================
// Live setters

void Session::setCurrentEdits (const TakeEdits& edits)
{
    // Edits are normalised before the comparison, so edits that normalise to the same thing cause
    // no update.
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = doc.currentTrack();
    const auto& tape = *doc.tape();
    if (index >= (int) tape.tracks.size() || normalised == tape.tracks[(size_t) index].edits)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].edits = std::move (normalised);
    // These live setters pass default apply options, without the Undo::step given by the commands
    // above.
    doc.apply (std::move (copy), {});
}

void Session::setTrackMix (int index, const TrackMix& mix)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size() || tape.tracks[(size_t) index].mix == mix)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].mix = mix;
    doc.apply (std::move (copy), {});
}

void Session::setMasterMix (const MasterMix& mix)
{
    const auto& tape = *doc.tape();
    if (tape.master == mix)
        return;
    TapeState copy = tape;
    copy.master = mix;
    doc.apply (std::move (copy), {});
}

void Session::setTrackOffset (int index, int64_t offset)
{
    const auto& tape = *doc.tape();
    if (index < 0 || index >= (int) tape.tracks.size() || ! allowed (Command::moveTakeOnTape))
        return;
    const auto& track = tape.tracks[(size_t) index];
    // The offset is raised to the track's minimumOffset at this rate before it is compared.
    offset = std::max (offset, track.minimumOffset (tape.rate));
    if (offset == track.offset)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].offset = offset;
    doc.apply (std::move (copy), {});
}

//==============================================================================
// Tape and mode

void Session::blankTape()
{
    if (! allowed (Command::blankTape))
        return;
    playback.halt();
    albumMarks.clear();

    // The new tape keeps the old rate and gets its tracks from ensureTracks. It is applied as one
    // undo step, marked saved, and has no tape file.
    TapeState fresh;
    fresh.rate = doc.tape()->rate;
    doc.ensureTracks (fresh);
    doc.setTrackIndices (0, doc.armedTrack());
    doc.clearSelection();
    doc.apply (std::move (fresh), { TapeDocument::Unsaved::none, TapeDocument::Undo::step });
    doc.markSaved (true, true);
    doc.setTapeFile ({}, {});
    playback.placePlayhead ({});
    setStatus ("A blank tape. Ctrl+Z brings the old one back.");
}

void Session::setMode (Mode newMode)
{
    if (newMode == doc.mode() || ! allowed (Command::changeMode))
        return;

    playback.halt();
    albumMarks.clear();

    // The view is stored as the text "advanced" or "simple".
    settings->setString (Settings::Keys::view, newMode == Mode::advanced ? "advanced" : "simple");
    doc.setMode (newMode);
    const auto& tape = *doc.tape();
    // In advanced mode the playhead goes to the tape's extent start, but not below 0; in simple
    // mode it goes to the default position.
    playback.placePlayhead (newMode == Mode::advanced ? DeckPosition (std::max ((int64_t) 0, tape.extent().start)) : DeckPosition());

    if (newMode == Mode::advanced)
    {
        setStatus ("Advanced: " + juce::String ((int) tape.tracks.size())
                   + " tracks and a mixer. Arm a track (R) and press REC to record onto it.");
        return;
    }
    bool othersHaveAudio = false;
    // Only tracks after the first are checked, because simple mode shows track 1 alone.
    for (size_t i = 1; i < tape.tracks.size(); ++i)
        othersHaveAudio = othersHaveAudio || tape.tracks[i].hasKeptAudio();
    setStatus (othersHaveAudio ? "Simple mode shows track 1 on its own - your other tracks wait in Advanced."
                               : "Simple: one take, recorded, edited and saved.");
}

//==============================================================================
// Album dividers

void Session::addDivider (DeckPosition position)
{
    // Only adding a divider goes through allowed; moving, removing and clearing go straight to
    // albumMarks.
    if (allowed (Command::editDividers))
        albumMarks.addDivider (position);
}

void Session::moveDivider (int index, DeckPosition position)
{
    albumMarks.moveDivider (index, position);
}

void Session::removeDivider (int index)
{
    albumMarks.removeDivider (index);
}

void Session::clearDividers()
{
    albumMarks.clearDividers();
}

} // namespace lorikeet
