#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "platform/desktop/BidiText.h"
#include "platform/desktop/FallbackFonts.h"

namespace lorikeet::ui
{

/** One of the deck's own faces that draws every character it lacks with an
    installed face that has it, so a name in Japanese, Hebrew or Thai shows
    its letters, not boxes, wherever the deck's fonts draw it (the framework
    itself does no such fallback on Linux).

    Each character is drawn by the deck's face when that face has it (text
    it covers looks exactly as it always did), else by the installed face the
    desktop's font service offers for it, closest to the deck's face in
    family, weight and slant. The stand-in is scaled to the deck's face's em
    and sits on the same baseline; ascent, descent and line height stay the
    deck's face's. A character no installed face draws stays the deck's
    face's missing-character box.

    A line with right-to-left letters (Hebrew, Arabic) is put in the order it
    is read, Arabic letters joined. Text the framework hands over one word at
    a time (text fields, text layouts) is ordered within each word.

    Glyph numbers: the character in the low 21 bits, the face that draws it
    above (0 the deck's face, so its glyph numbers are its own). Installed
    faces are opened once, on first need, and kept to the end of the program.
    Any thread. */
class FallbackTypeface : public juce::Typeface
{
public:
    /** `own` is a face loaded from font data whose contents `details` gives
        (without them it is taken to draw every character itself); the
        installed faces are asked for with `preference`. */
    FallbackTypeface (juce::Typeface::Ptr own, const std::optional<FaceDetails>& details,
                      FallbackFonts::Preference preference);

    /** The face that draws the character: the deck's own face, an installed
        one, or nothing when none has it (the box is drawn). */
    juce::Typeface::Ptr faceFor (juce::juce_wchar character);

    const juce::Typeface::Ptr& ownFace() const { return own; }

    float getAscent() const override { return own->getAscent(); }
    float getDescent() const override { return own->getDescent(); }
    float getHeightToPointsFactor() const override { return own->getHeightToPointsFactor(); }
    bool isHinted() const override { return own->isHinted(); }
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                           float fontHeight) override;

    static constexpr int characterBits = 21;

private:
    struct InstalledTypeface;
    struct StandIn
    {
        InstalledTypeface* face = nullptr;
        float scale = 1.0f; // from the installed face's outlines to this face's
    };

    // Which face draws a character: the deck's, one of the stand-ins (1...),
    // or nothing visible at all (a zero-width format character).
    static constexpr int ownSlot = 0, invisibleSlot = (1 << (31 - characterBits)) - 1;

    const juce::Typeface::Ptr own;
    const FallbackFonts::Preference preference;
    const float ownEmPerHeight;
    const bool ownDrawsAll;
    std::vector<juce::uint64> ownDrawsBasic;                                  // a bit per character below 0x10000
    std::vector<std::pair<juce::juce_wchar, juce::juce_wchar>> ownDrawsAbove; // ranges from 0x10000 up

    std::mutex lock; // guards what follows
    std::unordered_map<juce::juce_wchar, int> slots;
    std::vector<StandIn> standIns { StandIn {} }; // [0] unused: the deck's face

    bool ownDraws (juce::juce_wchar c) const;
    int slotFor (juce::juce_wchar c);
    StandIn standIn (int slot);
    void layOut (const std::vector<juce::juce_wchar>& line, std::vector<int>& glyphs, std::vector<float>& advances);
    bool drawsAllByItself (const juce::String& text) const;
};

} // namespace lorikeet::ui
