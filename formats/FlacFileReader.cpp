#include "formats/FlacFileReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <FLAC/stream_decoder.h>

namespace lorikeet
{

namespace
{
constexpr unsigned mostChannels = 8; // FLAC's own limit

// Every frame holds at least its header (two sync bytes, three more and a
// CRC-8 byte), a subframe of at least a byte per channel and a CRC-16: a
// stream cannot hold more frames than its audio bytes divided by that.
constexpr int64_t frameBytesBesidesChannels = 8;

// A read this many blocks ahead of the decoder decodes on to it rather than
// seeking: cheaper for small steps, and it keeps the signature check going.
constexpr int64_t blocksDecodedRatherThanSought = 4;

// The first look at the end of the file for its last frame; grown fourfold
// until a frame is found or the whole stream has been looked at.
constexpr int64_t firstTailWindow = 256 * 1024;

// After the claimed end, how many frames are decoded looking for the end of
// the stream (where the signature is checked) before giving up on it.
constexpr int framesPastTheEndTried = 4;

void copyShifted (int* dest, const int32_t* source, int count, int shift)
{
    // Shifted as unsigned: a negative sample shifted left is undefined as int.
    for (int i = 0; i < count; ++i)
        dest[i] = (int) ((uint32_t) source[i] << shift);
}
} // namespace

//==============================================================================
/** One libFLAC stream decoder on the reader's stream: the one that reads,
    or the one that decodes a frame again (see restoreLastFrame). */
struct FlacFileReader::Decoder
{
    Decoder (FlacFileReader& r, bool repairs) : reader (r), forRepair (repairs) {}
    ~Decoder()
    {
        if (handle != nullptr)
            FLAC__stream_decoder_delete (handle);
    }

