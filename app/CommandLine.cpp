/*
 * Answers questions about the program's parameters by searching the stored list again on each
 * call. An option's value is the next parameter after its first match, with one pair of quotes
 * removed, and numeric options fall back to defaults when they are missing or do not parse.
 */
#include "app/CommandLine.h"

#include <cmath>

namespace lorikeet
{

namespace
{
// Options whose next parameter is their value, so fileArgument never takes that value for a file.
const char* const optionsWithValues[] = { "--settings",   "--snapshot", "--scale", "--state",   "--skin",
                                          "--write-skin", "--icon",     "--size",  "--qa-batch" };

bool takesValue (const juce::String& p)
{
    for (auto* o : optionsWithValues)
        if (p == o)
            return true;
    return false;
}
} // namespace

CommandLine::CommandLine (juce::StringArray parameters) : params (std::move (parameters)) {}

bool CommandLine::has (const juce::String& option) const
{
    // The false makes the match case-sensitive, so "--Scale" does not match.
    return params.contains (option, false);
}

juce::String CommandLine::unquote (const juce::String& s)
{
    if (s.length() >= 2)
    {
        const auto first = s[0];
        // Strips only a matching pair: "'x'" loses its quotes, "'x\"" keeps them, and two quotes
        // alone give an empty string.
        if ((first == '"' || first == '\'') && s.getLastCharacter() == first)
            return s.substring (1, s.length() - 1);
    }
    return s;
}

juce::String CommandLine::valueOf (const juce::String& option) const
{
    const int index = params.indexOf (option, false);
    if (index < 0 || index + 1 >= params.size())
        return {};
    return unquote (params[index + 1]);
}

CommandLine::Action CommandLine::action() const
{
    // When several mode options are given, snapshot wins over write-skin, and write-skin wins over
    // icon.
    if (has ("--snapshot"))
        return Action::snapshot;
    if (has ("--write-skin"))
        return Action::writeSkin;
    if (has ("--icon"))
        return Action::icon;
    return Action::normalStart;
}

float CommandLine::scale() const
{
    // Text that is not a number parses as 0 and so falls back to 1.
    const float s = valueOf ("--scale").getFloatValue();
    return s > 0.0f ? s : 1.0f;
}

juce::String CommandLine::stateName() const
{
    auto s = valueOf ("--state");
    return s.isEmpty() ? juce::String ("demo") : s;
}

int CommandLine::skinNumber() const
{
    return valueOf ("--skin").getIntValue();
}

int CommandLine::iconSize() const
{
    const int size = valueOf ("--size").getIntValue();
    return size < 1 ? 512 : size;
}

juce::String CommandLine::pictureOptionsProblem() const
{
    const auto scaleText = valueOf ("--scale").trim();
    const auto asked = scaleText.getDoubleValue();
    // Text containing inf or nan is refused outright; a scale of 0 or less passes here because
    // scale() turns it into 1.
    if (scaleText.containsIgnoreCase ("inf") || scaleText.containsIgnoreCase ("nan") || ! std::isfinite (asked)
        || asked > (double) maxScale)
        return "--scale must be a number above 0 and at most " + juce::String ((int) maxScale) + " (it is \""
               + scaleText + "\")";
    if (action() == Action::icon)
    {
        // Checked after iconSize's fallback: "--size 8" is refused, while "--size 0" becomes 512
        // and passes.
        const int size = iconSize();
        if (size < minIconSize || size > maxIconSize)
            return "--size must be between " + juce::String (minIconSize) + " and " + juce::String (maxIconSize)
                   + " pixels (it is " + valueOf ("--size").trim() + ")";
    }
    return {};
}

bool CommandLine::qaMode() const
{
    return has ("--qa-play") || has ("--qa-batch") || has ("--qa-load-menu") || has ("--qa-about");
}

juce::File CommandLine::settingsFile() const
{
    const auto value = valueOf ("--settings");
    if (value.isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (value);
}

juce::File CommandLine::fileArgument() const
{
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        if (p.startsWith ("--"))
        {
            // Skips the option's value too, so "--state x.wav" never yields x.wav.
            if (takesValue (p))
                ++i;
            continue;
        }
        const auto path = unquote (p);
        if (path.isEmpty())
            continue;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        // The first existing file wins, and names of missing files are passed over.
        if (file.existsAsFile())
            return file;
    }
    return {};
}

bool CommandLine::isTapeFile (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".lorikeet");
}

} // namespace lorikeet
