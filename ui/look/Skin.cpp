/*
 * Defines the built-in skins, reads and writes skin files, and keeps the list of skins the deck
 * can choose from. A skin is a name, a finish, a wood-cheeks flag and one colour per Skin slot.
 * Skin files are JSON that name slots by slotNames and give colours as hex text. SkinFile::parse
 * starts from the first built-in skin and overwrites only what the file supplies, so a file with
 * just a name is a complete skin. SkinList rebuilds its list from the built-ins and then from each
 * folder in turn. It keeps the current choice by name across reloads and caches the current skin's
 * picture by file.
 */
#include "ui/look/Skin.h"

#include <algorithm>
#include <cstring>

#include "settings/Folders.h"

namespace lorikeet::ui
{

namespace
{
// One name per slot, in Slot order, used as the JSON keys for reading and writing; a slot whose
// name is empty is neither read from nor written to a file's colours object, and slotName returns
// an empty string for it.
const char* const slotNames[Skin::numSlots] = { "desk",
                                                "faceLight",
                                                "faceDark",
                                                "faceEdge",
                                                "engraving",
                                                "engravingShadow",
                                                "",
                                                "",
                                                "",
                                                "badge",
                                                "badgeShadow",
                                                "band",
                                                "bandLight",
                                                "bandText",
                                                "keyTop",
                                                "keyFace",
                                                "keyFront",
                                                "keySymbol",
                                                "recKey",
                                                "smallKeyLight",
                                                "smallKeyDark",
                                                "smallKeyEdge",
                                                "smallKeyText",
                                                "knobCapLight",
                                                "knobCapDark",
                                                "knobSkirtLight",
                                                "knobSkirtDark",
                                                "knobPointer",
                                                "lamp",
                                                "screen",
                                                "wave",
                                                "waveDim",
                                                "cream",
                                                "red",
                                                "vfd",
                                                "vfdGhost",
                                                "vfdGlass",
                                                "vuFaceLight",
                                                "vuFaceDark",
                                                "vuScale",
                                                "vuRed",
                                                "vuNeedle",
                                                "vuBezelLight",
                                                "vuBezelDark" };
// Indexed by the Finish value; a file's face key must hold one of these texts exactly.
const char* const finishNames[] = { "brushed", "champagne", "matte", "hammered", "glass" };

/** White or black at an alpha. */
juce::uint32 tint (bool white, float alpha)
{
    // Used in the built-in tables where a slot is translucent white or black: tint (true, 0.6f) is
    // white at alpha 0.6, as ARGB.
    return (white ? juce::Colours::white : juce::Colours::black).withAlpha (alpha).getARGB();
}

Skin make (const char* name, const char* blurb, Finish finish, bool woodCheeks,
           const std::array<juce::uint32, Skin::numSlots>& argb)
{
    Skin skin;
    skin.name = juce::String::fromUTF8 (name);
    skin.blurb = juce::String::fromUTF8 (blurb);
    skin.finish = finish;
    skin.woodCheeks = woodCheeks;
    // The table must hold the colours in Slot order, because index i goes straight to slot i.
    for (size_t i = 0; i < argb.size(); ++i)
        skin.colours[i] = juce::Colour (argb[i]);
    // Only skins built here are marked built-in; reload relies on this so that it never drops one.
    skin.isBuiltIn = true;
    return skin;
}

/** A colour as skin files give it: "#RRGGBB" or "#AARRGGBB" (the "#" may be
    left out); nothing for anything else. */
std::optional<juce::Colour> parseColour (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;
    // removeCharacters drops every '#', not only a leading one, before the length is tested.
    auto text = value.toString().trim().removeCharacters ("#");
    // Six digits get an opaque alpha: "#1A2B3C" becomes "ff1A2B3C", that is 0xFF1A2B3C, while
    // "#abc" (three digits) is refused below.
    if (text.length() == 6)
        text = "ff" + text;
    if (text.length() != 8 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;
    // getHexValue32 reads all eight digits as one 32-bit ARGB value.
    return juce::Colour ((juce::uint32) text.getHexValue32());
}

juce::String colourText (juce::Colour colour)
{
    // toHexString drops leading zeros, so padding restores them: 0x0F203040 gives "f203040", which
    // is padded and raised to "0F203040" and written as "#0F203040".
    return "#" + juce::String::toHexString ((int) colour.getARGB()).paddedLeft ('0', 8).toUpperCase();
}

/** How deep brackets nest in JSON text (outside its strings). */
int nestingDepth (const juce::String& text)
{
    // Counts only the brackets outside strings, and follows backslash escapes so an escaped quote
    // does not end a string; for {"colours":{"a":"["}} the result is 2, because the bracket inside
    // the string is not counted.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max (deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    // Returns the deepest level reached, not the final depth, so text whose brackets do not
    // balance is still measured.
    return deepest;
}

/** A skin file nests two deep (the colours, the stripes); deeper files are
    not skins, and very deep ones would exhaust the parser's stack. */
constexpr int maxDepth = 4;

/** The file's picture: the PNG of the same name beside it. */
juce::File pictureBeside (const juce::File& skinFile)
{
    // Same folder and name, with .png in place of the skin extension; when there is no such file
    // the result is an empty File, which SkinList::picture takes as no picture.
    const auto png = skinFile.withFileExtension (".png");
    return png.existsAsFile() ? png : juce::File();
}
} // namespace

juce::String Skin::slotName (Slot slot)
{
    // A slot out of range gives an empty string instead of reading past the table.
    return slot >= 0 && slot < numSlots ? juce::String (slotNames[slot]) : juce::String();
}

juce::String Skin::finishName (Finish finish)
{
    // A finish out of range is clamped to the nearest of the five names, so a value of 7 is
    // written as glass.
    return finishNames[juce::jlimit (0, 4, (int) finish)];
}

const std::vector<Skin>& Skin::builtIn()
{
    // Built once, on the first call. Each table is read as a std::array of Skin::numSlots colours
    // in Slot order. These ten skins start every reload in this order, and the first one is also
    // the base of every skin file.
    static const std::vector<Skin> skins {
        make ("Silver", "Brushed aluminium, as it came", Finish::brushed, false,
              { 0xFF15120F, 0xFFE6E7E5, 0xFFA6A9A9, 0xFF6F7273,         0xFF35373A, tint (true, 0.6f), 0xFFE36D2C,
                0xFFC2362A, 0xFF8F2420, 0xFF25272A, tint (true, 0.65f), 0xFF111112, 0xFF2A2A2C,        0xFFF1EFE9,
                0xFF4A4B4D, 0xFF2E2F31, 0xFF18191A, 0xFFE9E7E1,         0xFFC1272D, 0xFFF3F3F1,        0xFFB9BCBC,
                0xFF595C5D, 0xFF26282A, 0xFFF5F5F2, 0xFF85888A,         0xFF3D3E40, 0xFF0D0D0E,        0xFF1E1F20,
                0xFFF2B04A, 0xFF14110D, 0xFFF2B04A, 0xFF6C6153,         0xFFF4EAD2, 0xFFFF4B3A,        0xFF7DF5D0,
                0x1A7DF5D0, 0xFF0F1F1B, 0xFFFFF0C2, 0xFFD9B867,         0xFF221D14, 0xFFD4302A,        0xFF141414,
                0xFF2B2B2C, 0xFF0B0B0B }),
        make ("Walnut", "Seventies hi-fi: champagne face, walnut cheeks, amber glow", Finish::champagne, true,
              { 0xFF17120D, 0xFFEEE3CC, 0xFFBFAE8E, 0xFF7A6A4E,         0xFF3D3124, tint (true, 0.5f), 0xFFE9842F,
                0xFFC74A2B, 0xFF8A3A24, 0xFF2E2419, tint (true, 0.55f), 0xFF1B1510, 0xFF3A2E22,        0xFFF3E8D2,
                0xFF4E4238, 0xFF2E2621, 0xFF17120E, 0xFFF0E6D4,         0xFFC8322A, 0xFFF6EFE0,        0xFFC9B99A,
                0xFF6B5A44, 0xFF2E2419, 0xFFF7F0E0, 0xFF9A8B70,         0xFF4A3B2D, 0xFF120D09,        0xFF1E1710,
                0xFFFFB347, 0xFF15100B, 0xFFFFB347, 0xFF6E5A44,         0xFFF6EAD0, 0xFFFF5A3C,        0xFFFFC46B,
                0x1AFFC46B, 0xFF1C1408, 0xFFFFE9B8, 0xFFD9A85A,         0xFF2A1D10, 0xFFC93A2C,        0xFF1A120C,
                0xFF3A2F26, 0xFF0E0A07 }),
        make ("Studio", "Matte black, white meters, red-orange backlit labels", Finish::matte, false,
              { 0xFF0B0B0C, 0xFF3A3B3F, 0xFF1C1D20, 0xFF000000,         0xFFE2DDD2, tint (false, 0.7f), 0xFFFF7A3D,
                0xFFE0452E, 0xFF9A2A20, 0xFFEFEAE0, tint (false, 0.8f), 0xFF0D0D0F, 0xFF242428,         0xFFFFA06A,
                0xFF3C3D42, 0xFF222327, 0xFF0E0E10, 0xFFF2EEE6,         0xFFD0282A, 0xFF4A4B50,         0xFF2A2B2F,
                0xFF000000, 0xFFEFEAE0, 0xFF5A5B60, 0xFF1E1F22,         0xFF2E2F33, 0xFF050506,         0xFFFF9A55,
                0xFFFF8A3D, 0xFF0E0F12, 0xFFFFA047, 0xFF5F5247,         0xFFECE7DC, 0xFFFF4B3A,         0xFFC9E4FF,
                0x1AC9E4FF, 0xFF101722, 0xFFF4F1EA, 0xFFC9C4B8,         0xFF17181B, 0xFFD8302A,         0xFF101113,
                0xFF202124, 0xFF050506 }),
        make ("Cherry", "Red lacquer and chrome: the deck that gets noticed", Finish::glass, false,
              { 0xFF0D0708, 0xFFB8252C, 0xFF5E0D14, 0xFFE8E4DC,         0xFFFFF0E6, tint (false, 0.55f), 0xFFFFF0E6,
                0xFFE8E4DC, 0xFF9A9690, 0xFFFFF6EE, tint (false, 0.6f), 0xFF120809, 0xFF2E1518,          0xFFFFD9D6,
                0xFF4A4A4E, 0xFF2A2A2E, 0xFF0E0E10, 0xFFF6F1EA,         0xFFFF2A3A, 0xFFF3F3F1,          0xFFB9BCBC,
                0xFF4A1A1E, 0xFF26282A, 0xFFF5F5F2, 0xFF85888A,         0xFF3A1C1F, 0xFF0D0708,          0xFFC8102E,
                0xFFFFB0A8, 0xFF120B0C, 0xFFFF7A6A, 0xFF6B3A37,         0xFFFFF0E6, 0xFFFF5A4A,          0xFFFFD1C8,
                0x1AFFD1C8, 0xFF1C0B0D, 0xFFF6F3EE, 0xFFCFC9C0,         0xFF1C1416, 0xFFD8102E,          0xFF1C1416,
                0xFF2A2A2E, 0xFF050506 }),
        make ("8-Track", "A seventies car stereo: black vinyl, chrome, woodgrain and a rainbow stripe", Finish::matte,
              true,
              { 0xFF0E0B09, 0xFF2E2A27, 0xFF15120F, 0xFF8A8580,         0xFFE8E0D0, tint (false, 0.8f), 0xFFE23C2A,
                0xFFF2A21B, 0xFFF5E04B, 0xFFE8E4DC, tint (false, 0.8f), 0xFF0B0A09, 0xFF262220,         0xFFFFB55A,
                0xFF4A4744, 0xFF2A2826, 0xFF0D0C0B, 0xFFF2EEE6,         0xFFD0282A, 0xFFEEEEEA,         0xFFA8A9A6,
                0xFF3A3A38, 0xFF1E1E1E, 0xFFF2F2EE, 0xFF7A7C7C,         0xFF3A3634, 0xFF0C0B0A,         0xFF1A1816,
                0xFFFF7A2A, 0xFF0E0F12, 0xFFFFA047, 0xFF5F5247,         0xFFECE7DC, 0xFFFF4B3A,         0xFFFF7A2A,
                0x1AFF7A2A, 0xFF1C0F06, 0xFFFFE3A6, 0xFFD39A44,         0xFF2A1A0E, 0xFFD8302A,         0xFF1A120C,
                0xFF8A8580, 0xFF2A2826 }),
        make ("Interrogation", "A precinct recorder: hammered grey-green, black Bakelite, a green CRT glow",
              Finish::hammered, false,
              { 0xFF101210, 0xFFA3A994, 0xFF6C7363, 0xFF3A3F34,         0xFF1F241C, tint (true, 0.35f), 0xFFB8302A,
                0xFF222422, 0xFFE8E6DC, 0xFF1F241C, tint (true, 0.35f), 0xFF23261F, 0xFF3A3E34,         0xFFDDE1CF,
                0xFF5A6052, 0xFF3B4035, 0xFF1C1F19, 0xFFE6E9DA,         0xFFB8302A, 0xFFDCDFCF,         0xFFA9AE9D,
                0xFF4B5044, 0xFF1F241C, 0xFF4A4A46, 0xFF141412,         0xFF2E302A, 0xFF0B0C0A,         0xFFE6E9DA,
                0xFFB9FFB0, 0xFF0B100A, 0xFFC8FF7A, 0xFF4F5E3A,         0xFFE6E4D4, 0xFFFF4B3A,         0xFFB9FFB0,
                0x1AB9FFB0, 0xFF0D1A0C, 0xFFEAEDD9, 0xFFB9BEA4,         0xFF1A1D16, 0xFFB8302A,         0xFF111311,
                0xFF3A3E34, 0xFF0E100D }),
        make ("Polygraph", "A lie detector: cream and olive case, red ink traces", Finish::champagne, false,
              { 0xFF14120E, 0xFFE9E0C8, 0xFFB6AC90, 0xFF5E5440,         0xFF4A3F2E, tint (true, 0.5f), 0xFFE9842F,
                0xFFA00F26, 0xFF6E0B1B, 0xFF3A2F22, tint (true, 0.55f), 0xFF3A382F, 0xFF57554A,        0xFFF0EAD8,
                0xFF5E5A4C, 0xFF3E3B31, 0xFF1E1C17, 0xFFF3EEDC,         0xFFC8322A, 0xFFF6EFDE,        0xFFC9BEA3,
                0xFF5E5440, 0xFF3A2F22, 0xFFF3EAD6, 0xFFB5A98E,         0xFF3A3A36, 0xFF0E0E0C,        0xFF1E1710,
                0xFFFF5A4A, 0xFF1A1714, 0xFFFF4F4A, 0xFF6B3A37,         0xFFF3EAD6, 0xFFFF7A6A,        0xFFFF5A4A,
                0x1AFF5A4A, 0xFF1C0E0C, 0xFFF6EFDC, 0xFFCDC0A0,         0xFF2E2419, 0xFFC93A2C,        0xFF1A120C,
                0xFF4A483E, 0xFF14130F }),
        make ("Future Tech", "Dark glass and cyan light: the deck from a ship's bridge", Finish::glass, false,
              { 0xFF04060A, 0xFF1C2434, 0xFF090C14, 0xFF000000,         0xFFB8F3FF, tint (false, 0.7f), 0xFFFF7A3D,
                0xFF2A7BFF, 0xFF8A5BFF, 0xFFE8FBFF, tint (false, 0.8f), 0xFF070A12, 0xFF1A2234,         0xFF7FE9FF,
                0xFF2A3650, 0xFF151B2A, 0xFF05070B, 0xFFF2EEE6,         0xFFD0282A, 0xFF2E3A56,         0xFF161C2B,
                0xFF000000, 0xFFD8F8FF, 0xFF2E3A52, 0xFF0D1119,         0xFF1C2434, 0xFF04060A,         0xFFFF9A55,
                0xFFFF8A3D, 0xFF060910, 0xFFFFA047, 0xFF234650,         0xFFECE7DC, 0xFFFF4B3A,         0xFF7FE9FF,
                0x1A7FE9FF, 0xFF0A1522, 0xFF122033, 0xFF070E18,         0xFF17181B, 0xFFD8302A,         0xFF101113,
                0xFF1C2434, 0xFF04060A }),
        make ("Alien", "Not made here: a mottled hull, violet light, something alive inside", Finish::hammered, false,
              { 0xFF070906, 0xFF35422F, 0xFF141A10, 0xFF000000,         0xFFC8FFB0, tint (false, 0.8f), 0xFFFF7A3D,
                0xFFB04BFF, 0xFF2AFFD6, 0xFFD9FFCC, tint (false, 0.8f), 0xFF0B0F09, 0xFF232C1E,         0xFFB8FF9A,
                0xFF3F4D37, 0xFF22291D, 0xFF0A0D08, 0xFFF2EEE6,         0xFFD0282A, 0xFF4A5A40,         0xFF232B1F,
                0xFF000000, 0xFFD9FFCC, 0xFF6A3590, 0xFF1E0F2A,         0xFF2A3324, 0xFF070906,         0xFFFF9A55,
                0xFFFF8A3D, 0xFF080B06, 0xFFFFA047, 0xFF34502C,         0xFFECE7DC, 0xFFFF4B3A,         0xFFB04BFF,
                0x1AB04BFF, 0xFF140A1C, 0xFF1C2A17, 0xFF0B130A,         0xFF17181B, 0xFFD8302A,         0xFFB04BFF,
                0xFF2A3324, 0xFF070906 }),
        make ("1940s Studio", "Before tape: Bakelite, brass and the warm glow of valves", Finish::glass, false,
              { 0xFF110B07, 0xFF704228, 0xFF361F12, 0xFFD8A84A,          0xFFE9D7A8, tint (false, 0.7f), 0xFFD8A84A,
                0xFFB07A2A, 0xFF7A4F1A, 0xFFF0DFB0, tint (false, 0.75f), 0xFF1E120B, 0xFF3D2619,         0xFFF0DFB0,
                0xFF5E3C28, 0xFF38231A, 0xFF170E09, 0xFFF3E6C8,          0xFFB0302A, 0xFFE6C372,         0xFFA97D33,
                0xFF5A3A16, 0xFF2A1A0E, 0xFF3E2D24, 0xFF120C08,          0xFF2C1D15, 0xFF0A0604,         0xFFE3BF6A,
                0xFFFFC46B, 0xFF140D08, 0xFFE3BF6A, 0xFF6B5436,          0xFFF3E6C8, 0xFFFF5A3C,         0xFFFFB24A,
                0x1AFFB24A, 0xFF1C1006, 0xFFF2E2B6, 0xFFC9A862,          0xFF2A1A0E, 0xFFB0302A,         0xFF1A1008,
                0xFF6A4A1E, 0xFF1E120B }),
    };
    return skins;
}

//==============================================================================
std::optional<Skin> SkinFile::parse (const juce::String& text)
{
    // The depth test runs before parsing, so deeply nested text is refused without ever being
    // handed to juce::JSON::parse.
    if (nestingDepth (text) > maxDepth)
        return std::nullopt;
    juce::var json;
    // Only a JSON object is accepted; an array or a bare value at the top level is refused.
    if (juce::JSON::parse (text, json).failed() || ! json.isObject() || json.isArray())
        return std::nullopt;

    // A missing, non-string or blank name refuses the whole file; the name is kept trimmed.
    const auto name = json["name"].isString() ? json["name"].toString().trim() : juce::String();
    if (name.isEmpty())
        return std::nullopt;
    // Every colour the file leaves out, or gives in a form parseColour refuses, keeps the first
    // built-in skin's value.
    Skin skin = Skin::builtIn().front();
    skin.isBuiltIn = false;
    skin.name = name;
    skin.blurb = json["blurb"].isString() ? json["blurb"].toString() : juce::String();
    skin.finish = Finish::brushed;
    // An unknown or non-string face leaves the finish brushed; the match is exact and
    // case-sensitive, so "Glass" does not select glass.
    const auto face = json["face"].toString();
    for (int f = 0; f < 5; ++f)
        if (json["face"].isString() && face == finishNames[f])
            skin.finish = (Finish) f;
    // Only a JSON true sets wood cheeks; the string "true" or the number 1 leaves them off.
    skin.woodCheeks = json["woodCheeks"].isBool() && (bool) json["woodCheeks"];

    // At most the first three entries are read, each into stripe1 + i; an entry that is not a
    // colour leaves that stripe as it was, and the remaining entries still apply.
    if (auto* stripes = json["stripes"].getArray())
        for (int i = 0; i < std::min (3, stripes->size()); ++i)
            if (const auto colour = parseColour (stripes->getReference (i)))
                skin.colours[(size_t) (Skin::stripe1 + i)] = *colour;
    // Keys are looked up by slot name, so keys in the file that name no slot are ignored and
    // unnamed slots are skipped.
    if (auto* colours = json["colours"].getDynamicObject())
        for (int slot = 0; slot < Skin::numSlots; ++slot)
            if (slotNames[slot][0] != 0)
                if (const auto colour = parseColour (colours->getProperty (slotNames[slot])))
                    skin.colours[(size_t) slot] = *colour;
    return skin;
}

std::optional<Skin> SkinFile::read (const juce::File& file)
{
    // The size limit is checked before the file is read into memory.
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return std::nullopt;
    auto skin = parse (file.loadFileAsString());
    if (skin)
    {
        // file and pictureFile are set here and not in parse, so text parsed on its own has
        // neither.
        skin->file = file;
        skin->pictureFile = pictureBeside (file);
    }
    return skin;
}

juce::String SkinFile::toText (const Skin& skin)
{
    // The var takes the DynamicObject at once and owns it from then on, as it does for the colours
    // object below.
    auto* object = new juce::DynamicObject();
    juce::var json (object);
    object->setProperty ("name", skin.name);
    object->setProperty ("blurb", skin.blurb);
    object->setProperty ("face", Skin::finishName (skin.finish));
    object->setProperty ("woodCheeks", skin.woodCheeks);
    juce::Array<juce::var> stripes;
    // Exactly three stripes are always written, the same count parse reads back.
    for (int i = 0; i < 3; ++i)
        stripes.add (colourText (skin.colours[(size_t) (Skin::stripe1 + i)]));
    object->setProperty ("stripes", stripes);
    auto* colours = new juce::DynamicObject();
    // The same empty-name test as in parse decides which slots appear in the file.
    for (int slot = 0; slot < Skin::numSlots; ++slot)
        if (slotNames[slot][0] != 0)
            colours->setProperty (slotNames[slot], colourText (skin.colours[(size_t) slot]));
    object->setProperty ("colours", juce::var (colours));
    // parse never reads _about; it only explains the format to whoever opens the file.
    object->setProperty ("_about",
                         "A Lorikeet skin. Colours are #RRGGBB or #AARRGGBB. face: brushed, champagne, matte, "
                         "hammered or glass. A picture named like this file with .png is stretched over the face.");
    // Line ends are made LF here, and write keeps them LF on every platform.
    return juce::JSON::toString (json).replace ("\r\n", "\n");
}

bool SkinFile::write (const Skin& skin, const juce::File& file)
{
    // Adds a final newline; the two false arguments ask for no Unicode encoding and no byte-order
    // mark.
    return file.replaceWithText (toText (skin) + "\n", false, false, "\n");
}

juce::Image SkinFile::loadPicture (const juce::File& png)
{
    // The size is checked before the file is opened, and the declared dimensions before anything
    // is decoded, so an oversized picture is refused without decoding it.
    if (! png.existsAsFile() || png.getSize() > maxPictureBytes)
        return {};
    // The size from the PNG's header, before anything is decoded.
    juce::FileInputStream in (png);
    juce::uint8 header[24] {};
    if (! in.openedOk() || in.read (header, sizeof (header)) != (int) sizeof (header))
        return {};
    // The eight-byte PNG signature. In a PNG, bytes 12 to 15 are the first chunk's type, which
    // must be IHDR, and its width and height follow as big-endian 32-bit values at offsets 16 and
    // 20.
    const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    if (std::memcmp (header, signature, sizeof (signature)) != 0 || std::memcmp (header + 12, "IHDR", 4) != 0)
        return {};
    const auto width = juce::ByteOrder::bigEndianInt (header + 16),
               height = juce::ByteOrder::bigEndianInt (header + 20);
    // Zero, or more than maxPictureSide, on either side refuses the file; the sizes are compared
    // as unsigned, so a huge declared value cannot pass as negative.
    if (width == 0 || height == 0 || width > (juce::uint32) maxPictureSide || height > (juce::uint32) maxPictureSide)
        return {};
    // Only here is the whole image decoded.
    return juce::ImageFileFormat::loadFrom (png);
}

//==============================================================================
SkinList::SkinList (juce::Array<juce::File> skinFolders) : folders (std::move (skinFolders))
{
    // The list is filled at construction, so current() has a skin from the start.
    reload();
}

SkinList& SkinList::shared()
{
    // One list for the whole program, made on first use and kept.
    static SkinList skins;
    return skins;
}

juce::Array<juce::File> SkinList::defaultFolders()
{
    // Installed, the program is in bin and its skins in share/lorikeet; in a
    // build tree they are beside it.
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    // The installed layout: the executable in bin, with the skins in ../share/lorikeet/Colors.
    const auto installed = programFolder.getParentDirectory().getChildFile ("share/lorikeet/Colors");
    // The user's colours folder comes last, so its files win over installed ones of the same name
    // (see reload).
    return { installed.isDirectory() ? installed : programFolder.getChildFile ("Colors"), Folders::colorsFolder() };
}

void SkinList::reload()
{
    // The current name is kept so the same skin can be picked after the rebuild; on the first
    // reload the list is still empty and current() is not called.
    const auto wasCurrent = list.empty() ? juce::String() : current().name;
    // The list restarts from the built-in skins, so a skin file deleted since the last reload
    // drops out.
    list = Skin::builtIn();
    for (const auto& folder : folders)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + SkinFile::extension);
        // Sorted so the order within a folder does not depend on the file system; of two files in
        // one folder that give the same skin name, the later in sorted order wins.
        files.sort();
        for (const auto& file : files)
            if (auto skin = SkinFile::read (file))
            {
                // A later folder's skin wins over an earlier one of the same
                // name; the built-in skins are never replaced.
                list.erase (std::remove_if (list.begin(), list.end(),
                                            [&] (const Skin& s) { return ! s.isBuiltIn && s.name == skin->name; }),
                            list.end());
                // A file named like a built-in skin is appended beside it, so two entries share
                // that name and select (name) finds the built-in one first.
                list.push_back (std::move (*skin));
            }
    }
    // If the remembered skin is gone, the choice falls back to index 0, the first built-in skin.
    currentIndex = 0;
    if (wasCurrent.isNotEmpty())
        select (wasCurrent);
}

