/*
 * Builds the deck's fonts from font files compiled into the program. Each embedded file is loaded
 * once into a face and wrapped so that characters it lacks come from installed faces close to it,
 * then handed out at the height asked for. All six faces are loaded together the first time any
 * Fonts function runs, through one function-local static, and are kept to the end of the program.
 * Each public function only picks a face from that set and sizes it.
 */
#include "ui/look/Fonts.h"

#include <cstddef>

#include "ui/look/FallbackTypeface.h"

namespace lorikeet::ui
{

// The font files, compiled in by ui/CMakeLists.txt (lk_embed_file).
namespace fontfiles
{
// Each array's byte count is a separate constant, and load always takes the array and its count as
// a pair.
extern const unsigned char liberationSansRegular[];
extern const std::size_t liberationSansRegularSize;
extern const unsigned char liberationSansBold[];
extern const std::size_t liberationSansBoldSize;
extern const unsigned char latoBlack[];
extern const std::size_t latoBlackSize;
extern const unsigned char comicNeueBold[];
extern const std::size_t comicNeueBoldSize;
extern const unsigned char dejaVuSansMono[];
extern const std::size_t dejaVuSansMonoSize;
extern const unsigned char dejaVuSansMonoBold[];
extern const std::size_t dejaVuSansMonoBoldSize;
} // namespace fontfiles

namespace
{

struct Typefaces
{
    juce::Typeface::Ptr interface {
        load (fontfiles::liberationSansRegular, fontfiles::liberationSansRegularSize, { "Liberation Sans", 400 })
    };
    juce::Typeface::Ptr interfaceBold { load (fontfiles::liberationSansBold, fontfiles::liberationSansBoldSize,
                                              { "Liberation Sans", 700 }) };
    juce::Typeface::Ptr heavy { load (fontfiles::latoBlack, fontfiles::latoBlackSize, { "Lato", 900 }) };
    juce::Typeface::Ptr handwriting { load (fontfiles::comicNeueBold, fontfiles::comicNeueBoldSize,
                                            { "Comic Neue", 700 }) };
    juce::Typeface::Ptr mono { load (fontfiles::dejaVuSansMono, fontfiles::dejaVuSansMonoSize,
                                     { "DejaVu Sans Mono", 400, false, true }) };
    juce::Typeface::Ptr monoBold { load (fontfiles::dejaVuSansMonoBold, fontfiles::dejaVuSansMonoBoldSize,
                                         { "DejaVu Sans Mono", 700, false, true }) };

    // The face from its data, drawing what it lacks with installed faces
    // close to it.
    static juce::Typeface::Ptr load (const unsigned char* data, std::size_t size,
                                     const FallbackFonts::Preference& standIns)
    {
        // The same bytes are read twice: once by the framework into a drawable face, and once by
        // FallbackFonts::read for the face's contents, which FallbackTypeface uses to tell which
        // characters the face draws itself.
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
        // Checked in debug builds only; a release build wraps whatever came back.
        jassert (typeface != nullptr && typeface->getName().isNotEmpty());
        return new FallbackTypeface (typeface, FallbackFonts::read (data, size), standIns);
    }
};

// Loaded on first use, from any thread, and kept to the end of the program.
const Typefaces& typefaces()
{
    // A function-local static is built once even when several threads reach it first at the same
    // time, so every caller sees the same six faces.
    static const Typefaces loaded;
    return loaded;
}

juce::Font sized (const juce::Typeface::Ptr& typeface, float height)
{
    // Every call makes a new Font from the already loaded face; nothing is read from the font data
    // again.
    return juce::Font (typeface).withHeight (height);
}

} // namespace

juce::Font Fonts::interface (float height, bool bold)
{
    const auto& t = typefaces();
    // bold picks the separately loaded bold file; the regular face is not emboldened.
    return sized (bold ? t.interfaceBold : t.interface, height);
}

juce::Font Fonts::heavy (float height)
{
    return sized (typefaces().heavy, height);
}

juce::Font Fonts::handwriting (float height)
{
    return sized (typefaces().handwriting, height);
}

juce::Font Fonts::mono (float height, bool bold)
{
    const auto& t = typefaces();
    return sized (bold ? t.monoBold : t.mono, height);
}

} // namespace lorikeet::ui
