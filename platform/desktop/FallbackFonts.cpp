// The Linux font service: fontconfig finds the installed faces, FreeType
// reads what a face holds.
#include "platform/desktop/FallbackFonts.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace lorikeet
{

// characters holds sorted, non-overlapping (first, last) ranges, and upper_bound finds the first
// range that starts after c. Only the range before it can hold c: with (32, 126) and (160, 255),
// 65 is drawn, while 128 reaches the first range but lies past 126.
bool FaceDetails::draws (juce::juce_wchar c) const
{
    const auto after =
        std::upper_bound (characters.begin(), characters.end(), c,
                          [] (juce::juce_wchar value, const auto& range) { return value < range.first; });
    return after != characters.begin() && c <= std::prev (after)->second;
}

// FreeType's descender is negative, so the difference is the full height in font units: 2048 units
// with 1900 and -500 give 2048 / 2400, about 0.85. A height or unit count that is not positive
// gives 1.
float FaceDetails::emPerHeight() const
{
    const auto height = ascender - descender;
    return height > 0 && unitsPerEm > 0 ? (float) unitsPerEm / (float) height : 1.0f;
}

// A cache key built from every field, such as Serif/400/italic or sans/700/upright/mono; equal
// keys share FaceFinder's caches.
juce::String FallbackFonts::Preference::key() const
{
    return family + "/" + juce::String (weight) + (italic ? "/italic" : "/upright") + (monospaced ? "/mono" : "");
}

namespace
{

//==============================================================================
// Reading a face with FreeType.

class FaceReader
{
public:
    ~FaceReader()
    {
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    template <typename OpenFace>
    std::optional<FaceDetails> read (OpenFace&& open)
    {
        const std::lock_guard<std::mutex> hold (lock);
        // The library is created on the first read. A failed init leaves it null, so the next read
        // tries again; all FreeType work runs under the lock because the one library is shared
        // across threads.
        if (library == nullptr && FT_Init_FreeType (&library) != 0)
            library = nullptr;
        if (library == nullptr)
            return {};

        FT_Face face = nullptr;
        if (open (library, face) != 0 || face == nullptr)
            return {};

        FaceDetails details;
        details.family = juce::String::fromUTF8 (face->family_name != nullptr ? face->family_name : "");
        details.style = juce::String::fromUTF8 (face->style_name != nullptr ? face->style_name : "");
        details.unitsPerEm = face->units_per_EM;
        details.ascender = face->ascender;
        details.descender = face->descender;

        // Without a Unicode charmap, characters stays empty, so draws is false for every
        // character.
        if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
        {
            FT_UInt glyph = 0;
            // Codes come in rising order and the walk ends at glyph 0. Consecutive codes merge:
            // 65, 66, 67, 70 become (65, 67) and (70, 70).
            for (auto c = FT_Get_First_Char (face, &glyph); glyph != 0; c = FT_Get_Next_Char (face, c, &glyph))
            {
                const auto character = (juce::juce_wchar) c;
                if (! details.characters.empty() && details.characters.back().second + 1 == character)
                    details.characters.back().second = character;
                else
                    details.characters.emplace_back (character, character);
            }
        }
        FT_Done_Face (face);
        return details;
    }

private:
    std::mutex lock;
    FT_Library library = nullptr;
};

FaceReader& faceReader()
{
    static FaceReader reader;
    return reader;
}

//==============================================================================
// Finding a face with fontconfig.

juce::String patternString (FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString (pattern, object, 0, &value) != FcResultMatch || value == nullptr)
        return {};
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (value));
}

class FaceFinder
{
public:
    ~FaceFinder()
    {
        for (auto& found : faces)
            FcCharSetDestroy (found.characters);
        if (config != nullptr)
            FcConfigDestroy (config);
    }

    // A face already found for the character's 256-code block is tried first, and a character no
    // face drew is answered at once; only otherwise does fontconfig search.
    std::optional<InstalledFace> faceFor (juce::juce_wchar c, const FallbackFonts::Preference& preference)
    {
        const std::lock_guard<std::mutex> hold (lock);
        const auto key = preference.key();

        // A face already found for this block that draws it too.
        auto& block = blocks[{ key, c >> 8 }];
        for (auto index : block)
            if (FcCharSetHasChar (faces[index].characters, (FcChar32) c))
                return faces[index].face;

        auto& none = drawnByNothing[key];
        // A miss is remembered per preference key, so an undrawable character costs one search per
        // key; a config that failed to load also means no face.
        if (none.count (c) > 0 || ! loadConfig())
            return {};

        auto found = search (c, preference);
        if (! found)
        {
            none.insert (c);
            return {};
        }

        // faces keeps one entry per installed face and only grows, so the indices stored in blocks
        // stay valid; a repeat's charset reference is released because the stored entry already
        // holds one.
        auto known = std::find_if (faces.begin(), faces.end(), [&] (const Found& f) { return f.face == found->face; });
        if (known == faces.end())
            known = faces.insert (faces.end(), std::move (*found));
        else
            FcCharSetDestroy (found->characters);
        const auto index = (std::size_t) std::distance (faces.begin(), known);
        block.push_back (index);
        return known->face;
    }

private:
    struct Found
    {
        InstalledFace face;
        FcCharSet* characters; // owned
    };

    std::mutex lock;
    FcConfig* config = nullptr;
    bool configTried = false;
    std::vector<Found> faces;
    std::map<std::pair<juce::String, juce::juce_wchar>, std::vector<std::size_t>> blocks;
    std::map<juce::String, std::set<juce::juce_wchar>> drawnByNothing;

    // Loading is tried once; a failure is remembered, and every later search is skipped.
    bool loadConfig()
    {
        if (! configTried)
        {
            configTried = true;
            config = FcInitLoadConfigAndFonts();
        }
        return config != nullptr;
    }

    std::optional<Found> search (juce::juce_wchar c, const FallbackFonts::Preference& preference)
    {
        // The pattern asks for the character, the preferred family and then the generic monospace
        // or sans-serif one, the weight converted from the OpenType scale, the slant, mono spacing
        // when asked, and scalable faces without colour.
        auto* pattern = FcPatternCreate();
        auto* wanted = FcCharSetCreate();
        FcCharSetAddChar (wanted, (FcChar32) c);
        FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
        FcCharSetDestroy (wanted);
        if (preference.family.isNotEmpty())
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (preference.family.toRawUTF8()));
        FcPatternAddString (pattern, FC_FAMILY,
                            reinterpret_cast<const FcChar8*> (preference.monospaced ? "monospace" : "sans-serif"));
        FcPatternAddInteger (pattern, FC_WEIGHT, FcWeightFromOpenType (preference.weight));
        FcPatternAddInteger (pattern, FC_SLANT, preference.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        if (preference.monospaced)
            FcPatternAddInteger (pattern, FC_SPACING, FC_MONO);
        FcPatternAddBool (pattern, FC_SCALABLE, FcTrue);
        FcPatternAddBool (pattern, FC_COLOR, FcFalse);
        FcConfigSubstitute (config, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FcResult result = FcResultNoMatch;
        // With trimming off, every font comes back ranked against the pattern; the loop takes the
        // first usable one and stops.
        auto* sorted = FcFontSort (config, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy (pattern);
        if (sorted == nullptr)
            return {};

        std::optional<Found> found;
        for (int i = 0; i < sorted->nfont && ! found; ++i)
            found = usable (sorted->fonts[i], c);
        FcFontSetDestroy (sorted);
        return found;
    }

    // The face when it draws the character with outlines the program can use.
    static std::optional<Found> usable (FcPattern* font, juce::juce_wchar c)
    {
        // The charset belongs to the font set; FcCharSetCopy takes a reference that Found owns and
        // ~FaceFinder releases.
        FcCharSet* characters = nullptr;
        if (FcPatternGetCharSet (font, FC_CHARSET, 0, &characters) != FcResultMatch
            || ! FcCharSetHasChar (characters, (FcChar32) c))
            return {};

        // A face is refused as colour or bitmap-only only when the font reports that property; a
        // font without it passes.
        FcBool flag = FcFalse;
        if (FcPatternGetBool (font, FC_COLOR, 0, &flag) == FcResultMatch && flag)
            return {};
        if (FcPatternGetBool (font, FC_OUTLINE, 0, &flag) == FcResultMatch && ! flag)
            return {};

        int index = 0;
        FcPatternGetInteger (font, FC_INDEX, 0, &index);
        if (index < 0 || index >= 0x10000) // a named instance of a variable font
            return {};

        const auto path = patternString (font, FC_FILE);
        if (path.isEmpty())
            return {};
        return Found { { path, index, patternString (font, FC_FAMILY), patternString (font, FC_STYLE) },
                       FcCharSetCopy (characters) };
    }
};

FaceFinder& faceFinder()
{
    static FaceFinder finder;
    return finder;
}

} // namespace

std::optional<InstalledFace> FallbackFonts::faceFor (juce::juce_wchar character, const Preference& preference)
{
    return faceFinder().faceFor (character, preference);
}

std::optional<FaceDetails> FallbackFonts::read (const InstalledFace& face)
{
    return faceReader().read ([&] (FT_Library library, FT_Face& opened)
                              { return FT_New_Face (library, face.path.toRawUTF8(), face.index, &opened); });
}

std::optional<FaceDetails> FallbackFonts::read (const void* data, std::size_t size, int index)
{
    // FreeType reads straight from data, which need stay valid only during the call, since the
    // face is closed before read returns.
    return faceReader().read (
        [&] (FT_Library library, FT_Face& opened)
        { return FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, index, &opened); });
}

juce::MemoryBlock FallbackFonts::dataWithFaceFirst (const InstalledFace& face)
{
    juce::MemoryBlock data;
    // Index 0 is already first, so the bytes come back unchanged; a failed load also returns at
    // once.
    if (! juce::File (face.path).loadFileAsData (data) || face.index == 0)
        return data;

    // A collection starts with its tag, its version, the number of faces and
    // then where each face's table directory lies (big-endian, 4 bytes each):
    // the first entry names the face a reader opens first.
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    const auto entry = [bytes] (std::size_t i) { return bytes + 12 + 4 * i; };
    // An empty block comes back unless the data is a ttcf collection whose count covers the index
    // and whose offset table fits: a count of 3 needs at least 24 bytes.
    const auto count = data.getSize() >= 12 ? juce::ByteOrder::bigEndianInt (bytes + 8) : 0u;
    if (data.getSize() < 12 || std::memcmp (bytes, "ttcf", 4) != 0 || face.index < 0
        || (juce::uint32) face.index >= count || data.getSize() < 12 + 4 * (std::size_t) count)
        return {};
    // Swapping offset entries puts the wanted face at position 0: index 2 swaps bytes 12-15 with
    // bytes 20-23, and the rest of the file stays as it was.
    std::swap_ranges (entry (0), entry (0) + 4, entry ((std::size_t) face.index));
    return data;
}

} // namespace lorikeet