void SkinList::select (int index)
{
    // Clamped: with ten skins, 12 selects index 9 and -1 selects 0. reload always puts the
    // built-ins in the list, so the upper bound is never negative.
    currentIndex = juce::jlimit (0, (int) list.size() - 1, index);
}

bool SkinList::select (const juce::String& name)
{
    // The first skin with that name wins; with no match, false is returned and the current index
    // is left unchanged.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
        {
            currentIndex = (int) i;
            return true;
        }
    return false;
}

void SkinList::selectAtStart (const juce::String& skinName, int index)
{
    // The saved name is tried first, and the index, clamped, is used only when the name is empty
    // or no skin has it any more.
    if (skinName.isEmpty() || ! select (skinName))
        select (index);
}

const juce::Image& SkinList::picture()
{
    // Cached by path: the PNG is loaded only when the current skin's picture file differs from the
    // one last loaded, so new contents written to the same file show only after another picture
    // has been shown in between.
    if (current().pictureFile != currentPictureFile)
    {
        currentPictureFile = current().pictureFile;
        // A skin without a picture gives an empty Image; so does a picture that loadPicture
        // refuses, and it is not tried again until the path changes.
        currentPicture =
            currentPictureFile == juce::File() ? juce::Image() : SkinFile::loadPicture (currentPictureFile);
    }
    return currentPicture;
}

