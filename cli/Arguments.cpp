/*
 * Turns a subcommand's words into named option values and operands, and reads numbers, durations
 * and times of day from option text. parse walks the words once, storing each matched option's
 * value under its long name in `values` and every other word in `rest`. The first problem stops
 * the walk and is returned as the message, and whatever was stored before it stays stored. has and
 * value read that map back afterwards, and parseDuration uses parseNumber for each number it
 * reads.
 */
#include "cli/Arguments.h"

namespace lorikeet::cli
{

juce::String Arguments::parse (const juce::StringArray& words, const std::vector<OptionSpec>& accepted)
{
    // Linear search of the table. The long form is matched as "--name". The short form "-x" is
    // matched only when shortName is not 0. The pointer returned points into `accepted`.
    const auto find = [&accepted] (const juce::String& word) -> const OptionSpec*
    {
        for (const auto& option : accepted)
        {
            if (word == "--" + juce::String (option.name))
                return &option;
            if (option.shortName != 0 && word == juce::String ("-") + juce::String::charToString (option.shortName))
                return &option;
        }
        return nullptr;
    };

    bool optionsEnded = false;
    for (int i = 0; i < words.size(); ++i)
    {
        auto word = words[i];
        // Words after "--", words not starting with '-', and a lone "-" are all operands, kept in
        // their order.
        if (optionsEnded || ! word.startsWith ("-") || word == "-")
        {
            rest.add (word);
            continue;
        }
        // The "--" itself is not kept as an operand.
        if (word == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String attached;
        bool hasAttached = false;
        // Only the long form splits at '='. "--bitrate=192" looks up "--bitrate" with "192"
        // attached, and "--into=a=b" attaches "a=b". A short "-o=x" is looked up whole, so it is
        // reported as unknown.
        if (word.startsWith ("--") && word.containsChar ('='))
        {
            attached = word.fromFirstOccurrenceOf ("=", false, false);
            word = word.upToFirstOccurrenceOf ("=", false, false);
            hasAttached = true;
        }

        const auto* option = find (word);
        if (option == nullptr)
            return "unknown option " + word;
        const juce::String name (option->name);
        // Duplicates are checked by long name, so "-o a --output b" is refused as given twice.
        if (has (name))
            return "--" + name + " is given twice";

        if (! option->takesValue)
        {
            if (hasAttached)
                return "--" + name + " takes no value";
            // A flag stores "yes", so has() is true for it and value() returns "yes".
            values[name] = "yes";
            continue;
        }
        if (hasAttached)
        {
            values[name] = attached;
            continue;
        }
        // The next word is taken as the value even when it starts with '-', so "--speed -1" stores
        // "-1".
        if (i + 1 >= words.size())
            return "--" + name + " needs a value";
        values[name] = words[++i];
    }
    return {};
}

// The fallback is used only when the option is absent. "--into=" stores an empty string, and that
// empty string is returned instead of the fallback.
juce::String Arguments::value (const juce::String& name, const juce::String& fallback) const
{
    const auto found = values.find (name);
    return found != values.end() ? found->second : fallback;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto t = text.trim();
    // Only digits, '.', '+' and '-' may appear, with at most one '.'. "1.2.3" is refused because
    // its first and last '.' differ.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return std::nullopt;
    const auto digits = t.trimCharactersAtStart ("+-");
    // A sign may appear only once and only at the start. "+-5" and "5-" both have a sign past
    // index 0. "-" and "-." have no digits left. ".5" and "5." pass.
    if (digits.isEmpty() || digits == "." || digits.containsAnyOf ("+-") || t.lastIndexOfAnyOf ("+-") > 0)
        return std::nullopt;
    return t.getDoubleValue();
}

std::optional<double> parseDuration (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t.isEmpty())
        return std::nullopt;

    // Clock form: the parts are combined in base 60, the first part is unbounded and later parts
    // must be below 60. "1:02:03" gives (1*60+2)*60+3 = 3723, and "1:30.5" gives 90.5.
    if (t.containsChar (':'))
    {
        juce::StringArray parts;
        parts.addTokens (t, ":", {});
        if (parts.size() > 3)
            return std::nullopt;
        double total = 0.0;
        for (int i = 0; i < parts.size(); ++i)
        {
            const auto part = parseNumber (parts[i]);
            if (! part || *part < 0.0 || (i > 0 && *part >= 60.0))
                return std::nullopt;
            total = total * 60.0 + *part;
        }
        return total;
    }

    // A bare number counts as seconds. A negative one is refused instead of falling through to the
    // unit form.
    if (const auto plain = parseNumber (t))
        return *plain >= 0.0 ? plain : std::nullopt;

    // "1h30m", "5m", "90s"
    double total = 0.0;
    juce::String number;
    // Digits and '.' collect into a number that the next unit letter consumes. "1h30m" gives
    // 3600+1800 = 5400. Units may repeat and come in any order, so "5m1h" gives 3900. A letter
    // with no number before it fails in parseNumber.
    for (const auto c : t)
    {
        if (juce::CharacterFunctions::isDigit (c) || c == '.')
        {
            number += juce::String::charToString (c);
            continue;
        }
        const auto value = parseNumber (number);
        if (! value)
            return std::nullopt;
        if (c == 'h')
            total += *value * 3600.0;
        else if (c == 'm')
            total += *value * 60.0;
        else if (c == 's')
            total += *value;
        else
            return std::nullopt;
        // The number is cleared so the next unit starts fresh. A trailing number with no unit, as
        // in "1h30", is refused below.
        number.clear();
    }
    if (number.isNotEmpty())
        return std::nullopt;
    return total;
}

std::optional<int> parseTimeOfDay (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text.trim(), ":", {});
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    // The limits apply to hours, minutes and seconds in order. Each part has one or two digits, so
    // "7:5" is accepted as 07:05.
    int limits[] = { 24, 60, 60 };
    int total = 0;
    for (int i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        if (part.isEmpty() || part.length() > 2 || ! part.containsOnly ("0123456789"))
            return std::nullopt;
        const int value = part.getIntValue();
        if (value >= limits[i])
            return std::nullopt;
        // "07:30:15" gives (7*60+30)*60+15 = 27015.
        total = total * 60 + value;
    }
    // Two parts add up to minutes, so they are scaled to seconds: "07:30" gives 450*60 = 27000.
    if (parts.size() == 2)
        total *= 60;
    return total;
}

} // namespace lorikeet::cli
