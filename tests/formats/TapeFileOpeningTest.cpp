// Opening tape files that were damaged or made to harm: the document's
// encoding, its size, the archive's sizes and checksums, and memory. Each
// case is a small archive built right here.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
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

// One entry for writeZip: the name it gets inside the archive, its exact bytes, and the level
// passed on to ZipWriter::addEntry.
struct ZipEntry
{
    juce::String name;
    juce::MemoryBlock data;
    int level = 0; // 0 stored, 1..9 deflated
};

// The file is deleted first because a JUCE FileOutputStream appends to a file that already exists,
// which would leave an old archive in front of the new one. An ASSERT inside this void helper
// returns from the helper only, so the calling test goes on with whatever was written.
void writeZip (const juce::File& file, const std::vector<ZipEntry>& entries)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ZipWriter zip (out);
    for (const auto& e : entries)
        ASSERT_TRUE (zip.addEntry (e.name, e.data.getData(), e.data.getSize(), e.level, juce::Time::getCurrentTime()));
    ASSERT_TRUE (zip.finish());
}

// Copies the string's UTF-8 bytes without the terminating zero, so the entry holds the text and
// nothing after it.
juce::MemoryBlock bytesOf (const juce::String& utf8)
{
    return { utf8.toRawUTF8(), utf8.getNumBytesAsUTF8() };
}

// Joins the pieces end to end. strlen ends each piece at its first zero byte, so this form cannot
// carry a zero byte; withZeroByte appends one by hand.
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
    // Writes one 16-bit unit as two bytes in the chosen order: the mark 0xFEFF becomes FE FF big
    // endian and FF FE little endian.
    auto put = [&] (uint16_t unit)
    {
        const uint8_t b[2] = { (uint8_t) (bigEndian ? unit >> 8 : unit & 0xFF),
                               (uint8_t) (bigEndian ? unit & 0xFF : unit >> 8) };
        block.append (b, 2);
    };
    if (withMark)
        put (0xFEFF);
    // JUCE's conversion turns a character beyond the first plane into a surrogate pair, and the
    // loop stops at the terminating zero unit without writing it.
    const auto units = text.toUTF16();
    for (auto* p = units.getAddress(); *p != 0; ++p)
        put ((uint16_t) *p);
    return block;
}

// Always begins with the mark 0xFEFF, then writes each character as four little-endian bytes: 'A'
// (0x41) becomes 41 00 00 00.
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

// Sample f of channel c is (c + 1) * (f % 1000) / 2048, so it repeats every 1000 frames and stays
// below 1 for one or two channels. Any sample can be made again to compare with what was read, as
// the archive test does with frame 2999.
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
    // Resetting first means nothing left from an earlier open can stand in for the marker; the one
    // named track is what a refusal must leave behind.
    out = TapeState();
    out.addTrack().name = "untouched";
    const auto message = TapeFile::open (file, out, progress);
    // Only a refusal is checked here; after a success the caller checks what was read in place of
    // the marker.
    if (message.isNotEmpty())
    {
        EXPECT_EQ (out.tracks.size(), 1u) << "a refused tape changed what was there";
        // The size check above does not end the test when it fails, so the name is read only if a
        // track is there.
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

// Built by hand because bytesOf stops each piece at a zero byte; the zero falls inside the value
// of the name attribute.
juce::MemoryBlock withZeroByte()
{
    auto block = bytesOf ({ "<LorikeetTape><Track id=\"1\" name=\"a" });
    block.append ("\0", 1);
    block.append ("b\"/></LorikeetTape>", 18);
    return block;
}

TEST (TapeFileOpening, OnlyAUtf8DocumentIsRead)
{
    // plain holds accented letters and CJK characters, so its wider encodings differ from the
    // UTF-8 bytes in more than added zeros; declared puts a declaration naming UTF-16 in front of
    // it.
    const juce::String plain = "<LorikeetTape><Track id=\"1\" name=\"Ünï 日本\"/></LorikeetTape>";
    const juce::String declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + plain;
    // What a plain byte scan missed in UTF-16: the parser hung on the first,
    // and the second grew an entity without end.
    const juce::String instruction = "<?xml version=\"1.0\"?><LorikeetTape><?x?><Track id=\"1\"/></LorikeetTape>";
    const juce::String entity = "<!DOCTYPE LorikeetTape [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                "<LorikeetTape><Track id=\"1\" name=\"&b;\"/></LorikeetTape>";

    // The three UTF-8 forms open, with or without the byte order mark. Every UTF-16 and UTF-32
    // form is refused, whether or not it carries a mark or declares its encoding. UTF-8 holding an
    // overlong form, a zero byte, a byte that never occurs in UTF-8, an encoded surrogate or a
    // character cut short is refused too.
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
        // A fresh folder for each case, so every archive is written to a new file and nothing is
        // left from the case before.
        TempFolder tmp;
        const auto file = tmp["t.lorikeet"];
        // The document is deflated at level 9, so opening must unpack it before any of the
        // encoding checks can see its text.
        writeZip (file, { ZipEntry { "tape.xml", c.document, 9 } });
        TapeState out;
        const auto message = openKeepingWhatWasThere (file, out);
        if (c.opens)
        {
            EXPECT_EQ (message.toStdString(), "");
            ASSERT_EQ (out.tracks.size(), 1u);
            // A name other than the marker shows the track came from the document and is not the
            // one that was already there.
            EXPECT_NE (out.tracks[0].name, "untouched");
        }
        else
        {
            // Every refused encoding gives the same message, and it names only the file.
            EXPECT_EQ (message.toStdString(), "t.lorikeet could not be read.");
        }
    }
}

