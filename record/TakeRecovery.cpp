/*
 * Finds and repairs takes left unfinished by a recording process. markRecording puts a marker file
 * beside the take holding the recorder's process id and start time. unfinishedTakes lists the
 * takes whose marker names no running process with that stamp, newest first, and deletes markers
 * whose take is gone. repairHeader walks the WAV or RF64 chunks to find the frame size and the
 * data chunk, then rewrites the size fields to cover the whole frames the file holds. A plain
 * header past 4 GiB becomes RF64 when a JUNK chunk left room for ds64.
 */
#include "record/TakeRecovery.h"
#include "record/LittleEndian.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorikeet
{
namespace
{

constexpr const char* markerSuffix = ".recording";

/** "<pid> <start time>" of a running process, empty when there is none:
    the start time tells a process from a later one given the same id. */
juce::String processStamp (int pid)
{
    if (pid <= 0)
        return {};
    // The process name may hold spaces or parentheses, so its end is the last ')'. A process that
    // is gone reads as empty text, and the search then fails.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const int nameEnd = stat.lastIndexOfChar (')');
    if (nameEnd < 0)
        return {};
    // After the name come the state (field 3) and the rest; the start time is field 22.
    juce::StringArray fields;
    fields.addTokens (stat.substring (nameEnd + 1), " ", {});
    fields.removeEmptyStrings();
    if (fields.size() < 20)
        return {};
    // fields[0] is the state (field 3), so the start time, field 22, is fields[19].
    return juce::String (pid) + " " + fields[19];
}

bool readAt (int fd, uint8_t* data, size_t size, int64_t at)
{
    // pread and pwrite work at an offset without moving the file position; a short transfer counts
    // as a failure.
    return ::pread (fd, data, size, (off_t) at) == (ssize_t) size;
}

bool writeAt (int fd, const uint8_t* data, size_t size, int64_t at)
{
    return ::pwrite (fd, data, size, (off_t) at) == (ssize_t) size;
}

/** Writes `bytes` at `at` unless they are there already; false on a failed write. */
bool putIfChanged (int fd, const uint8_t* bytes, size_t size, int64_t at, bool& changed)
{
    // A span over 64 bytes, a failed read or different bytes all lead to a write and set
    // `changed`.
    uint8_t now[64] = {};
    if (size <= sizeof (now) && readAt (fd, now, size, at) && std::memcmp (now, bytes, size) == 0)
        return true;
    changed = true;
    return writeAt (fd, bytes, size, at);
}

/** Where the header's pieces are in a WAV or RF64 file. */
struct Layout
{
    bool rf64 = false;
    int64_t ds64 = -1, junk = -1, dataAt = -1;
    uint32_t junkSize = 0;
    int blockAlign = 0;
};

bool readLayout (int fd, int64_t fileSize, Layout& layout)
{
    uint8_t head[12] = {};
    if (! readAt (fd, head, 12, 0) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    if (std::memcmp (head, "RF64", 4) == 0)
        layout.rf64 = true;
    else if (std::memcmp (head, "RIFF", 4) != 0)
        return false;

    // The walk stops at the first data chunk. Only a ds64 of at least 28 bytes, the first JUNK and
    // a fmt of at least 16 bytes are noted; blockAlign comes from fmt bytes 12 and 13.
    for (int64_t at = 12; at + 8 <= fileSize;)
    {
        uint8_t chunk[8];
        if (! readAt (fd, chunk, 8, at))
            return false;
        const auto size = littleEndian::read32 (chunk + 4);
        if (std::memcmp (chunk, "data", 4) == 0)
        {
            layout.dataAt = at;
            break;
        }
        if (std::memcmp (chunk, "ds64", 4) == 0 && size >= 28)
            layout.ds64 = at;
        else if (std::memcmp (chunk, "JUNK", 4) == 0 && layout.junk < 0)
        {
            layout.junk = at;
            layout.junkSize = size;
        }
        else if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            uint8_t fmt[16];
            if (! readAt (fd, fmt, 16, at + 8))
                return false;
            layout.blockAlign = (int) (fmt[12] | (fmt[13] << 8));
        }
        // Chunks are padded to an even size: a 27-byte chunk moves the walk 8 + 27 + 1 = 36 bytes.
        at += 8 + (int64_t) size + (int64_t) (size & 1);
    }
    // The layout fails without a data chunk, a positive frame size, or, for RF64, a ds64 chunk.
    return layout.dataAt >= 0 && layout.blockAlign > 0 && (! layout.rf64 || layout.ds64 >= 0);
}

} // namespace

juce::File TakeRecovery::markerFor (const juce::File& take)
{
    return take.getSiblingFile (take.getFileName() + markerSuffix);
}

bool TakeRecovery::markRecording (const juce::File& take)
{
    // A default File is refused; the marker holds this process's stamp, so a later scan can tell
    // that it still records.
    return take != juce::File() && markerFor (take).replaceWithText (processStamp ((int) ::getpid()));
}

void TakeRecovery::markStopped (const juce::File& take)
{
    if (take != juce::File())
        markerFor (take).deleteFile();
}

juce::Array<juce::File> TakeRecovery::unfinishedTakes (const juce::File& folder)
{
    juce::Array<juce::File> takes;
    if (! folder.isDirectory())
        return takes;

    for (const auto& item :
         juce::RangedDirectoryIterator (folder, false, juce::String ("*") + markerSuffix, juce::File::findFiles))
    {
        const auto marker = item.getFile();
        const auto stamp = marker.loadFileAsString().trim();
        // A stamp matching a running process means the take is still in use. A process that ended,
        // or an id now held by a later process with another start time, marks the take as
        // unfinished.
        if (stamp.isNotEmpty() && processStamp (stamp.getIntValue()) == stamp)
            continue; // still being recorded
        const auto take =
            folder.getChildFile (marker.getFileName().dropLastCharacters ((int) std::strlen (markerSuffix)));
        if (take.existsAsFile())
            takes.add (take);
        else
            marker.deleteFile();
    }

    // The newest modification comes first, and equal times are ordered by file name, descending.
    std::sort (takes.begin(), takes.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   const auto ta = a.getLastModificationTime(), tb = b.getLastModificationTime();
                   if (ta != tb)
                       return ta > tb;
                   return a.getFileName() > b.getFileName();
               });
    return takes;
}

