// The installed faces fontconfig offers for characters a face lacks, and what
// FreeType reads from a face. The test command installs WenQuanYi Micro Hei
// (Chinese, Japanese, Korean), Garuda (Thai) and DejaVu Sans (Cyrillic,
// Hebrew, Arabic, emoji in outline).
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop/FallbackFonts.h"

using namespace lorikeet;

namespace lorikeet
{
void PrintTo (const InstalledFace& face, std::ostream* os)
{
    *os << face.path << "#" << face.index << " (" << face.family << " " << face.style << ")";
}
} // namespace lorikeet

namespace
{
const juce::File liberationSans ("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
const juce::File microHei ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

FaceDetails readFile (const juce::File& file, int index = 0)
{
    const auto details = FallbackFonts::read (InstalledFace { file.getFullPathName(), index, {}, {} });
    EXPECT_TRUE (details.has_value()) << file.getFullPathName();
    return details.value_or (FaceDetails {});
}

struct Wanted
{
    const char* script;
    juce::juce_wchar character;
    FallbackFonts::Preference preference;
};

void PrintTo (const Wanted& wanted, std::ostream* os)
{
    *os << wanted.script;
}

const Wanted installedByTheTestCommand[] = {
    { "Japanese", 0x306e, { "Liberation Sans", 400 } },                   // の
    { "Chinese", 0x6771, { "Liberation Sans", 700 } },                    // 東
    { "Korean", 0xd55c, { "Lato", 900 } },                                // 한
    { "Cyrillic", 0x041c, { "Comic Neue", 700 } },                        // М
    { "Hebrew", 0x05e9, { "Lato", 900 } },                                // ש
    { "Arabic", 0x0639, { "Comic Neue", 700 } },                          // ع
    { "Thai", 0x0e01, { "Liberation Sans", 400 } },                       // ก
    { "emoji", 0x1f600, { "Liberation Sans", 400 } },                     // 😀
    { "mono Chinese", 0x4eac, { "DejaVu Sans Mono", 400, false, true } }, // 京
};
} // namespace

TEST (FallbackFonts, ReadsWhatAFaceDrawsAndItsMetrics)
{
    const auto latin = readFile (liberationSans);
    EXPECT_EQ (latin.family, "Liberation Sans");
    EXPECT_EQ (latin.style, "Regular");
    EXPECT_EQ (latin.unitsPerEm, 2048);
    EXPECT_GT (latin.ascender, 0);
    EXPECT_LT (latin.descender, 0);
    EXPECT_NEAR (latin.emPerHeight(), 2048.0f / (float) (latin.ascender - latin.descender), 1.0e-6f);
    for (juce::juce_wchar c : std::initializer_list<juce::juce_wchar> { 'A', 'z', 0xe9, 0x2013, 0x041c })
        EXPECT_TRUE (latin.draws (c)) << std::hex << c;
    for (juce::juce_wchar c : std::initializer_list<juce::juce_wchar> { 0x306e, 0x6771, 0x0e01, 0x1f600, 0x10fffd })
        EXPECT_FALSE (latin.draws (c)) << std::hex << c;

    // The ranges are sorted and apart, so a look-up between them is a miss.
    for (std::size_t i = 1; i < latin.characters.size(); ++i)
        EXPECT_GT (latin.characters[i].first, latin.characters[i - 1].second + 1);

    // The same face from memory, as the program's own faces are read.
    juce::MemoryBlock data;
    ASSERT_TRUE (liberationSans.loadFileAsData (data));
    const auto fromMemory = FallbackFonts::read (data.getData(), data.getSize());
    ASSERT_TRUE (fromMemory.has_value());
    EXPECT_EQ (fromMemory->characters, latin.characters);
    EXPECT_EQ (fromMemory->ascender, latin.ascender);
}

TEST (FallbackFonts, ReadsEachFaceOfACollection)
{
    const auto first = readFile (microHei, 0);
    const auto second = readFile (microHei, 1);
    EXPECT_EQ (first.family, "WenQuanYi Micro Hei");
    EXPECT_EQ (second.family, "WenQuanYi Micro Hei Mono");
    for (const auto& face : { first, second })
        for (juce::juce_wchar c : std::initializer_list<juce::juce_wchar> { 0x6771, 0x306e, 0xd55c })
            EXPECT_TRUE (face.draws (c)) << std::hex << c;

    // For a reader that opens only a file's first face, each face made first.
    for (int index : { 0, 1 })
    {
        const auto data = FallbackFonts::dataWithFaceFirst ({ microHei.getFullPathName(), index, {}, {} });
        ASSERT_EQ (data.getSize(), (std::size_t) microHei.getSize());
        const auto opened = FallbackFonts::read (data.getData(), data.getSize(), 0);
        ASSERT_TRUE (opened.has_value());
        EXPECT_EQ (opened->family, index == 0 ? first.family : second.family);
        EXPECT_EQ (opened->characters, index == 0 ? first.characters : second.characters);
    }
    EXPECT_TRUE (FallbackFonts::dataWithFaceFirst ({ microHei.getFullPathName(), 2, {}, {} }).isEmpty());
    EXPECT_TRUE (FallbackFonts::dataWithFaceFirst ({ liberationSans.getFullPathName(), 1, {}, {} }).isEmpty());
    EXPECT_TRUE (FallbackFonts::dataWithFaceFirst ({ "/nonexistent/face.ttc", 1, {}, {} }).isEmpty());
}

TEST (FallbackFonts, WhatIsNoFontIsNotRead)
{
    const char notAFont[] = "these bytes are no font at all";
    EXPECT_FALSE (FallbackFonts::read (notAFont, sizeof (notAFont)).has_value());
    EXPECT_FALSE (FallbackFonts::read (InstalledFace { "/nonexistent/face.ttf", 0, {}, {} }).has_value());
    EXPECT_FALSE (FallbackFonts::read (InstalledFace { microHei.getFullPathName(), 7, {}, {} }).has_value());
}

class FallbackFontsFor : public ::testing::TestWithParam<Wanted>
{
};

// The face offered draws the character (read with FreeType, not taken from
// fontconfig's word for it) and is never a colour or bitmap face.
TEST_P (FallbackFontsFor, FindsAnInstalledFaceThatDrawsIt)
{
    const auto& wanted = GetParam();
    const auto face = FallbackFonts::faceFor (wanted.character, wanted.preference);
    ASSERT_TRUE (face.has_value());
    EXPECT_TRUE (juce::File (face->path).existsAsFile()) << face->path;
    EXPECT_FALSE (face->family.isEmpty());
    const auto details = FallbackFonts::read (*face);
    ASSERT_TRUE (details.has_value()) << face->path;
    EXPECT_TRUE (details->draws (wanted.character)) << face->path;
    EXPECT_GT (details->unitsPerEm, 0);

    // Asked again (from the kept answers), the same face.
    EXPECT_EQ (FallbackFonts::faceFor (wanted.character, wanted.preference), face);
}

INSTANTIATE_TEST_SUITE_P (Scripts, FallbackFontsFor, ::testing::ValuesIn (installedByTheTestCommand),
                          [] (const auto& test)
                          { return juce::String (test.param.script).removeCharacters (" ").toStdString(); });

TEST (FallbackFonts, BoldStaysBoldWherePossible)
{
    const auto bold = FallbackFonts::faceFor (0x041c, { "Comic Neue", 700 });
    const auto regular = FallbackFonts::faceFor (0x041c, { "Comic Neue", 400 });
    ASSERT_TRUE (bold && regular);
    EXPECT_TRUE (bold->style.containsIgnoreCase ("bold")) << bold->style;
    EXPECT_FALSE (regular->style.containsIgnoreCase ("bold")) << regular->style;
    EXPECT_EQ (bold->family, regular->family);
}

// A face found for one character of a block answers for its neighbours.
TEST (FallbackFonts, AFaceFoundAnswersForItsBlock)
{
    const FallbackFonts::Preference preference { "Liberation Sans", 400 };
    const auto first = FallbackFonts::faceFor (0x3042, preference); // あ
    ASSERT_TRUE (first.has_value());
    for (juce::juce_wchar c : std::initializer_list<juce::juce_wchar> { 0x3044, 0x3046, 0x30a2 }) // い う ア
        EXPECT_EQ (FallbackFonts::faceFor (c, preference), first) << std::hex << c;
}

TEST (FallbackFonts, ACharacterNoFaceDrawsFindsNothing)
{
    // Plane 16's private use: no face a desktop installs has it.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE (FallbackFonts::faceFor (0x10fffd, { "Liberation Sans", 400 }).has_value());
    EXPECT_FALSE (FallbackFonts::faceFor (0x10fffd, {}).has_value());
}

// Asked from several threads at once, every answer is whole and the same as
// asked alone.
TEST (FallbackFonts, AnswersManyThreadsAtOnce)
{
    const juce::juce_wchar characters[] = { 0x4e00, 0x4e01, 0xac00, 0x0e02, 0x05d0, 0x0627, 0x1f601, 0x10fffd };
    const FallbackFonts::Preference preference { "DejaVu Sans Mono", 700, false, true };
    std::vector<std::optional<InstalledFace>> results[4];
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back (
            [&]
            {
                for (auto c : characters)
                    result.push_back (FallbackFonts::faceFor (c, preference));
            });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < std::size (characters); ++i)
    {
        const auto alone = FallbackFonts::faceFor (characters[i], preference);
        EXPECT_EQ (alone.has_value(), characters[i] != 0x10fffd) << std::hex << characters[i];
        for (auto& result : results)
            EXPECT_EQ (result[i], alone) << std::hex << characters[i];
    }
}