// The name mixes accented letters, CJK characters and a character beyond the first plane, behind a
// UTF-8 byte order mark. It must come back equal to the string built from the same bytes, so no
// character is dropped or replaced.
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
    // Takes of 300000 stereo and 200000 mono frames go on tracks 0 and 2, and track 1 is left
    // without a take, so opening passes through two takes with an empty track between them.
    tape.putTake (0, smallTake (300000), "a", 0);
    tape.putTake (2, smallTake (200000, 1), "b", 0);
    ASSERT_EQ (TapeFile::save (tape, file, nullptr), "");

    // How often opening the whole tape asks; then a stop at each of those asks.
    int asks = 0;
    TapeState whole;
    // This callback never refuses, since ++asks is above 0 on every call; it only counts how often
    // opening asks.
    ASSERT_EQ (TapeFile::open (file, whole, [&] (double) { return ++asks > 0; }), "");
    EXPECT_GE (asks, 8) << "opening must ask while it reads each take, not only between them";
    // Stopping in turn at each ask, from the first to the last, reaches every point where opening
    // checks. The callback returns true for the calls before stopAt and false on call stopAt
    // itself.
    for (int stopAt = 1; stopAt <= asks; ++stopAt)
    {
        SCOPED_TRACE (stopAt);
        int calls = 0;
        TapeState out;
        // Each stop must give openCancelledMessage, and openKeepingWhatWasThere also checks that
        // the marker track is still there alone.
        EXPECT_EQ (openKeepingWhatWasThere (file, out, [&] (double) { return ++calls < stopAt; }).toStdString(),
                   TapeFile::openCancelledMessage);
        // Exactly stopAt calls: one more would mean opening asked again after it had been told to
        // stop.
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

// Gives head, then piece repeated times times, then tail: repeated ("<a>", "x", 3, "</a>") is
// "<a>xxx</a>". Reserving the full length first keeps the million-element cases from regrowing the
// string while it is built.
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
    // maxTrackElements Track elements open, and one more is refused. Names that only start with
    // Track are not counted, a Track start tag broken by a newline is, and a million elements of
    // another kind are refused as well.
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
            // The counter covers only the open, so writing the archive and building the document
            // are not counted.
            test::CountAllocations counter;
            message = openKeepingWhatWasThere (file, out);
            allocations = counter.count();
        }
        if (c.opens)
        {
            EXPECT_EQ (message.toStdString(), "");
            // A document that opens yields at most 16 tracks, so the case made of Track elements
            // reads 16 and the Tracks and TrackX case reads none.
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

//==============================================================================
// The archive: audio is stored, every size is checked before anything is
// read, and every entry is checked against its checksum.

juce::MemoryBlock wavBytes (const Take& take)
{
    juce::MemoryBlock block;
    {
        // false makes the stream write into block from its start rather than after what it held,
        // and the scope ends the stream before block is returned.
        juce::MemoryOutputStream mo (block, false);
        EXPECT_EQ (writeTakeWav (take, mo, nullptr), "");
    }
    return block;
}

// Fields are written little endian, as ZIP and WAV store them: put32 of 0x00100000 writes 00 00 10
// 00.
void put16 (uint8_t* at, uint16_t v)
{
    at[0] = (uint8_t) v;
    at[1] = (uint8_t) (v >> 8);
}

void put32 (uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t) (v >> (8 * i));
}

