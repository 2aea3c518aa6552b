// Opening tape files that were damaged or made to harm: the document's
// encoding, its size, the archive's sizes and checksums, and memory. Each
// case is a small archive built right here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/TapeFile.h"
#include "formats/ZipWriter.h"
#include "support/AllocationCounter.h"
#include "support/TestTakes.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

using TempFolder = ::test::TempFolder;

struct ZipEntry
{
    juce::String name;
    juce::MemoryBlock data;
    int level = 0; // 0 stored, 1..9 deflated
};

void writeZip (const juce::File& file, const std::vector<ZipEntry>& entries)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ZipWriter zip (out);
    for (const auto& e : entries)
        ASSERT_TRUE (zip.addEntry (e.name, e.data.getData(), e.data.getSize(), e.level, juce::Time::getCurrentTime()));
    ASSERT_TRUE (zip.finish());
}

juce::MemoryBlock bytesOf (const juce::String& utf8)
{
    return { utf8.toRawUTF8(), utf8.getNumBytesAsUTF8() };
}

juce::MemoryBlock bytesOf (std::initializer_list<const char*> pieces)
{
    juce::MemoryBlock block;
    for (const auto* p : pieces)
        block.append (p, std::strlen (p));
    return block;
}

/** The text as UTF-16 (little or big endian), with or without its byte order mark. */
juce::MemoryBlock utf16 (const juce::String& text, bool bigEndian, bool withMark)
{
    juce::MemoryBlock block;
    auto put = [&] (uint16_t unit)
    {
        const uint8_t b[2] = { (uint8_t) (bigEndian ? unit >> 8 : unit & 0xFF),
                               (uint8_t) (bigEndian ? unit & 0xFF : unit >> 8) };
        block.append (b, 2);
    };
    if (withMark)
        put (0xFEFF);
    const auto units = text.toUTF16();
    for (auto* p = units.getAddress(); *p != 0; ++p)
        put ((uint16_t) *p);
    return block;
}

juce::MemoryBlock utf32le (const juce::String& text)
{
    juce::MemoryBlock block;
    auto put = [&] (uint32_t c)
    {
        const uint8_t b[4] = { (uint8_t) c, (uint8_t) (c >> 8), (uint8_t) (c >> 16), (uint8_t) (c >> 24) };
        block.append (b, 4);
    };
    put (0xFEFF);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        put ((uint32_t) p.getAndAdvance());
    return block;
}

std::shared_ptr<Take> smallTake (int64_t frames = 1000, int channels = 2)
{
    return test::makeTake (frames, 48000.0, channels,
                           [] (int c, int64_t f) { return (float) (c + 1) * (float) (f % 1000) / 2048.0f; });
}

/** Opens the tape into a state holding one track named "untouched"; a
    refusal must leave it so. */
juce::String openKeepingWhatWasThere (const juce::File& file, TapeState& out,
                                      const std::function<bool (double)>& progress = nullptr)
{
    out = TapeState();
    out.addTrack().name = "untouched";
    const auto message = TapeFile::open (file, out, progress);
    if (message.isNotEmpty())
    {
        EXPECT_EQ (out.tracks.size(), 1u) << "a refused tape changed what was there";
        if (! out.tracks.empty())
        {
            EXPECT_EQ (out.tracks[0].name, "untouched");
        }
    }
    return message;
}

//==============================================================================
// The document's encoding: only UTF-8 is read, so that the scan for
// declarations and instructions sees what the parser sees.

struct EncodingCase
{
    const char* what;
    juce::MemoryBlock document;
    bool opens;
};

juce::MemoryBlock withZeroByte()
{
    auto block = bytesOf ({ "<LorikeetTape><Track id=\"1\" name=\"a" });
    block.append ("\0", 1);
    block.append ("b\"/></LorikeetTape>", 18);
    return block;
}

