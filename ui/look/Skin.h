#pragma once

#include <array>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** How the deck's face is finished under its colours. */
enum class Finish
{
    brushed = 0,
    champagne,
    matte,
    hammered,
    glass
};

/** A named set of the deck's colours, with the face's finish, wood cheeks
    and, for skins read from a file, a picture over the face. Ten are built
    in; more come from ".tapecolors" files. */
struct Skin
{
    /** The colour slots, in the order of a skin's colours. */
    enum Slot
    {
        desk,
        faceLight,
        faceDark,
        faceEdge,
        engraving,
        engravingShadow,
        stripe1,
        stripe2,
        stripe3,
        badge,
        badgeShadow,
        band,
        bandLight,
        bandText,
        keyTop,
        keyFace,
        keyFront,
        keySymbol,
        recKey,
        smallKeyLight,
        smallKeyDark,
        smallKeyEdge,
        smallKeyText,
        knobCapLight,
        knobCapDark,
        knobSkirtLight,
        knobSkirtDark,
        knobPointer,
        lamp,
        screen,
        wave,
        waveDim,
        cream,
        red,
        vfd,
        vfdGhost,
        vfdGlass,
        vuFaceLight,
        vuFaceDark,
        vuScale,
        vuRed,
        vuNeedle,
        vuBezelLight,
        vuBezelDark,
        numSlots
    };

    juce::String name, blurb;
    Finish finish = Finish::brushed;
    bool woodCheeks = false;
    std::array<juce::Colour, numSlots> colours;
    bool isBuiltIn = false;
    juce::File file;        // file skins: the skin file
    juce::File pictureFile; // file skins: the picture beside it, when there is one

    juce::Colour operator[] (Slot slot) const noexcept { return colours[(size_t) slot]; }

    /** A slot's name in skin files ("desk", "faceLight", ...); the stripes
        have none (they are the "stripes" array). */
    static juce::String slotName (Slot slot);
    static juce::String finishName (Finish finish);

    /** The ten built-in skins, Silver first. */
    static const std::vector<Skin>& builtIn();
};

/** Reading and writing ".tapecolors" files (a JSON object). */
namespace SkinFile
{
static constexpr const char* extension = ".tapecolors";
/** Larger files are not read: a skin is a few kilobytes. */
static constexpr juce::int64 maxBytes = 64 * 1024;
/** A picture over the face is used up to this size. */
static constexpr int maxPictureSide = 4096;
static constexpr juce::int64 maxPictureBytes = 16 * 1024 * 1024;

/** The skin in the file: Silver's colours where it gives none (or gives
    one wrongly). Nothing when the file is not a JSON object with a name,
    is too large or nests too deep. */
std::optional<Skin> read (const juce::File& file);
/** Parses a skin from text (as read() does after its checks). */
std::optional<Skin> parse (const juce::String& text);
/** The file's text for a skin. */
juce::String toText (const Skin& skin);
/** Writes the skin's file; false when it could not be written. */
bool write (const Skin& skin, const juce::File& file);
/** The picture for a face, when the PNG is there and within the limits
    (its header is read first); an invalid image otherwise. */
juce::Image loadPicture (const juce::File& png);
} // namespace SkinFile

/** The skins the deck can wear: the built-in ones, then those read from the
    skin folders, and which one is current. Message thread only. */
class SkinList
{
public:
    /** `folders`: the folders read, in order (a later one wins over an earlier
        one for skins of the same name). */
    explicit SkinList (juce::Array<juce::File> folders = defaultFolders());

    /** The program's skins, read from the default folders on first use:
        every drawing asks it for the current skin. */
    static SkinList& shared();

    /** The folder beside the program (or the installed data folder), then
        the user's own ("Colors" in the program's data folder). */
    static juce::Array<juce::File> defaultFolders();
    /** Where copies are saved: the last of the folders. */
    juce::File userFolder() const { return folders.getLast(); }

    /** Reads the skin folders again; the current skin stays current by name
        (else Silver). */
    void reload();

    const std::vector<Skin>& skins() const noexcept { return list; }
    const Skin& current() const noexcept { return list[(size_t) currentIndex]; }
    int getCurrentIndex() const noexcept { return currentIndex; }
    /** Selects by index, clamped to the list. */
    void select (int index);
    /** Selects the first skin of this name; false (and no change) when none has it. */
    bool select (const juce::String& name);
    /** At start: the skin named by the "skinName" setting, else the one at
        the "skin" index. */
    void selectAtStart (const juce::String& skinName, int index);

    /** The current skin's picture over the face (loaded for the current skin
        only); invalid when it has none. */
    const juce::Image& picture();

    /** What saving a copy of the current skin did. */
    struct SavedCopy
    {
        bool saved = false;
        juce::File file;
        juce::String status; // for the status line
    };
    /** Saves a copy of the current skin in the user's folder as "<name>
        (mine)" (or "(mine 2)", ...), reads the skins again and selects it. */
    SavedCopy saveCopy();

private:
    juce::Array<juce::File> folders;
    std::vector<Skin> list;
    int currentIndex = 0;
    juce::Image currentPicture;
    juce::File currentPictureFile;
};

} // namespace lorikeet::ui