/** A WAV with one more chunk after its samples: `claimed` bytes said, `held` there. */
juce::MemoryBlock withChunkAfterTheSamples (juce::MemoryBlock wav, uint32_t claimed, uint32_t held)
{
    // true appends after the WAV already in the block. The chunk is the id "note", then claimed as
    // a 32-bit little-endian size, then held bytes of 0x5A. claimed may exceed held, which makes a
    // chunk that runs past the end of its entry.
    juce::MemoryOutputStream mo (wav, true);
    mo.write ("note", 4);
    mo.writeInt ((int) claimed);
    mo.writeRepeatedByte (0x5A, held);
    mo.flush();
    // The RIFF size at offset 4 counts every byte after the first 8. It is rewritten to the new
    // length minus 8, so the added chunk lies inside the RIFF.
    put32 (static_cast<uint8_t*> (wav.getData()) + 4, (uint32_t) wav.getSize() - 8);
    return wav;
}

/** Drums (audio/1.wav, stereo) and Bass (audio/2.wav, mono) in a stored document. */
struct TwoTakes
{
    // Drums is 1000 stereo frames and Bass 3000 mono frames. Unless a case raises a level, all
    // three entries are stored, so their bytes stand in the archive as written, where find and
    // headerOf can reach them.
    juce::MemoryBlock drums = wavBytes (*smallTake (1000, 2));
    juce::MemoryBlock bass = wavBytes (*smallTake (3000, 1));
    int bassLevel = 0, documentLevel = 0;

    void write (const juce::File& f) const
    {
        const juce::String xml = "<LorikeetTape><Track id=\"1\" name=\"Drums\" audio=\"audio/1.wav\"/>"
                                 "<Track id=\"2\" name=\"Bass\" audio=\"audio/2.wav\"/></LorikeetTape>";
        // The entries go in this order: the two WAVs first and the document last.
        writeZip (f, { ZipEntry { "audio/1.wav", drums, 0 }, ZipEntry { "audio/2.wav", bass, bassLevel },
                       ZipEntry { "tape.xml", bytesOf (xml), documentLevel } });
    }
};

/** Where the header of an entry starts: its local header ("PK\3\4", name at
    30) or its directory record ("PK\1\2", name at 46). */
size_t headerOf (const juce::MemoryBlock& zip, bool directory, const char* name)
{
    // Checks every offset for the signature followed, at the fixed name offset, by the name. With
    // no match it records a failure and returns 0, so the case's change then falls at the start of
    // the archive.
    const auto* d = static_cast<const char*> (zip.getData());
    const char* signature = directory ? "PK\x01\x02" : "PK\x03\x04";
    const size_t nameAt = directory ? 46 : 30, nameBytes = std::strlen (name);
    for (size_t i = 0; i + nameAt + nameBytes <= zip.getSize(); ++i)
        if (std::memcmp (d + i, signature, 4) == 0 && std::memcmp (d + i + nameAt, name, nameBytes) == 0)
            return i;
    ADD_FAILURE() << "no header for " << name;
    return 0;
}

/** Where the first of these bytes lies at or after `from`. */
size_t find (const juce::MemoryBlock& zip, size_t from, const char* what)
{
    // The search starts at from. Starting at an entry's local header keeps a search for "data" or
    // "note" inside that entry, even though Drums, which comes earlier, holds a "data" chunk too.
    const auto* d = static_cast<const char*> (zip.getData());
    for (size_t i = from; i + std::strlen (what) <= zip.getSize(); ++i)
        if (std::memcmp (d + i, what, std::strlen (what)) == 0)
            return i;
    ADD_FAILURE() << "no " << what;
    return 0;
}

struct ArchiveCase
{
    const char* what;
    std::function<void (TwoTakes&)> make;                      // how the takes are packed
    std::function<void (juce::MemoryBlock&, uint8_t*)> change; // then what is changed in the archive
    std::string message;                                       // empty: opens
};

