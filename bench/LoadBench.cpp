// Loading a ten-minute file onto a track (the loader thread filling a take, as
// the LOAD command does) against the format's own command-line decoder
// writing nowhere: what we add on top of decoding (the reader, the block
// copies, the take) should cost little.
#include "Bench.h"
#include "BenchMusic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "formats/FlacFileReader.h"
#include "formats/SoundFileReaders.h"
#include "formats/TakeLoader.h"

namespace lorikeet::bench
{

namespace
{

/** Our load time ÷ the command line's, or -1 when either failed. A damaged
    file may load with a message; its take must then be within 0.1 % of
    `damagedLength` frames. */
double loadRatio (const juce::File& file, const juce::String& cli, int64_t damagedLength = -1,
                  int64_t wholeLength = takeFrames)
{
    TakeLoader loader;
    bool ok = true;
    const double ours = fastestOf (
        3,
        [&]
        {
            ok = ok && loader.load (file).isEmpty();
            while (loader.isLoading())
                juce::Thread::sleep (1);
            const auto error = loader.consumeError();
            const auto take = loader.loadedTake();
            if (take == nullptr)
                ok = false;
            else if (damagedLength < 0)
                ok = ok && error.isEmpty() && take->length() == wholeLength;
            else
                ok = ok && std::abs ((double) (take->length() - damagedLength)) <= 0.001 * (double) damagedLength;
        });
    const double theirs = fastestOf (3, [&] { ok = ok && shell (cli) == 0; });
    if (! ok)
        std::fprintf (stderr, "loading %s failed\n", file.getFileName().toRawUTF8());
    return ok ? ours / theirs : -1.0;
}

/** `ffprobe`'s value of one entry of the file's first audio stream; -1 when
    it has none. */
int64_t probedValue (const juce::File& file, const char* entry)
{
    juce::ChildProcess probe;
    if (! probe.start (juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                           juce::String ("stream=") + entry, "-of", "default=nw=1:nk=1",
                                           file.getFullPathName() }))
        return -1;
    const auto text = probe.readAllProcessOutput().trim();
    return text.containsOnly ("-0123456789") && text.isNotEmpty() ? text.getLargeIntValue() : -1;
}

/** A copy of `from` with about 1,000 bytes overwritten at ten places. */
juce::File damagedCopy (const juce::File& from, const juce::File& to)
{
    juce::MemoryBlock bytes;
    if (! from.loadFileAsData (bytes))
        return {};
    std::mt19937 noise (17);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    for (int place = 0; place < 10; ++place)
    {
        const auto start = (size_t) ((double) bytes.getSize() * (0.05 + 0.09 * place));
        for (size_t i = start; i < std::min (bytes.getSize(), start + 1000); ++i)
            data[i] = (uint8_t) noise();
    }
    return to.replaceWithData (bytes.getData(), bytes.getSize()) ? to : juce::File();
}

/** Frames ffmpeg decodes from the file; -1 when it fails. */
int64_t ffmpegFrames (const juce::File& file)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    if (shell ("ffmpeg -v quiet -y -i " + quoted (file) + " -ac 1 -f f32le " + quoted (raw)) != 0)
        return -1;
    const auto frames = raw.getSize() / (int64_t) sizeof (float);
    raw.deleteFile();
    return frames;
}

/** Whether the reader a load gets for this FLAC file checks the stream's MD5
    signature on the load's pass (block by block from the first frame, as
    the loader reads) and finds it matching: `flac -d` checks it, so the
    comparison is fair only when our load does too. */
bool loadChecksFlacSignature (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    const auto reader = openSoundFile (formats, file);
    const auto* flac = dynamic_cast<const FlacFileReader*> (reader.get());
    if (flac == nullptr)
        return false;
    constexpr int blockFrames = 65536;
    juce::AudioBuffer<float> buffer (2, blockFrames);
    for (juce::int64 start = 0; start < reader->lengthInSamples; start += blockFrames)
        if (! reader->read (&buffer, 0, (int) std::min<juce::int64> (blockFrames, reader->lengthInSamples - start),
                            start, true, true))
            return false;
    return flac->md5Checked() && ! flac->md5Mismatch();
}
} // namespace

LK_BENCH (
    "load",
    [] (auto report)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("lorikeet-load-bench", "", false);
        folder.createDirectory();
        const Music music;

        SaveOptions flac;
        flac.format = SaveOptions::flac24;
        const auto flacFile = folder.getChildFile ("take.flac");
        // flac decodes to its standard output: given "-o /dev/null" it would copy
        // the input's permissions onto /dev/null.
        if (writeAudio (music.source(), flacFile, flac, {}).isEmpty())
        {
            const bool checked = loadChecksFlacSignature (flacFile);
            if (! checked)
                std::fprintf (stderr, "loading %s does not check its MD5 signature\n",
                              flacFile.getFileName().toRawUTF8());
            report ("load.flac_vs_cli",
                    checked ? loadRatio (flacFile, "flac --silent -d -c " + quoted (flacFile) + " > /dev/null") : -1.0);
        }

        SaveOptions mp3;
        mp3.format = SaveOptions::mp3;
        mp3.kbps = 320;
        const auto mp3File = folder.getChildFile ("take.mp3");
        if (writeAudio (music.source(), mp3File, mp3, {}).isEmpty())
            report ("load.mp3_vs_cli", loadRatio (mp3File, "ffmpeg -v error -i " + quoted (mp3File) + " -f null -"));

        // Ten damaged stretches: skipped, filled and loaded on, in about
        // the time ffmpeg takes to skip them; a length off by more than
        // 0.1 % of ffmpeg's decode fails the figure.
        if (const auto damaged = damagedCopy (mp3File, folder.getChildFile ("damaged.mp3")); damaged != juce::File())
        {
            const auto frames = ffmpegFrames (damaged);
            report ("load.damaged_mp3_vs_cli",
                    frames > 0 ? loadRatio (damaged, "ffmpeg -v quiet -i " + quoted (damaged) + " -f null -", frames)
                               : -1.0);
        }

        folder.deleteRecursively();
    });

// An M4A without an edit list (older iTunes, many encoders): its length is
// the media's less the priming the decoder drops, and it loads whole.
LK_BENCH ("load.m4a",
          [] (auto report)
          {
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-load-m4a-bench", "", false);
              folder.createDirectory();
              const Music music;

              SaveOptions wav;
              wav.format = SaveOptions::wav16;
              const auto wavFile = folder.getChildFile ("take.wav");
              const auto m4aFile = folder.getChildFile ("take.m4a");
              double ratio = -1.0;
              if (writeAudio (music.source(), wavFile, wav, {}).isEmpty()
                  && shell ("ffmpeg -v error -y -i " + quoted (wavFile) + " -c:a aac -b:a 192k -use_editlist 0 "
                            + quoted (m4aFile))
                         == 0)
              {
                  const auto media = probedValue (m4aFile, "duration_ts");
                  const auto priming = std::max<int64_t> (0, probedValue (m4aFile, "start_pts"));
                  if (media > 0)
                      ratio = loadRatio (m4aFile, "ffmpeg -v error -i " + quoted (m4aFile) + " -f f32le - > /dev/null",
                                         -1, media - priming);
              }
              report ("load.m4a_vs_cli", ratio);
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
