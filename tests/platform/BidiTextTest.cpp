// Lines with right-to-left text in the order they are drawn, left to right,
// Arabic letters joined (GNU FriBidi).
#include <gtest/gtest.h>

#include "platform/desktop/BidiText.h"

using namespace lorikeet;

namespace
{
std::vector<juce::juce_wchar> characters (const juce::String& text)
{
    std::vector<juce::juce_wchar> out;
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        out.push_back (t.getAndAdvance());
    return out;
}

juce::String visual (const juce::String& logical)
{
    auto line = characters (logical);
    BidiText::toVisualOrder (line);
    EXPECT_EQ (line.size(), (std::size_t) logical.length()) << logical;
    juce::String out;
    for (auto c : line)
        out += juce::String::charToString (c);
    return out;
}

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

struct Line
{
    const char* name;
    const char* logical;
    const char* drawn;
};

void PrintTo (const Line& line, std::ostream* os)
{
    *os << line.name;
}

const Line lines[] = {
    { "Latin", "Caf\xc3\xa9 \xe2\x80\x93 tape 2", "Caf\xc3\xa9 \xe2\x80\x93 tape 2" },
    // שלום -> םולש
    { "Hebrew word", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9" },
    // שלום לך: right to left, the words too -> ךל םולש
    { "Hebrew words", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\x9c\xd7\x9a",
      "\xd7\x9a\xd7\x9c \xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9" },
    // A left-to-right line keeps its order around a Hebrew word; a number
    // after it joins the right-to-left run.
    { "Hebrew in Latin", "Mix \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 2 go", "Mix 2 \xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9 go" },
    // A number in a right-to-left line reads left to right: שיר 12 -> 12 ריש
    { "number in Hebrew", "\xd7\xa9\xd7\x99\xd7\xa8 12", "12 \xd7\xa8\xd7\x99\xd7\xa9" },
    // مرحبا: meem initial, reh final, hah initial, beh medial, alef final, drawn right to left
    { "Arabic joined", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
      "\xef\xba\x8e\xef\xba\x92\xef\xba\xa3\xef\xba\xae\xef\xbb\xa3" },
    // لا: lam with alef is one ligature, the other place holds U+FEFF
    { "Arabic ligature", "\xd9\x84\xd8\xa7", "\xef\xbb\xbb\xef\xbb\xbf" },
};
} // namespace

class BidiTextLine : public ::testing::TestWithParam<Line>
{
};

TEST_P (BidiTextLine, IsDrawnInReadingOrder)
{
    const auto& line = GetParam();
    EXPECT_EQ (visual (utf8 (line.logical)), utf8 (line.drawn));
}

INSTANTIATE_TEST_SUITE_P (Lines, BidiTextLine, ::testing::ValuesIn (lines),
                          [] (const auto& test)
                          { return juce::String (test.param.name).removeCharacters (" ").toStdString(); });

TEST (BidiText, OnlyRightToLeftTextMayNeedReordering)
{
    const struct
    {
        const char* text;
        bool may;
    } cases[] = {
        { "Plain ASCII", false },
        { "Caf\xc3\xa9 \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c", false }, // Café – 東京の夜
        { "\xd0\x9c\xd0\xb0\xd1\x80\xd0\xb8\xd1\x8f", false },                                  // Мария
        { "\xe0\xb8\x81\xe0\xb8\xb2", false },                                                  // Thai
        { "x \xd7\xa9", true },                                                                 // Hebrew
        { "\xd8\xb9", true },                                                                   // Arabic
        { "\xef\xbb\xbb", true }, // an Arabic presentation form
        { "a\xe2\x80\x8f"
          "b",
          true }, // a right-to-left mark
    };
    for (const auto& c : cases)
    {
        const auto line = characters (utf8 (c.text));
        EXPECT_EQ (BidiText::mayNeedReordering (line.data(), line.size()), c.may) << c.text;
    }
}

TEST (BidiText, AnEmptyLineStaysEmpty)
{
    std::vector<juce::juce_wchar> line;
    BidiText::toVisualOrder (line);
    EXPECT_TRUE (line.empty());
}