std::vector<ArchiveCase> archiveCases()
{
    const auto nothing = [] (TwoTakes&) {};
    const auto asIs = [] (juce::MemoryBlock&, uint8_t*) {};
    // Builds a change that writes value into Bass's directory record at offset field, four bytes
    // wide or two.
    const auto inBassDirectory = [] (size_t field, uint32_t value, bool wide)
    {
        return [=] (juce::MemoryBlock& z, uint8_t* d)
        {
            const auto at = headerOf (z, true, "audio/2.wav") + field;
            wide ? put32 (d + at, value) : put16 (d + at, (uint16_t) value);
        };
    };
    // Flips the lowest bit of the byte that lies offset bytes past the first after found from
    // entry's local header. After "data", 8 skips the chunk id and size, so 8 + 1001 lands on byte
    // 1001 of Bass's 12000 bytes of samples (3000 mono frames of 4 bytes).
    const auto flipAt = [] (const char* entry, const char* after, size_t offset) {
        return [=] (juce::MemoryBlock& z, uint8_t* d) { d[find (z, headerOf (z, false, entry), after) + offset] ^= 1; };
    };
    // Reads the document's unpacked size at offset 24 of its directory record from its low three
    // bytes, which is enough for this short text. It writes the size back moved by change: with
    // -10 the deflated text unpacks to 10 bytes more than it claims, and with +10 to 10 fewer.
    const auto documentSize = [] (int64_t change)
    {
        return [=] (juce::MemoryBlock& z, uint8_t* d)
        {
            const auto at = headerOf (z, true, "tape.xml");
            const uint32_t size = (uint32_t) d[at + 24] | (uint32_t) d[at + 25] << 8 | (uint32_t) d[at + 26] << 16;
            put32 (d + at + 24, (uint32_t) ((int64_t) size + change));
        };
    };
    const auto deflatedDocument = [] (TwoTakes& t) { t.documentLevel = 9; };
    // The extra chunk claims 64 bytes and holds 64, so it is well formed, and the archive must
    // still open.
    const auto trailingChunk = [] (TwoTakes& t) { t.bass = withChunkAfterTheSamples (t.bass, 64, 64); };

    // Audio problems name the track; document problems name the file.
    const std::string unreadableBass = "The audio of Bass could not be read.";
    const std::string unreadableTape = "t.lorikeet could not be read.";
    const std::string damagedBass = "The tape file is damaged: the audio of Bass does not match its checksum.";
    return {
        { "both takes whole", nothing, asIs, "" },
        { "a chunk after the samples", trailingChunk, asIs, "" },
        { "a deflated document", deflatedDocument, asIs, "" },

        // sizes
        { "Bass's audio deflated", [] (TwoTakes& t) { t.bassLevel = 9; }, asIs,
          "The audio of Bass is compressed in the tape file; Lorikeet reads only uncompressed tape audio." },
        { "Bass's audio claiming more than the archive holds", nothing,
          [=] (juce::MemoryBlock& z, uint8_t* d)
          {
              // Sets both sizes in Bass's directory record, at 20 and 24, to 0x7FFFFFF0, just
              // under 2 GiB and far beyond what this small archive holds.
              inBassDirectory (20, 0x7FFFFFF0u, true) (z, d);
              inBassDirectory (24, 0x7FFFFFF0u, true) (z, d);
          },
          unreadableBass },
        { "Bass's stored and unpacked sizes disagreeing", nothing, inBassDirectory (24, 0x00100000u, true),
          unreadableBass },
        { "Bass's audio encrypted", nothing, inBassDirectory (8, 0x0801u, false), unreadableBass },
        { "Bass's local header saying deflated", nothing,
          [] (juce::MemoryBlock& z, uint8_t* d) { put16 (d + headerOf (z, false, "audio/2.wav") + 8, 8); },
          unreadableBass },
        { "a WAV chunk running past its entry",
          [] (TwoTakes& t) { t.bass = withChunkAfterTheSamples (t.bass, 4096, 16); }, asIs, unreadableBass },
        { "a document claiming 4 GB", nothing,
          [] (juce::MemoryBlock& z, uint8_t* d)
          {
              // Both sizes of the document, at 20 and 24 of its directory record, are set to
              // 0xFFFFFFF0, just under 4 GiB; opening must refuse the file rather than read that
              // much.
              const auto at = headerOf (z, true, "tape.xml");
              put32 (d + at + 20, 0xFFFFFFF0u);
              put32 (d + at + 24, 0xFFFFFFF0u);
          },
          unreadableTape },
        { "a deflated document longer than it says", deflatedDocument, documentSize (-10), unreadableTape },
        { "a deflated document shorter than it says", deflatedDocument, documentSize (+10), unreadableTape },
        { "a document packed some other way", nothing,
          [] (juce::MemoryBlock& z, uint8_t* d)
          {
              // The method field is at 10 in the directory record and at 8 in the local header.
              // Both get 12, which is neither stored (0) nor deflated (8), so the two headers
              // agree and only the method is wrong.
              put16 (d + headerOf (z, true, "tape.xml") + 10, 12);
              put16 (d + headerOf (z, false, "tape.xml") + 8, 12);
          },
          unreadableTape },

        // checksums
        { "a flipped byte in Bass's samples", nothing, flipAt ("audio/2.wav", "data", 8 + 1001), damagedBass },
        { "a flipped byte in Drums's samples", nothing, flipAt ("audio/1.wav", "data", 8 + 7),
          "The tape file is damaged: the audio of Drums does not match its checksum." },
        { "a flipped byte in a chunk after Bass's samples", trailingChunk, flipAt ("audio/2.wav", "note", 8 + 30),
          damagedBass },
        { "a flipped byte at the end of a long chunk the reader steps over",
          [] (TwoTakes& t) { t.bass = withChunkAfterTheSamples (t.bass, 1 << 20, 1 << 20); },
          flipAt ("audio/2.wav", "note", 8 + (1 << 20) - 1), damagedBass },
        { "Bass's checksum itself damaged", nothing,
          [] (juce::MemoryBlock& z, uint8_t* d) { d[headerOf (z, true, "audio/2.wav") + 16] ^= 0x80; }, damagedBass },
        { "a flipped byte in the document", nothing, flipAt ("tape.xml", "Drums", 4),
          "The tape file is damaged: its list of tracks does not match its checksum." },
    };
}

