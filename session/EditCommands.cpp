/*
 * Edits here change only the current track's TakeEdits list, never the take's audio. Each command
 * first asks the CommandGate, which writes any refusal to the status line itself. It then builds a
 * changed copy of the track's edits and hands it to apply, which normalises it and replaces the
 * whole TapeState in TapeDocument as one undo step. On the one-take deck the playhead is then kept
 * inside what is left of the take, and the status line says what was done. setLive makes the same
 * replacement without a step of its own, for gestures, and stepHistory moves through the
 * document's history.
 */
#include "session/EditCommands.h"

#include <cmath>

#include "session/VolumeText.h"
#include "settings/Formatting.h"

namespace lorikeet
{

using namespace volumeText;

EditCommands::EditCommands (TapeDocument& document, Transport& transport, AlbumMarks& album, StatusLine& statusLine,
                            const CommandGate& commandGate)
    : doc (document),
      playback (transport),
      albumMarks (album),
      status (statusLine),
      gate (commandGate)
{
}

// Frames become tape time at the current take's own rate, or at the tape's rate when the current
// track holds no take: 96000 frames at 48000 Hz read as two seconds.
juce::String EditCommands::lengthText (int64_t frames) const
{
    auto* t = doc.currentTrackPtr();
    const double rate = (t != nullptr && t->hasTake()) ? t->take->sampleRate : doc.tape()->rate;
    return formatTapeTime ((double) frames / rate, true);
}

// On a refusal the gate has already written its reason, so callers simply return on nullopt;
// otherwise the selection comes back in the current take's edit frames.
std::optional<EditRange> EditCommands::selectionFor (Command command)
{
    if (! gate.allowed (command, status))
        return std::nullopt;
    return doc.selectionAsEditRange();
}

void EditCommands::cut()
{
    const auto chosen = selectionFor (Command::cut);
    if (! chosen)
        return;
    const auto range = *chosen;
    auto* track = doc.currentTrackPtr();
    // planCut decides from the existing edits and the range whether the range comes out of the
    // middle (cutOut) or is trimmed off an end, and gives the new edit list and how much it took.
    const auto plan = planCut (track->edits, range.start.frames, range.end.frames, track->take->sampleRate);
    // Read before the edit is applied, so the steps after it know whether playback has to be
    // restarted in the shortened take.
    const bool wasPlaying = playback.state() == Transport::State::playing;
    const bool simple = ! doc.multitrack();

    if (plan.kind == CutPlan::cutOut)
    {
        // Where the deck should stand afterwards.
        auto position = playback.position();
        // On the one-take deck the playhead follows the cut: with lo 100 and hi 300, a playhead at
        // edit frame 500 moves to 300, one at 200, inside the cut, moves to 100, and one at 50
        // stays. The map is taken before apply, while it still describes the take before the cut,
        // and lo and hi are clamped to the edit list's length.
        if (simple)
        {
            const auto map = doc.deckMap();
            const int64_t total = track->edits.totalLength();
            const int64_t lo = juce::jlimit ((int64_t) 0, total, range.start.frames);
            const int64_t hi = juce::jlimit ((int64_t) 0, total, range.end.frames);
            int64_t e = map.toEdit (position).frames;
            if (e >= hi)
                e -= (hi - lo);
            else if (e > lo)
                e = lo;
            position = map.toDeck (EditPosition (e));
        }

        apply (plan.result);
        doc.clearSelection();
        // Playing on the one-take deck restarts from the moved position, no earlier than the
        // take's start and only when that is before its end; on the multitrack deck playback is
        // left alone, and a stopped deck only has its playhead placed.
        if (wasPlaying && simple)
        {
            const auto from = DeckPosition::max (position, doc.takeStartOnDeck());
            if (from < doc.takeEndOnDeck())
                playback.jumpPlaying (from, doc.takeEndOnDeck());
        }
        else if (! wasPlaying)
        {
            playback.placePlayhead (position);
        }
        status.set ("Cut " + lengthText (range.length()) + ". Ctrl+Z puts it back.");
        return;
    }

    apply (plan.result);
    doc.clearSelection();
    if (simple)
    {
        const auto start = doc.takeStartOnDeck();
        // The end is held at or after the start, so the clamp has a valid range even when nothing
        // of the take is left.
        const auto end = DeckPosition::max (start, doc.takeEndOnDeck());
        const auto position = DeckPosition::clamp (playback.position(), start, end);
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
    status.set ("Took " + lengthText (std::max<int64_t> (0, plan.amount))
                + (plan.kind == CutPlan::trimEnd ? " off the end" : " off the start")
                + ". It is greyed out - drag the bracket back out to bring it back.");
}

void EditCommands::keep()
{
    const auto chosen = selectionFor (Command::keep);
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.keepRange (range.start.frames, range.end.frames);
    apply (edits);
    doc.clearSelection();
    // A playing deck is left as it is; a stopped one-take deck has its playhead pulled into the
    // kept range, with the same end-not-before-start guard as in cut.
    if (! doc.multitrack() && playback.state() != Transport::State::playing)
    {
        const auto start = doc.takeStartOnDeck();
        playback.placePlayhead (
            DeckPosition::clamp (playback.playhead(), start, DeckPosition::max (start, doc.takeEndOnDeck())));
    }
    status.set ("Kept " + lengthText (doc.currentTrackPtr()->edits.keptLength())
                + ". The rest is greyed out - drag the edges to bring it back.");
}

void EditCommands::changeVolume (float stepDb)
{
    // The sign picks which command the gate is asked about; a step of exactly zero counts as
    // louder. An empty selection then changes nothing and says nothing.
    const auto chosen = selectionFor (stepDb >= 0.0f ? Command::louder : Command::quieter);
    if (! chosen)
        return;
    const auto range = *chosen;
    if (range.start == range.end)
        return;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.addGain (range.start.frames, range.end.frames, stepDb);
    apply (edits);
    // gainFor reads back the range's gain after the step, not the step itself. Within 0.05 dB of
    // zero it reads "back as it was", because one decimal would print 0.0: two steps of +3 and two
    // of -3 end there, while 4.96 prints "+5.0 dB".
    const float g = doc.currentTrackPtr()->edits.gainFor (range.start.frames, range.end.frames);
    juce::String text;
    if (std::abs (g) < 0.05f)
        text = "back as it was";
    else
        text = (g > 0.0f ? "+" : "") + juce::String (g, 1) + " dB";
    status.set ("The selection is " + text + ".");
}

void EditCommands::reverse()
{
    const auto chosen = selectionFor (Command::reverse);
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = doc.currentTrackPtr()->edits;
    edits.reverse (range.start.frames, range.end.frames);
    apply (edits);
    status.set ("Reversed " + lengthText (range.length()) + ". REVERSE again turns it back.");
}

void EditCommands::normalizePeak()
{
    if (! gate.allowed (Command::normalize, status))
        return;

    const Track& current = *doc.currentTrackPtr();
    const float peak = peakOfEdited (*current.take, current.edits);
    // A linear peak at or below 1e-6, about -120 dBFS, counts as silence and changes nothing.
    if (peak <= 1.0e-6f)
    {
        status.set ("There is nothing to turn up: the take is silent.");
        return;
    }

    const double peakDb = peakDbOf (peak);
    // asked is the whole-take gain that would put the peak on peakTarget: with a target of -1 and
    // a peak at -7 dBFS it is +6. It is clamped to TakeEdits::minDb..maxDb before it is stored.
    const double asked = (double) peakTarget - peakDb;
    TakeEdits edits = current.edits;
    edits.gain = (float) juce::jlimit ((double) TakeEdits::minDb, (double) TakeEdits::maxDb, asked);
    apply (edits);

    const float volume = doc.currentTrackPtr()->edits.gain;
    // When asked was above maxDb the target cannot be reached, so the message gives the peak
    // actually reached, peakDb plus the clamped volume, and adds volumeLimitSentence.
    if (asked > (double) TakeEdits::maxDb)
        status.set ("Volume " + oneDecimal (volume) + " dB: the loudest moment is now at "
                    + oneDecimal (peakDb + (double) volume) + " dBFS." + volumeLimitSentence);
    else
        status.set ("Volume " + oneDecimal (volume) + " dB: the loudest moment is now at "
                    + juce::String ((int) peakTarget) + " dBFS.");
}

void EditCommands::selectAll()
{
    if (! gate.allowed (Command::selectAll, status))
        return;
    if (doc.multitrack())
    {
        auto* t = doc.currentTrackPtr();
        const auto& tape = *doc.tape();
        const auto range = (t != nullptr && t->hasKeptAudio()) ? t->extent (tape.rate) : tape.extent();
        select (DeckRange::of (range));
        return;
    }
    const auto start = doc.takeStartOnDeck();
    select ({ start, DeckPosition::max (start, doc.keptEndOnDeck()) });
}

void EditCommands::select (DeckRange range)
{
    // Whether a loop played is read before the selection changes; when one did and the selection
    // is now empty, the transport works out its end again. An unchanged selection returns before
    // that.
    const bool loopWasActive = playback.loopActive();
    const auto before = doc.selection();
    doc.setSelection (range);
    if (doc.selection() == before)
        return;
    if (loopWasActive && doc.selection().isEmpty())
        playback.recomputeEnd();
}

void EditCommands::apply (const TakeEdits& edits)
{
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = doc.currentTrack();
    TapeState copy = *doc.tape();
    if (index < (int) copy.tracks.size())
        copy.tracks[(size_t) index].edits = std::move (normalised);
    // takeAndTape marks the change unsaved, and stepIfChanged asks the document for an undo step
    // only when the tape differs.
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });
}

