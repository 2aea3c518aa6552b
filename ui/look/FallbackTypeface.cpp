#include "ui/look/FallbackTypeface.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/desktop/BidiText.h"

namespace lorikeet::ui
{

namespace
{

constexpr juce::juce_wchar characterMask = (1u << FallbackTypeface::characterBits) - 1;

// What the framework's glyph arrangement takes for a space: it lays such a
// character out but never draws it.
bool isSpace (juce::juce_wchar c)
{
    return c == 0x00a0 || c == 0x2007 || c == 0x202f || c == 0x2060 || juce::CharacterFunctions::isWhitespace (c);
}

// Format characters that take no room and show nothing (joiners, direction
// marks, variation selectors, the byte order mark, tags), even where a face
// gives them a glyph to show.
bool isInvisible (juce::juce_wchar c)
{
    return c == 0x034f || c == 0x061c || (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f)
           || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f)
           || c == 0xfeff || (c >= 0xe0000 && c <= 0xe0fff);
}

std::vector<juce::juce_wchar> charactersOf (const juce::String& text)
{
    std::vector<juce::juce_wchar> characters;
    characters.reserve ((std::size_t) text.length());
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        characters.push_back (t.getAndAdvance());
    return characters;
}

juce::String stringOf (const juce::juce_wchar* characters, std::size_t count)
{
    return juce::String (
        juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (characters)), count);
}

} // namespace

//==============================================================================
/** An installed face, opened once for the whole program and shared by every
    face that falls back on it. Its glyph cache is not safe to fill from two
    threads at once: calls into it hold its lock. */
struct FallbackTypeface::InstalledTypeface
{
    juce::Typeface::Ptr typeface;
    float emPerHeight = 1.0f;
    std::mutex lock;

    /** The face, opened on first need; nullptr when it cannot be. */
    static InstalledTypeface* open (const InstalledFace& face)
    {
        static std::mutex openLock;
        static std::map<juce::String, std::unique_ptr<InstalledTypeface>> opened;

        const std::lock_guard<std::mutex> hold (openLock);
        auto& entry = opened[face.path + "#" + juce::String (face.index)];
        if (entry == nullptr)
        {
            const auto details = FallbackFonts::read (face);
            auto typeface = details ? load (face) : nullptr;
            if (typeface == nullptr)
                return nullptr; // asked again next time: nothing is kept for it
            entry = std::make_unique<InstalledTypeface>();
            entry->typeface = typeface;
            entry->emPerHeight = details->emPerHeight();
        }
        return entry.get();
    }

private:
    static juce::Typeface::Ptr load (const InstalledFace& face)
    {
        // The framework's own list of installed faces (single-face files only)
        // reads the file where it lies, under the family and style it gives.
        if (face.family.isNotEmpty() && face.index == 0 && juce::File (face.path).hasFileExtension ("ttf;otf"))
        {
            auto byName = juce::Typeface::createSystemTypefaceFor (juce::Font (face.family, face.style, 10.0f));
            if (byName != nullptr && byName->getName() == face.family && byName->getAscent() > 0.0f)
                return byName;
        }
        // Else from the file's data (a face of a collection made its first).
        const auto data = FallbackFonts::dataWithFaceFirst (face);
        if (data.isEmpty())
            return nullptr;
        auto fromData = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        return fromData != nullptr && fromData->getName().isNotEmpty() ? fromData : nullptr;
    }
};

//==============================================================================
FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr ownTypeface, const std::optional<FaceDetails>& details,
                                    FallbackFonts::Preference preferred)
    : juce::Typeface (ownTypeface->getName(), ownTypeface->getStyle()),
      own (std::move (ownTypeface)),
      preference (std::move (preferred)),
      ownEmPerHeight (details ? details->emPerHeight() : 1.0f),
      ownDrawsAll (! details.has_value()),
      ownDrawsBasic (0x10000 / 64, 0)
{
    if (! details)
        return;
    for (auto [first, last] : details->characters)
    {
        for (auto c = first; c <= std::min<juce::juce_wchar> (last, 0xffff); ++c)
            ownDrawsBasic[c >> 6] |= juce::uint64 (1) << (c & 63);
        if (last > 0xffff)
            ownDrawsAbove.emplace_back (std::max<juce::juce_wchar> (first, 0x10000), last);
    }
}

