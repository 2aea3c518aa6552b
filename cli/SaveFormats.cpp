/*
 * Turns command-line format names and output file extensions into SaveOptions format codes and
 * picks a bit rate for lossy formats. chooseSaveOptions is the entry point: an explicit --format
 * must agree with the target's extension, otherwise the extension alone decides, and then
 * chooseBitRate fills kbps. Both return an empty string on success or the usage message to print.
 */
#include "cli/SaveFormats.h"

#include "batch/ConvertFile.h"

namespace lorikeet::cli
{

namespace
{
struct Named
{
    const char* name;
    int format;
};

// Bare "wav" and "flac" mean the 24-bit forms, and "m4a" and "aac" name the same format; lookup is
// case-insensitive and takes the first match.
const Named formatNames[] = {
    { "wav", SaveOptions::wav24 },       { "wav16", SaveOptions::wav16 }, { "wav24", SaveOptions::wav24 },
    { "wav32f", SaveOptions::wavFloat }, { "flac", SaveOptions::flac24 }, { "flac16", SaveOptions::flac16 },
    { "flac24", SaveOptions::flac24 },   { "ogg", SaveOptions::ogg },     { "mp3", SaveOptions::mp3 },
    { "m4a", SaveOptions::aac },         { "aac", SaveOptions::aac },
};

const char* const qualityNames[] = { "low", "medium", "high", "best" };
} // namespace

std::optional<int> formatByName (const juce::String& name)
{
    for (const auto& named : formatNames)
        if (name.equalsIgnoreCase (named.name))
            return named.format;
    return std::nullopt;
}

std::optional<int> formatByExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return SaveOptions::wav24;
    if (extension == ".flac")
        return SaveOptions::flac24;
    if (extension == ".ogg")
        return SaveOptions::ogg;
    if (extension == ".mp3")
        return SaveOptions::mp3;
    if (extension == ".m4a")
        return SaveOptions::aac;
    return std::nullopt;
}

juce::String formatNamesText()
{
    // The list is written out by hand, so it must be kept in step with formatNames; "aac" is
    // accepted but not shown.
    return "wav, wav16, wav24, wav32f, flac, flac16, flac24, ogg, mp3, m4a";
}

juce::String chooseBitRate (int format, const Arguments& args, int& kbps)
{
    const auto rates = batch::bitRatesFor (format);
    // Giving both options is refused before the format is even considered.
    if (args.has ("bitrate") && args.has ("quality"))
        return "give --bitrate or --quality, not both";
    // A format without bit rates rejects both options, and kbps is still set to 320 so it never
    // stays unset.
    if (rates.isEmpty())
    {
        if (args.has ("bitrate") || args.has ("quality"))
            return extensionFor (format).substring (1).toUpperCase()
                   + " has no bit rate: choose the bit depth with --format (" + formatNamesText() + ")";
        kbps = 320;
        return {};
    }

    juce::StringArray offered;
    for (const int rate : rates)
        offered.add (juce::String (rate));

    if (args.has ("bitrate"))
    {
        // Everything from the first 'k' on is dropped, so "192k" and "192kbps" both become "192",
        // which is then matched as text against the offered rates.
        const auto text = args.value ("bitrate").trim().toLowerCase().upToFirstOccurrenceOf ("k", false, false);
        if (! offered.contains (text))
            return "--bitrate for " + extensionFor (format).substring (1).toUpperCase() + " is one of "
                   + offered.joinIntoString (", ") + " (kbps)";
        kbps = text.getIntValue();
        return {};
    }
    if (args.has ("quality"))
    {
        const auto wanted = args.value ("quality").trim().toLowerCase();
        for (int i = 0; i < 4; ++i)
            if (wanted == qualityNames[i])
            {
                // low: the smallest rate, best: the largest, the others between.
                const int last = rates.size() - 1;
                // With five rates (last = 4), low takes index 0, medium roundToInt (1.33) = 1,
                // high roundToInt (2.67) = 3 and best 4; with two rates, medium gives 0 and high
                // 1.
                const int index = i == 3 ? last : juce::jmin (last, juce::roundToInt (i * last / 3.0));
                kbps = rates[index];
                return {};
            }
        return "--quality is one of low, medium, high, best";
    }
    // Neither option given: the last entry of the format's rate list is used.
    kbps = rates.getLast();
    return {};
}

juce::String chooseSaveOptions (const Arguments& args, const juce::File& target, SaveOptions& options)
{
    std::optional<int> format;
    if (args.has ("format"))
    {
        format = formatByName (args.value ("format"));
        if (! format)
            return "--format is one of " + formatNamesText();
        // A default File means no target; otherwise the name must end in the format's extension,
        // so --format wav16 with out.flac is refused.
        if (target != juce::File() && ! target.hasFileExtension (extensionFor (*format)))
            return "the output's name should end in " + extensionFor (*format) + " for --format "
                   + args.value ("format");
    }
    else if (target != juce::File())
    {
        format = formatByExtension (target);
        if (! format)
            return "Lorikeet writes .wav, .flac, .ogg, .mp3 and .m4a files: give the output one of those endings";
    }
    else
    {
        // Without --format and without a target there is nothing to decide the format from.
        return "--format is needed (" + formatNamesText() + ")";
    }

    options.format = *format;
    return chooseBitRate (*format, args, options.kbps);
}

} // namespace lorikeet::cli
