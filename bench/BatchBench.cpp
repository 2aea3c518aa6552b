// Converting twenty one-minute FLAC files to MP3 at 320 kbps with the batch
// converter (reading, dither, encoding, tags, the check after writing and the
// final names included), against decoding each with `flac -d` and encoding it
// with `lame -b 320`, one file after another. The figure is our time divided
// by the command lines': the converter's own work around the encoder should
// cost little.
#include "Bench.h"

#include <thread>

#include "BenchMusic.h"
#include "batch/Converter.h"
#include "formats/AudioWriter.h"
#include "formats/SongTagWriters.h"

namespace lorikeet::bench
{

namespace
{
// Compared at the end of each run with the converter's count of finished entries.
constexpr int fileCount = 20;
// One minute at 48 kHz, which is 2,880,000 frames per file.
constexpr int64_t fileFrames = 48000 * 60;

// Writes fileCount 16-bit FLAC files with a title and artist, and stops at the first file whose
// audio or tags fail to write, returning false.
bool makeSources (const Music& music, const juce::File& folder)
{
    const auto whole = music.source();
    for (int i = 0; i < fileCount; ++i)
    {
        WriteSource one = whole;
        one.length = fileFrames;
        // The music loops every 30 s, so the offsets wrap around the loop: file 6 (i = 5) starts
        // 35 s in, which is 5 s into the loop.
        const int64_t offset = (int64_t) i * 48000 * 7; // each file starts elsewhere in the music
        one.pull = [&whole, offset] (int64_t position, int count, float* const* out)
        { return whole.pull (position + offset, count, out); };
        SaveOptions options;
        options.format = SaveOptions::flac16;
        options.tags.title = "Bench song " + juce::String (i + 1);
        options.tags.artist = "Lorikeet";
        const auto file = folder.getChildFile ("song " + juce::String (i + 1).paddedLeft ('0', 2) + ".flac");
        // Both writers report failure as a non-empty string. The tags are written only after the
        // audio file exists.
        if (writeAudio (one, file, options, {}).isNotEmpty() || writeFlacTags (file, options.tags).isNotEmpty())
            return false;
    }
    return true;
}

// Converter calls return at once, so the bench polls every millisecond. Both flags are checked
// because convertAll is ignored while files are still being added.
void waitIdle (const batch::Converter& converter)
{
    while (converter.isAdding() || converter.isConverting())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

LK_BENCH ("batch",
          [] (auto report)
          {
              const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getNonexistentChildFile ("lorikeet-batch-bench", "", false);
              const auto sources = root.getChildFile ("sources");
              sources.createDirectory();
              const Music music;
              // Without sources the folder is removed and no figure is reported.
              if (! makeSources (music, sources))
              {
                  root.deleteRecursively();
                  return;
              }

              bool ok = true;
              int run = 0;
              // Each timed run gets a fresh Converter and its own output folder (ours1, ours2), so
              // nothing is already done when the second run starts.
              const double ours = fastestOf (2,
                                             [&]
                                             {
                                                 const auto out = root.getChildFile ("ours" + juce::String (++run));
                                                 batch::Converter converter;
                                                 converter.addFiles ({ sources.getFullPathName() }, false);
                                                 waitIdle (converter);
                                                 batch::Settings settings;
                                                 settings.format = SaveOptions::mp3;
                                                 settings.kbps = 320;
                                                 settings.folder = out;
                                                 converter.convertAll (settings);
                                                 waitIdle (converter);
                                                 // Failing in either run turns the final figure into
                                                 // -1.
                                                 ok = ok && converter.runCounts().done == fileCount;
                                                 // Deletes the MP3s before the next run.
                                                 out.deleteRecursively();
                                             });

              const auto cliOut = root.getChildFile ("cli");
              cliOut.createDirectory();
              // Runs flac piped into lame for one file after another. The second run overwrites
              // the first run's MP3s in the same folder.
              const double cli = fastestOf (
                  2,
                  [&]
                  {
                      for (const auto& f : sources.findChildFiles (juce::File::findFiles, false, "*.flac"))
                      {
                          const auto mp3 = cliOut.getChildFile (f.getFileNameWithoutExtension() + ".mp3");
                          ok = ok
                               && shell ("flac -s -d -c " + quoted (f) + " | lame --quiet -b 320 - " + quoted (mp3))
                                      == 0;
                      }
                  });

              // A value below 1 means the converter beat the command lines. For example, 30 s
              // against 40 s reports 0.75.
              report ("batch.mp3_vs_cli", ok ? ours / cli : -1.0);
              root.deleteRecursively();
          });

} // namespace lorikeet::bench
