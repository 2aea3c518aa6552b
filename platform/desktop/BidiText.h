#pragma once

#include <cstddef>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Lines that mix left-to-right and right-to-left scripts (Hebrew, Arabic):
    the order their characters are drawn in, left to right, by the Unicode
    bidirectional algorithm (GNU FriBidi), with Arabic letters in the joined
    forms they take beside their neighbours. Any thread. */
class BidiText
{
public:
    BidiText() = delete;

    /** False when no character of the line can change places or shape: no
        right-to-left letter and no direction mark. Cheap; text in Latin,
        Cyrillic, Greek or the East Asian scripts never needs more. */
    static bool mayNeedReordering (const juce::juce_wchar* line, std::size_t length);

    /** Puts one line (no line breaks) into the order it is drawn in, left to
        right. The paragraph's direction is that of its first letter with a
        direction. Right-to-left runs are reversed, paired brackets in them
        mirrored, and Arabic letters take their initial, medial, final or
        isolated forms (lam with alef becomes one ligature: the place of the
        letter it took in then holds U+FEFF, zero width, to be drawn as
        nothing). The line keeps its length. */
    static void toVisualOrder (std::vector<juce::juce_wchar>& line);

    /** The character that takes the place of one a ligature swallowed. */
    static constexpr juce::juce_wchar swallowed = 0xFEFF;
};

} // namespace lorikeet
