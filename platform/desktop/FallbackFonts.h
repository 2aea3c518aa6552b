#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** One face in a font file installed on this computer. */
struct InstalledFace
{
    juce::String path;   // the font file
    int index = 0;       // the face within the file (a collection holds several)
    juce::String family; // the family and style the file gives it
    juce::String style;

    bool operator== (const InstalledFace& other) const { return path == other.path && index == other.index; }
};

/** What a face holds, read from its file or from font data in memory. */
struct FaceDetails
{
    juce::String family, style;

    // The face's vertical metrics in its own units, as its horizontal header
    // gives them (descender below the baseline, so negative).
    int unitsPerEm = 0, ascender = 0, descender = 0;

    // The characters it draws, as sorted, disjoint [first, last] ranges.
    std::vector<std::pair<juce::juce_wchar, juce::juce_wchar>> characters;

    bool draws (juce::juce_wchar c) const;

    /** The size of one em for a face drawn so that ascender to descender
        spans 1.0: the scale the framework gives a face's outlines. */
    float emPerHeight() const;
};

/** Fonts for the characters a program's own faces lack: asks the desktop's
    font service for an installed face that draws a character, preferring
    one close to the face it stands in for (family, weight, slant, fixed
    width). Faces that draw only in colour or only as bitmaps are never
    offered.

    Answers are kept for the program's life, per block of 256 characters: a
    face found for one character of a block answers for every other character
    of that block it draws, and a character no installed face draws is asked
    about once. Without a font service nothing is found and nothing fails.
    Any thread. */
class FallbackFonts
{
public:
    FallbackFonts() = delete;

    struct Preference
    {
        juce::String family; // the family of the face it stands in for
        int weight = 400;    // 100 (thin) to 900 (black): 400 regular, 700 bold
        bool italic = false;
        bool monospaced = false;

        juce::String key() const;
    };

    /** An installed face that draws `character`, the closest to the
        preference; nothing when none does. */
    static std::optional<InstalledFace> faceFor (juce::juce_wchar character, const Preference& preference);

    /** What the face holds; nothing when the file is not a font it can read. */
    static std::optional<FaceDetails> read (const InstalledFace& face);

    /** The same for font data in memory (a font compiled into the program). */
    static std::optional<FaceDetails> read (const void* data, std::size_t size, int index = 0);

    /** The data of the face's file, with the face made the file's first for
        readers that open only the first face of a collection; empty when the
        file cannot be read or holds no such face. */
    static juce::MemoryBlock dataWithFaceFirst (const InstalledFace& face);
};

} // namespace lorikeet
