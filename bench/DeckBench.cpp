// The deck faces: what it costs to draw them and to keep them moving.
//
// - ui.face_paint_frame_share: one paint of the whole face (every widget,
//   1200 x 780, scale 1) over a 60 Hz frame (16.7 ms). Absolute.
// - ui.widgets_tick_frame_share: one tick's worth of the moving parts (the two
//   VU meters, the cassette and the counter given new readings and painted)
//   over a 60 Hz frame. Absolute.
// - ui.idle_cpu_share / ui.idle_standby_cpu_share / ui.playing_cpu_share: the
//   real program's CPU time (the whole process, every thread) over 30 s of
//   wall time on the test services' X server and sound server, with a take on
//   the deck: nothing playing and the listening before REC off (the face
//   alone); nothing playing as installed (that listening on); and playing.
//   Absolute. Beside the idle figure, ui.idle_bare_window_cpu_share: a bare
//   window of the framework's, the same size, doing nothing (the framework
//   repaints every window through a timer at the display's refresh rate): the
//   floor under the idle figure on that machine. The test X server is given a 60 Hz mode and a work area, as a
//   desktop's display and window manager give (scripts/xdesktop.py): on a
//   bare Xvfb the framework finds no refresh rate and repaints at 100 Hz.
// - ui.advanced_playing_cpu_share: the same for the multitrack deck playing
//   16 tracks through active strips. Absolute.

#include "Bench.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchMusic.h"
#include "formats/TapeFile.h"
#include "session/Session.h"
#include "ui/deck/SimpleDeck.h"

extern char** environ;

namespace lorikeet::bench
{
namespace
{
constexpr double frame = 1.0 / 60.0;

/** User and system CPU seconds of a process so far. */
double cpuSecondsOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields (line.substr (close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stol (field);
        if (i == 15)
            stime = std::stol (field);
    }
    return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
}

/** The program's CPU share over `seconds`, after `settle` seconds of starting up. */
double programCpuShare (const std::vector<std::string>& arguments, double settle, double seconds,
                        const std::function<bool()>& whenSettled = {})
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = 0;
    if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1.0;
    std::this_thread::sleep_for (std::chrono::duration<double> (settle));
    if (whenSettled && ! whenSettled())
    {
        kill (pid, SIGKILL);
        int status = 0;
        waitpid (pid, &status, 0);
        return -1.0;
    }
    const double before = cpuSecondsOf (pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const double after = cpuSecondsOf (pid);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    kill (pid, SIGKILL);
    int status = 0;
    waitpid (pid, &status, 0);
    return before < 0.0 || after < 0.0 ? -1.0 : (after - before) / wall;
}

LK_BENCH (
    "ui.deck",
    [] (auto report)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto folder = juce::File::createTempFile ("lorikeet-bench-deck");
        folder.createDirectory();
        {
            Session session (false, folder.getChildFile ("bench.settings"));
            // A minute of the benchmarks' music, a fade at each end.
            static const Music music;
            auto take = std::make_shared<Take> (rate, 2, 61.0);
            const float* src[2] = { music.left.data(), music.right.data() };
            take->append (src, (int64_t) rate * 30);
            take->append (src, (int64_t) rate * 30);
            TapeState tape;
            tape.addTrack();
            tape.putTake (0, take, "Bench", 0);
            tape.tracks[0].edits.fadeIn = (int64_t) rate;
            tape.tracks[0].edits.fadeOut = (int64_t) rate * 3;
            session.replaceTape (tape, "Bench", Session::Mode::simple);
            ui::SimpleDeck deck (session);
            deck.tick();

            juce::Image face (juce::Image::ARGB, deck.getWidth(), deck.getHeight(), true);
            const double whole = bestSeconds (80,
                                              [&]
                                              {
                                                  juce::Graphics g (face);
                                                  deck.paintEntireComponent (g, true);
                                              });
            report ("ui.face_paint_frame_share", whole / frame);

            // The parts that move every tick, given new readings and painted where they are.
            std::vector<juce::Component*> parts;
            ui::CounterDisplay::Reading lastReading;
            for (auto* child : deck.getChildren())
                if (dynamic_cast<ui::VuMeter*> (child) != nullptr || dynamic_cast<ui::CassetteView*> (child) != nullptr
                    || dynamic_cast<ui::CounterDisplay*> (child) != nullptr)
                    parts.push_back (child);
            // A playing tick: new readings, then each part painted where it asked to be: the
            // needles' sweep, the reels' window, and the counter when its figures changed.
            int step = 0;
            const auto oneTick = [&]
            {
                ++step;
                const float level = 0.2f + 0.1f * (float) (step % 7);
                ui::CounterDisplay::Reading reading;
                reading.position = 12.3 + step / 60.0;
                reading.length = 60.0;
                reading.playing = true;
                for (auto* part : parts)
                {
                    juce::Rectangle<int> dirty;
                    if (auto* vu = dynamic_cast<ui::VuMeter*> (part))
                    {
                        const double before = vu->getNeedlePosition();
                        vu->update (level, level * 1.4f, frame);
                        dirty = vu->needleArea (before).getUnion (vu->needleArea (vu->getNeedlePosition()));
                    }
                    else if (auto* reel = dynamic_cast<ui::CassetteView*> (part))
                    {
                        const int asked = reel->getRepaintRequests();
                        reel->update (0.2 + 0.0001 * step, 1.0, frame);
                        if (reel->getRepaintRequests() != asked)
                            dirty = reel->getLastRepaintArea();
                    }
                    else if (auto* counter = dynamic_cast<ui::CounterDisplay*> (part))
                    {
                        const auto shown = ui::CounterDisplay::shownFor (reading);
                        const bool changed = shown != ui::CounterDisplay::shownFor (lastReading);
                        counter->setReading (reading);
                        lastReading = reading;
                        if (changed)
                            dirty = counter->getLocalBounds();
                    }
                    if (dirty.isEmpty())
                        continue;
                    juce::Graphics g (face);
                    g.setOrigin (part->getPosition());
                    g.reduceClipRegion (dirty);
                    part->paintEntireComponent (g, true);
                }
            };
            // The average over two seconds of ticks: the counter's figures change on every sixth.
            const double tick = bestSeconds (5,
                                             [&]
                                             {
                                                 for (int i = 0; i < 120; ++i)
                                                     oneTick();
                                             })
                                / 120.0;
            report ("ui.widgets_tick_frame_share", tick / frame);
        }
        folder.deleteRecursively();

        // The real program, idle and playing, on the test services.
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        const auto home = juce::File::createTempFile ("lorikeet-bench-home");
        home.createDirectory();
        const std::string app = LORIKEET_APP;
        const std::string settings = home.getChildFile ("bench.settings").getFullPathName().toStdString();
        const auto tone = home.getChildFile ("tone.wav");
        const std::string makeTone = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=60 -ac 2 -ar "
                                     "48000 '"
                                     + tone.getFullPathName().toStdString() + "' -y";
        if (std::system (makeTone.c_str()) != 0)
            return;
        const auto toneArg = tone.getFullPathName().toStdString();
        // The face alone: the listening before REC (on by default) off.
        const auto quiet = home.getChildFile ("quiet.settings");
        quiet.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                               "  <VALUE name=\"alreadyRolling\" val=\"0\"/>\n</PROPERTIES>\n",
                               false, false, "\n");
        report ("ui.idle_cpu_share",
                programCpuShare ({ app, "--settings", quiet.getFullPathName().toStdString(), toneArg }, 3.0, 30.0));
        // The framework's floor beside it: a bare window of the same size, doing nothing.
        report ("ui.idle_bare_window_cpu_share", programCpuShare ({ LORIKEET_BARE_WINDOW }, 3.0, 30.0));
        // As installed: the deck keeps listening for the 30 seconds before REC.
        report ("ui.idle_standby_cpu_share", programCpuShare ({ app, "--settings", settings, toneArg }, 3.0, 30.0));
        report ("ui.playing_cpu_share", programCpuShare ({ app, "--settings", settings, "--qa-play" }, 3.0, 30.0));
        home.deleteRecursively();
    });

