// lorikeet-cli save: load, clean up, slow down, normalize and save, as the deck does.
#include "cli/Commands.h"
#include "cli/HeadlessDeck.h"
#include "cli/Interrupt.h"
#include "cli/SaveFormats.h"
#include "engine/dsp/Preset.h"

namespace lorikeet::cli
{

namespace
{
/** "hum=50|60|find,clicks=light|medium|heavy,hiss=-6|-12|-18". */
juce::String parseCleanUp (const juce::String& text, CleanUpSettings& settings)
{
    // Items are split on commas, trimmed and emptied ones dropped, so "hum=50, ,clicks=light"
    // reads as two items.
    juce::StringArray items;
    items.addTokens (text, ",", {});
    items.trim();
    items.removeEmptyStrings();
    if (items.isEmpty())
        return "--clean needs hum=..., clicks=... or hiss=...";
    for (const auto& item : items)
    {
        // An item without "=" keeps its whole text as the name and gets an empty value, so "hum"
        // alone fails with the hum message; a repeated name overwrites the earlier setting.
        const auto name = item.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
        const auto value = item.fromFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
        if (name == "hum")
        {
            if (value == "50")
                settings.hum = CleanUpSettings::hum50;
            else if (value == "60")
                settings.hum = CleanUpSettings::hum60;
            else if (value == "find")
                settings.hum = CleanUpSettings::humFindIt;
            else
                return "--clean hum= is 50, 60 or find";
        }
        else if (name == "clicks")
        {
            if (value == "light")
                settings.clicks = CleanUpSettings::clicksLight;
            else if (value == "medium")
                settings.clicks = CleanUpSettings::clicksMedium;
            else if (value == "heavy")
                settings.clicks = CleanUpSettings::clicksHeavy;
            else
                return "--clean clicks= is light, medium or heavy";
        }
        else if (name == "hiss")
        {
            // The value is kept as a positive reduction: "-12" gives getIntValue -12, negated to
            // 12.0f.
            if (value == "-6" || value == "-12" || value == "-18")
                settings.hissReduction = (float) -value.getIntValue();
            else
                return "--clean hiss= is -6, -12 or -18 (dB)";
        }
        else
        {
            return "--clean knows hum, clicks and hiss, not \"" + name + "\"";
        }
    }
    // An empty string means every item was understood; callers test isNotEmpty for a problem.
    return {};
}

/** "0.85", "85%" or "85 %" as a speed factor. */
std::optional<float> parseSpeed (const juce::String& text)
{
    auto t = text.trim();
    // "85 %" ends with '%', drops it and trims to "85", then becomes 85 / 100 = 0.85; "0.85" is
    // used as it is.
    const bool percent = t.endsWithChar ('%');
    if (percent)
        t = t.dropLastCharacters (1).trim();
    auto value = parseNumber (t);
    if (! value)
        return std::nullopt;
    const double factor = percent ? *value / 100.0 : *value;
    // A factor outside TrackMix::speedRange yields nullopt, which runSave reports with the same
    // usage message as unreadable text.
    if (factor < (double) TrackMix::speedRange.low || factor > (double) TrackMix::speedRange.high)
        return std::nullopt;
    return (float) factor;
}
} // namespace

// Every argument is checked before any file is touched; a usage error returns through usage, while
// a failure after that goes through fail below, which reports in both text and JSON form.
int runSave (const Arguments& args, Reporter& reporter)
{
    if (args.operands().size() != 1)
        return usage (reporter, "save", "name one input file");
    if (! args.has ("output"))
        return usage (reporter, "save", "say where to save with -o OUT");

    // Input and output names are resolved against the working directory.
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto input = here.getChildFile (args.operands()[0]);
    const auto output = here.getChildFile (args.value ("output"));

    SaveOptions options;
    // chooseSaveOptions fixes the format from --format or the output's extension and fills the bit
    // rate; its message is passed on unchanged.
    if (const auto problem = chooseSaveOptions (args, output, options); problem.isNotEmpty())
        return usage (reporter, "save", problem);

    CleanUpSettings clean;
    if (args.has ("clean"))
        if (const auto problem = parseCleanUp (args.value ("clean"), clean); problem.isNotEmpty())
            return usage (reporter, "save", problem);

    std::optional<float> normalizeTarget; // LUFS; nothing with "peak"
    const auto normalize = args.value ("normalize");
    // With "peak" normalizeTarget stays empty, which later selects peak normalizing instead of a
    // loudness target.
    if (args.has ("normalize") && normalize != "peak")
    {
        if (normalize != "-14" && normalize != "-16" && normalize != "-23")
            return usage (reporter, "save", "--normalize is peak, -14, -16 or -23");
        // "-14" becomes -14.0f; only the three listed strings get this far.
        normalizeTarget = (float) normalize.getIntValue();
    }

    std::optional<float> speed;
    if (args.has ("speed"))
    {
        speed = parseSpeed (args.value ("speed"));
        if (! speed)
            return usage (reporter, "save", "--speed is a factor from 0.5 to 2 (or 50% to 200%)");
    }
    const BuiltInPreset* preset = nullptr;
    if (args.has ("reverb"))
    {
        // The preset is looked up by the upper-cased name, so "classic" and "CLASSIC" both work;
        // nullptr means the name is unknown.
        preset = findBuiltInPreset (args.value ("reverb").toUpperCase());
        if (preset == nullptr)
            return usage (reporter, "save", "--reverb is off, subtle, classic or heavy");
    }

    // Of the two reports only one prints, since text is ignored with --json and object without it;
    // the exit status tells an interrupt apart from an ordinary failure.
    const auto fail = [&] (const juce::String& why)
    {
        reporter.text (output.getFullPathName() + ": not saved: " + why);
        reporter.object (JsonObject()
                             .set ("file", input.getFullPathName())
                             .set ("output", output.getFullPathName())
                             .set ("ok", false)
                             .set ("error", why));
        return interruptCount() > 0 ? cancelledExitStatus() : (int) someFailed;
    };

    // The output is checked before loading so that a bad target fails without reading or
    // processing the input.
    if (output.exists() && ! args.has ("force"))
        return fail (output.getFullPathName() + " is there already: add --force to replace it.");
    if (output.isDirectory())
        return fail (output.getFullPathName() + " is a folder.");
    if (! output.getParentDirectory().isDirectory())
        return fail ("There is no folder " + output.getParentDirectory().getFullPathName() + ".");

    HeadlessDeck deck (reporter, false);
    auto& session = deck.session();
    // A take as long as the file, with silence where it could not be read,
    // is saved; the note says so.
    juce::StringArray notes;
    // notes collects what the load reports about unreadable stretches; they travel into the final
    // status line and the JSON "notes" field.
    if (! deck.load (input, &notes))
        return fail (deck.lastError());

    if (clean.anythingChosen())
    {
        session.cleanUp (clean);
        // When finishJob fails, the deck's own error is preferred and the session status is the
        // fallback text.
        if (! deck.finishJob ("Cleaning up"))
            return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());
    }

