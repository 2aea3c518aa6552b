#pragma once

#include <map>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet::cli
{

/** One option a subcommand accepts: "--name" (and a one-letter "-x" form
    when `shortName` is set), with or without a value. */
struct OptionSpec
{
    const char* name;
    bool takesValue = false;
    char shortName = 0;
};

/** A subcommand's words after the subcommand's name: its options and its
    operands (files, folders). */
class Arguments
{
public:
    /** Reads `words` against the options `accepted`. Empty on success, else what is wrong
        with them (a usage error). "--name=value" and "--name value" both
        work; "--" ends the options. */
    [[nodiscard]] juce::String parse (const juce::StringArray& words, const std::vector<OptionSpec>& accepted);

    bool has (const juce::String& name) const { return values.count (name) != 0; }
    juce::String value (const juce::String& name, const juce::String& fallback = {}) const;
    const juce::StringArray& operands() const noexcept { return rest; }

private:
    std::map<juce::String, juce::String> values;
    juce::StringArray rest;
};

/** A number of seconds written as "90", "90s", "1.5", "5m", "1h30m", "1:30"
    or "1:02:03"; nothing when the text is not one, or is negative. */
std::optional<double> parseDuration (const juce::String& text);

/** A plain decimal number, nothing else ("1e3" and "12abc" are refused). */
std::optional<double> parseNumber (const juce::String& text);

/** A time of day "HH:MM" or "HH:MM:SS": seconds since midnight. */
std::optional<int> parseTimeOfDay (const juce::String& text);

} // namespace lorikeet::cli
