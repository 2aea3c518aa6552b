/*
 * Probes one sound file into FileFacts and turns it into a converted copy in the destination
 * folder. convertFile opens the source and probes it with probeWithReader. It refuses a file the
 * probe rejects, or one that needs mixing down while mixing is off. It then writes to a randomly
 * named work file, fed by a pull callback that reads the source, zeroes non-finite samples and
 * mixes down to stereo when needed. Tags are added to the work file and the file is read back and
 * checked against the facts. Only then is it renamed with renameNoReplace, moving on to the next
 * free name whenever the chosen one has appeared in the meantime.
 */
#include "batch/ConvertFile.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <sys/stat.h>

#include "formats/AudioWriter.h"
#include "formats/CodecAudioReader.h"
#include "formats/PcmFileReader.h"
#include "formats/ReadDamage.h"
#include "formats/SongTagReaders.h"
#include "formats/SongTagWriters.h"
#include "formats/SoundContent.h"
#include "formats/SoundFileReaders.h"
#include "settings/Formatting.h"

namespace lorikeet::batch
{

namespace
{
// Starting frame count of the mixdown scratch buffer; the pull callback grows it when a call asks
// for more frames.
constexpr int scratchFrames = 16384;
// freeDestination tries "base.ext", then "base (2).ext" up to "base (99999).ext", before falling
// back to a name with a random token.
constexpr int maxFreeNameTries = 99999;
// Each "exists" answer from renameNoReplace uses one try and picks a fresh free name.
constexpr int maxRenameTries = 1000;
constexpr int maxFolderTries = 64;

const char* const notThereMessage = "The file is not there any more.";
const char* const cutOffMessage = "It is shorter than its header says - it has been cut off or damaged.";

// Any format value other than the three lossy formats and the two FLAC ones counts as WAV here,
// including values not named in SaveOptions.
bool isWavFormat (int format)
{
    return format != SaveOptions::mp3 && format != SaveOptions::ogg && format != SaveOptions::aac
           && format != SaveOptions::flac16 && format != SaveOptions::flac24;
}

bool isFlacFormat (int format)
{
    return format == SaveOptions::flac16 || format == SaveOptions::flac24;
}

// Files read this way get bitsPerSample 0 in their facts. They take their format name from the
// reader's "codec" metadata, which defaults to AAC.
bool readsWithDecoder (const juce::AudioFormatReader& reader)
{
    return dynamic_cast<const CodecAudioReader*> (&reader) != nullptr
           || reader.getFormatName().contains ("Media Foundation");
}

/** The name of what the file holds: its content decides (an Ogg Vorbis file
    named .opus is OGG, a WAV named .mp3 is WAV, whichever reader opened it),
    then the reader. */
juce::String formatNameOf (const juce::File& file, const juce::AudioFormatReader& reader)
{
    // The bytes of the file win over both its extension and the reader that opened it; the reader
    // is consulted only when sniffing names nothing.
    if (const auto byContent = contentFormatName (sniffSoundContent (file)); byContent.isNotEmpty())
        return byContent;
    if (readsWithDecoder (reader))
        return reader.metadataValues.getValue ("codec", "AAC");
    const auto name = reader.getFormatName();
    if (name.containsIgnoreCase ("wav"))
        return "WAV";
    if (name.containsIgnoreCase ("aiff"))
        return "AIFF";
    if (name.containsIgnoreCase ("flac"))
        return "FLAC";
    if (name.containsIgnoreCase ("ogg"))
        return "OGG";
    if (name.containsIgnoreCase ("mp3"))
        return "MP3";
    // Fallback for other readers: the first word of the reader's format name, so a name such as
    // "Foo Bar file" yields "Foo".
    return name.upToFirstOccurrenceOf (" ", false, false);
}

/** A work file beside the destination that no other file holds. */
juce::File workFileFor (const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    // Each turn draws a new 8-digit token and returns the first name not on disk; only the name is
    // chosen here, and the writer creates the file.
    for (;;)
    {
        const auto work = folder.getChildFile (base + ".lorikeet-part-" + randomToken() + extension);
        if (! work.exists())
            return work;
    }
}

/** Makes the folder and its parents. Workers of one run may make the same
    folder at the same moment, and a step another worker took first fails
    here, so a failure is tried again (each such clash leaves one more level
    made); a folder that cannot be made fails every time. */
[[nodiscard]] bool makeFolder (const juce::File& folder)
{
    // Stops as soon as the folder exists. The result of createDirectory is ignored because
    // isDirectory is what decides.
    for (int attempt = 0; attempt < maxFolderTries && ! folder.isDirectory(); ++attempt)
        (void) folder.createDirectory(); // judged by isDirectory
    return folder.isDirectory();
}

// An Outcome carrying only the error: not cancelled, with no output file and no notes.
Outcome failure (const juce::String& error)
{
    Outcome outcome;
    outcome.error = error;
    return outcome;
}
} // namespace

//==============================================================================
juce::String randomToken()
{
    // One device and mutex are shared by every caller, including concurrent workers, so each
    // call's two draws are taken without another thread using the device in between.
    static std::random_device device;
    static std::mutex lock;
    uint64_t value = 0;
    {
        const std::lock_guard<std::mutex> hold (lock);
        // Two 32-bit draws make 64 bits, printed as 16 hex digits; the String below keeps only the
        // first 8 characters.
        value = ((uint64_t) device() << 32) | (uint64_t) device();
    }
    char text[17];
    std::snprintf (text, sizeof (text), "%016" PRIx64, value);
    return juce::String (text, 8);
}

juce::String fileKey (const juce::File& file)
{
    struct stat info
    {
    };
    // When stat succeeds with a non-zero inode, the key is "device:inode", so a link or a
    // differently cased path to the same file gives the same key.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && info.st_ino != 0)
        return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
    return file.getFullPathName().toLowerCase();
}

// The sizes offered per lossy format; WAV, FLAC and any unlisted format get an empty list.
juce::Array<int> bitRatesFor (int format)
{
    switch (format)
    {
        case SaveOptions::mp3: return { 128, 192, 256, 320 };
        case SaveOptions::ogg: return { 96, 128, 160, 192, 256, 320 };
        case SaveOptions::aac: return { 96, 128, 160, 192 };
        default: return {};
    }
}

//==============================================================================
FileFacts probeWithReader (const juce::File& file, const juce::AudioFormatReader* reader)
{
    // The checks run in order (file missing, no reader, then the facts themselves), and the first
    // failing check sets the reason; ok is derived from the reason at the end.
    FileFacts facts;
    if (! file.exists())
        facts.reason = notThereMessage;
    else if (reader == nullptr)
        facts.reason = whyUnreadable (file);
    else
    {
        const bool decoder = readsWithDecoder (*reader);
        facts.formatName = formatNameOf (file, *reader);
        facts.sampleRate = reader->sampleRate;
        facts.numChannels = (int) reader->numChannels;
        facts.length = (int64_t) reader->lengthInSamples;
        // Zero for decoder-read files, which also makes uncompressedPcm false below and keeps the
        // bit depth out of describe.
        facts.bitsPerSample = decoder ? 0 : (int) reader->bitsPerSample;
        facts.isFloat = reader->usesFloatingPointData;
        // compressed is decided by the format name alone, so a WAV that holds compressed data
        // still counts as uncompressed here.
        facts.compressed = juce::StringArray { "MP3", "OGG", "AAC", "WMA", "Opus" }.contains (facts.formatName);
        facts.needsMixdown = facts.numChannels > 2;
        facts.channelMask = reader->metadataValues.getValue ("ChannelMask", "0").getIntValue();

        // Size check for WAV/AIFF opened by another reader. For example, stereo 16-bit with
        // 1,000,000 frames needs 2 × 2 × 1,000,000 = 4,000,000 bytes, so a file under 3,999,936
        // bytes is called cut off; the 64 bytes allow for slack. A depth such as 12 bits counts as
        // 12 / 8 = 1 byte.
        const bool uncompressedPcm =
            (facts.formatName == "WAV" || facts.formatName == "AIFF") && ! facts.compressed && facts.bitsPerSample >= 1;
        // Our WAV / AIFF reader knows where the sound is and how much of it
        // the file holds; other readers are judged by the file's size.
        const auto* pcm = dynamic_cast<const PcmFileReader*> (reader);
        // The header must give at least one channel and a rate in (0, 768000]. No frames means
        // empty, or unreadable when another reader faces a file over 4096 bytes. Then cut-off is
        // judged by PcmFileReader itself or by the size check above.
        if (facts.numChannels < 1 || facts.sampleRate <= 0.0 || facts.sampleRate > 768000.0)
            facts.reason = damagedHeaderMessage;
        else if (facts.length <= 0)
            facts.reason = pcm == nullptr && file.getSize() > 4096
                               ? "It has no audio Lorikeet can read - it may be cut off or damaged."
                               : "It holds no audio.";
        else if (pcm != nullptr ? pcm->isCutOff()
                                : uncompressedPcm
                                      && (double) file.getSize() + 64.0 < (double) facts.numChannels
                                                                              * (double) (facts.bitsPerSample / 8)
                                                                              * (double) facts.length)
            facts.reason = cutOffMessage;
    }
    // ok is true exactly when no check left a reason.
    facts.ok = facts.reason.isEmpty();
    return facts;
}

FileFacts probeFile (const juce::File& file)
{
    // A missing file skips opening a reader; probeWithReader then gives the not-there message.
    if (! file.exists())
        return probeWithReader (file, nullptr);
    juce::AudioFormatManager manager;
    registerReaderSet (manager);
    const auto reader = openSoundFile (manager, file);
    return probeWithReader (file, reader.get());
}

// The bit depth is shown only for uncompressed files with a known depth. The duration is shown
// only when the rate is positive, which avoids a division by zero.
juce::String describe (const FileFacts& facts)
{
    auto text = facts.formatName;
    if (! facts.compressed && facts.bitsPerSample > 0)
        text << " " << facts.bitsPerSample << (facts.isFloat ? "-bit float" : "-bit");
    text << ", " << kiloHertzText (facts.sampleRate) << ", ";
    if (facts.numChannels == 1)
        text << "mono";
    else if (facts.numChannels == 2)
        text << "stereo";
    else
        text << facts.numChannels << " channels";
    if (facts.sampleRate > 0.0)
        text << ", " << formatTapeTime ((double) facts.length / facts.sampleRate, false);
    return text;
}

//==============================================================================
std::vector<int> channelSpeakers (const FileFacts& facts)
{
    // The OGG flag selects Vorbis channel order instead of mask order.
    return channelSpeakers (facts.numChannels, facts.channelMask, facts.formatName == "OGG");
}

Mixdown mixdownFor (const FileFacts& facts)
{
    return mixdownForSpeakers (channelSpeakers (facts));
}

//==============================================================================
juce::File freeDestination (const juce::File& folder, const juce::String& base, const juce::String& extension,
                            const IsClaimed& isClaimed)
{
    // Skips names on disk and names isClaimed reports; an empty isClaimed claims nothing. With
    // "song.wav" and "song (2).wav" present, the result is "song (3).wav". The token fallback is
    // not checked against the disk.
    for (int i = 1; i <= maxFreeNameTries; ++i)
    {
        const auto name = i == 1 ? base + extension : base + " (" + juce::String (i) + ")" + extension;
        const auto candidate = folder.getChildFile (name);
        if (! candidate.exists() && ! (isClaimed && isClaimed (candidate)))
            return candidate;
    }
    return folder.getChildFile (base + " " + randomToken() + extension);
}

//==============================================================================
juce::File destinationFor (const juce::File& source, const Settings& settings, const IsClaimed& isClaimed)
{
    return freeDestination (settings.folder, source.getFileNameWithoutExtension(), extensionFor (settings.format),
                            isClaimed);
}

Outcome convertFile (const juce::File& source, const Settings& settings, const IsClaimed& isClaimed,
                     const std::function<bool (double)>& progress, const juce::File& reserved)
{
    juce::AudioFormatManager manager;
    registerReaderSet (manager);
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The reader is opened only for an existing file, so the probe below gives the same reasons as
    // probeFile.
    if (source.exists())
        reader = openSoundFile (manager, source);
    const auto facts = probeWithReader (source, reader.get());
    if (! facts.ok)
        return failure (facts.reason);

    // The hint wording comes from the caller, so the window and the command line can each name
    // their own switch.
    if (facts.needsMixdown && ! settings.downmix)
        return failure ("It has " + juce::String (facts.numChannels) + " channels. " + settings.downmixHint);

    const auto folder = settings.folder;
    // A file standing at the folder's path is reported plainly here rather than as a folder that
    // could not be made.
    if (folder.existsAsFile())
        return failure ("The destination is a file, not a folder: " + folder.getFullPathName());
    if (! makeFolder (folder))
        return failure ("The destination folder could not be made: " + folder.getFullPathName());

    const int format = settings.format;
    const auto extension = extensionFor (format);
    const auto base = source.getFileNameWithoutExtension();
    // A default juce::File means nothing was reserved. A reserved name taken by the time of the
    // rename is replaced in the rename loop.
    auto destination = reserved != juce::File() ? reserved : freeDestination (folder, base, extension, isClaimed);
    // The work file sits in the destination folder, so the final rename stays within one folder.
    const auto work = workFileFor (folder, base, extension);

    SaveOptions options;
    options.format = format;
    options.kbps = settings.kbps;
    // The reader is non-null here because a null reader always yields a reason and returns above.
    options.tags = readTags (source, reader->metadataValues);
    // Dither is used whenever samples may lose precision: lossy or float sources, more than 16
    // bits, or a mixdown. A 24-bit WAV is dithered; a 16-bit stereo WAV is not.
    options.dither = facts.compressed || facts.isFloat || facts.bitsPerSample > 16 || facts.needsMixdown;

    const bool mixing = facts.needsMixdown;
    const Mixdown mix = mixing ? mixdownFor (facts) : Mixdown {};
    // When not mixing, the buffer is 1×0 and never used.
    juce::AudioBuffer<float> scratch (mixing ? facts.numChannels : 1, mixing ? scratchFrames : 0);
    // Raw pointer used by the lambdas; it stays valid until reader.reset() below, which comes
    // after writeAudio has returned.
    auto* in = reader.get();

    // Only what the file holds is written: a stream that ends early fails the
    // copy; stretches that could not be read are written as the silence the
    // reader put at their time, and samples that are not numbers as silence,
    // and the notes say so.
    std::atomic<bool> notNumbers { false };
    // Fails when the read fails or the reader's damage record says the stream ends inside this
    // range. Non-finite float samples become 0 and raise notNumbers for the notes.
    auto readSource = [&] (float* const* to, int64_t position, int count)
    {
        if (! in->read (to, facts.numChannels, position, count))
            return false;
        if (readDamageOf (*in).endsWithin (position, count))
            return false;
        if (in->usesFloatingPointData)
            for (int c = 0; c < facts.numChannels; ++c)
                for (int i = 0; i < count; ++i)
                    if (! std::isfinite (to[c][i]))
                    {
                        to[c][i] = 0.0f;
                        notNumbers = true;
                    }
        return true;
    };

    WriteSource writeSource;
    writeSource.sampleRate = facts.sampleRate;
    writeSource.length = facts.length;
    // A mixdown always produces two channels, which the read-back check below compares against.
    writeSource.numChannels = mixing ? 2 : facts.numChannels;
    // Without mixing, the source is read straight into the writer's buffers. With mixing, all
    // source channels are read into scratch, and each output side is zeroed and then summed over
    // channels with that channel's gain. A channel with gains 0.5 and 0 adds half of itself to the
    // left side only; zero gains are skipped.
    writeSource.pull = [&] (int64_t position, int count, float* const* out)
    {
        if (! mixing)
            return readSource (out, position, count);
        // Grows without keeping the contents, since every frame is overwritten by the read that
        // follows.
        if (count > scratch.getNumSamples())
            scratch.setSize (facts.numChannels, count, false, false, true);
        if (! readSource (scratch.getArrayOfWritePointers(), position, count))
            return false;
        std::fill (out[0], out[0] + count, 0.0f);
        std::fill (out[1], out[1] + count, 0.0f);
        for (int c = 0; c < facts.numChannels; ++c)
        {
            // Expects the mixdown to hold a gain pair for every channel of the source.
            const auto [gainLeft, gainRight] = mix.channelGains[(size_t) c];
            const float* x = scratch.getReadPointer (c);
            if (gainLeft != 0.0f)
                juce::FloatVectorOperations::addWithMultiply (out[0], x, gainLeft, count);
            if (gainRight != 0.0f)
                juce::FloatVectorOperations::addWithMultiply (out[1], x, gainRight, count);
        }
        return true;
    };

    auto writeError = writeAudio (writeSource, work, options, progress);
    // A failed write, other than a cancel, on a source whose damage record has a real end (≥ 0) is
    // reported as cut off instead of the writer's own error.
    if (writeError.isNotEmpty() && writeError != cancelMessage && readDamageOf (*in).realEnd >= 0)
        writeError = cutOffMessage;
    // Read before the reader is released, because readDamageOf needs the live reader.
    const auto silenced = readDamageOf (*in).filledAfterDamage;
    reader.reset();
    // Every failed or cancelled write deletes the work file, and a cancel is reported as
    // "Cancelled." with the cancelled flag set.
    if (writeError.isNotEmpty())
    {
        work.deleteFile();
        Outcome outcome;
        outcome.cancelled = writeError == cancelMessage;
        outcome.error = outcome.cancelled ? juce::String ("Cancelled.") : writeError;
        return outcome;
    }

    juce::StringArray notes;
    if (mixing)
        notes.add (juce::String (facts.numChannels) + " channels (" + mix.layoutName + ") mixed down to stereo");
    if (const auto note = resampleNote (facts.sampleRate, format); note.isNotEmpty())
        notes.add (note);
    if (silenced > 0)
        notes.add ("parts that could not be read made silent (" + juce::String ((double) silenced / facts.sampleRate, 3)
                   + " s)");
    if (notNumbers)
        notes.add ("samples that were not numbers made silent");
    // Tags are written here only for MP3, AAC and FLAC. For other formats no tag step runs
    // (options.tags has already gone to writeAudio), tagError stays empty, and the note says "Tags
    // kept".
    if (! tagsAreEmpty (options.tags))
    {
        juce::String tagError;
        if (format == SaveOptions::mp3)
            tagError = writeId3 (work, options.tags);
        else if (format == SaveOptions::aac)
            tagError = writeMp4Tags (work, options.tags);
        else if (isFlacFormat (format))
            tagError = writeFlacTags (work, options.tags);

        if (tagError.isNotEmpty())
            notes.add ("Tags not kept: " + tagError);
        else
        {
            const bool hasCover = ! options.tags.cover.isEmpty();
            const bool picturesKept = format == SaveOptions::mp3 || format == SaveOptions::aac || isFlacFormat (format);
            notes.add (hasCover && picturesKept ? "Tags and cover kept" : "Tags kept");
            const bool wavOrOgg = isWavFormat (format) || format == SaveOptions::ogg;
            if (hasCover && wavOrOgg)
                notes.add (juce::String ("the cover is not kept (Lorikeet's ")
                           + (format == SaveOptions::ogg ? "OGG" : "WAV") + " files hold no picture)");
            if (options.tags.albumArtist.isNotEmpty() && wavOrOgg)
                notes.add ("album artist not kept");
        }
    }

    // The copy must read back as what was written before it gets its name.
    {
        // The work file is reopened with the same manager. Channels and the encoded rate are
        // always compared; the length is compared only for WAV and FLAC.
        juce::String checkError;
        const auto back = openSoundFile (manager, work);
        if (back == nullptr)
            checkError = "The converted file could not be read back.";
        else if ((int) back->numChannels != writeSource.numChannels)
            checkError = "The converted file has the wrong number of channels.";
        else if (juce::roundToInt (back->sampleRate) != encodeRate (facts.sampleRate, format))
            checkError = "The converted file has the wrong sample rate.";
        else if ((isWavFormat (format) || isFlacFormat (format)) && (int64_t) back->lengthInSamples != facts.length)
            checkError = "The converted file is not as long as the original.";
        if (checkError.isNotEmpty())
        {
            work.deleteFile();
            return failure (checkError);
        }
    }

    // renameNoReplace returns empty on success and "exists" when the name is taken; any other text
    // is an error. On "exists", the next free, unclaimed name is tried. After 1000 clashes the
    // work file is deleted and the file fails.
    for (int attempt = 0; attempt < maxRenameTries; ++attempt)
    {
        const auto answer = renameNoReplace (work, destination);
        if (answer.isEmpty())
        {
            Outcome outcome;
            outcome.outputFile = destination;
            outcome.notes = notes.joinIntoString ("; ");
            return outcome;
        }
        if (answer != "exists")
        {
            work.deleteFile();
            return failure (answer);
        }
        destination = freeDestination (folder, base, extension, isClaimed);
    }
    work.deleteFile();
    return failure ("No free name could be found for the converted file.");
}

} // namespace lorikeet::batch
