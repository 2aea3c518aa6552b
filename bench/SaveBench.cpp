// Saving a ten-minute 48 kHz stereo take as MP3 (320 kbps) and AAC (256 kbps)
// through writeAudio, against the encoders' own command lines (lame, ffmpeg)
// encoding the same audio from a 16-bit WAV file. Each figure is our time
// divided by the command line's: the conversion, dither and muxing we add on
// top of the encoder should cost little.
#include "Bench.h"

#include <cstdlib>

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMusic.h"
#include "formats/AudioWriter.h"

namespace lorikeet::bench
{

namespace
{
bool writeWav (const WriteSource& source, const juce::File& file)
{
    SaveOptions options;
    options.format = SaveOptions::wav16;
    return writeAudio (source, file, options, {}).isEmpty();
}

double saveRatio (const Music& music, const juce::File& folder, int format, int kbps, const juce::String& cli)
{
    const auto ours = folder.getChildFile (format == SaveOptions::mp3 ? "ours.mp3" : "ours.m4a");
    SaveOptions options;
    options.format = format;
    options.kbps = kbps;
    const auto source = music.source();
    bool ok = true;
    const double ourTime = fastestOf (2,
                                      [&]
                                      {
                                          ours.deleteFile();
                                          ok = ok && writeAudio (source, ours, options, {}).isEmpty();
                                      });
    const double cliTime = fastestOf (2, [&] { ok = ok && shell (cli) == 0; });
    return ok ? ourTime / cliTime : -1.0;
}

} // namespace

LK_BENCH ("save",
          [] (auto report)
          {
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-save-bench", "", false);
              folder.createDirectory();
              const Music music;
              const auto wav = folder.getChildFile ("take.wav");
              if (writeWav (music.source(), wav))
              {
                  report ("save.mp3_vs_cli", saveRatio (music, folder, SaveOptions::mp3, 320,
                                                        "lame --quiet -b 320 " + quoted (wav) + " "
                                                            + quoted (folder.getChildFile ("cli.mp3"))));
                  report ("save.aac_vs_cli", saveRatio (music, folder, SaveOptions::aac, 256,
                                                        "ffmpeg -v error -y -i " + quoted (wav) + " -c:a aac -b:a 256k "
                                                            + quoted (folder.getChildFile ("cli.m4a"))));
              }
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
