/*
 * Writes SongTags back into sound files: an ID3v2.3 tag for MP3, a rebuilt moov box for MP4, new
 * comment and picture blocks for FLAC, and a LIST/INFO chunk for WAV. It also builds key/value
 * maps of the same tags for WAV and Ogg metadata. Each writer first reads from the file what it
 * must keep and builds the new tag bytes in memory. It then passes a copy lambda to
 * rewriteThroughWorkFile, which streams old and new bytes into a sibling work file and renames
 * that file over the target only once the copy is reported whole. Writers return an empty string
 * on success, or when the tags are empty and nothing is touched; otherwise they return one of the
 * message strings.
 */
#include "formats/SongTagWriters.h"

#include "formats/CheckedFileStream.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "formats/TagBytes.h"

namespace lorikeet
{

using namespace TagBytes;

// Written as the encoder text into every tag this file builds: TSSE in ID3, ©too in MP4 and the
// vendor string of the FLAC comment block.
const char* const encoderText = "Lorikeet by Fernhollow";

namespace
{
// These texts are what the writers return on failure; the caller tells failure from success only
// by a non-empty result.
const char* const notOpened = "The tags could not be written: the file could not be opened.";
const char* const diskFull = "The tags could not be written - is the disk full?";
const char* const notInPlace = "The tags could not be put in place - is the file open in another program?";
const char* const noMoov = "The tags could not be written: the .m4a has no moov box.";
const char* const shortRead = "The tags could not be written: the file could not be read.";
const char* const unknownLayout =
    "The tags could not be written: the .m4a is laid out in a way Lorikeet does not know (it is left as it was).";
const char* const chunkTableStuck = "The tags could not be written: the .m4a's chunk table could not be moved.";
const char* const flacHeader = "The tags could not be written: the FLAC's header could not be read.";
const char* const flacCoverTooBig = "The tags could not be written: the cover is too big for a FLAC.";
const char* const flacTagsTooBig = "The tags could not be written: the tags are too big for a FLAC.";
const char* const noWorkFile = "The tags could not be written: a file could not be made beside it.";
const char* const flacNotReplaced = "The tags could not be written: the file could not be replaced.";
const char* const mp3TagTooBig = "The tags could not be written: the cover is too big for an MP3.";
const char* const mp4TagTooBig = "The tags could not be written: the cover is too big for an .m4a.";
const char* const wavUnknownLayout =
    "The tags could not be written: the WAV is laid out in a way Lorikeet does not know (it is left as it was).";

// Buffer size handed to the CheckedFileStream that writes the work file.
constexpr int outputBufferBytes = 16384;
// Zero bytes appended after the ID3 frames; they are counted in the tag's header size.
constexpr int id3PaddingBytes = 1024;

// Track 3 of 12 gives "3/12"; with no count (0 or less) it gives just "3".
juce::String trackText (const SongTags& tags)
{
    juce::String text (tags.trackNumber);
    if (tags.trackCount >= 1)
        text << "/" << tags.trackCount;
    return text;
}

// Code points above U+FFFF are split into a surrogate pair. For example, U+1F600 minus 0x10000 is
// 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. Anything past U+10FFFF
// becomes U+FFFD. Each unit is written low byte first, and no terminator is added.
void putUtf16Le (juce::MemoryOutputStream& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = (uint32_t) p.getAndAdvance();
        auto unit = [&out] (uint32_t u)
        {
            out.writeByte ((char) (u & 0xff));
            out.writeByte ((char) ((u >> 8) & 0xff));
        };
        if (c >= 0x10000 && c <= 0x10ffff)
        {
            c -= 0x10000;
            unit (0xd800 + (c >> 10));
            unit (0xdc00 + (c & 0x3ff));
        }
        else
        {
            unit (c <= 0xffff ? c : 0xfffd);
        }
    }
}

// Writes the raw UTF-8 bytes with no length and no terminating zero; callers put any length prefix
// themselves.
void putUtf8 (juce::MemoryOutputStream& out, const juce::String& text)
{
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// ---- ID3 -----------------------------------------------------------------

void putId3Frame (juce::MemoryOutputStream& tag, const char* id, const juce::MemoryOutputStream& body)
{
    // ID3v2.3 frame header: the four-character id, the body size as a plain big-endian 32-bit
    // number (not syncsafe), then two zero flag bytes.
    putBytes (tag, id, 4);
    putBe32 (tag, (uint32_t) body.getDataSize());
    tag.writeByte (0);
    tag.writeByte (0);
    tag.write (body.getData(), body.getDataSize());
}

void putId3Text (juce::MemoryOutputStream& tag, const char* id, const juce::String& text)
{
    juce::MemoryOutputStream body;
    // Encoding byte 0x01 followed by a little-endian byte-order mark, which matches the UTF-16LE
    // text putUtf16Le writes next.
    body.writeByte (0x01);
    body.writeByte ((char) 0xff);
    body.writeByte ((char) 0xfe);
    putUtf16Le (body, text);
    putId3Frame (tag, id, body);
}

// Returns the byte offset where an existing ID3v2 tag ends, or 0 when the file cannot be opened or
// does not start with "ID3". The size at bytes 6 to 9 is syncsafe and excludes the 10-byte header.
// A tag of size 1000 therefore ends at 1010, or at 1020 when flag bit 0x10 says a 10-byte footer
// follows.
juce::int64 oldId3End (const juce::File& file)
{
    juce::FileInputStream in (file);
    uint8_t h[10];
    if (! in.openedOk() || ! readExactly (in, h, 10) || std::memcmp (h, "ID3", 3) != 0)
        return 0;
    juce::int64 end = 10 + (juce::int64) syncSafe (h + 6);
    if ((h[5] & 0x10) != 0)
        end += 10;
    return end;
}

// ---- MP4 -----------------------------------------------------------------

void putBox (juce::MemoryOutputStream& out, const char* type, const juce::MemoryOutputStream& content)
{
    // The size counts the 8-byte header itself, so 20 content bytes give a box size of 28.
    putBe32 (out, (uint32_t) (content.getDataSize() + 8));
    putBytes (out, type, 4);
    out.write (content.getData(), content.getDataSize());
}

// Builds name > data: the data box holds the 32-bit type, a zero 32-bit word, then the payload.
// The item box named `name` wraps it inside ilst.
void putMp4Item (juce::MemoryOutputStream& ilst, const char* name, uint32_t type, const void* payload, size_t size)
{
    juce::MemoryOutputStream data;
    putBe32 (data, type);
    putBe32 (data, 0);
    data.write (payload, size);
    juce::MemoryOutputStream item;
    putBox (item, "data", data);
    putBox (ilst, name, item);
}

void putMp4Text (juce::MemoryOutputStream& ilst, const char* name, const juce::String& text)
{
    // Empty texts are left out, so no item is written for a blank field.
    if (text.isNotEmpty())
        putMp4Item (ilst, name, 1, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Nests the boxes as udta > meta > (hdlr, ilst). meta starts with a 4-byte zero version/flags word
// before its children, and hdlr names the "mdir" handler. The encoder item is always present, so
// ilst is never empty.
juce::MemoryBlock makeUdta (const SongTags& tags)
{
    juce::MemoryOutputStream ilst;
    putMp4Text (ilst, "\xa9nam", tags.title);
    putMp4Text (ilst,
                "\xa9"
                "ART",
                tags.artist);
    putMp4Text (ilst,
                "\xa9"
                "alb",
                tags.album);
    putMp4Text (ilst, "aART", tags.albumArtist);
    putMp4Text (ilst,
                "\xa9"
                "day",
                tags.year);
    putMp4Text (ilst, "\xa9gen", tags.genre);
    putMp4Text (ilst,
                "\xa9"
                "cmt",
                tags.comment);
    putMp4Text (ilst, "\xa9too", encoderText);
    // trkn carries the number and count as 16-bit big-endian values in bytes 2 to 5. Track 3 of 12
    // gives 00 00 00 03 00 0C 00 00. Values above 65535 keep only their low 16 bits.
    if (tags.trackNumber > 0)
    {
        const uint8_t trkn[8] = { 0,
                                  0,
                                  (uint8_t) (tags.trackNumber >> 8),
                                  (uint8_t) tags.trackNumber,
                                  (uint8_t) (tags.trackCount >> 8),
                                  (uint8_t) tags.trackCount,
                                  0,
                                  0 };
        putMp4Item (ilst, "trkn", 0, trkn, sizeof (trkn));
    }
    // A cover goes in only when its bytes are recognised as JPEG or PNG, and the data type is set
    // to match.
    const auto mime = coverMimeType (tags.cover);
    if (mime.isNotEmpty())
        putMp4Item (ilst, "covr", mime == "image/png" ? 14 : 13, tags.cover.getData(), tags.cover.getSize());

    juce::MemoryOutputStream hdlr;
    putBe32 (hdlr, 0);
    putBe32 (hdlr, 0);
    putBytes (hdlr, "mdir", 4);
    putBytes (hdlr, "appl", 4);
    putBe32 (hdlr, 0);
    putBe32 (hdlr, 0);
    hdlr.writeByte (0);

    juce::MemoryOutputStream meta;
    putBe32 (meta, 0);
    putBox (meta, "hdlr", hdlr);
    putBox (meta, "ilst", ilst);

    juce::MemoryOutputStream udtaContent;
    putBox (udtaContent, "meta", meta);
    juce::MemoryOutputStream udta;
    putBox (udta, "udta", udtaContent);
    return udta.getMemoryBlock();
}

/** Adds d to every chunk offset at or after `from` in the stco/co64 boxes
    under [begin, end) of the moov bytes. */
[[nodiscard]] bool shiftChunkOffsets (juce::MemoryBlock& moov, juce::int64 begin, juce::int64 end, juce::int64 from,
                                      juce::int64 d)
{
    // The offsets are patched in place in `moov`. Any table whose count does not fit its box, or
    // any shift that would overflow its width, fails the whole call. Entries patched before the
    // failure stay changed, so the caller must discard the block on false.
    auto* bytes = static_cast<uint8_t*> (moov.getData());
    for (const auto& box : listBoxes (moov, begin, end, false))
    {
        // These are the container boxes on the path from moov down to the sample tables, so the
        // search recurses into them and skips every other box type.
        if (box.type == fourCC ("trak") || box.type == fourCC ("mdia") || box.type == fourCC ("minf")
            || box.type == fourCC ("stbl"))
        {
            if (! shiftChunkOffsets (moov, box.contentStart(), box.end(), from, d))
                return false;
            continue;
        }
        const bool is32 = box.type == fourCC ("stco");
        if (! is32 && box.type != fourCC ("co64"))
            continue;
        const juce::int64 entryBytes = is32 ? 4 : 8;
        if (box.contentSize() < 8)
            return false;
        // The content begins with 4 bytes of version and flags, then the 32-bit entry count. The
        // entries follow at offset 8, which is why 8 bytes are subtracted from the room left for
        // them.
        const juce::int64 count = be32 (bytes + box.contentStart() + 4);
        if (count * entryBytes > box.contentSize() - 8)
            return false;
        auto* entry = bytes + box.contentStart() + 8;
        for (juce::int64 i = 0; i < count; ++i, entry += entryBytes)
        {
            if (is32)
            {
                const juce::int64 value = be32 (entry);
                // Only offsets at or past `from` move. When `from` is the old end of moov, chunks
                // stored before the moov keep their positions.
                if (value < from)
                    continue;
                const juce::int64 moved = value + d;
                if (moved < 0 || moved > 0xffffffffLL)
                    return false;
                entry[0] = (uint8_t) (moved >> 24);
                entry[1] = (uint8_t) (moved >> 16);
                entry[2] = (uint8_t) (moved >> 8);
                entry[3] = (uint8_t) moved;
            }
            else
            {
                const uint64_t value = be64 (entry);
                if (value < (uint64_t) from)
                    continue;
                // This checks that the 64-bit sum cannot wrap: a negative shift must not go below
                // zero, and a positive one must not pass UINT64_MAX.
                if (d < 0 ? value < (uint64_t) -d : value > UINT64_MAX - (uint64_t) d)
                    return false;
                const uint64_t moved = value + (uint64_t) d;
                for (int b = 0; b < 8; ++b)
                    entry[b] = (uint8_t) (moved >> (56 - 8 * b));
            }
        }
    }
    return true;
}

// ---- FLAC ----------------------------------------------------------------

juce::MemoryBlock makeVorbisComment (const SongTags& tags)
{
    // Only fields with text become "KEY=value" entries. TRACKNUMBER and TRACKTOTAL are added only
    // when above zero.
    juce::StringArray comments;
    auto add = [&comments] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            comments.add (juce::String (key) + "=" + value);
    };
    add ("TITLE", tags.title);
    add ("ARTIST", tags.artist);
    add ("ALBUM", tags.album);
    add ("ALBUMARTIST", tags.albumArtist);
    add ("DATE", tags.year);
    add ("GENRE", tags.genre);
    add ("COMMENT", tags.comment);
    if (tags.trackNumber > 0)
        add ("TRACKNUMBER", juce::String (tags.trackNumber));
    if (tags.trackCount > 0)
        add ("TRACKTOTAL", juce::String (tags.trackCount));

    juce::MemoryOutputStream out;
    const juce::String vendor (encoderText);
    // Layout of a Vorbis comment body: a little-endian vendor length and the vendor text, then the
    // entry count, then each entry with its own little-endian length. There are no terminators,
    // and the FLAC framing bit is not written.
    putLe32 (out, (uint32_t) vendor.getNumBytesAsUTF8());
    putUtf8 (out, vendor);
    putLe32 (out, (uint32_t) comments.size());
    for (const auto& c : comments)
    {
        putLe32 (out, (uint32_t) c.getNumBytesAsUTF8());
        putUtf8 (out, c);
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock makeFlacPicture (const SongTags& tags, const juce::String& mime)
{
    juce::MemoryOutputStream out;
    // All PICTURE fields are big-endian: picture type 3, the MIME length and text, then five zero
    // words, then the data length and the data.
    putBe32 (out, 3);
    // length() counts characters. That equals the byte count here because coverMimeType only
    // returns ASCII strings.
    putBe32 (out, (uint32_t) mime.length());
    putUtf8 (out, mime);
    for (int i = 0; i < 5; ++i) // description length, width, height, depth, colours
        putBe32 (out, 0);
    putBe32 (out, (uint32_t) tags.cover.getSize());
    out.write (tags.cover.getData(), tags.cover.getSize());
    return out.getMemoryBlock();
}

// ---- WAV -----------------------------------------------------------------

const char* const wavInfoOrder[] = { "INAM", "IART", "IPRD", "GENR", "IGNR", "ICRD", "CMNT", "ICMT", "TRCK", "ITRK" };

} // namespace

// trackCount is not checked, so tags holding only a track count count as empty. Every writer then
// returns success without opening the file.
bool tagsAreEmpty (const SongTags& t)
{
    return t.title.isEmpty() && t.artist.isEmpty() && t.album.isEmpty() && t.albumArtist.isEmpty() && t.year.isEmpty()
           && t.genre.isEmpty() && t.comment.isEmpty() && t.trackNumber == 0 && t.cover.isEmpty();
}

juce::String coverMimeType (const juce::MemoryBlock& picture)
{
    // The type is judged only from the leading signature bytes: FF D8 FF for JPEG, or 0x89
    // followed by "PNG". Anything else gives an empty string, and every writer then leaves the
    // cover out.
    const auto* b = static_cast<const uint8_t*> (picture.getData());
    const auto n = picture.getSize();
    if (n > 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return "image/jpeg";
    if (n >= 9 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4e && b[3] == 0x47)
        return "image/png";
    return {};
}

juce::File tagWorkFileFor (const juce::File& target)
{
    // The work file sits in the same folder as the target, with a marker inserted before the
    // extension. The later rename then stays within one directory.
    return target.getSiblingFile (target.getFileNameWithoutExtension() + ".lorikeet-tags" + target.getFileExtension());
}

bool replaceWithWorkFile (const juce::File& work, const juce::File& target)
{
#if JUCE_WINDOWS
    // The wide-character path keeps non-ASCII file names intact on Windows.
    const std::filesystem::path from (work.getFullPathName().toWideCharPointer());
    const std::filesystem::path to (target.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path from (work.getFullPathName().toStdString());
    const std::filesystem::path to (target.getFullPathName().toStdString());
#endif
    std::error_code error;
    // std::filesystem::rename replaces an existing regular file at `to`; success is reported as
    // the absence of an error code.
    std::filesystem::rename (from, to, error);
    return ! error;
}

namespace
{
/** The work-file round of every tag writer: copy through `writer`, check that
    the copy reached the disk whole, rename it over the target. */
[[nodiscard]] juce::String rewriteThroughWorkFile (const juce::File& target, const TagStreamWriter& writer,
                                                   const char* noWork, const char* notReplaced)
{
    // A work file left behind by an earlier run is removed before the new copy starts.
    const auto work = tagWorkFileFor (target);
    work.deleteFile();
    bool written = false;
    {
        juce::FileInputStream in (target);
        if (! in.openedOk())
            return notOpened;
        CheckedFileStream out (work, outputBufferBytes);
        if (! out.openedOk())
        {
            work.deleteFile();
            return noWork;
        }
        // Success needs both the writer's own result and the stream's report that every byte went
        // out. Either failure is returned as diskFull, whatever its cause.
        written = writer (in, out) && out.wroteEverything();
    }
    if (! written)
    {
        work.deleteFile();
        return diskFull;
    }
    if (! replaceWithWorkFile (work, target))
    {
        work.deleteFile();
        return notReplaced;
    }
    return {};
}
} // namespace

juce::String rewriteWithTags (const juce::File& target, const TagStreamWriter& writer)
{
    // Passes the general messages; only writeFlacTags supplies its own pair.
    return rewriteThroughWorkFile (target, writer, notOpened, notInPlace);
}

juce::MemoryBlock makeId3Tag (const SongTags& tags)
{
    // The frames are written in a fixed order, and any field with empty text gets no frame.
    juce::MemoryOutputStream frames;
    auto text = [&frames] (const char* id, const juce::String& value)
    {
        if (value.isNotEmpty())
            putId3Text (frames, id, value);
    };
    text ("TIT2", tags.title);
    text ("TPE1", tags.artist);
    text ("TALB", tags.album);
    text ("TPE2", tags.albumArtist);
    text ("TYER", tags.year);
    text ("TCON", tags.genre);
    if (tags.trackNumber > 0)
        text ("TRCK", trackText (tags));
    text ("TSSE", encoderText);
    if (tags.comment.isNotEmpty())
    {
        // COMM body: encoding byte, the language "eng", an empty description made of a BOM plus a
        // two-byte zero terminator, then a BOM and the comment text with no terminator.
        juce::MemoryOutputStream body;
        body.writeByte (0x01);
        putBytes (body, "eng", 3);
        const uint8_t emptyDescription[4] = { 0xff, 0xfe, 0, 0 };
        body.write (emptyDescription, 4);
        body.writeByte ((char) 0xff);
        body.writeByte ((char) 0xfe);
        putUtf16Le (body, tags.comment);
        putId3Frame (frames, "COMM", body);
    }
    const auto mime = coverMimeType (tags.cover);
    if (mime.isNotEmpty())
    {
        // APIC body: encoding byte 0, the MIME type ending in a zero byte, picture type 3, a
        // single zero byte as the empty description, then the image bytes.
        juce::MemoryOutputStream body;
        body.writeByte (0);
        putUtf8 (body, mime);
        body.writeByte (0);
        body.writeByte (3);
        body.writeByte (0);
        body.write (tags.cover.getData(), tags.cover.getSize());
        putId3Frame (frames, "APIC", body);
    }

    // The header stores the size in four 7-bit groups, so it must stay below 2^28. For example,
    // 300 frame bytes plus 1024 padding gives 1324 = 10*128 + 44, written as 00 00 0A 2C. An
    // oversized tag returns an empty block, which writeId3 reports as too big.
    const auto size = (uint64_t) frames.getDataSize() + id3PaddingBytes;
    if (size >= (1u << 28))
        return {};
    juce::MemoryOutputStream tag;
    putBytes (tag, "ID3", 3);
    // Version 3, revision 0 and no flags, so the frames use the v2.3 layout that putId3Frame
    // writes.
    tag.writeByte (3);
    tag.writeByte (0);
    tag.writeByte (0);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.writeByte ((char) ((size >> shift) & 0x7f));
    tag.write (frames.getData(), frames.getDataSize());
    tag.writeRepeatedByte (0, id3PaddingBytes);
    return tag.getMemoryBlock();
}

juce::String writeId3 (const juce::File& file, const SongTags& tags)
{
    if (tagsAreEmpty (tags))
        return {};
    const auto tag = makeId3Tag (tags);
    if (tag.isEmpty())
        return mp3TagTooBig;
    // With no old tag, oldEnd is 0 and the whole file follows the new tag. Otherwise the old tag's
    // bytes, footer included, are skipped.
    const auto oldEnd = oldId3End (file);
    return rewriteWithTags (file,
                            [&] (juce::FileInputStream& in, juce::OutputStream& out)
                            {
                                // The new tag is written first, then everything from oldEnd on. If
                                // oldEnd lies past the end of the file, the write fails and the
                                // target is kept.
                                return out.write (tag.getData(), tag.getSize()) && oldEnd <= in.getTotalLength()
                                       && copyRange (in, out, oldEnd, -1);
                            });
}

juce::String writeMp4Tags (const juce::File& file, const SongTags& tags)
{
    if (tagsAreEmpty (tags))
        return {};

    Box moovBox;
    bool mdatAfter = false;
    juce::MemoryBlock moov;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return notOpened;
        // Only top-level boxes are listed here. The first moov wins, and any mdat starting after
        // it means its chunk offsets point past the moov.
        const auto boxes = listBoxes (in, 0, in.getTotalLength(), true);
        const Box* found = nullptr;
        for (const auto& box : boxes)
            if (box.type == fourCC ("moov"))
            {
                found = &box;
                break;
            }
        if (found == nullptr)
            return noMoov;
        moovBox = *found;
        for (const auto& box : boxes)
            if (box.type == fourCC ("mdat") && box.start > moovBox.start)
                mdatAfter = true;
        // A moov is the index of the file; anything past a few hundred MB is not one we should hold.
        if (moovBox.size > 16 * maxPartBytes || ! in.setPosition (moovBox.start))
            return shortRead;
        moov.setSize ((size_t) moovBox.size);
        if (! readExactly (in, moov.getData(), moovBox.size))
            return shortRead;
    }

    // The children must tile the moov content exactly. Any gap or trailing bytes would be lost on
    // rebuild, so such files are refused unchanged.
    const auto children = listBoxes (moov, moovBox.header, moovBox.size, false);
    juce::int64 sum = 0;
    for (const auto& child : children)
        sum += child.size;
    if (sum != moovBox.size - moovBox.header)
        return unknownLayout;

    // All children but the old udta are copied in their original order, and the new udta is
    // appended last.
    juce::MemoryOutputStream content;
    for (const auto& child : children)
        if (child.type != fourCC ("udta"))
            content.write (static_cast<const char*> (moov.getData()) + child.start, (size_t) child.size);
    const auto udta = makeUdta (tags);
    content.write (udta.getData(), udta.getSize());
    // The rebuilt moov must still fit a 32-bit box size, because putBox writes no 64-bit size.
    if (content.getDataSize() + 8 > 0xffffffffULL)
        return mp4TagTooBig;

    juce::MemoryOutputStream newMoovOut;
    putBox (newMoovOut, "moov", content);
    auto newMoov = newMoovOut.getMemoryBlock();

    const juce::int64 oldEnd = moovBox.end();
    // d is the growth of the moov. If the moov grew by 200 bytes and a chunk sat at 5000 with the
    // old moov ending at 4000, that chunk is found at 5200 in the new file and its table entry is
    // patched to match.
    const juce::int64 d = (juce::int64) newMoov.getSize() - moovBox.size;
    // The offset search starts at 8 to skip the new moov's own header, so it scans only its
    // children.
    if (mdatAfter && d != 0 && ! shiftChunkOffsets (newMoov, 8, (juce::int64) newMoov.getSize(), oldEnd, d))
        return chunkTableStuck;

    return rewriteWithTags (file,
                            [&] (juce::FileInputStream& in, juce::OutputStream& out)
                            {
                                // The output is the bytes before the moov, then the new moov, then
                                // everything after the old moov's end.
                                return copyRange (in, out, 0, moovBox.start)
                                       && out.write (newMoov.getData(), newMoov.getSize())
                                       && copyRange (in, out, oldEnd, -1);
                            });
}

juce::String writeFlacTags (const juce::File& file, const SongTags& tags)
{
    if (tagsAreEmpty (tags))
        return {};

    // The metadata blocks kept (all but padding, comments and pictures), then
    // the new comments and cover.
    std::vector<std::pair<int, juce::MemoryBlock>> kept;
    // Offset where the audio frames start: the end of the last metadata block.
    juce::int64 audioStart = 0;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return notOpened;
        const auto blocks = listFlacBlocks (in);
        // The first block must be type 0, the stream header; files that fail this check are not
        // rewritten.
        if (blocks.empty() || blocks.front().type != 0)
            return flacHeader;
        for (const auto& block : blocks)
        {
            // Types 1, 4 and 6 are dropped, and every other block body is read whole into memory
            // to be written back.
            if (block.type == 1 || block.type == 4 || block.type == 6)
                continue;
            juce::MemoryBlock body;
            if (! readBlock (in, block.bodyStart, block.length, body))
                return shortRead;
            kept.emplace_back (block.type, std::move (body));
        }
        audioStart = blocks.back().bodyStart + blocks.back().length;
    }
    auto comment = makeVorbisComment (tags);
    // FLAC block lengths are 24-bit, so each new body must stay below 2^24 bytes.
    if (comment.getSize() >= (1u << 24))
        return flacTagsTooBig;
    // The new comment block always follows the kept blocks, and the picture, if any, comes last.
    kept.emplace_back (4, std::move (comment));
    const auto mime = coverMimeType (tags.cover);
    if (mime.isNotEmpty())
    {
        auto picture = makeFlacPicture (tags, mime);
        if (picture.getSize() >= (1u << 24))
            return flacCoverTooBig;
        kept.emplace_back (6, std::move (picture));
    }

    return rewriteThroughWorkFile (
        file,
        [&] (juce::FileInputStream& in, juce::OutputStream& out)
        {
            // Everything is written again from the "fLaC" marker. No padding block is added, so
            // the blocks end right where the copied audio starts.
            bool ok = out.write ("fLaC", 4);
            for (size_t i = 0; i < kept.size() && ok; ++i)
            {
                const auto& [type, body] = kept[i];
                // Block header: the type with bit 0x80 set on the last block only, then the 24-bit
                // big-endian body length.
                const uint8_t header[4] = { (uint8_t) (type | (i + 1 == kept.size() ? 0x80 : 0)),
                                            (uint8_t) (body.getSize() >> 16), (uint8_t) (body.getSize() >> 8),
                                            (uint8_t) body.getSize() };
                ok = out.write (header, 4) && out.write (body.getData(), body.getSize());
            }
            return ok && copyRange (in, out, audioStart, -1);
        },
        noWorkFile, flacNotReplaced);
}

// Builds an INFO-id map for the tags. Genre, comment and track each go under two ids, so either
// spelling finds them. Album artist and track count are not carried.
juce::StringPairArray wavMetadataFor (const SongTags& tags)
{
    juce::StringPairArray map;
    auto set = [&map] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            map.set (key, value);
    };
    set ("INAM", tags.title);
    set ("IART", tags.artist);
    set ("IPRD", tags.album);
    set ("GENR", tags.genre);
    set ("IGNR", tags.genre);
    set ("ICRD", tags.year);
    set ("CMNT", tags.comment);
    set ("ICMT", tags.comment);
    if (tags.trackNumber > 0)
    {
        set ("TRCK", juce::String (tags.trackNumber));
        set ("ITRK", juce::String (tags.trackNumber));
    }
    return map;
}

// Builds a map under id3-prefixed keys. Album artist and track count have no key here, and empty
// fields are left out.
juce::StringPairArray oggMetadataFor (const SongTags& tags)
{
    juce::StringPairArray map;
    auto set = [&map] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            map.set (key, value);
    };
    set ("id3title", tags.title);
    set ("id3artist", tags.artist);
    set ("id3album", tags.album);
    set ("id3genre", tags.genre);
    set ("id3date", tags.year);
    set ("id3comment", tags.comment);
    if (tags.trackNumber > 0)
        set ("id3trackNumber", juce::String (tags.trackNumber));
    return map;
}

juce::String writeWavInfo (const juce::File& file, const SongTags& tags)
{
    if (tagsAreEmpty (tags))
        return {};

    struct Chunk
    {
        // Chunks found in the file that are copied again. Every LIST whose form is INFO is left
        // out, so old INFO tags are replaced rather than repeated.
        juce::int64 start, size; // size without the header and the pad byte
    };
    std::vector<Chunk> keep;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return notOpened;
        uint8_t h[12];
        if (! readExactly (in, h, 12))
            return shortRead;
        if (std::memcmp (h, "RIFF", 4) != 0 || std::memcmp (h + 8, "WAVE", 4) != 0)
            return wavUnknownLayout;
        const auto total = in.getTotalLength();
        // The scan stops at the RIFF size or the file end, whichever comes first, so bytes after
        // the RIFF are not walked.
        const auto riffEnd = std::min<juce::int64> (total, 8 + (juce::int64) le32 (h + 4));
        juce::int64 pos = 12;
        bool sawData = false;
        // Each chunk is an 8-byte header plus its size, padded to an even length. A chunk claiming
        // more than the file holds makes the layout unknown, and the file is left alone.
        while (riffEnd - pos >= 8 && (int) keep.size() < maxListEntries)
        {
            uint8_t c[12];
            if (! in.setPosition (pos) || ! readExactly (in, c, 8))
                return shortRead;
            const juce::int64 size = le32 (c + 4);
            if (size > total - pos - 8)
                return wavUnknownLayout;
            bool isInfo = false;
            // Only a LIST with at least 4 bytes of body can carry the INFO form type, which is
            // read into the spare bytes of c.
            if (std::memcmp (c, "LIST", 4) == 0 && size >= 4)
                isInfo = readExactly (in, c + 8, 4) && std::memcmp (c + 8, "INFO", 4) == 0;
            sawData = sawData || std::memcmp (c, "data", 4) == 0;
            if (! isInfo)
                keep.push_back ({ pos, size });
            pos += 8 + size + (size & 1);
        }
        // A file without a data chunk is refused, so a rewrite never produces a WAVE with no
        // audio.
        if (! sawData)
            return wavUnknownLayout;
    }

    juce::MemoryOutputStream info;
    putBytes (info, "INFO", 4);
    const auto map = wavMetadataFor (tags);
    for (auto* id : wavInfoOrder)
    {
        const auto value = map[id];
        if (value.isEmpty())
            continue;
        // Each entry stores its text with the terminating zero, plus one pad byte when the count
        // is odd. "Hi" gives 3 bytes, so the entry takes 4 + 4 + 3 + 1 = 12 bytes.
        const auto bytes = (uint32_t) value.getNumBytesAsUTF8() + 1;
        putBytes (info, id, 4);
        putLe32 (info, bytes);
        info.write (value.toRawUTF8(), bytes);
        if ((bytes & 1) != 0)
            info.writeByte (0);
    }
    juce::MemoryOutputStream list;
    putBytes (list, "LIST", 4);
    // Every entry is padded to even length, so the LIST body is even and needs no pad byte of its
    // own.
    putLe32 (list, (uint32_t) info.getDataSize());
    list.write (info.getData(), info.getDataSize());

    // The RIFF size is 4 bytes for "WAVE", plus the new LIST, plus each kept chunk's header, body
    // and pad byte. It must fit the header's 32 bits.
    juce::int64 riffSize = 4 + (juce::int64) list.getDataSize();
    for (const auto& c : keep)
        riffSize += 8 + c.size + (c.size & 1);
    if (riffSize > 0xffffffffLL)
        return wavUnknownLayout;

    return rewriteWithTags (file,
                            [&] (juce::FileInputStream& in, juce::OutputStream& out)
                            {
                                // The header is built fresh with the new size. The kept chunks are
                                // copied header and body from their old offsets, and the new INFO
                                // list goes last, after the audio.
                                juce::MemoryOutputStream head;
                                putBytes (head, "RIFF", 4);
                                putLe32 (head, (uint32_t) riffSize);
                                putBytes (head, "WAVE", 4);
                                if (! out.write (head.getData(), head.getDataSize()))
                                    return false;
                                for (const auto& c : keep)
                                {
                                    if (! copyRange (in, out, c.start, 8 + c.size))
                                        return false;
                                    if ((c.size & 1) != 0 && ! out.writeByte (0))
                                        return false;
                                }
                                return out.write (list.getData(), list.getDataSize());
                            });
}

} // namespace lorikeet
