/*
 * Scans a line cheaply for anything that could need bidirectional work, and otherwise rewrites it
 * in place into drawing order with FriBidi: character types, bracket pairs and embedding levels,
 * then Arabic joining and shaping, then reordering of the whole line as one run.
 */
#include "platform/desktop/BidiText.h"

#include <fribidi.h>

namespace lorikeet
{

bool BidiText::mayNeedReordering (const juce::juce_wchar* line, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = (juce::uint32) line[i];
        // Everything below U+0590 is skipped at once, so Latin text leaves the loop without
        // testing any range.
        if (c < 0x0590)
            continue;
        if ((c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE)
            || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B
            || c == 0x202E || c == 0x2067)
            return true;
    }
    return false;
}

void BidiText::toVisualOrder (std::vector<juce::juce_wchar>& line)
{
    const auto length = (FriBidiStrIndex) line.size();
    if (length == 0)
        return;

    std::vector<FriBidiChar> text (line.begin(), line.end());
    std::vector<FriBidiCharType> types ((std::size_t) length);
    std::vector<FriBidiBracketType> brackets ((std::size_t) length);
    std::vector<FriBidiLevel> levels ((std::size_t) length);
    std::vector<FriBidiArabicProp> joining ((std::size_t) length);

    fribidi_get_bidi_types (text.data(), length, types.data());
    fribidi_get_bracket_types (text.data(), length, types.data(), brackets.data());
    // A neutral paragraph type lets FriBidi choose the direction and write it back here; any
    // failure returns with the line untouched.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex (types.data(), brackets.data(), length, &direction, levels.data()) == 0)
        return;

    fribidi_get_joining_types (text.data(), length, joining.data());
    fribidi_join_arabic (types.data(), length, levels.data(), joining.data());
    const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
    fribidi_shape (flags, levels.data(), length, joining.data(), text.data());
    // Shaping comes before reordering because it works in logical order; the vector is replaced
    // only after both succeed.
    if (fribidi_reorder_line (flags, types.data(), length, 0, direction, levels.data(), text.data(), nullptr) == 0)
        return;

    line.assign (text.begin(), text.end());
}

} // namespace lorikeet
