// The command-line program as scripts use it, one process per run:
// - cli.info_vs_ffprobe: the CPU time (user + system, whole processes) of
//   `lorikeet-cli info FILE` over `ffprobe -show_format -show_streams FILE`,
//   each started once per file on the same 100 small files of five formats.
// - cli.convert_parallel_speedup: the wall time of converting 8 FLAC files to
//   MP3 with one worker over the same run with a worker per core (the same
//   files, format and checks; a speed-up, so higher is better).
#include "Bench.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchMusic.h"

namespace lorikeet::bench
{

namespace
{
/** CPU seconds (user + system) of every child that has been waited for. */
double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1.0e6;
}

/** CPU seconds the commands took, each run once as its own process; negative when one failed. */
double cpuOf (const juce::StringArray& commands)
{
    const double before = childrenCpuSeconds();
    for (const auto& command : commands)
        if (shell (command + " > /dev/null 2>&1") != 0)
            return -1.0;
    return childrenCpuSeconds() - before;
}

juce::File makeFolder (const char* name)
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    folder.createDirectory();
    return folder;
}
} // namespace

LK_BENCH ("cli",
          [] (auto report)
          {
              const juce::String cli = quoted (juce::File (LORIKEET_CLI));
              const auto folder = makeFolder ("lorikeet-cli-bench");

              // 100 files of two seconds: WAV, FLAC, MP3, Ogg Vorbis and M4A, with tags.
              juce::StringArray files;
              const char* kinds[][2] = { { "wav", "-c:a pcm_s16le" },
                                         { "flac", "-c:a flac" },
                                         { "mp3", "-c:a libmp3lame -b:a 192k" },
                                         { "ogg", "-c:a libvorbis" },
                                         { "m4a", "-c:a aac -b:a 128k" } };
              bool made = true;
              for (int i = 0; i < 100 && made; ++i)
              {
                  const auto& kind = kinds[i % 5];
                  const auto file = folder.getChildFile ("file" + juce::String (i) + "." + kind[0]);
                  made = shell ("ffmpeg -v error -y -f lavfi -i sine=f=" + juce::String (200 + i) + ":d=2 -ac 2 "
                                + kind[1] + " -metadata title=Song" + juce::String (i) + " " + quoted (file))
                         == 0;
                  files.add (quoted (file));
              }

              if (made)
              {
                  juce::StringArray ours, theirs;
                  for (const auto& f : files)
                  {
                      ours.add (cli + " info --json " + f);
                      theirs.add ("ffprobe -v error -show_format -show_streams -of json " + f);
                  }
                  // The better of two rounds each, interleaved.
                  double oursCpu = 1.0e30, theirsCpu = 1.0e30;
                  for (int round = 0; round < 2; ++round)
                  {
                      oursCpu = std::min (oursCpu, cpuOf (ours));
                      theirsCpu = std::min (theirsCpu, cpuOf (theirs));
                  }
                  report ("cli.info_vs_ffprobe", oursCpu > 0.0 && theirsCpu > 0.0 ? oursCpu / theirsCpu : -1.0);
              }
              else
              {
                  report ("cli.info_vs_ffprobe", -1.0);
              }

              // 8 FLAC files of 40 s of music-like noise.
              juce::StringArray flacs;
              for (int i = 0; i < 8 && made; ++i)
              {
                  const auto file = folder.getChildFile ("long" + juce::String (i) + ".flac");
                  made = shell ("ffmpeg -v error -y -f lavfi -i anoisesrc=d=40:c=pink:a=0.2:seed="
                                + juce::String (i + 1) + " -ac 2 -ar 44100 -c:a flac " + quoted (file))
                         == 0;
                  flacs.add (quoted (file));
              }
              const auto convertWith = [&] (int jobs)
              {
                  const auto out = folder.getChildFile ("out" + juce::String (jobs));
                  bool ok = true;
                  const double seconds = fastestOf (
                      2,
                      [&]
                      {
                          out.deleteRecursively();
                          ok = ok
                               && shell (cli + " convert --format mp3 --jobs " + juce::String (jobs) + " --into "
                                         + quoted (out) + " " + flacs.joinIntoString (" ") + " > /dev/null")
                                      == 0;
                      });
                  return ok ? seconds : -1.0;
              };
              const int cores = juce::jlimit (1, 16, juce::SystemStats::getNumCpus());
              const double one = made ? convertWith (1) : -1.0;
              const double all = made ? convertWith (cores) : -1.0;
              report ("cli.convert_parallel_speedup", one > 0.0 && all > 0.0 ? one / all : -1.0);

              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