void EditCommands::setLive (const TakeEdits& edits)
{
    // A recording, load or job that began under a gesture owns the track now.
    if (! gate.availability (Command::normalize).enabled)
        return;
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = doc.currentTrack();
    const auto& tape = *doc.tape();
    // An index past the tracks, or an edit list equal to the stored one once normalised, leaves
    // the document untouched.
    if (index >= (int) tape.tracks.size() || normalised == tape.tracks[(size_t) index].edits)
        return;
    TapeState copy = tape;
    copy.tracks[(size_t) index].edits = std::move (normalised);
    doc.apply (std::move (copy), {});
}

void EditCommands::stepHistory (bool forward)
{
    if (! gate.allowed (forward ? Command::redo : Command::undo, status))
        return;
    playback.resetWinding();

    const auto* was = doc.currentTrackPtr();
    // The current take is held before stepping so the take after the step can be compared with it.
    const auto before = was != nullptr ? was->take : nullptr;
    if (! doc.stepHistory (forward))
        return;

    // Undo and redo say nothing of their own, but a line that told of the
    // step just undone ("Scrapped ... Ctrl+Z brings it back.") is no longer true.
    for (const char* promise : { "Ctrl+Z brings it back.", "Ctrl+Z puts it back.", "UNDO puts it back as it was." })
        if (status.text().contains (promise))
        {
            status.set ({});
            break;
        }

    // Album marks describe one take: a different take of another length or
    // rate makes them meaningless.
    auto* now = doc.currentTrackPtr();
    const auto after = now != nullptr ? now->take : nullptr;
    // Album marks survive only when the take is the same object, or another take of the same
    // length and sample rate; a take appearing or disappearing clears them.
    if (after != before
        && (after == nullptr || before == nullptr || after->length() != before->length()
            || after->sampleRate != before->sampleRate))
    {
        albumMarks.clear();
    }

    // The playhead is pulled back within zero and the deck's length after the step, which may be
    // shorter than before.
    playback.placePlayhead (
        DeckPosition::clamp (playback.playhead(), {}, DeckPosition (std::max ((int64_t) 0, doc.deckLength()))));
}

} // namespace lorikeet
