/*
 * Splits version text into up to four whole-number parts in one scan, used both to validate and to
 * compare. Parts not written stay 0, so "1.4" and "1.4.0" split alike.
 */
#include "update/Version.h"

#include <array>
#include <cstdint>

namespace lorikeet::update
{

namespace
{
using Parts = std::array<std::int64_t, Version::maxParts>;

/** The parts of a valid version, missing ones 0; false when not valid. */
bool split (const juce::String& text, Parts& parts)
{
    parts.fill (0);
    int part = 0, digits = 0;
    for (auto c : text)
    {
        if (c == '.')
        {
            // A dot with no digits before it, or a fifth part, fails: "1..2", ".1", "1.2.3.4.5".
            if (digits == 0 || ++part == Version::maxParts)
                return false;
            digits = 0;
        }
        else if (c >= '0' && c <= '9')
        {
            // Nine digits at most keep each part below 10^9, well inside int64.
            if (++digits > Version::maxDigits)
                return false;
            parts[(size_t) part] = parts[(size_t) part] * 10 + (c - '0');
        }
        else
        {
            return false;
        }
    }
    // Empty text or a trailing dot leaves the last part without digits and fails.
    return digits > 0;
}
} // namespace

bool Version::isValid (const juce::String& text)
{
    Parts parts;
    return split (text, parts);
}

bool Version::isNewer (const juce::String& a, const juce::String& b)
{
    Parts left, right;
    if (! split (a, left) || ! split (b, right))
        return false;
    // The first differing part decides: 1.10 against 1.4.3 compares 10 with 4.
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != right[i])
            return left[i] > right[i];
    return false;
}

juce::String Version::ofThisProgram()
{
    return JUCE_STRINGIFY (LORIKEET_VERSION);
}

} // namespace lorikeet::update
