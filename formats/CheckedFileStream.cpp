/*
 * Routes every write, seek and flush result through note, so one failure latches ok to false in an
 * Outcome that is shared and outlives the stream. wroteEverything flushes, then checks the file's
 * size against the furthest byte written.
 */
#include "formats/CheckedFileStream.h"

namespace lorikeet
{

CheckedFileStream::CheckedFileStream (const juce::File& file, size_t bufferSize)
    : stream (file, bufferSize),
      state (std::make_shared<Outcome>())
{
    state->file = file;
    // The file stream opens at the end of an existing file: start it afresh.
    if (! stream.openedOk() || ! stream.setPosition (0) || stream.truncate().failed())
        state->ok = false;
}

CheckedFileStream::~CheckedFileStream()
{
    if (stream.openedOk())
        flush();
}

bool CheckedFileStream::openedOk() const noexcept
{
    return stream.openedOk() && state->ok;
}

bool CheckedFileStream::wroteEverything()
{
    flush();
    return state->reachedDisk();
}

void CheckedFileStream::flush()
{
    stream.flush();
    note (! stream.getStatus().failed());
}

bool CheckedFileStream::setPosition (juce::int64 position)
{
    return note (stream.setPosition (position));
}

juce::int64 CheckedFileStream::getPosition()
{
    return stream.getPosition();
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    // max keeps end from shrinking when a writer seeks back: 100 bytes from 0, then 4 bytes at 4,
    // leave end at 100.
    state->end = std::max (state->end, stream.getPosition() + (juce::int64) numBytes);
    return note (stream.write (data, numBytes));
}

// Once false, ok never returns to true.
bool CheckedFileStream::note (bool fine) noexcept
{
    if (! fine)
        state->ok = false;
    return fine;
}

} // namespace lorikeet
