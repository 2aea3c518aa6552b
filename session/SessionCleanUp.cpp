// CLEAN UP: the command that starts the clean-up job and the step that puts
// the cleaned take in place when it completes.
#include "session/Session.h"

#include <cmath>

namespace lorikeet
{

namespace
{
// The same text is the job's error when it is stopped and the status when the completion step sees
// a stop.
const char* const stoppedText = "CLEAN UP was stopped; the take is as it was.";

/** What the job thread leaves for the completion step. */
struct CleanUpRun
{
    // Filled in by cleanTake on the job thread and read by finishCleanUp afterwards.
    CleanUpReport report;
    // Stays null when cleanTake returns nothing, which the job reports as stopped.
    std::shared_ptr<Take> cleaned;
};
} // namespace

void Session::cleanUp (const CleanUpSettings& requested)
{
    if (! facts().takeEditable)
    {
        // allowed is called here only for the refusal message it sets.
        allowed (Command::cleanUp); // says to record or load a take first
        return;
    }
    const Track* track = doc.currentTrackPtr();
    if (! requested.anythingChosen())
    {
        setStatus ("Choose what to take out first: hum, clicks or hiss.");
        return;
    }

    CleanUpSettings chosen = requested;
    // 0 to 0 means no hiss range. The range is set only if both ends of the selection map into the
    // take.
    chosen.hissFrom = chosen.hissTo = 0;
    const auto selection = doc.selection();
    if (chosen.hissReduction > 0.0f && ! selection.isEmpty())
    {
        // The selection's ends as positions in the take's own samples.
        const auto map = doc.deckMap();
        // end - 1 is the last selected frame, because end is exclusive. sourcePosition may give a
        // negative value, which the check below rejects.
        const auto from = track->edits.sourcePosition (map.toEdit (selection.start).frames);
        const auto to = track->edits.sourcePosition (map.toEdit (selection.end - 1).frames);
        const auto length = track->take->length();
        if (from >= 0 && to >= 0 && from < length && to < length)
        {
            // Reversed edits can map the ends the wrong way round, so min and max order them, and
            // + 1 makes hissTo exclusive. For example, from 500 and to 200 give 200 to 501.
            chosen.hissFrom = std::min (from, to);
            chosen.hissTo = std::max (from, to) + 1;
        }
    }

    const int trackId = track->id;
    const auto source = track->take;
    // Shared by the job lambda, which writes it, and the completion lambda, which reads it; the
    // shared pointer keeps it alive for both.
    auto run = std::make_shared<CleanUpRun>();
    run->report.hissFloorDb = -200.0f;

    Job job = [run, source, chosen] (const Progress& progress) -> juce::String
    {
        run->cleaned = cleanTake (*source, chosen, run->report, progress);
        return run->cleaned != nullptr ? juce::String() : juce::String (stoppedText);
    };
    startSaving (JobKind::cleanUp, std::move (job), {}, {}, "Cleaning up the take...",
                 [this, run, trackId, source] { finishCleanUp (trackId, source, run->cleaned, run->report); });
}

void Session::finishCleanUp (int trackId, const std::shared_ptr<Take>& source, std::shared_ptr<Take> cleaned,
                             const CleanUpReport& report)
{
    // A cancel counts as a stop even when a cleaned take exists.
    if (jobRunner.wasCancelled() || cleaned == nullptr)
    {
        // STOP came after the last piece of work: the take stays as it was.
        setStatus (stoppedText);
        return;
    }

    cleanUpReport = report;
    const auto& tape = *doc.tape();
    const int index = tape.indexOfTrack (trackId);
    // Comparing take pointers tells whether the track's take was swapped or the track removed
    // during the job; either way the result is dropped.
    if (index < 0 || tape.tracks[(size_t) index].take != source)
    {
        setStatus ("The track was changed while it was cleaned, so nothing was put in place.", true);
        return;
    }

    juce::StringArray parts;
    if (report.humHz > 0)
        parts.add ("the " + juce::String (report.humHz) + " Hz hum taken out");
    else if (report.humAsked)
        parts.add ("no hum found");
    if (report.clicksFixed > 0)
        parts.add (juce::String (report.clicksFixed) + (report.clicksFixed == 1 ? " click" : " clicks") + " fixed");
    if (report.hissReduced)
        parts.add (juce::String ("the hiss turned down (learned from ")
                   + (report.hissFromSelection ? "the selection" : "the quiet parts") + ", at "
                   + juce::String (juce::roundToInt (report.hissFloorDb)) + " dBFS)");

    bool replaced = false;
    // The take is replaced, as one undo step, only when the report says something changed.
    if (report.changedSomething())
    {
        TapeState copy = tape;
        copy.tracks[(size_t) index].take = std::move (cleaned);
        doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
        replaced = true;
    }

    juce::String text =
        parts.isEmpty() ? juce::String ("Nothing was found to clean up") : "Cleaned up: " + parts.joinIntoString ("; ");
    text << ".";
    if (replaced)
        text << " UNDO puts it back as it was.";
    if (report.note.isNotEmpty())
        text << " " << report.note;
    // The second argument is true only when nothing was replaced and the report carries a note.
    setStatus (text, ! replaced && report.note.isNotEmpty());
}

} // namespace lorikeet
