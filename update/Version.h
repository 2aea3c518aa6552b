#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet::update
{

/** Version numbers as the update server writes them: whole numbers joined by
    dots, such as "1.4.3". */
struct Version
{
    /** At most this many parts, of at most this many digits each. */
    static constexpr int maxParts = 4, maxDigits = 9;

    /** Whether `text` is a version number: one to four parts of one to nine
        digits each, separated by single dots (no sign, no letters, no spaces). */
    static bool isValid (const juce::String& text);

    /** Whether `a` is newer than `b`, part by part from the left as whole
        numbers, a missing part counting as 0 (1.10 is newer than 1.4.3; 1.4
        is not newer than 1.4.0). Either not valid: false. */
    static bool isNewer (const juce::String& a, const juce::String& b);

    /** This program's version, "1.4.3". */
    static juce::String ofThisProgram();
};

} // namespace lorikeet::update