bool FallbackTypeface::ownDraws (juce::juce_wchar c) const
{
    if (ownDrawsAll)
        return true;
    if (c < 0x10000)
        return (ownDrawsBasic[c >> 6] >> (c & 63)) & 1;
    const auto after =
        std::upper_bound (ownDrawsAbove.begin(), ownDrawsAbove.end(), c,
                          [] (juce::juce_wchar value, const auto& range) { return value < range.first; });
    return after != ownDrawsAbove.begin() && c <= std::prev (after)->second;
}

int FallbackTypeface::slotFor (juce::juce_wchar c)
{
    if (isInvisible (c))
        return invisibleSlot;
    if (ownDraws (c))
        return ownSlot;

    const std::lock_guard<std::mutex> hold (lock);
    if (auto known = slots.find (c); known != slots.end())
        return known->second;

    auto slot = ownSlot; // the box, when no installed face draws it
    if (const auto found = FallbackFonts::faceFor (c, preference))
    {
        if (auto* face = InstalledTypeface::open (*found))
        {
            const auto existing =
                std::find_if (standIns.begin(), standIns.end(), [face] (const StandIn& s) { return s.face == face; });
            if (existing != standIns.end())
                slot = (int) std::distance (standIns.begin(), existing);
            else if ((int) standIns.size() < invisibleSlot)
            {
                slot = (int) standIns.size();
                standIns.push_back ({ face, ownEmPerHeight / face->emPerHeight });
            }
        }
    }
    slots.emplace (c, slot);
    return slot;
}

FallbackTypeface::StandIn FallbackTypeface::standIn (int slot)
{
    const std::lock_guard<std::mutex> hold (lock);
    return slot > 0 && slot < (int) standIns.size() ? standIns[(std::size_t) slot] : StandIn {};
}

juce::Typeface::Ptr FallbackTypeface::faceFor (juce::juce_wchar character)
{
    const auto slot = slotFor (character);
    if (slot == ownSlot)
        return ownDraws (character) ? own : nullptr;
    if (slot == invisibleSlot)
        return nullptr;
    return standIn (slot).face->typeface;
}

bool FallbackTypeface::drawsAllByItself (const juce::String& text) const
{
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (! ownDraws (c))
            return false;
        if (c >= 0x034f && (isInvisible (c) || BidiText::mayNeedReordering (&c, 1)))
            return false;
    }
    return true;
}

