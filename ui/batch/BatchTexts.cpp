/*
 * Builds the batch converter's user-visible strings. These cover the status line, the summaries
 * after adding files and after a run, and each row's state, tooltip and description. They also
 * give the FORMAT box's names, order and quality notes. Every function reads only what it is
 * passed, plus the batch helpers mixdownFor and describe and formatLabel. Counts go through
 * `files` for the plural, and percentages go through `percent`, so rows and the status line round
 * the same way.
 */
#include "ui/batch/BatchTexts.h"

#include <cmath>

#include "formats/AudioWriter.h"

namespace lorikeet::ui::batchText
{

namespace
{
juce::String files (int count)
{
    // files(1) gives "1 file"; files(0) and files(3) give "0 files" and "3 files".
    return juce::String (count) + (count == 1 ? " file" : " files");
}

/** A whole percentage that reaches 100 only when the work is done. */
int percent (double fraction)
{
    // The tiny epsilon undoes floating error before floor: 0.29 * 100 is 28.999999999999996, which
    // would floor to 28, but with the epsilon it gives 29. 0.999 still gives 99, so 100 needs a
    // full 1.0. Values outside 0..1 are clamped.
    return juce::jlimit (0, 100, (int) std::floor (fraction * 100.0 + 1.0e-9));
}

juce::String plannedMixdown (const batch::FileFacts& facts)
{
    // A 6-channel file reads "6 channels (<layout name>): mixed down to stereo".
    return juce::String (facts.numChannels) + " channels (" + batch::mixdownFor (facts).layoutName
           + "): mixed down to stereo";
}

bool waitsForMixdown (const batch::BatchEntry& entry, bool downmix)
{
    // A waiting file that needs a mixdown while the switch is off is blocked: its row and tooltip
    // say so instead of "Waiting".
    return entry.state == batch::BatchEntry::waiting && entry.facts.needsMixdown && ! downmix;
}
} // namespace

juce::String status (const StatusFacts& facts)
{
    // Order of precedence: adding, then converting, then the last summary, then a hint that
    // depends on the list size.
    if (facts.adding)
        return "Adding files...";
    if (facts.converting)
    {
        // While a recording holds the run, the count and percentage give way to this message.
        if (facts.recording)
            return "Waiting: Lorikeet is recording. Converting goes on by itself when the recording stops.";
        // With underWay 2, toConvert 5 and overall 0.4, this reads "Converting 2 of 5 - 40%".
        return "Converting " + juce::String (facts.underWay) + " of " + juce::String (facts.toConvert) + " - "
               + juce::String (percent (facts.overall)) + "%";
    }
    // A summary stays on the line until it is emptied, even if the list changes meanwhile.
    if (facts.summary.isNotEmpty())
        return facts.summary;
    if (facts.listSize == 0)
        return "Add files or a folder, or drop files here.";
    return juce::String (facts.listSize) + (facts.listSize == 1 ? " file. " : " files. ")
           + "Choose a format and press CONVERT ALL.";
}

juce::String addSummary (const batch::Converter::AddCounts& counts)
{
    // The "Added" part always comes first, even for 0. The others appear only when their count is
    // non-zero. Counts of 3, 1, 0 and 2 give "Added 3 files, 1 already on the list, 2 files that
    // are not sound files were passed over."
    juce::StringArray parts;
    parts.add ("Added " + files (counts.added));
    if (counts.alreadyOnList > 0)
        parts.add (juce::String (counts.alreadyOnList) + " already on the list");
    if (counts.cantConvert > 0)
        parts.add (
            juce::String (counts.cantConvert)
            + (counts.cantConvert == 1 ? " can't be converted (it says why)" : " can't be converted (they say why)"));
    if (counts.notSoundFiles > 0)
        parts.add (juce::String (counts.notSoundFiles)
                   + (counts.notSoundFiles == 1 ? " file that is not a sound file was passed over"
                                                : " files that are not sound files were passed over"));
    return parts.joinIntoString (", ") + ".";
}

juce::String runSummary (int converted, int failed, int cancelled, int unreadable)
{
    juce::StringArray parts;
    parts.add ("Converted " + files (converted));
    if (failed > 0)
        parts.add (juce::String (failed) + " failed");
    if (cancelled > 0)
        parts.add (juce::String (cancelled) + " cancelled");
    if (unreadable > 0)
        parts.add (juce::String (unreadable) + " could not be read");
    // Counts 0, 0, 2, 0 give "Converted 0 files, 2 cancelled." with no hover hint.
    auto text = parts.joinIntoString (", ") + ".";
    // The hint is added only when some row has a reason to show: failed or unreadable files.
    // Cancelled ones carry none.
    if (failed > 0 || unreadable > 0)
        text << " Hover over a file for why.";
    return text;
}

juce::String rowState (const batch::BatchEntry& entry, bool downmix, bool recording)
{
    // Appends the entry's note after "; " only when there is one. Only the waiting and done states
    // use it.
    const auto withNote = [&entry] (juce::String text)
    {
        if (entry.note.isNotEmpty())
            text << "; " << entry.note;
        return text;
    };

    switch (entry.state)
    {
        case batch::BatchEntry::waiting:
        {
            // The blocked row names the switch it needs, with any note after it.
            if (waitsForMixdown (entry, downmix))
                return withNote ("Needs MIX DOWN TO STEREO");
            juce::String text ("Waiting");
            // With the switch on, a file that needs a mixdown shows what will happen to it, e.g.
            // "Waiting; 6 channels (...): mixed down to stereo".
            if (entry.facts.needsMixdown)
                text << "; " << plannedMixdown (entry.facts);
            return withNote (text);
        }
        // These states show only a word; their reason or error reaches the user through rowTip
        // instead.
        case batch::BatchEntry::cantConvert: return "Can't convert";
        case batch::BatchEntry::converting:
            // A file under way shows the hold message rather than a stuck percentage while a
            // recording holds the run.
            return recording ? juce::String ("Waiting while Lorikeet records")
                             : "Converting  " + juce::String (percent (entry.progress)) + "%";
        case batch::BatchEntry::done: return withNote ("Done");
        case batch::BatchEntry::failed: return "Failed";
        case batch::BatchEntry::cancelled: return "Cancelled";
        // A state not listed gives an empty text.
        default: return {};
    }
}

juce::String rowTip (const batch::BatchEntry& entry, bool downmix)
{
    // The blocked-mixdown explanation takes the place of the note for such a row; otherwise the
    // tip is the note, which may be empty.
    if (waitsForMixdown (entry, downmix))
        return "It has " + juce::String (entry.facts.numChannels)
               + " channels. Turn the switch on to mix it to stereo; otherwise it is left out.";
    return entry.note;
}

bool isUnreadable (const batch::FileFacts& facts)
{
    // A file counts only when reading failed (ok false) and its format name, sample rate or
    // channel count is missing. A failed file with all three known is still described normally.
    return ! facts.ok && (facts.formatName.isEmpty() || facts.sampleRate <= 0.0 || facts.numChannels < 1);
}

juce::String rowDescription (const batch::FileFacts& facts)
{
    if (isUnreadable (facts))
        return "UNREADABLE";
    // Upper-casing the description turns "kHz" into "KHZ"; the replace puts the unit back.
    return batch::describe (facts).toUpperCase().replace ("KHZ", "kHz");
}

juce::String qualityNote (int format)
{
    switch (format)
    {
        // Only MP3 and AAC name their sample-rate limits. OGG falls to the default note.
        case SaveOptions::mp3: return "MP3 takes 32, 44.1 or 48 kHz: other rates are resampled (each file says).";
        case SaveOptions::aac: return "AAC takes 44.1 or 48 kHz: other rates are resampled (each file says).";
        case SaveOptions::wav16:
        case SaveOptions::wav24:
        case SaveOptions::wavFloat: return "Uncompressed: no quality to choose. Keeps every file's sample rate.";
        case SaveOptions::flac16:
        case SaveOptions::flac24: return "Lossless: no quality to choose. Keeps every file's sample rate.";
        default: return "Keeps every file's sample rate.";
    }
}

juce::String formatName (int format)
{
    switch (format)
    {
        case SaveOptions::mp3: return "MP3";
        case SaveOptions::ogg: return "OGG";
        case SaveOptions::aac: return "AAC";
        // Other formats take the shared label of a SaveOptions built from the number.
        default: return formatLabel ({ format });
    }
}

const juce::Array<int>& formatOrder()
{
    // The FORMAT box shows these eight formats in this order. The array is static so the returned
    // reference stays valid.
    static const juce::Array<int> order { SaveOptions::wav16,  SaveOptions::wav24,  SaveOptions::wavFloat,
                                          SaveOptions::flac16, SaveOptions::flac24, SaveOptions::mp3,
                                          SaveOptions::ogg,    SaveOptions::aac };
    return order;
}

} // namespace lorikeet::ui::batchText
