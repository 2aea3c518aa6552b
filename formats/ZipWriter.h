#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** CRC-32 as zip archives use it (reflected polynomial 0xEDB88320); start
    with crc 0 and feed the data in any number of pieces. */
uint32_t crc32Update (uint32_t crc, const void* data, size_t numBytes) noexcept;

/** The CRC of A followed by B, given the CRCs of A and of B and B's length. */
uint32_t crc32Combine (uint32_t crcA, uint32_t crcB, int64_t lengthB) noexcept;

/** Writes a zip archive onto a seekable output stream, entry after entry.

    Stored entries are streamed: their bytes go straight to the output and the
    local header is patched with the CRC and sizes when the entry ends, so no
    entry is ever held in memory whole (the framework's zip builder copies each
    entry into memory first). The entry stream may seek back and rewrite bytes
    within the first 64 KiB of the entry (a WAV writer finishing its header);
    rewriting anything later makes the entry fail.

    No zip64: every size and offset must stay below 4 GiB, and an archive that
    would pass that fails instead. Not thread-safe; one writer per archive. */
class ZipWriter
{
public:
    explicit ZipWriter (juce::OutputStream& output);
    ~ZipWriter();

    ZipWriter (const ZipWriter&) = delete;
    ZipWriter& operator= (const ZipWriter&) = delete;

    /** Starts a stored entry and returns the stream for its bytes, valid until
        endEntry(). nullptr when the output has failed or an entry is open. */
    [[nodiscard]] juce::OutputStream* beginStoredEntry (const juce::String& name, juce::Time time);

    /** Finishes the entry begun last: patches its local header. False when
        anything in it failed to write or it is too big. */
    [[nodiscard]] bool endEntry();

    /** Adds a whole entry from memory, deflated at level 1..9 or stored at 0. */
    [[nodiscard]] bool addEntry (const juce::String& name, const void* data, size_t numBytes, int level,
                                 juce::Time time);

    /** Writes the central directory and the end record. False on any failure
        so far. */
    [[nodiscard]] bool finish();

    static constexpr int64_t maxOffset = 0xFFFFFFFELL;

private:
    struct Entry
    {
        juce::String name;
        uint16_t method = 0;
        uint16_t dosTime = 0, dosDate = 0;
        uint32_t crc = 0;
        int64_t compressedSize = 0, uncompressedSize = 0;
        int64_t headerOffset = 0;
    };
    class EntryStream;

    [[nodiscard]] bool writeLocalHeader (const Entry& e);
    static void setTime (Entry& e, juce::Time time);

    juce::OutputStream& out;
    std::vector<Entry> entries;
    std::unique_ptr<EntryStream> open;
    bool failed = false;
};

} // namespace lorikeet
