// lorikeet-cli loudness: integrated loudness and sample peak of what SAVE writes.
#include "analysis/Loudness.h"
#include "cli/Commands.h"
#include "cli/HeadlessDeck.h"
#include "cli/Interrupt.h"

namespace lorikeet::cli
{

namespace
{
// ok stays false until a measurement succeeds; lufs and peakDb mean something only then, and error
// explains a failure otherwise.
struct Measured
{
    bool ok = false;
    double lufs = 0.0, peakDb = 0.0;
    juce::String error;
    juce::StringArray notes; // what the file needed to be measured (samples made silent)
};

/** A tape is measured as SAVE writes it: the whole mix through the master. */
Measured measureTape (HeadlessDeck& deck)
{
    const auto tape = deck.session().document().tape();
    const auto range = tape->extent();
    Measured m;
    // An empty tape gets an error rather than a reading of silence.
    if (range.length() <= 0)
    {
        m.error = "There is nothing to measure: the tape is empty.";
        return m;
    }
    // The count is taken before measuring, so the callback cancels on any interrupt that arrives
    // after the start, not on earlier ones.
    const int interruptsBefore = interruptCount();
    const auto result = measureLoudness (*tape, MixRenderer::Scope::fullMix, 0, range,
                                         [&] (double) { return interruptCount() == interruptsBefore; });
    if (result.cancelled)
    {
        m.error = "Measuring was stopped.";
        return m;
    }
    // A result at or below noMeasurement, or a peak under 1e-6 (-120 dBFS), is treated as nothing
    // to measure.
    if (result.lufs <= LoudnessResult::noMeasurement || result.peak <= 1.0e-6f)
    {
        m.error = "There is nothing to measure: the tape is silent (or shorter than half a second).";
        return m;
    }
    m.ok = true;
    m.lufs = result.lufs;
    // A linear peak becomes dBFS here: a peak of 0.5 gives about -6.0.
    m.peakDb = 20.0 * std::log10 ((double) result.peak);
    return m;
}

Measured measureFile (const juce::File& file, Reporter& reporter)
{
    HeadlessDeck deck (reporter, false, false);
    Measured m;
    if (! deck.load (file, &m.notes))
    {
        m.error = deck.lastError();
        return m;
    }
    auto& session = deck.session();
    // In advanced mode the tape's full mix is measured directly, and the notes from loading are
    // carried over to that result.
    if (session.getMode() == Session::Mode::advanced)
    {
        auto tape = measureTape (deck);
        tape.notes = m.notes;
        return tape;
    }

    // Otherwise the session's own loudness job is started and waited for, and its reading is used.
    session.startLoudness (-14.0f, false);
    if (! deck.finishJob ("Measuring"))
    {
        m.error = deck.lastError().isNotEmpty() ? deck.lastError() : juce::String ("Measuring was stopped.");
        return m;
    }
    const auto& reading = session.getLoudnessReading();
    if (! reading.measured)
    {
        m.error = session.getStatus();
        return m;
    }
    m.ok = true;
    m.lufs = reading.lufs;
    m.peakDb = reading.peakDb;
    return m;
}
} // namespace

int runLoudness (const Arguments& args, Reporter& reporter)
{
    if (args.operands().isEmpty())
        return usage (reporter, "loudness", "name at least one file");

    bool allGood = true;
    for (const auto& path : args.operands())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        const auto m = measureFile (file, reporter);
        // Any interrupt during one file ends the whole run with the cancel status, and the
        // remaining files are skipped.
        if (interruptCount() > 0)
            return cancelledExitStatus();
        if (! m.ok)
        {
            allGood = false;
            reporter.text (file.getFullPathName() + ": " + m.error);
            reporter.object (
                JsonObject().set ("file", file.getFullPathName()).set ("ok", false).set ("error", m.error));
            continue;
        }
        // Notes as the converter gives them: after the result in brackets, and as "notes".
        const auto notes = m.notes.joinIntoString ("; ");
        // Values are shown with one decimal; notes are added in brackets only when loading needed
        // some.
        reporter.text (file.getFullPathName() + ": " + juce::String (m.lufs, 1) + " LUFS, peak "
                       + juce::String (m.peakDb, 1) + " dBFS"
                       + (notes.isEmpty() ? juce::String() : " (" + notes + ")"));
        JsonObject o;
        o.set ("file", file.getFullPathName()).set ("ok", true).set ("lufs", m.lufs).set ("peakDb", m.peakDb);
        if (notes.isNotEmpty())
            o.set ("notes", notes);
        reporter.object (o);
    }
    return allGood ? allDone : someFailed;
}

} // namespace lorikeet::cli
