// libFuzzer target: any bytes as a tape file. Opening must give a message or a
// tape, never crash, hang or touch a file other than the one it reads.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "formats/TapeFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("lorikeet-tape-fuzz-" + juce::String (::getpid()) + ".lorikeet");
    if (! file.replaceWithData (data, size))
        return 0;
    lorikeet::TapeState tape;
    const auto message = lorikeet::TapeFile::open (file, tape, [] (double) { return true; });
    if (message.isEmpty() && tape.tracks.size() > (size_t) lorikeet::TapeFile::maxTracks)
        __builtin_trap();
    return 0;
}