TEST (TapeFileOpening, SizesAndChecksumsOfTheArchiveAreChecked)
{
    // Each case packs the two takes, writes the archive, changes its bytes in memory and writes
    // them back over the file before opening it.
    for (const auto& c : archiveCases())
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto file = tmp["t.lorikeet"];
        TwoTakes takes;
        c.make (takes);
        takes.write (file);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The change gets the block and a byte pointer to its data. No change here alters the
        // block's size, so the pointer stays valid while it writes.
        c.change (bytes, static_cast<uint8_t*> (bytes.getData()));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        TapeState out;
        EXPECT_EQ (openKeepingWhatWasThere (file, out).toStdString(), c.message);
        if (c.message.empty())
        {
            // On success both tracks come back with their takes, at the lengths written: 1000 and
            // 3000 frames.
            ASSERT_EQ (out.tracks.size(), 2u);
            ASSERT_NE (out.tracks[0].take, nullptr);
            ASSERT_NE (out.tracks[1].take, nullptr);
            EXPECT_EQ (out.tracks[0].take->length(), 1000);
            EXPECT_EQ (out.tracks[1].take->length(), 3000);
            // Bass's last sample equals that of a freshly made take, so its audio was read to the
            // end and a trailing chunk was not taken for samples.
            EXPECT_EQ (out.tracks[1].take->sampleAt (0, 2999), smallTake (3000, 1)->sampleAt (0, 2999));
        }
    }
}

//==============================================================================
// Memory: a tape opens whole or not at all.

struct MemoryCase
{
    const char* what;
    // free memory as the opening asks for the n-th time (from 1); may start
    // failing the large allocations of this thread instead
    std::function<int64_t (int n, std::optional<test::FailAllocationsFrom>& failing)> freeMemory;
    std::string message; // empty: opens
};