SkinList::SavedCopy SkinList::saveCopy()
{
    SavedCopy result;
    const auto folder = userFolder();
    const auto base = current().name;
    Skin copy = current();
    // The copy is a user skin with a new name and a blurb naming its source; no picture file is
    // carried over from the skin it was copied from.
    copy.isBuiltIn = false;
    copy.blurb = "Edited from " + base;
    copy.pictureFile = juce::File();
    copy.name = base + " (mine)";
    const auto fileFor = [&] (const juce::String& name)
    { return folder.getChildFile (juce::File::createLegalFileName (name) + SkinFile::extension); };
    // Names are tried until no file of that name exists: if "Silver (mine)" already has a file,
    // "Silver (mine 2)" is tried, then 3. The check is on files in the folder, not on skins in the
    // list.
    for (int n = 2; fileFor (copy.name).exists(); ++n)
        copy.name = base + " (mine " + juce::String (n) + ")";
    copy.file = fileFor (copy.name);

    // On failure nothing is reloaded and the current skin stays as it was; status names the folder
    // for the message shown.
    if (! folder.createDirectory() || ! SkinFile::write (copy, copy.file))
    {
        result.status = "The color file could not be written in " + folder.getFullPathName();
        return result;
    }
    // Reloading reads the new file from the folder, and select then makes the copy current by its
    // name.
    reload();
    select (copy.name);
    result.saved = true;
    result.file = copy.file;
    result.status = "Saved " + copy.file.getFileName()
                    + " - open it in a text editor, change the colors, save, and pick it again under COLORS.";
    return result;
}

} // namespace lorikeet::ui
