#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lorikeet::ui
{

/** The deck's four faces. The deck is designed with Arial, Arial Black,
    Segoe Print and Consolas; JUCE on Linux does not follow fontconfig's
    substitutions and would give an unnamed regular fallback for each of those
    names (no bold, nothing monospaced), so every face comes from a font file
    compiled into the program (ui/look/fonts lists them), each loaded once.
    Ask here for every font the deck draws with, never by name.

    Characters a face lacks (Japanese, Hebrew, Thai, emoji...) are drawn with
    an installed face that has them, as FallbackTypeface explains; the
    deck's own faces draw everything they hold. */
class Fonts
{
public:
    Fonts() = delete;

    /** The interface face (designed as Arial): Liberation Sans, metric-compatible
        with it, plain or bold. */
    static juce::Font interface (float height, bool bold = false);

    /** The heavy face of the badge and the big titles (designed as Arial Black):
        Lato Black. */
    static juce::Font heavy (float height);

    /** The handwriting of labels, the cassette's and a window's title (designed
        as Segoe Print bold): Comic Neue Bold. */
    static juce::Font handwriting (float height);

    /** The face of figures that must line up, counter digits, times and lists of
        files and songs (designed as Consolas): DejaVu Sans Mono, every character
        as wide as the next. */
    static juce::Font mono (float height, bool bold = false);
};

} // namespace lorikeet::ui
