// lorikeet-cli info: what Lorikeet reads of sound files and tapes.
#include <cmath>

#include "batch/ConvertFile.h"
#include "cli/Commands.h"
#include "formats/AudioWriter.h"
#include "formats/CodecAudioReader.h"
#include "formats/FlacFileReader.h"
#include "formats/ReadDamage.h"
#include "formats/SongTagReaders.h"
#include "formats/SoundFileReaders.h"
#include "formats/TapeFile.h"
#include "settings/Formatting.h"

namespace lorikeet::cli
{

namespace
{
/** "2:31.250" or "1:02:03.500": exact to the millisecond. */
juce::String timeText (int64_t frames, double rate)
{
    // A zero or negative rate would divide by zero below, so such a length is shown as zero time.
    if (rate <= 0.0)
        return "0:00.000";
    // Frames are rounded to the nearest millisecond before splitting; for example, 6615000 frames
    // at 44100 Hz are 150000 ms, which gives h 0, m 2, s 30 and rest 0, shown as "2:30.000".
    const auto ms = (int64_t) std::llround ((double) frames * 1000.0 / rate);
    const auto h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60, rest = ms % 1000;
    juce::String text;
    // Hours appear only when nonzero, and then minutes are padded to two digits; 3723500 ms gives
    // "1:02:03.500", while shorter times keep unpadded minutes, as in "2:30.000".
    if (h > 0)
        text << juce::String (h) << ":" << juce::String (m).paddedLeft ('0', 2);
    else
        text << juce::String (m);
    return text + ":" + juce::String (s).paddedLeft ('0', 2) + "." + juce::String (rest).paddedLeft ('0', 3);
}

juce::String channelsText (int channels)
{
    // Only one and two channels get words; any other count, including zero, is shown as a number,
    // as in "6 channels".
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : juce::String (channels) + " channels";
}

/** The picture's kind by its first bytes. */
juce::String pictureType (const juce::MemoryBlock& picture)
{
    const auto* b = static_cast<const unsigned char*> (picture.getData());
    const auto n = picture.getSize();
    // Each test checks the size first, so no byte past the end is read; the tests run in order,
    // and the first match wins.
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return "image/jpeg";
    if (n >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        return "image/png";
    if (n >= 4 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8')
        return "image/gif";
    if (n >= 12 && std::memcmp (b, "RIFF", 4) == 0 && std::memcmp (b + 8, "WEBP", 4) == 0)
        return "image/webp";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return "image/bmp";
    // Anything unrecognised, including an empty block, gets the generic binary type; tagsText then
    // shows it as "OCTET-STREAM".
    return "application/octet-stream";
}

juce::var tagsJson (const SongTags& tags)
{
    JsonObject o;
    // A table of JSON key to field lets one loop cover every text tag; the keys use camelCase
    // ("albumArtist"), while tagsText uses spaced labels.
    const std::pair<const char*, const juce::String*> texts[] = {
        { "title", &tags.title },     { "artist", &tags.artist },
        { "album", &tags.album },     { "albumArtist", &tags.albumArtist },
        { "year", &tags.year },       { "genre", &tags.genre },
        { "comment", &tags.comment },
    };
    // Empty text tags are left out entirely rather than written as empty strings.
    for (const auto& [name, value] : texts)
        if (value->isNotEmpty())
            o.set (name, *value);
    // Zero or negative track numbers count as absent; the count is kept here even without a
    // number, unlike in tagsText.
    if (tags.trackNumber > 0)
        o.set ("track", tags.trackNumber);
    if (tags.trackCount > 0)
        o.set ("trackCount", tags.trackCount);
    // The cover is described by its size and the type found from its first bytes; the picture
    // bytes themselves are not put in the JSON.
    if (! tags.cover.isEmpty())
        o.set ("cover", JsonObject()
                            .set ("bytes", (juce::int64) tags.cover.getSize())
                            .set ("type", pictureType (tags.cover))
                            .get());
    return o;
}

juce::String tagsText (const SongTags& tags)
{
    juce::StringArray parts;
    const std::pair<const char*, const juce::String*> texts[] = {
        { "title", &tags.title },     { "artist", &tags.artist },
        { "album", &tags.album },     { "album artist", &tags.albumArtist },
        { "year", &tags.year },       { "genre", &tags.genre },
        { "comment", &tags.comment },
    };
    for (const auto& [name, value] : texts)
        if (value->isNotEmpty())
            parts.add (juce::String (name) + ": " + *value);
    // The count is shown only beside a track number, as in "track 3/12"; a count without a number
    // is left out of the text.
    if (tags.trackNumber > 0)
        parts.add ("track " + juce::String (tags.trackNumber)
                   + (tags.trackCount > 0 ? "/" + juce::String (tags.trackCount) : juce::String()));
    if (! tags.cover.isEmpty())
        parts.add ("cover: " + pictureType (tags.cover).fromFirstOccurrenceOf ("/", false, false).toUpperCase() + ", "
                   + juce::String ((juce::int64) tags.cover.getSize()) + " bytes");
    // With no tags set this is empty, and infoOnSoundFile then prints no tag line.
    return parts.joinIntoString ("; ");
}

/** What the file promises that it does not hold, as a load finds it: `holds`
    is what is really there (the reader's length unless the file is cut). */
juce::StringArray headerProblems (const juce::File& file, const juce::AudioFormatReader& reader, int64_t holds)
{
    juce::StringArray problems;
    const auto length = (int64_t) reader.lengthInSamples;
    // Only a FLAC reader can report a claimed length different from lengthInSamples, and it is
    // flagged only when the claim is longer.
    if (const auto* flac = dynamic_cast<const FlacFileReader*> (&reader);
        flac != nullptr && flac->claimedLength() > length)
        problems.add ("Its header promises " + timeText (flac->claimedLength(), reader.sampleRate)
                      + ", more than the file can hold: the length is what is really there.");
    // A header that promises audio when nothing can be read gets the "damaged" message. A shorter
    // holding is a cut file: a header of 441000 frames at 44100 Hz that holds 220500 reads
    // "promises 0:10.000, but it holds 0:05.000". An empty header triggers neither case.
    if (length > 0 && holds <= 0)
        problems.add (file.getFileName() + " has no audio Lorikeet can read - it may be cut off or damaged.");
    else if (holds < length)
        problems.add ("The file is cut off: its header promises " + timeText (length, reader.sampleRate)
                      + ", but it holds " + timeText (holds, reader.sampleRate) + ".");
    return problems;
}

bool infoOnSoundFile (const juce::File& file, Reporter& reporter)
{
    // A fresh manager with the reader set registered is made for each file.
    juce::AudioFormatManager manager;
    registerReaderSet (manager);
    const auto reader = openSoundFile (manager, file);
    // An unreadable file is reported both as text and as a JSON object with ok false, and false is
    // returned so that runInfo ends with someFailed.
    if (reader == nullptr)
    {
        const auto why = whyUnreadable (file);
        reporter.text (file.getFullPathName() + ": " + why);
        reporter.object (JsonObject().set ("file", file.getFullPathName()).set ("ok", false).set ("error", why));
        return false;
    }

    const auto facts = batch::probeWithReader (file, reader.get());
    const auto* coded = dynamic_cast<const CodecAudioReader*> (reader.get());
    juce::String codec;
    // A codec reader names its own codec. Other readers get one built from the format name and
    // sample format, such as "PCM 24-bit" for a 24-bit WAV or "PCM 32-bit float" for float data.
    if (coded != nullptr)
        codec = coded->getCodecName();
    else if (facts.formatName == "WAV" || facts.formatName == "AIFF")
        codec =
            "PCM " + juce::String (reader->bitsPerSample) + "-bit" + (reader->usesFloatingPointData ? " float" : "");
    else if (facts.formatName == "FLAC")
        codec = "FLAC " + juce::String (reader->bitsPerSample) + "-bit";
    else if (facts.formatName == "OGG")
        codec = "Vorbis";
    else
        codec = facts.formatName;
    // For codec readers the container is the file extension without its dot, uppercased, so
    // "song.m4a" gives "M4A"; for other readers it is the probed format name.
    const auto container = coded != nullptr ? file.getFileExtension().substring (1).toUpperCase() : facts.formatName;

    const auto tags = readTags (file, reader->metadataValues);
    // The length a load ends with: a cut file is as long as what it holds.
    const auto promised = (int64_t) reader->lengthInSamples;
    // Every time and frame count shown below uses this readable length, not the header's.
    const auto frames = realLength (*reader);
    auto problems = headerProblems (file, *reader, frames);
    // A header of zero length passes headerProblems unflagged, since both of its checks need a
    // positive header length, so it is flagged here.
    if (promised <= 0)
        problems.add (file.getFileName() + " holds no audio.");
    const double rate = reader->sampleRate;

    // The codec is bracketed only when it differs from the container: "FLAC (FLAC 16-bit)" or "OGG
    // (Vorbis)", but a plain "M4A" when a codec reader names it the same.
    auto line = file.getFullPathName() + ": " + container + (codec != container ? " (" + codec + ")" : juce::String())
                + ", " + kiloHertzText (rate) + ", " + channelsText ((int) reader->numChannels) + ", "
                + timeText (frames, rate) + " (" + juce::String (frames) + " frames)";
    reporter.text (line);
    if (const auto t = tagsText (tags); t.isNotEmpty())
        reporter.text ("  " + t);
    for (const auto& problem : problems)
        reporter.text ("  " + problem);

    juce::Array<juce::var> problemList;
    for (const auto& problem : problems)
        problemList.add (problem);
    // The JSON "ok" matches the return value, so a readable but cut or empty file still counts as
    // failed.
    reporter.object (JsonObject()
                         .set ("file", file.getFullPathName())
                         .set ("ok", problems.isEmpty())
                         .set ("kind", "sound")
                         .set ("container", container)
                         .set ("codec", codec)
                         .set ("sampleRate", rate)
                         .set ("channels", (int) reader->numChannels)
                         .set ("bitsPerSample", coded != nullptr ? 0 : (int) reader->bitsPerSample)
                         .set ("frames", (juce::int64) frames)
                         .set ("headerFrames", (juce::int64) promised)
                         .set ("seconds", rate > 0.0 ? (double) frames / rate : 0.0)
                         .set ("time", timeText (frames, rate))
                         .set ("tags", tagsJson (tags))
                         .set ("problems", problemList));
    return problems.isEmpty();
}

/** A tape document element as JSON: its attributes, and its child elements by type. */
juce::var treeJson (const juce::ValueTree& tree)
{
    // Each property becomes a key, and each child element becomes a nested object under its type
    // name, so the JSON mirrors the element tree.
    JsonObject o;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        o.set (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));
    for (const auto& child : tree)
        o.set (child.getType(), treeJson (child));
    return o;
}

juce::ValueTree nthTrackElement (const juce::ValueTree& document, int index)
{
    // Only Track children are counted, and the post-increment compares before counting, so index 0
    // returns the first Track element. An invalid tree is returned when there are fewer tracks
    // than index + 1.
    int seen = 0;
    for (const auto& child : document)
        if (child.hasType ("Track") && seen++ == index)
            return child;
    return {};
}

juce::String mixText (const TrackMix& mix)
{
    juce::String text;
    // Volume has one decimal and pan two; speed and reverb mix are shown as whole percentages, so
    // a speed of 1.0 gives "100 %" and a reverb mix of 0.25 gives "25 %".
    text << "volume " << juce::String (mix.volume, 1) << " dB, pan " << juce::String (mix.pan, 2) << ", speed "
         << juce::roundToInt (mix.speed * 100.0f) << " %, reverb " << juce::roundToInt (mix.reverb.mix * 100.0f)
         << " %";
    if (mix.mute)
        text << ", muted";
    if (mix.solo)
        text << ", solo";
    return text;
}

bool infoOnTape (const juce::File& file, Reporter& reporter)
{
    TapeState tape;
    // The progress callback always returns true, so opening is never called off from here.
    const auto error = TapeFile::open (file, tape, [] (double) { return true; });
    if (error.isNotEmpty())
    {
        reporter.text (file.getFullPathName() + ": " + error);
        reporter.object (JsonObject().set ("file", file.getFullPathName()).set ("ok", false).set ("error", error));
        return false;
    }

    const auto extent = tape.extent();
    // The extent's end is clamped at zero so the length shown is never negative.
    const auto length = std::max<int64_t> (0, extent.end);
    reporter.text (file.getFullPathName() + ": tape, " + kiloHertzText (tape.rate) + ", "
                   + juce::String (tape.tracks.size()) + (tape.tracks.size() == 1 ? " track, " : " tracks, ")
                   + timeText (length, tape.rate) + " (" + juce::String (length) + " frames)");

    // Track elements in this document are matched to tape.tracks by position through
    // nthTrackElement; the lambda supplies each track's takeName.
    const auto document = writeTapeDocument (tape, [] (const Track& t) { return t.takeName; });
    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < tape.tracks.size(); ++i)
    {
        const auto& track = tape.tracks[i];
        JsonObject o;
        o.set ("name", track.name);
        juce::String line = "  " + juce::String ((int) i + 1) + ". " + track.name + ": ";
        if (track.hasTake())
        {
            const auto& take = *track.take;
            // The kept length is the take after its edits, shown beside the full take length.
            const auto kept = track.edits.keptLength();
            line << "take \"" << track.takeName << "\", " << kiloHertzText (take.sampleRate) << " "
                 << channelsText (take.numChannels) << ", " << timeText (take.length(), take.sampleRate) << " ("
                 << juce::String (take.length()) << " frames), " << timeText (kept, take.sampleRate) << " kept";
            o.set ("take", JsonObject()
                               .set ("name", track.takeName)
                               .set ("sampleRate", take.sampleRate)
                               .set ("channels", take.numChannels)
                               .set ("frames", (juce::int64) take.length())
                               .set ("keptFrames", (juce::int64) kept)
                               .get());
        }
        else
        {
            line << "no take";
        }
        line << "; " << mixText (track.mix);
        reporter.text (line);
        o.set ("offset", (juce::int64) track.offset);
        // The settings are attached only when a Track element at the same position exists.
        if (const auto element = nthTrackElement (document, (int) i); element.isValid())
            o.set ("settings", treeJson (element));
        tracks.add (o.get());
    }
    reporter.text ("  master: volume " + juce::String (tape.master.volume, 1) + " dB, tape "
                   + juce::String (juce::roundToInt (tape.master.tape * 100.0f)) + " %");

    JsonObject master;
    // Every non-Track element of the document, such as master settings, goes under "other".
    for (const auto& child : document)
        if (child.getType().toString() != "Track")
            master.set (child.getType(), treeJson (child));
    reporter.object (JsonObject()
                         .set ("file", file.getFullPathName())
                         .set ("ok", true)
                         .set ("kind", "tape")
                         .set ("sampleRate", tape.rate)
                         .set ("frames", (juce::int64) length)
                         .set ("seconds", (double) length / tape.rate)
                         .set ("time", timeText (length, tape.rate))
                         .set ("tracks", tracks)
                         .set ("other", master.get()));
    // A tape that opens is always reported as ok; no problem checks are made on it.
    return true;
}
} // namespace

int runInfo (const Arguments& args, Reporter& reporter)
{
    // Without a file name nothing runs and the usage message is returned.
    if (args.operands().isEmpty())
        return usage (reporter, "info", "name at least one file");

    bool allGood = true;
    for (const auto& path : args.operands())
    {
        // Relative paths are resolved against the working directory; absolute ones are kept as
        // given.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        if (! file.existsAsFile())
        {
            // A folder and a missing path get different messages, but both count as failures.
            const auto why = file.isDirectory() ? "this is a folder, not a file" : "there is no such file";
            reporter.text (file.getFullPathName() + ": " + why);
            reporter.object (JsonObject().set ("file", file.getFullPathName()).set ("ok", false).set ("error", why));
            allGood = false;
            continue;
        }
        const bool ok =
            file.hasFileExtension (".lorikeet") ? infoOnTape (file, reporter) : infoOnSoundFile (file, reporter);
        // One failure sets the status to someFailed, but the remaining files are still reported.
        allGood = allGood && ok;
    }
    return allGood ? allDone : someFailed;
}

} // namespace lorikeet::cli