TEST (TapeFileOpening, OnlyAUtf8DocumentIsRead)
{
    const juce::String plain = "<LorikeetTape><Track id=\"1\" name=\"Ünï 日本\"/></LorikeetTape>";
    const juce::String declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + plain;
    // What a plain byte scan missed in UTF-16: the parser hung on the first,
    // and the second grew an entity without end.
    const juce::String instruction = "<?xml version=\"1.0\"?><LorikeetTape><?x?><Track id=\"1\"/></LorikeetTape>";
    const juce::String entity = "<!DOCTYPE LorikeetTape [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                "<LorikeetTape><Track id=\"1\" name=\"&b;\"/></LorikeetTape>";

    const std::vector<EncodingCase> cases {
        { "UTF-8", bytesOf (plain), true },
        { "UTF-8 with its byte order mark", bytesOf ({ "\xEF\xBB\xBF", plain.toRawUTF8() }), true },
        { "UTF-8 with a character beyond the first plane",
          bytesOf (juce::String ("<LorikeetTape><Track id=\"1\" name=\"") + juce::String::fromUTF8 ("\xF0\x9F\x8E\xB8")
                   + "\"/></LorikeetTape>"),
          true },
        { "UTF-16 little endian", utf16 (declared, false, true), false },
        { "UTF-16 big endian", utf16 (declared, true, true), false },
        { "UTF-16 without a byte order mark", utf16 (plain, false, false), false },
        { "UTF-32", utf32le (plain), false },
        { "UTF-16 with an instruction inside", utf16 (instruction, false, true), false },
        { "UTF-16 with entities", utf16 (entity, false, true), false },
        { "UTF-16 big endian with entities", utf16 (entity, true, true), false },
        // 0xC0 0xBC is "<" written long: a lax decoder reads "<!DOCTYPE" here
        { "an overlong '<' before a declaration",
          bytesOf ({ "\xC0\xBC!DOCTYPE LorikeetTape [<!ENTITY a \"x\">]><LorikeetTape/>" }), false },
        { "a zero byte", withZeroByte(), false },
        { "a byte that is never UTF-8", bytesOf ({ "<LorikeetTape><Track name=\"\xFF\"/></LorikeetTape>" }), false },
        { "a surrogate written as UTF-8", bytesOf ({ "<LorikeetTape><Track name=\"\xED\xA0\x80\"/></LorikeetTape>" }),
          false },
        { "a character cut off at the end", bytesOf ({ "<LorikeetTape/>\xE6\x97" }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto file = tmp["t.lorikeet"];
        writeZip (file, { ZipEntry { "tape.xml", c.document, 9 } });
        TapeState out;
        const auto message = openKeepingWhatWasThere (file, out);
        if (c.opens)
        {
            EXPECT_EQ (message.toStdString(), "");
            ASSERT_EQ (out.tracks.size(), 1u);
            EXPECT_NE (out.tracks[0].name, "untouched");
        }
        else
        {
            EXPECT_EQ (message.toStdString(), "t.lorikeet could not be read.");
        }
    }
}

TEST (TapeFileOpening, TheUtf8NamesComeThroughWhole)
{
    TempFolder tmp;
    const auto file = tmp["t.lorikeet"];
    const auto name = juce::String::fromUTF8 ("Ünï 日本 \xF0\x9F\x8E\xB8");
    writeZip (file, { ZipEntry { "tape.xml",
                                 bytesOf ({ "\xEF\xBB\xBF<LorikeetTape><Track id=\"1\" name=\"", name.toRawUTF8(),
                                            "\"/></LorikeetTape>" }),
                                 9 } });
    TapeState out;
    ASSERT_EQ (openKeepingWhatWasThere (file, out), "");
    ASSERT_EQ (out.tracks.size(), 1u);
    EXPECT_EQ (out.tracks[0].name, name);
}

//==============================================================================
// Stopping: opening asks its progress often, so STOP and quitting end it.

TEST (TapeFileOpening, StoppingEndsTheOpeningAtEveryStage)
{
    TempFolder tmp;
    const auto file = tmp["t.lorikeet"];
    TapeState tape;
    for (int i = 0; i < 3; ++i)
        tape.addTrack();
    tape.putTake (0, smallTake (300000), "a", 0);
    tape.putTake (2, smallTake (200000, 1), "b", 0);
    ASSERT_EQ (TapeFile::save (tape, file, nullptr), "");

    // How often opening the whole tape asks; then a stop at each of those asks.
    int asks = 0;
    TapeState whole;
    ASSERT_EQ (TapeFile::open (file, whole, [&] (double) { return ++asks > 0; }), "");
    EXPECT_GE (asks, 8) << "opening must ask while it reads each take, not only between them";
    for (int stopAt = 1; stopAt <= asks; ++stopAt)
    {
        SCOPED_TRACE (stopAt);
        int calls = 0;
        TapeState out;
        EXPECT_EQ (openKeepingWhatWasThere (file, out, [&] (double) { return ++calls < stopAt; }).toStdString(),
                   TapeFile::openCancelledMessage);
        EXPECT_EQ (calls, stopAt) << "the opening went on after it was asked to stop";
    }
}

//==============================================================================
// The document's size: far more tracks or elements than any tape has is
// refused before the parser builds anything.

struct SizeCase
{
    const char* what;
    std::string document;
    bool opens;
};

std::string repeated (const std::string& head, const std::string& piece, int times, const std::string& tail)
{
    std::string s = head;
    s.reserve (head.size() + piece.size() * (size_t) times + tail.size());
    for (int i = 0; i < times; ++i)
        s += piece;
    return s + tail;
}

TEST (TapeFileOpening, DocumentsFarBeyondSixteenTracksAreRefusedBeforeParsing)
{
    const std::string head = "<LorikeetTape>", tail = "</LorikeetTape>";
    const std::vector<SizeCase> cases {
        { "64 tracks", repeated (head, "<Track/>", TapeFile::maxTrackElements, tail), true },
        { "64 tracks and elements named like them", repeated (head, "<Tracks/><TrackX/>", 200, tail), true },
        { "65 tracks", repeated (head, "<Track id=\"1\"/>", TapeFile::maxTrackElements + 1, tail), false },
        { "65 tracks, written open and closed",
          repeated (head, "<Track\n></Track>", TapeFile::maxTrackElements + 1, tail), false },
        { "a million tracks", repeated (head, "<Track/>", 1000000, tail), false },
        { "a million other elements", repeated (head + "<Master>", "<Eq/>", 1000000, "</Master>" + tail), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto file = tmp["t.lorikeet"];
        writeZip (file, { ZipEntry { "tape.xml", juce::MemoryBlock (c.document.data(), c.document.size()), 9 } });
        TapeState out;
        juce::String message;
        long allocations = 0;
        {
            test::CountAllocations counter;
            message = openKeepingWhatWasThere (file, out);
            allocations = counter.count();
        }
        if (c.opens)
        {
            EXPECT_EQ (message.toStdString(), "");
            EXPECT_EQ (out.tracks.size(), c.document.find ("<Track/>") != std::string::npos ? 16u : 0u);
        }
        else
        {
            EXPECT_EQ (message.toStdString(), "t.lorikeet could not be read.");
            // the parser makes several allocations per element; the scan none
            EXPECT_LT (allocations, 1000) << "the document was parsed before it was refused";
        }
    }
}

} // namespace
} // namespace lorikeet