LK_BENCH (
    "ui.advanced",
    [] (auto report)
    {
        // The multitrack deck playing a tape of 16 tracks, each through an
        // active strip (EQ and compressor on), with the meters, the lanes'
        // playhead and both strips moving: the real program's CPU share over
        // 30 s, the mix itself included. Absolute.
        if (std::getenv ("DISPLAY") == nullptr || std::system ("command -v xdotool >/dev/null") != 0)
            return;
        juce::ScopedJuceInitialiser_GUI gui;
        const auto home = juce::File::createTempFile ("lorikeet-bench-advanced");
        home.createDirectory();
        static const Music music;
        auto take = std::make_shared<Take> (rate, 2, 61.0);
        const float* src[2] = { music.left.data(), music.right.data() };
        take->append (src, (int64_t) rate * 30);
        take->append (src, (int64_t) rate * 30);
        TapeState tape;
        tape.rate = rate;
        for (int i = 0; i < TapeState::maxTracks; ++i)
        {
            tape.addTrack();
            tape.putTake (i, take, "Part " + juce::String (i + 1), (int64_t) i * 4800);
            auto& mix = tape.tracks[(size_t) i].mix;
            mix.volume = -12.0f;
            mix.pan = (float) (i % 5) * 0.4f - 0.8f;
            mix.eq.high = 2.0f;
            mix.eq.low = -3.0f;
            mix.eq.lowCut = true;
            mix.comp.threshold = -20.0f;
        }
        tape.master.comp.threshold = -12.0f;
        tape.master.tape = 0.3f;
        const auto tapeFile = home.getChildFile ("sixteen.lorikeet");
        if (TapeFile::save (tape, tapeFile, {}).isNotEmpty())
            return;
        const std::string app = LORIKEET_APP;
        const auto settings = home.getChildFile ("bench.settings");
        settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "  <VALUE name=\"alreadyRolling\" val=\"0\"/>\n</PROPERTIES>\n",
                                  false, false, "\n");
        // Once the tape is open, Space on the deck plays it.
        const auto play = []
        {
            return std::system (
                       "w=$(xdotool search --name '^Lorikeet by Fernhollow - sixteen' | head -1); "
                       "[ -n \"$w\" ] && xdotool windowfocus \"$w\" && "
                       "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && "
                       "xdotool mousemove $((X + 480)) $((Y + 62)) click 1 && sleep 0.3 && xdotool key space "
                       // and the sound server hears it play
                       "&& sleep 1 && timeout 0.5 parec -d @DEFAULT_MONITOR@ --format=s16le --raw "
                       "| od -An -td2 -w2 -v | awk '{ if ($1 > 300 || $1 < -300) n++ } END { exit n > 100 ? 0 : 1 }'")
                   == 0;
        };
        report ("ui.advanced_playing_cpu_share",
                programCpuShare ({ app, "--settings", settings.getFullPathName().toStdString(),
                                   tapeFile.getFullPathName().toStdString() },
                                 5.0, 30.0, play));
        home.deleteRecursively();
    });
} // namespace
} // namespace lorikeet::bench
