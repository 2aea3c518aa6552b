// Whole files whose decoder drops frames at the start, or stops short of the
// container's end, load whole: no "cut off", a length counted on the same
// timeline the decoder hands back, and ffmpeg's own decode of the sound.
// Every fixture is made here by ffmpeg, lame and mutagen from one signal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "formats/TakeLoader.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{

struct Fixture
{
    const char* name;
    /** Makes the file from the source WAV; false when a tool failed. */
    std::function<bool (const juce::File& source, const juce::File& out)> make;
    /** The length the file's own headers give, as ffprobe reads them. */
    std::function<int64_t (const juce::File& file)> expected;
};

void PrintTo (const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

bool ffmpegEncode (const juce::File& in, const juce::File& out, const juce::StringArray& options)
{
    juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-i", in.getFullPathName() };
    args.addArray (options);
    args.add (out.getFullPathName());
    return test::run (args).exitCode == 0;
}

/** ffprobe's value of one entry of the first audio stream. */
juce::String probe (const juce::File& file, const char* entry)
{
    const auto r = test::run ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                juce::String ("stream=") + entry, "-of", "default=nw=1:nk=1", file.getFullPathName() });
    return r.output.trim();
}

/** The frames ffmpeg decodes of the file. */
std::vector<float> ffmpegDecode (const juce::File& file)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    EXPECT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", "-ac", "2",
                            raw.getFullPathName() })
                   .exitCode,
               0);
    return test::readFloats (raw);
}

/** The MP4 media's whole duration less what the decoder skips at its start. */
int64_t mp4MediaAfterPriming (const juce::File& f)
{
    return probe (f, "duration_ts").getLargeIntValue()
           - std::max<int64_t> (0, probe (f, "start_pts").getLargeIntValue());
}

const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> list {
        { "M4aWithoutEditList",
          [] (const juce::File& in, const juce::File& out) {
              return ffmpegEncode (in, out, { "-c:a", "aac", "-use_editlist", "0" });
          },
          mp4MediaAfterPriming },
        { "M4aWithoutEditListWithItunesGaplessTag",
          [] (const juce::File& in, const juce::File& out)
          {
              // iTunes says what it primes (1024, as FFmpeg's encoder does) and
              // how many frames are sound (96000: the two seconds).
              return ffmpegEncode (in, out, { "-c:a", "aac", "-use_editlist", "0" })
                     && test::run ({ "/usr/bin/python3", "-c",
                                     "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                                     "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000400 "
                                     "00000000 0000000000017700 00000000 00000000')]\nf.save()\n",
                                     out.getFullPathName() })
                                .exitCode
                            == 0;
          },
          [] (const juce::File&) { return (int64_t) 96000; } },
        { "Mp3WithoutItsTag",
          [] (const juce::File& in, const juce::File& out)
          {
              return test::run ({ "lame", "--quiet", "-t", "-b", "128", in.getFullPathName(), out.getFullPathName() })
                         .exitCode
                     == 0;
          },
          [] (const juce::File& f) { return (int64_t) ffmpegDecode (f).size() / 2; } },
        { "Mp3WhoseTagHasNoPadding",
          [] (const juce::File& in, const juce::File& out)
          {
              // An encoder that writes no end padding in its LAME tag: the
              // decoder's own delay then runs past the last frame.
              if (test::run ({ "lame", "--quiet", "-b", "128", in.getFullPathName(), out.getFullPathName() }).exitCode
                  != 0)
                  return false;
              juce::MemoryBlock bytes;
              if (! out.loadFileAsData (bytes))
                  return false;
              auto* b = static_cast<uint8_t*> (bytes.getData());
              for (size_t i = 0; i + 24 < std::min<size_t> (bytes.getSize(), 2048); ++i)
                  if (std::memcmp (b + i, "LAME", 4) == 0)
                  {
                      b[i + 22] &= 0xF0;
                      b[i + 23] = 0;
                      return out.replaceWithData (bytes.getData(), bytes.getSize());
                  }
              return false;
          },
          [] (const juce::File& f) { return (int64_t) ffmpegDecode (f).size() / 2; } },
        { "WmaVersion2",
          [] (const juce::File& in, const juce::File& out) {
              return ffmpegEncode (in, out, { "-c:a", "wmav2" });
          },
          [] (const juce::File& f)
          {
              // ASF counts in milliseconds.
              return (int64_t) std::llround (probe (f, "duration_ts").getDoubleValue() * 48.0);
          } },
    };
    return list;
}

struct WholeFile : ::testing::TestWithParam<Fixture>
{
    test::TempFolder temp;
    TakeLoader loader;

    juce::File source()
    {
        auto f = temp["source.wav"];
        EXPECT_EQ (test::run ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", f.getFullPathName(), "synth", "2",
                                "sine", "440", "sine", "660", "gain", "-3" })
                       .exitCode,
                   0);
        return f;
    }
};

TEST_P (WholeFile, LoadsWholeWithTheLengthItsHeadersGiveAndFfmpegsSound)
{
    const auto& fixture = GetParam();
    const auto file = temp[juce::String (fixture.name)
                           + (juce::String (fixture.name).startsWith ("M4a")   ? ".m4a"
                              : juce::String (fixture.name).startsWith ("Mp3") ? ".mp3"
                                                                               : ".wma")];
    ASSERT_TRUE (fixture.make (source(), file));
    const auto expected = fixture.expected (file);
    ASSERT_GT (expected, 90000);

    ASSERT_EQ (loader.load (file), "");
    for (int i = 0; i < 2000 && loader.isLoading(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (loader.isLoading());
    EXPECT_EQ (loader.consumeError(), "");
    const auto take = loader.loadedTake();
    ASSERT_EQ (take->length(), expected);

    // Frame for frame what ffmpeg decodes; past the end of its decode (a
    // decoder that stops a frame short of the container's end), silence.
    const auto judge = ffmpegDecode (file);
    std::vector<float> left ((size_t) expected), right ((size_t) expected);
    float* dest[2] = { left.data(), right.data() };
    take->read (0, expected, dest);
    int64_t wrong = 0;
    for (int64_t i = 0; i < expected; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto at = (size_t) (2 * i + c);
            const float want = at < judge.size() ? judge[at] : 0.0f;
            wrong += std::abs (dest[c][i] - want) > 1.0e-6f ? 1 : 0;
        }
    EXPECT_EQ (wrong, 0);
}

INSTANTIATE_TEST_SUITE_P (Files, WholeFile, ::testing::ValuesIn (fixtures()),
                          [] (const auto& p) { return std::string (p.param.name); });

} // namespace