    FlacFileReader& reader;
    const bool forRepair;
    FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();
};

/** libFLAC's callbacks: the input stream, frames, STREAMINFO and errors. */
struct FlacFileReader::Callbacks
{
    static Decoder& client (void* data) { return *static_cast<Decoder*> (data); }
    static FlacFileReader& self (void* data) { return client (data).reader; }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data)
    {
        auto& r = self (data);
        const auto wanted = (int) std::min<size_t> (*bytes, (size_t) std::numeric_limits<int>::max());
        const auto got = r.input->read (buffer, wanted);
        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *bytes = (size_t) got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        auto& r = self (data);
        return r.input->setPosition (r.streamStart + (juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        auto& r = self (data);
        const auto position = r.input->getPosition() - r.streamStart;
        if (position < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = (FLAC__uint64) position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
    {
        auto& r = self (data);
        const auto total = r.input->getTotalLength() - r.streamStart;
        if (r.input->getTotalLength() < 0 || total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *bytes = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data) { return self (data).input->isExhausted(); }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        const auto& h = frame->header;
        // libFLAC turns frame numbers into sample numbers before it calls
        // here; a frame number is turned the same way in case one is left.
        const auto first = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                               ? (int64_t) h.number.sample_number
                               : (int64_t) h.number.frame_number * (int64_t) h.blocksize;
        if (client (data).forRepair)
            self (data).onRepairFrame (first, (int) h.blocksize, (int) h.channels, (int) h.bits_per_sample, buffer);
        else
            self (data).onFrame (first, (int) h.blocksize, (int) h.channels, (int) h.bits_per_sample, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        auto& r = self (data);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || r.haveInfo || client (data).forRepair)
            return;
        const auto& info = block->data.stream_info;
        r.haveInfo = true;
        r.infoRate = info.sample_rate;
        r.infoChannels = info.channels;
        r.infoBits = info.bits_per_sample;
        r.infoMaxBlock = std::clamp (info.max_blocksize, 16u, 65535u);
        r.infoMaxFrameBytes = info.max_framesize;
        r.claimed = (int64_t) info.total_samples;
        r.infoHasSignature =
            std::any_of (std::begin (info.md5sum), std::end (info.md5sum), [] (FLAC__byte b) { return b != 0; });
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& r = self (data);
        // A seek lands in the middle of frames on purpose; what it trips over
        // there is not damage.
        if (r.seeking || client (data).forRepair)
            return;
        r.damageInCall = true;
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            r.checksumFailedSinceFrame = true;
    }
};

//==============================================================================
FlacFileReader::FlacFileReader (juce::InputStream* in, const juce::String& nameOfFormat)
    : juce::AudioFormatReader (in, nameOfFormat),
      decoder (std::make_unique<Decoder> (*this, false))
{
    usesFloatingPointData = false;
    if (input == nullptr || decoder->handle == nullptr)
        return;

    streamStart = std::max<juce::int64> (0, input->getPosition());
    if (! rewind())
        return;
    if (! haveInfo || infoRate == 0 || infoChannels < 1 || infoChannels > mostChannels || infoBits < 4 || infoBits > 32)
        return;

    sampleRate = infoRate;
    numChannels = infoChannels;
    bitsPerSample = infoBits;
    held.assign (numChannels, {});

    // Metadata that ends with the file (a file cut before its first frame)
    // leaves the decoder at the end of the stream: there is no audio at all.
    const auto state = FLAC__stream_decoder_get_state (decoder->handle);
    const bool metadataWhole =
        state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || state == FLAC__STREAM_DECODER_READ_FRAME;
    FLAC__uint64 audioStart = 0;
    if (metadataWhole && ! FLAC__stream_decoder_get_decode_position (decoder->handle, &audioStart))
        audioStart = 0;

    int64_t length = 0;
    if (metadataWhole)
    {
        length = claimed;
        const auto fileBytes = input->getTotalLength();
        if (fileBytes >= 0)
        {
            const auto audioBytes = std::max<int64_t> (0, fileBytes - streamStart - (int64_t) audioStart);
            const auto mostFrames = audioBytes / (frameBytesBesidesChannels + (int64_t) numChannels);
            if (claimed > mostFrames * (int64_t) infoMaxBlock)
                length = 0; // more than the file's bytes could carry
        }
        if (length == 0)
            length = measureLength ((int64_t) audioStart);
    }

    // The header promised audio the file does not have (or its metadata was
    // cut): the stream is known to end here already.
    if (! metadataWhole || (claimed > 0 && length < claimed))
        endMet = length;
    lengthInSamples = length;
    opened = true;
}

FlacFileReader::~FlacFileReader()
{
    // Before the base class deletes the stream they read.
    repairer.reset();
    decoder.reset();
}

//==============================================================================
bool FlacFileReader::startDecoder()
{
    auto* h = decoder->handle;
    if (decoderReady)
        return FLAC__stream_decoder_reset (h) != 0; // also rewinds the stream through the seek callback

    // A finished decoder has lost its settings: give them again.
    (void) FLAC__stream_decoder_set_md5_checking (h, true); // only fails on a decoder already started
    if (! input->setPosition (streamStart))
        return false;
    decoderReady = FLAC__stream_decoder_init_stream (h, Callbacks::read, Callbacks::seek, Callbacks::tell,
                                                     Callbacks::length, Callbacks::atEnd, Callbacks::write,
                                                     Callbacks::metadata, Callbacks::error, decoder.get())
                   == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    return decoderReady;
}

bool FlacFileReader::rewind()
{
    heldStart = heldDataStart = heldEnd = 0;
    checksumFailedSinceFrame = false;
    decodeOnTo = -1;
    if (! startDecoder())
    {
        decoderReady = false;
        return false;
    }
    // The metadata is read again (the STREAMINFO callback keeps the first
    // one). A file that ends inside it leaves the decoder at the end of the
    // stream, which the next frame's decode reports.
    (void) FLAC__stream_decoder_process_until_end_of_metadata (decoder->handle); // judged by the state
    next = 0;
    // libFLAC checks the signature from here, over every frame it decodes,
    // until a seek or a flush.
    wholePass = infoHasSignature;
    return true;
}

/** The real length, from the last frame in the file that decodes cleanly:
    its first frame number plus its block size. The decoder is flushed and
    handed the bytes from some way before the end of the file; it finds the
    next frame's sync there and decodes on to the end (a false sync inside a
    frame fails its checksums and is not counted). When no frame decodes in
    that window (a damaged tail, frames larger than it) the window grows
    until it covers all of the audio. */
int64_t FlacFileReader::measureLength (int64_t audioStart)
{
    auto* h = decoder->handle;
    const auto fileBytes = input->getTotalLength();
    const int64_t streamBytes = fileBytes >= 0 ? (int64_t) (fileBytes - streamStart) : -1;
    auto window = std::max<int64_t> (firstTailWindow, 4 * (int64_t) infoMaxFrameBytes);
    int64_t found = -1;

    measuring = true;
    for (;;)
    {
        const auto from = streamBytes >= 0 ? std::max (audioStart, streamBytes - window) : audioStart;
        if (! FLAC__stream_decoder_flush (h) || ! input->setPosition (streamStart + from))
            break;
        lastGoodEnd = -1;
        for (;;)
        {
            damageInCall = false;
            if (! FLAC__stream_decoder_process_single (h)
                || FLAC__stream_decoder_get_state (h) >= FLAC__STREAM_DECODER_END_OF_STREAM)
                break;
        }
        found = lastGoodEnd;
        if (found >= 0 || from <= audioStart)
            break;
        window *= 4;
    }
    measuring = false;

    // Back to the start for reading (a flush turned the signature check off).
    if (! rewind())
        decoderReady = false;
    return std::max<int64_t> (found, 0);
}

//==============================================================================
void FlacFileReader::onFrame (int64_t first, int blocksize, int channels, int bits, const int32_t* const buffer[])
{
    // Stops at the first sample that is not zero: at once for most frames.
    bool silent = true;
    for (int c = 0; c < channels && silent; ++c)
        silent = std::all_of (buffer[c], buffer[c] + blocksize, [] (int32_t v) { return v == 0; });
    if (! silent)
        checksumFailedSinceFrame = false;

    if (measuring)
    {
        // Silence handed over for damage (see countFilledFrames) ends
        // before the good frame that follows it.
        if (! (silent && damageInCall))
            lastGoodEnd = std::max (lastGoodEnd, first + blocksize);
        return;
    }

    if (first > next)
    {
        // Frames lost with no silence handed over for them (before the first
        // good frame, or past what libFLAC fills): silence in their place.
        const auto gap = std::min<int64_t> (first - next, std::numeric_limits<int>::max());
        filledAfterDamage += gap;
        emit (nullptr, 0, 0, next, (int) gap, 0);
        if (first > next)
            return; // a gap past what an int can hold: not a frame of this stream
    }
    // A frame that starts before the next one due (a repeat) gives only
    // what is new.
    const auto skip = (int) std::clamp<int64_t> (next - first, 0, blocksize);
    if (skip < blocksize)
        emit (buffer, channels, skip, first + skip, blocksize - skip, std::clamp (32 - bits, 0, 28));
    lastFrameFirst = first + skip;

    // The frame before this one in the same call was not the call's last.
    silentBeforeLast += lastSilent;
    lastSilent = silent ? blocksize - skip : 0;
}

/** libFLAC drops a frame that fails its checksum or loses its sync. When it
    finds the next good frame, it first hands over silent frames in place of
    what it dropped (up to 5 seconds or 50 blocks), all in the one call that
    returns that good frame, which comes last. So every silent frame before a
    call's last one is such a fill; the last one is too when damage was
    reported during the call (a library that hands a failed frame over as
    silence instead of dropping it). A real frame of silence there would be
    counted as well, which changes nothing that is heard. */
void FlacFileReader::countFilledFrames()
{
    // libFLAC 1.4.2 hands the good frame after the silence it fills over as
    // silence too (it clears the frame's samples to make the fill). Decoded
    // again, on its own, it comes out whole.
    if (silentBeforeLast > 0 && lastSilent > 0 && restoreLastFrame())
        lastSilent = 0;

    filledAfterDamage += silentBeforeLast + (damageInCall ? lastSilent : 0);
    silentBeforeLast = lastSilent = 0;
    damageInCall = false;
}

/** Hands decoded frames [from, from + count) on: what the current read wants
    straight into its destination, what lies past it into the held block,
    what lies before it nowhere. `source` null means silence. */
void FlacFileReader::emit (const int32_t* const* source, int sourceChannels, int sourceOffset, int64_t from, int count,
                           int shift)
{
    jassert (from == next);
    const int64_t to = from + count;

    const auto begin = std::max (from, requestPos);
    const auto end = std::min (to, requestEnd);
    if (requestDest != nullptr && begin < end)
    {
        const auto n = (int) (end - begin);
        for (int c = 0; c < requestChannels; ++c)
        {
            auto* d = requestDest[c];
            if (d == nullptr)
                continue;
            d += requestOffset + (begin - requestStart);
            if (source == nullptr || c >= sourceChannels)
                std::memset (d, 0, sizeof (int) * (size_t) n);
            else
                copyShifted (d, source[c] + sourceOffset + (begin - from), n, shift);
        }
        requestPos = end;
    }
    lastDestBegin = begin;
    lastDestEnd = std::max (begin, end);

    const auto keepFrom = std::max (from, requestEnd);
    if (keepFrom < to)
    {
        if (heldEnd == heldStart)
            heldStart = heldDataStart = heldEnd = keepFrom;
        jassert (keepFrom == heldEnd);
        if (source == nullptr && heldDataStart == heldEnd)
            heldDataStart = to; // silence before any samples: kept as a count
        else
        {
            const auto size = (size_t) (to - heldDataStart);
            const auto at = (size_t) (keepFrom - heldDataStart);
            const auto n = (size_t) (to - keepFrom);
            for (int c = 0; c < (int) held.size(); ++c)
            {
                auto& h = held[(size_t) c];
                if (h.size() < size)
                    h.resize (size);
                if (source == nullptr || c >= sourceChannels)
                    std::fill_n (h.begin() + (std::ptrdiff_t) at, n, 0);
                else
                    copyShifted (h.data() + at, source[c] + sourceOffset + (keepFrom - from), (int) n, shift);
            }
        }
        heldEnd = to;
    }
    lastHeldBegin = keepFrom;
    lastHeldEnd = std::max (keepFrom, to);
    next = to;
}

/** Writes frames [from, from + count) over what the last emit put in the
    destination and the held block for them. */
void FlacFileReader::rewrite (const int32_t* const* source, int sourceChannels, int sourceOffset, int64_t from,
                              int count, int shift)
{
    const auto to = from + count;
    const auto begin = std::max (from, lastDestBegin), end = std::min (to, lastDestEnd);
    if (requestDest != nullptr && begin < end)
        for (int c = 0; c < std::min (requestChannels, sourceChannels); ++c)
            if (requestDest[c] != nullptr)
                copyShifted (requestDest[c] + requestOffset + (begin - requestStart),
                             source[c] + sourceOffset + (begin - from), (int) (end - begin), shift);

    const auto keepBegin = std::max ({ from, lastHeldBegin, heldDataStart }), keepEnd = std::min (to, lastHeldEnd);
    if (keepBegin < keepEnd)
        for (int c = 0; c < std::min ((int) held.size(), sourceChannels); ++c)
            copyShifted (held[(size_t) c].data() + (keepBegin - heldDataStart),
                         source[c] + sourceOffset + (keepBegin - from), (int) (keepEnd - keepBegin), shift);
}

//==============================================================================
/** Decodes the frame that starts at lastFrameFirst again with a second
    decoder (seeking it there; the reading decoder's pass, and its signature
    check, go on untouched) and writes it over the silence handed over for
    it. False when that frame is not found or is silent again. */
bool FlacFileReader::restoreLastFrame()
{
    const auto savedPosition = input->getPosition();
    if (repairer == nullptr)
    {
        repairer = std::make_unique<Decoder> (*this, true);
        if (repairer->handle == nullptr || ! input->setPosition (streamStart)
            || FLAC__stream_decoder_init_stream (repairer->handle, Callbacks::read, Callbacks::seek, Callbacks::tell,
                                                 Callbacks::length, Callbacks::atEnd, Callbacks::write,
                                                 Callbacks::metadata, Callbacks::error, repairer.get())
                   != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (repairer->handle))
        {
            repairer.reset();
            (void) input->setPosition (savedPosition); // as good as it gets when the stream cannot move back
            return false;
        }
    }

    restored = false;
    if (! FLAC__stream_decoder_seek_absolute (repairer->handle, (FLAC__uint64) lastFrameFirst))
        (void) FLAC__stream_decoder_flush (repairer->handle); // out of its seek error, for the next time
    // The reading decoder goes on from the bytes it had reached.
    (void) input->setPosition (savedPosition); // judged by the next read, like any other position
    return restored;
}

void FlacFileReader::onRepairFrame (int64_t first, int blocksize, int channels, int bits, const int32_t* const buffer[])
{
    if (first != lastFrameFirst || blocksize < lastSilent)
        return;
    bool silent = true;
    for (int c = 0; c < channels && silent; ++c)
        silent = std::all_of (buffer[c], buffer[c] + lastSilent, [] (int32_t v) { return v == 0; });
    if (silent)
        return;
    rewrite (buffer, channels, 0, first, (int) lastSilent, std::clamp (32 - bits, 0, 28));
    restored = true;
}

void FlacFileReader::decodeNext()
{
    auto* h = decoder->handle;
    countFilledFrames(); // nothing is pending here: this only clears
    const bool ok = FLAC__stream_decoder_process_single (h);
    countFilledFrames();
    if (! ok || FLAC__stream_decoder_get_state (h) >= FLAC__STREAM_DECODER_END_OF_STREAM)
        streamEnded();
}

void FlacFileReader::streamEnded()
{
    const bool reachedEnd = FLAC__stream_decoder_get_state (decoder->handle) == FLAC__STREAM_DECODER_END_OF_STREAM;

    // The last frame was all there but failed its checksum (libFLAC drops
    // it and has no later frame to fill up to): silence for it, as for any
    // damaged frame. A file cut inside its last frame ends while that frame
    // is read, with no checksum to fail, and ends there.
    const auto missing = lengthInSamples - next;
    if (reachedEnd && checksumFailedSinceFrame && missing > 0 && missing <= (int64_t) infoMaxBlock)
    {
        filledAfterDamage += missing;
        emit (nullptr, 0, 0, next, (int) missing, 0);
    }
    checksumFailedSinceFrame = false;

    streamEnd = next;
    if (next < lengthInSamples)
        endMet = endMet >= 0 ? std::min (endMet, next) : next;

    if (wholePass && reachedEnd)
    {
        // Every frame went through the decoder in order: finishing compares
        // what it decoded with the stored signature.
        signatureChecked = true;
        signatureMismatch = ! FLAC__stream_decoder_finish (decoder->handle);
        decoderReady = false;
    }
    wholePass = false;
}

void FlacFileReader::checkSignatureIfWhole()
{
    // The read that took the last frames stopped at them; the decoder meets
    // the end of the stream on the next frame it looks for.
    const auto savedEnd = requestEnd;
    requestEnd = requestPos; // anything decoded now goes to the held block
    for (int i = 0; i < framesPastTheEndTried && wholePass && decoderReady; ++i)
    {
        heldStart = heldDataStart = heldEnd = 0;
        decodeNext();
    }
    requestEnd = savedEnd;
}

bool FlacFileReader::moveTo (int64_t frame)
{
    // Anything held is not at `frame` (the caller took what was): drop it.
    heldStart = heldDataStart = heldEnd = 0;

    if (! decoderReady && ! rewind())
        return false;

    const auto reach = blocksDecodedRatherThanSought * (int64_t) infoMaxBlock;
    if (frame == next || (frame > next && (frame - next <= reach || frame <= decodeOnTo)))
        return true; // decode on from here; what comes before `frame` is dropped
    if (frame <= reach)
        return rewind(); // from the start, which keeps the signature check

    // libFLAC's seek turns the signature check off for the rest of this pass
    // (it can only check frames decoded in order from the first). When it
    // finds the frame it decodes it straight away, into this read.
    wholePass = false;
    decodeOnTo = -1;
    next = frame;
    seeking = true;
    const bool found = FLAC__stream_decoder_seek_absolute (decoder->handle, (FLAC__uint64) frame);
    seeking = false;
    // libFLAC fills nothing while it seeks: the frame it found is real.
    silentBeforeLast = lastSilent = 0;
    damageInCall = checksumFailedSinceFrame = false;
    if (found)
        return true;

    // The frame could not be found (a cut file, a length the header gets
    // wrong): decode on to it from the start, which also meets the end of
    // the stream if it comes first.
    if (! rewind())
        return false;
    decodeOnTo = frame;
    return true;
}

bool FlacFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;

    auto clear = [&] (int64_t from, int64_t count)
    {
        if (count <= 0)
            return;
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + startOffsetInDestBuffer + (from - startSampleInFile), 0,
                             sizeof (int) * (size_t) count);
    };

    if (! opened)
    {
        clear (startSampleInFile, numSamples);
        return false;
    }

    // Frames before the first or past the length are not in the file;
    // channels past the stream's are silent.
    const auto wantedEnd = startSampleInFile + numSamples;
    const auto start = std::clamp<int64_t> (startSampleInFile, 0, lengthInSamples);
    const auto end = std::clamp<int64_t> (wantedEnd, start, lengthInSamples);
    clear (startSampleInFile, start - startSampleInFile);
    clear (end, wantedEnd - end);
    for (int c = (int) numChannels; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) numSamples);

    requestDest = destChannels;
    requestChannels = std::min (numDestChannels, (int) numChannels);
    requestOffset = startOffsetInDestBuffer + (int) (start - startSampleInFile);
    requestStart = requestPos = start;
    requestEnd = end;
    bool failed = false;

    while (requestPos < requestEnd)
    {
        if (heldStart <= requestPos && requestPos < heldEnd)
        {
            const auto n = std::min (heldEnd, requestEnd) - requestPos;
            const auto silent = std::clamp<int64_t> (heldDataStart - requestPos, 0, n);
            for (int c = 0; c < requestChannels; ++c)
            {
                auto* d = requestDest[c];
                if (d == nullptr)
                    continue;
                d += requestOffset + (requestPos - requestStart);
                std::memset (d, 0, sizeof (int) * (size_t) silent);
                if (n > silent)
                    std::memcpy (d + silent, held[(size_t) c].data() + (requestPos + silent - heldDataStart),
                                 sizeof (int) * (size_t) (n - silent));
            }
            requestPos += n;
            continue;
        }
        if (streamEnd >= 0 && requestPos >= streamEnd)
            break; // past the real end: zeros
        if (! moveTo (requestPos))
        {
            failed = true;
            break;
        }
        if (requestPos < requestEnd && next <= requestPos)
            decodeNext();
    }
    clear (requestPos, requestEnd - requestPos);

    if (requestEnd >= lengthInSamples && wholePass && decoderReady && ! failed)
        checkSignatureIfWhole();
    requestDest = nullptr;
    return ! failed;
}

//==============================================================================
juce::AudioFormatReader* FlacFileFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<FlacFileReader> (sourceStream, getFormatName());
    if (reader->isOpened())
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream
    return nullptr;
}

} // namespace lorikeet