TakeRecovery::Repair TakeRecovery::repairHeader (const juce::File& take, int64_t* framesHeld)
{
    const int fd = ::open (take.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Repair::failed;

    struct stat info
    {
    };
    Layout layout;
    if (::fstat (fd, &info) != 0 || ! readLayout (fd, (int64_t) info.st_size, layout))
    {
        ::close (fd);
        return Repair::failed;
    }

    // Whole frames only: a partial one at the end stays in the file, outside the sizes.
    const int64_t dataStart = layout.dataAt + 8;
    // A partial frame stays outside the sizes: with data starting at 80, 8-byte frames and 1003
    // bytes, 115 frames count and 3 bytes are left over.
    int64_t frames = std::max<int64_t> (0, ((int64_t) info.st_size - dataStart) / layout.blockAlign);
    // big means the RIFF size field, which counts the file minus 8 bytes, cannot hold the data's
    // end in 32 bits.
    const bool big = dataStart + frames * layout.blockAlign - 8 > (int64_t) 0xffffffffLL;
    // A 28-byte JUNK becomes ds64 exactly; one of 36 or more also leaves room for a new JUNK
    // header after the 36-byte ds64. Sizes in between can hold neither.
    const bool roomForRf64 = layout.junk >= 0 && (layout.junkSize == 28 || layout.junkSize >= 36);
    if (big && ! layout.rf64 && ! roomForRf64)
        frames = ((int64_t) 0xffffffffLL + 8 - dataStart) / layout.blockAlign; // what a plain header can say
    const int64_t dataBytes = frames * layout.blockAlign;
    const auto riffSize = (uint64_t) (dataStart + dataBytes - 8);

    bool changed = false, ok = true;
    uint8_t field[4];
    if (layout.rf64 || big)
    {
        // RF64: the sizes live in ds64, and the 32-bit fields say "see there".
        const auto dsAt = layout.rf64 ? layout.ds64 : layout.junk;
        // 36 bytes: the 8-byte chunk header, then the RIFF size, data size, sample count and table
        // length.
        uint8_t ds[36] = {};
        if (! readAt (fd, ds, sizeof (ds), dsAt))
            ok = false;
        std::memcpy (ds, "ds64", 4);
        if (! layout.rf64)
        {
            littleEndian::put32 (ds + 4, 28);
            littleEndian::put32 (ds + 32, 0); // no table
        }
        littleEndian::put64 (ds + 8, riffSize);
        littleEndian::put64 (ds + 16, (uint64_t) dataBytes);
        // The sample count is for compressed data; the framework leaves it 0 for ours.
        if (! layout.rf64 || std::any_of (ds + 24, ds + 32, [] (uint8_t b) { return b != 0; }))
            littleEndian::put64 (ds + 24, (uint64_t) frames);
        // The ds64 goes first, then the 0xffffffff size fields, and the "RF64" id last; each write
        // runs only when the one before succeeded, so the file calls itself RF64 only once its
        // ds64 is in place.
        ok = ok && putIfChanged (fd, ds, sizeof (ds), dsAt, changed);
        if (! layout.rf64 && layout.junkSize >= 36)
        {
            // What is left of the space kept for ds64 stays a JUNK chunk.
            uint8_t rest[8];
            std::memcpy (rest, "JUNK", 4);
            littleEndian::put32 (rest + 4, layout.junkSize - 36);
            // The JUNK of 52 bytes, for example, keeps a 60-byte span: 36 for ds64, then an 8-byte
            // JUNK header with 16 bytes of body.
            ok = ok && putIfChanged (fd, rest, sizeof (rest), dsAt + 36, changed);
        }
        littleEndian::put32 (field, 0xffffffffu);
        ok = ok && putIfChanged (fd, field, 4, layout.dataAt + 4, changed) && putIfChanged (fd, field, 4, 4, changed)
             && putIfChanged (fd, (const uint8_t*) "RF64", 4, 0, changed);
    }
    else
    {
        // A plain header takes the data size and the RIFF size, the file's counted bytes minus 8.
        littleEndian::put32 (field, (uint32_t) dataBytes);
        ok = putIfChanged (fd, field, 4, layout.dataAt + 4, changed);
        littleEndian::put32 (field, (uint32_t) riffSize);
        ok = ok && putIfChanged (fd, field, 4, 4, changed);
    }
    // fsync runs only after a write; a file needing none reports Repair::whole.
    if (ok && changed)
        ok = ::fsync (fd) == 0;
    ::close (fd);
    if (! ok)
        return Repair::failed;
    if (framesHeld != nullptr)
        *framesHeld = frames;
    return changed ? Repair::repaired : Repair::whole;
}

} // namespace lorikeet