// Glyphs and advances of a line in drawing order, each run of characters
// from one face laid out by that face (its kerning kept within the run).
void FallbackTypeface::layOut (const std::vector<juce::juce_wchar>& line, std::vector<int>& glyphs,
                               std::vector<float>& advances)
{
    const auto count = line.size();
    glyphs.assign (count, 0);
    advances.assign (count, 0.0f);
    std::vector<int> slotOf (count);
    for (std::size_t i = 0; i < count; ++i)
        slotOf[i] = slotFor (line[i]);

    juce::Array<int> runGlyphs;
    juce::Array<float> runOffsets;
    for (std::size_t start = 0, end = 0; start < count; start = end)
    {
        const auto slot = slotOf[start];
        for (end = start + 1; end < count && slotOf[end] == slot;)
            ++end;

        if (slot == invisibleSlot)
        {
            for (auto i = start; i < end; ++i)
                glyphs[i] = (int) (line[i] & characterMask) | (invisibleSlot << characterBits);
            continue;
        }

        runGlyphs.clearQuick();
        runOffsets.clearQuick();
        const auto run = stringOf (line.data() + start, end - start);
        auto scale = 1.0f;
        if (slot == ownSlot)
            own->getGlyphPositions (run, runGlyphs, runOffsets);
        else
        {
            const auto s = standIn (slot);
            const std::lock_guard<std::mutex> hold (s.face->lock);
            s.face->typeface->getGlyphPositions (run, runGlyphs, runOffsets);
            scale = s.scale;
        }

        for (auto i = start; i < end; ++i)
        {
            const auto k = (int) (i - start);
            const auto glyph = k < runGlyphs.size() ? (juce::juce_wchar) runGlyphs[k] : line[i];
            glyphs[i] = (int) (glyph & characterMask) | (slot << characterBits);
            if (k + 1 < runOffsets.size())
                advances[i] = (runOffsets[k + 1] - runOffsets[k]) * scale;
        }
    }
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs,
                                          juce::Array<float>& xOffsets)
{
    if (drawsAllByItself (text))
    {
        own->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }

    const auto logical = charactersOf (text);
    auto visual = logical;
    if (BidiText::mayNeedReordering (logical.data(), logical.size()))
        BidiText::toVisualOrder (visual);

    std::vector<int> drawn;
    std::vector<float> advances;
    layOut (visual, drawn, advances);

    xOffsets.add (0.0f);
    auto x = 0.0f;
    if (visual == logical)
    {
        for (std::size_t i = 0; i < drawn.size(); ++i)
        {
            glyphs.add (drawn[i]);
            x += advances[i];
            xOffsets.add (x);
        }
        return;
    }

    // Reordered: the framework pairs the i-th glyph with the i-th character
    // of the text as stored, and never draws a glyph paired with a space. So
    // the visible glyphs go, in drawing order, to the places of the visible
    // characters, each where the line puts it; a space's place starts where
    // the glyph before it ends, and the gap it leaves belongs to that glyph.
    std::vector<float> positions (visual.size());
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < visual.size(); ++i)
    {
        positions[i] = x;
        x += advances[i];
        if (! isSpace (visual[i]))
            visible.push_back (i);
    }

    auto next = visible.begin();
    auto end = 0.0f; // where the last glyph placed ends
    for (std::size_t i = 0; i < logical.size(); ++i)
    {
        if (isSpace (logical[i]) || next == visible.end())
        {
            glyphs.add ((int) (logical[i] & characterMask) | (invisibleSlot << characterBits));
            xOffsets.set (xOffsets.size() - 1, end);
        }
        else
        {
            const auto v = *next++;
            glyphs.add (drawn[v]);
            xOffsets.set (xOffsets.size() - 1, positions[v]);
            end = positions[v] + advances[v];
        }
        xOffsets.add (x);
    }
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    if (drawsAllByItself (text))
        return own->getStringWidth (text);

    juce::Array<int> glyphs;
    juce::Array<float> xOffsets;
    getGlyphPositions (text, glyphs, xOffsets);
    return xOffsets.getLast();
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const auto slot = glyphNumber >> characterBits;
    const auto glyph = glyphNumber & (int) characterMask;
    if (slot == ownSlot)
        return own->getOutlineForGlyph (glyph, path);

    path.clear();
    const auto s = standIn (slot);
    if (s.face == nullptr)
        return slot == invisibleSlot;

    const std::lock_guard<std::mutex> hold (s.face->lock);
    if (! s.face->typeface->getOutlineForGlyph (glyph, path))
        return false;
    path.applyTransform (juce::AffineTransform::scale (s.scale));
    return true;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                                         float fontHeight)
{
    const auto slot = glyphNumber >> characterBits;
    const auto glyph = glyphNumber & (int) characterMask;
    if (slot == ownSlot)
        return own->getEdgeTableForGlyph (glyph, transform, fontHeight);

    const auto s = standIn (slot);
    if (s.face == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> hold (s.face->lock);
    return s.face->typeface->getEdgeTableForGlyph (glyph, juce::AffineTransform::scale (s.scale).followedBy (transform),
                                                   fontHeight * s.scale);
}

} // namespace lorikeet::ui
