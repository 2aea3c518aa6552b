// libFuzzer target: the song tag readers on arbitrary bytes. They must never
// crash, over-read or allocate without bound, whatever the bytes claim.
//   build/<fuzz>/tests/tag_readers_fuzz -max_total_time=60 corpus/
// Crashing inputs go to tests/formats/regressions/tags/, which formats_tests reads.
#include <cstddef>
#include <cstdint>

#include "formats/SongTagReaders.h"
#include "formats/SongTagWriters.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace lorikeet;
    juce::MemoryInputStream in (data, size, false);
    const auto tags = readTags (in, {});
    if (tags.year != tags.year.trim() || tags.trackNumber < 0 || tags.trackCount < 0)
        __builtin_trap();
    if (! tags.cover.isEmpty() && coverMimeType (tags.cover).isEmpty())
        __builtin_trap();

    // Each parser on its own, whatever the first bytes say.
    readId3Tags (in);
    readFlacTags (in);
    readMp4Tags (in);
    readWavInfo (in);
    readOggTags (in);
    readAsfTags (in);
    return 0;
}