// Opening is given a fourth argument that reports free memory. Each case answers by the number of
// the ask and may also make large allocations on this thread fail, so a refusal can come before
// reading or partway through it.
TEST (TapeFileOpening, ATapeThatDoesNotFitInMemoryIsRefusedWhole)
{
    // Bass: 100000 mono frames (two blocks); Drums, last: 300000 stereo frames
    // (2.4 MB, five blocks).
    TempFolder tmp;
    const auto file = tmp["t.lorikeet"];
    TapeState tape;
    tape.addTrack().name = "Bass";
    tape.addTrack().name = "Drums";
    tape.putTake (0, smallTake (100000, 1), "b", 0);
    tape.putTake (1, smallTake (300000, 2), "d", 0);
    ASSERT_EQ (TapeFile::save (tape, file, nullptr), "");

    // The answers are set relative to TapeFile::memoryReserveBytes; mb is 1 MiB.
    constexpr int64_t mb = 1 << 20;
    const auto reserve = TapeFile::memoryReserveBytes;
    const std::string whileReading =
        "There was not enough memory to open t.lorikeet. Close other programs, then try again.";
    // Bass needs 100000 × 4 = 400000 bytes and Drums 300000 × 2 × 4 = 2400000, about 2.8 MB
    // together. That is more than the 2 MiB above the reserve in the third case, so that case is
    // refused before anything is read. A free memory of -1 means unknown and does not stop the
    // open.
    const std::vector<MemoryCase> cases {
        { "free memory unknown", [] (int, auto&) { return int64_t (-1); }, "" },
        { "plenty", [=] (int, auto&) { return reserve + 64 * mb; }, "" },
        { "the takes would eat into the reserve", [=] (int, auto&) { return reserve + 2 * mb; },
          "There is not enough memory to open t.lorikeet: its audio needs " },
        { "none to spare", [=] (int, auto&) { return reserve / 2; },
          "There is not enough memory to open t.lorikeet: its audio needs " },
        // asked once before reading, then before every block: Bass 2, 3; Drums 4 to 8
        { "free memory falls below the reserve while Bass comes in",
          [=] (int n, auto&) { return n < 3 ? reserve + 64 * mb : reserve - mb; }, whileReading },
        { "free memory falls below the reserve while Drums comes in",
          [=] (int n, auto&) { return n < 7 ? reserve + 64 * mb : reserve - mb; }, whileReading },
        { "a block of Drums cannot be had",
          [=] (int n, std::optional<test::FailAllocationsFrom>& failing)
          {
              // The fifth ask comes before Drums's second block. From then on, allocations of 256
              // KiB or more on this thread fail, while smaller ones still succeed.
              if (n == 5)
                  failing.emplace (256 * 1024); // a block of samples, not the small things
              return reserve + 64 * mb;
          },
          whileReading },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::optional<test::FailAllocationsFrom> failing;
        int asked = 0;
        TapeState out;
        out.addTrack().name = "untouched";
        // Each call numbers its ask from 1 and passes failing, so the case can start failing
        // allocations.
        const auto message = TapeFile::open (file, out, nullptr, [&] { return c.freeMemory (++asked, failing); });
        // Allocations stop failing here, before the checks below, which allocate too.
        failing.reset();
        if (c.message.empty())
        {
            EXPECT_EQ (message.toStdString(), "");
            ASSERT_EQ (out.tracks.size(), 2u);
            ASSERT_NE (out.tracks[0].take, nullptr);
            ASSERT_NE (out.tracks[1].take, nullptr);
            EXPECT_EQ (out.tracks[0].take->length(), 100000);
            EXPECT_EQ (out.tracks[1].take->length(), 300000);
        }
        else
        {
            // Only the start of the message is fixed: the refusal before reading goes on with how
            // much the audio needs, and both kinds of message end with the same advice.
            EXPECT_EQ (message.toStdString().substr (0, c.message.size()), c.message);
            EXPECT_TRUE (message.endsWith ("Close other programs, then try again.")) << message;
            ASSERT_EQ (out.tracks.size(), 1u) << "part of the tape was kept";
            EXPECT_EQ (out.tracks[0].name, "untouched");
        }
    }
}

TEST (TapeFileOpening, RunningOutOfMemoryOverTheDocumentIsAMessage)
{
    // A name of 2 MB: the parser's copy of the text cannot be had.
    TempFolder tmp;
    const auto file = tmp["t.lorikeet"];
    // 2 << 20 is 2 MiB of 'x' in one name attribute, written deflated.
    const std::string xml =
        "<LorikeetTape><Track id=\"1\" name=\"" + std::string (2 << 20, 'x') + "\"/></LorikeetTape>";
    writeZip (file, { ZipEntry { "tape.xml", juce::MemoryBlock (xml.data(), xml.size()), 9 } });
    TapeState out;
    juce::String message;
    {
        // Allocations of 1 MiB or more fail only inside this block, so the second open below has
        // its memory back.
        test::FailAllocationsFrom failing (1 << 20);
        message = openKeepingWhatWasThere (file, out);
    }
    EXPECT_EQ (message.toStdString(),
               "There was not enough memory to open t.lorikeet. Close other programs, then try again.");

    // and with the memory there, it opens
    ASSERT_EQ (openKeepingWhatWasThere (file, out).toStdString(), "");
    ASSERT_EQ (out.tracks.size(), 1u);
    // The whole 2 MiB name is kept.
    EXPECT_EQ (out.tracks[0].name.length(), 2 << 20);
}

} // namespace
} // namespace lorikeet