    if (preset != nullptr)
        session.tracks().applyBuiltInPreset (preset->key);
    if (speed)
    {
        // Speed changes only the current track: its mix is copied, given the new speed and handed
        // back through setMix.
        const int track = session.document().currentTrack();
        auto mix = session.document().tape()->tracks[(size_t) track].mix;
        mix.speed = *speed;
        session.tracks().setMix (track, mix);
    }

    // Normalizing runs after clean-up, reverb and speed, so it measures the sound as it will be
    // saved.
    if (args.has ("normalize"))
    {
        if (normalizeTarget)
        {
            session.startLoudness (*normalizeTarget, true);
            if (! deck.finishJob ("Measuring"))
                return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());
        }
        else
        {
            session.edits().normalizePeak();
        }
        // Peak normalizing runs no job, so any error it leaves is read from the deck here.
        if (deck.lastError().isNotEmpty())
            return fail (deck.lastError());
    }

    session.saveTo (output, options, false);
    // saveTo is expected to start a job; if none is running right after the call, the save never
    // began and the status or error is reported.
    if (! session.jobs().isRunning())
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());
    if (! deck.finishJob ("Saving"))
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());

    // Notes are joined with "; ", e.g. "out.wav: <status> (note one; note two)"; without notes the
    // brackets are left out.
    const auto noted = notes.joinIntoString ("; ");
    reporter.text (output.getFullPathName() + ": " + session.getStatus()
                   + (noted.isNotEmpty() ? " (" + noted + ")" : juce::String()));
    reporter.object (JsonObject()
                         .set ("file", input.getFullPathName())
                         .set ("output", output.getFullPathName())
                         .set ("ok", true)
                         .set ("format", formatLabel (options))
                         .set ("status", session.getStatus())
                         .set ("notes", noted));
    // allDone is returned only after the save job finished and both success reports were issued.
    return allDone;
}

} // namespace lorikeet::cli
