#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** A FLAC reader on libFLAC's stream decoder that believes the file before
    its header. It gives 32-bit integer samples shifted up from the stream's
    bit depth (as the framework's FLAC reader does) and:

    - never claims more frames than the stream can hold: when STREAMINFO's
      total is unknown (0) or more than the file's bytes could carry, the
      length is measured from the last frames of the file;
    - stops at the real end of the stream: a read past it gives zeros from
      there and realEnd() says where that was;
    - fills frames that fail their checksum, or are lost with the stream's
      sync, with silence of their length and goes on with the next good one
      (framesFilledAfterDamage());
    - checks the stream's MD5 signature whenever it decodes the whole stream
      from the first frame to the last in order (md5Mismatch()). */
class FlacFileReader : public juce::AudioFormatReader
{
public:
    FlacFileReader (juce::InputStream* input, const juce::String& nameOfFormat);
    ~FlacFileReader() override;

    /** Whether the stream has a STREAMINFO block the reader can use
        (1..8 channels, 4..32 bits, a rate above 0). */
    bool isOpened() const noexcept { return opened; }

    /** The length STREAMINFO gives; 0 when it says it does not know. */
    int64_t claimedLength() const noexcept { return claimed; }

    /** Frames that were filled with silence because the stream was damaged
        there (the frames around them decoded and were kept); 0 when none. */
    int64_t framesFilledAfterDamage() const noexcept { return filledAfterDamage; }

    /** Where the stream really ended, when it ended before lengthInSamples
        (a cut file) or before the length its header claims (then the
        length is already the real one); -1 while no such end has been met.
        Frames from there on read as zeros: they are not in the file. */
    int64_t realEnd() const noexcept { return endMet; }

    /** True when every frame was decoded from the first to the last in order
        and the audio does not match the MD5 signature the encoder stored.
        The check only runs on such a pass: seeking anywhere but the start
        turns it off until a read begins at frame 0 again, and a stream
        whose signature is all zeros (some encoders leave it out) is never
        checked. */
    bool md5Mismatch() const noexcept { return signatureMismatch; }

    /** Whether a pass as above has been compared with a stored signature. */
    bool md5Checked() const noexcept { return signatureChecked; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    struct Callbacks;
    friend struct Callbacks;

    [[nodiscard]] bool startDecoder();
    [[nodiscard]] bool rewind();
    [[nodiscard]] int64_t measureLength (int64_t audioStart);
    [[nodiscard]] bool moveTo (int64_t frame);
    void decodeNext();
    void countFilledFrames();
    void streamEnded();
    void checkSignatureIfWhole();

    void onFrame (int64_t first, int blocksize, int channels, int bits, const int32_t* const buffer[]);
    void emit (const int32_t* const* source, int sourceChannels, int sourceOffset, int64_t from, int count, int shift);
    void rewrite (const int32_t* const* source, int sourceChannels, int sourceOffset, int64_t from, int count,
                  int shift);
    [[nodiscard]] bool restoreLastFrame();
    void onRepairFrame (int64_t first, int blocksize, int channels, int bits, const int32_t* const buffer[]);

    struct Decoder;
    std::unique_ptr<Decoder> decoder;  // libFLAC's stream decoder
    std::unique_ptr<Decoder> repairer; // made the first time a frame is decoded again
    bool decoderReady = false;
    juce::int64 streamStart = 0; // where the stream begins in the input

    // STREAMINFO as the first metadata pass read it.
    bool haveInfo = false;
    unsigned infoRate = 0, infoChannels = 0, infoBits = 0, infoMaxBlock = 0, infoMaxFrameBytes = 0;
    int64_t claimed = 0;
    bool infoHasSignature = false;

    bool opened = false;
    int64_t filledAfterDamage = 0, endMet = -1;
    int64_t streamEnd = -1; // where the decoder met the end of the stream, once it has
    bool signatureMismatch = false, signatureChecked = false;
    bool wholePass = false; // the decoder has run from frame 0 in order, checking the signature

    // Damage libFLAC reported: during the current call into it, and (a
    // checksum that failed) since the last real frame it handed over.
    bool damageInCall = false, checksumFailedSinceFrame = false;
    // Silent frames handed over in the current call: those before its last
    // frame, and the last one.
    int64_t silentBeforeLast = 0, lastSilent = 0;
    // Where the last frame handed over starts, and where the last emit put
    // it: [begin, end) in the destination and in the held block.
    int64_t lastFrameFirst = 0, lastDestBegin = 0, lastDestEnd = 0, lastHeldBegin = 0, lastHeldEnd = 0;
    bool restored = false;
    bool seeking = false, measuring = false;
    int64_t lastGoodEnd = -1; // measuring: the end of the last frame that decoded cleanly

    int64_t next = 0;        // the frame the decoder's next output starts at
    int64_t decodeOnTo = -1; // after a seek that failed: decode on from the start up to here

    // The read being served: frames [requestPos, requestEnd) go straight to
    // the destination, whose index 0 + requestOffset is requestStart.
    int* const* requestDest = nullptr;
    int requestChannels = 0, requestOffset = 0;
    int64_t requestStart = 0, requestPos = 0, requestEnd = 0;

    // Decoded frames past the read that asked for them: zeros for
    // [heldStart, heldDataStart), samples for [heldDataStart, heldEnd).
    std::vector<std::vector<int>> held;
    int64_t heldStart = 0, heldDataStart = 0, heldEnd = 0;
};

/** The framework's FLAC format (same name, extensions, rates, bit depths and
    writer) reading through FlacFileReader. */
class FlacFileFormat : public juce::FlacAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};

} // namespace lorikeet
