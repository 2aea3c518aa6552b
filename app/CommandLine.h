#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** The program's command line: option values, the one-shot modes, the QA
    switches and the file argument. Option names match whole parameters
    exactly and case-sensitively. */
class CommandLine
{
public:
    explicit CommandLine (juce::StringArray parameters);

    bool has (const juce::String& option) const;

    /** The parameter right after the first occurrence of the option, with one
        pair of surrounding quotes removed; empty when absent or last. */
    juce::String valueOf (const juce::String& option) const;

    enum class Action
    {
        snapshot,
        writeSkin,
        icon,
        normalStart
    };
    Action action() const;

    /** "--scale" as a float; <= 0 or missing gives 1. */
    float scale() const;
    /** "--state"; empty gives "demo". */
    juce::String stateName() const;
    /** "--skin" as an integer; missing gives 0. */
    int skinNumber() const;
    /** "--size" as an integer; below 1 or missing gives 512. */
    int iconSize() const;

    /** Why the picture modes' "--scale" or "--size" cannot be used (a scale
        that is not finite or above 8, a size outside 16..4096); empty when
        they can. */
    juce::String pictureOptionsProblem() const;
    static constexpr float maxScale = 8.0f;
    static constexpr int minIconSize = 16, maxIconSize = 4096;

    bool qaMode() const;
    /** "--settings" as a file, or no file when the value is empty. */
    juce::File settingsFile() const;

    /** The first parameter (outside options and their values) that names an
        existing file; a non-existent file otherwise. */
    juce::File fileArgument() const;

    /** True when the file argument should open as a tape (".lorikeet", any case). */
    static bool isTapeFile (const juce::File& file);

    static juce::String unquote (const juce::String& s);

    const juce::StringArray& parameters() const noexcept { return params; }

private:
    juce::StringArray params;
};

} // namespace lorikeet
