#pragma once

#include <gtest/gtest.h>

#include "cli/CliRunner.h"
#include "support/Tools.h"

namespace lorikeet::test
{

/** A scratch folder to run the program in, and the outside tools that make
    its inputs and judge its outputs. */
class CliTest : public ::testing::Test
{
protected:
    // The program must never need a display: none is there for any of its runs.
    CliTest()
    {
        ::unsetenv ("DISPLAY");
        ::unsetenv ("WAYLAND_DISPLAY");
    }

    ::test::TempFolder temp;
    juce::File dir() const { return temp.dir; }

    CliResult cli (const juce::StringArray& args) const { return runCli (args, temp.dir); }

    /** Runs a tool in the scratch folder; fails the test when it fails. */
    void make (juce::StringArray command) const
    {
        const auto here = juce::File::getCurrentWorkingDirectory();
        temp.dir.setAsCurrentWorkingDirectory();
        const auto r = ::test::run (command, true);
        here.setAsCurrentWorkingDirectory();
        ASSERT_EQ (r.exitCode, 0) << command.joinIntoString (" ") << "\n" << r.output;
    }

    /** A tone made by sox: `seconds` of a sine at `hz`, at `volume` (linear). */
    juce::File tone (const juce::String& name, double seconds, int rate = 48000, int channels = 2, double hz = 440.0,
                     double volume = 0.5) const
    {
        make ({ "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels), temp[name].getFullPathName(),
                "synth", juce::String (seconds), "sine", juce::String (hz), "vol", juce::String (volume) });
        return temp[name];
    }

    /** Decoded frames as ffmpeg gives them (gapless MP3 trimmed by its LAME tag). */
    int64_t ffmpegFrames (const juce::File& f) const
    {
        const auto raw = temp["decoded.raw"];
        const auto r = ::test::run ({ "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", f.getFullPathName(), "-ac", "1",
                                      "-f", "f32le", raw.getFullPathName() },
                                    true);
        const auto frames = r.exitCode == 0 ? raw.getSize() / 4 : -1;
        raw.deleteFile();
        return frames;
    }

    /** What mutagen reads: title, artist, album, track and the cover's size. */
    juce::var mutagen (const juce::File& f) const
    {
        static const char* const script = R"PY(
import sys, json, mutagen
from mutagen.id3 import ID3
p = sys.argv[1]
f = mutagen.File(p, easy=True)
out = {}
for k in ['title', 'artist', 'album', 'tracknumber']:
    if f is not None and f.tags is not None and k in f.tags: out[k] = f.tags[k][0]
raw = mutagen.File(p)
cover = b''
if hasattr(raw, 'pictures') and raw.pictures: cover = raw.pictures[0].data
elif raw is not None and raw.tags is not None and hasattr(raw.tags, 'getall') and raw.tags.getall('APIC'): cover = raw.tags.getall('APIC')[0].data
elif raw is not None and raw.tags is not None and 'covr' in raw.tags: cover = bytes(raw.tags['covr'][0])
out['coverBytes'] = len(cover)
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)PY";
        const auto r = ::test::run ({ "/usr/bin/python3", "-c", script, f.getFullPathName() }, true);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return juce::JSON::parse (r.output);
    }
};

} // namespace lorikeet::test
