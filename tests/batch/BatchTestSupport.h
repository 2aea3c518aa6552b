#pragma once

// Shared by the batch converter's tests: real sound files made by independent
// encoders (ffmpeg, sox, flac, lame), tags written by mutagen, and the tools
// that judge what the converter made (ffprobe, ffmpeg, mutagen).

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/Tools.h"

#include "batch/Converter.h"
#include "formats/SoundFileReaders.h"

namespace lorikeet::batch::testing
{

using ::test::run;
using ::test::sha256;
using ::test::TempFolder;

inline bool haveTools()
{
    return ::test::toolsInstalled ({ "/usr/bin/python3", "/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/lame",
                                     "/usr/bin/flac", "/usr/bin/sox" })
           && run ({ "/usr/bin/python3", "-c", "import mutagen" }).exitCode == 0;
}

#define NEED_TOOLS()                                                                                                   \
    if (! ::lorikeet::batch::testing::haveTools())                                                                     \
    GTEST_SKIP() << "ffmpeg, ffprobe, sox, flac, lame and python3-mutagen are needed (scripts/setup)"

inline bool tool (const juce::StringArray& args)
{
    const auto r = run (args, true);
    EXPECT_EQ (r.exitCode, 0) << args.joinIntoString (" ") << "\n" << r.output;
    return r.exitCode == 0;
}

/** ffmpeg with lavfi input `source` (e.g. "sine=frequency=440:duration=1.5:sample_rate=44100"). */
inline bool ffmpegMake (const juce::String& source, const juce::StringArray& options, const juce::File& out)
{
    juce::StringArray args { "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source };
    args.addArray (options);
    args.add (out.getFullPathName());
    return tool (args);
}

/** A python script run with /usr/bin/python3 (the one that has mutagen). */
inline juce::String python (const TempFolder& tmp, const char* name, const char* script, const juce::StringArray& args)
{
    const auto file = tmp[name];
    if (! file.existsAsFile())
        file.replaceWithText (script);
    juce::StringArray all { "/usr/bin/python3", file.getFullPathName() };
    all.addArray (args);
    const auto r = run (all, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return r.output;
}

/** Title, artist, album and the cover's SHA-256 as the independent tools read
    them: mutagen for MP3, M4A, FLAC and Ogg, the RIFF INFO list for WAV. */
inline const char* const tagJudge = R"PY(
import sys, json, hashlib, struct
p = sys.argv[1]
h = lambda b: hashlib.sha256(bytes(b)).hexdigest()
out = {}
if p.endswith('.wav'):
    data = open(p, 'rb').read()
    i = 12
    while i + 8 <= len(data):
        cid, size = data[i:i+4], struct.unpack('<I', data[i+4:i+8])[0]
        body = data[i+8:i+8+size]
        if cid == b'LIST' and body[:4] == b'INFO':
            j = 4
            while j + 8 <= len(body):
                k, n = body[j:j+4], struct.unpack('<I', body[j+4:j+8])[0]
                v = body[j+8:j+8+n].split(b'\0')[0].decode('utf-8', 'replace')
                out[{b'INAM':'title', b'IART':'artist', b'IPRD':'album'}.get(k, k.decode('latin-1'))] = v
                j += 8 + n + (n & 1)
        i += 8 + size + (size & 1)
else:
    import mutagen
    f = mutagen.File(p)
    t = f.tags or {}
    if p.endswith('.mp3'):
        for k, n in [('TIT2','title'),('TPE1','artist'),('TALB','album')]:
            if k in t: out[n] = str(t[k].text[0])
        a = t.getall('APIC')
        if a: out['cover'] = h(a[0].data)
    elif p.endswith('.m4a'):
        for k, n in [('\xa9nam','title'),('\xa9ART','artist'),('\xa9alb','album')]:
            if k in t: out[n] = str(t[k][0])
        if 'covr' in t: out['cover'] = h(t['covr'][0])
    else:
        for k in ['title', 'artist', 'album']:
            if k in t: out[k] = t[k][0]
        if getattr(f, 'pictures', None): out['cover'] = h(f.pictures[0].data)
print(json.dumps(out))
)PY";

/** Writes ID3 (MP3) or Vorbis comment and picture (FLAC) tags with mutagen. */
inline const char* const tagWriter = R"PY(
import sys
p, title, cover = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(cover, 'rb').read() if cover != '-' else None
if p.endswith('.mp3'):
    from mutagen.id3 import ID3, TIT2, TPE1, TALB, APIC
    t = ID3()
    t.add(TIT2(encoding=3, text=title)); t.add(TPE1(encoding=3, text='Lorikeet Tester')); t.add(TALB(encoding=3, text='Batch Album'))
    if data: t.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=data))
    t.save(p, v2_version=3)
else:
    from mutagen.flac import FLAC, Picture
    f = FLAC(p)
    f['title'] = title; f['artist'] = 'Lorikeet Tester'; f['album'] = 'Batch Album'
    if data:
        pic = Picture(); pic.type = 3; pic.mime = 'image/png'; pic.data = data
        f.add_picture(pic)
    f.save()
)PY";

/** ffprobe's codec, rate and channels of the first audio stream; empty when it does not read. */
inline juce::var probeStream (const juce::File& f)
{
    const auto r = run ({ "/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,channels", "-of", "json", f.getFullPathName() });
    const auto parsed = juce::JSON::parse (r.output);
    const auto streams = parsed.getProperty ("streams", {});
    return streams.isArray() && streams.size() > 0 ? streams[0] : juce::var();
}

/** Frames ffmpeg decodes from the whole file (decoded to raw 16-bit beside it). */
inline int64_t ffmpegFrames (const TempFolder& tmp, const juce::File& f, int channels)
{
    const auto raw = tmp["decoded.raw"];
    raw.deleteFile();
    if (! tool ({ "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", f.getFullPathName(), "-map", "0:a", "-f", "s16le",
                  "-c:a", "pcm_s16le", raw.getFullPathName() }))
        return -1;
    return raw.getSize() / (2 * channels);
}

/** The frames an independent tool finds in the file: ffmpeg's decode, except
    for .m4a, whose decoder keeps the encoder's tail padding: there the
    stream's edit-listed duration, as ffprobe gives it. */
inline int64_t judgedFrames (const TempFolder& tmp, const juce::File& f, int channels)
{
    if (! f.hasFileExtension (".m4a"))
        return ffmpegFrames (tmp, f, channels);
    const auto r = run ({ "/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=duration_ts,time_base,sample_rate", "-of", "json", f.getFullPathName() });
    const auto streams = juce::JSON::parse (r.output).getProperty ("streams", {});
    if (! streams.isArray() || streams.size() == 0)
        return -1;
    const auto stream = streams[0];
    const auto base = juce::StringArray::fromTokens (stream.getProperty ("time_base", {}).toString(), "/", {});
    const auto ticks = stream.getProperty ("duration_ts", {}).toString().getLargeIntValue();
    const auto rate = stream.getProperty ("sample_rate", {}).toString().getLargeIntValue();
    if (base.size() != 2 || base[1].getLargeIntValue() == 0)
        return -1;
    return std::llround ((double) ticks * (double) base[0].getLargeIntValue() * (double) rate
                         / (double) base[1].getLargeIntValue());
}

/** Our own reader set on a file: nullptr when it does not open. */
inline std::unique_ptr<juce::AudioFormatReader> openWithReaderSet (const juce::File& f)
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        registerReaderSet (manager);
    return openSoundFile (manager, f);
}

/** Waits (polling, without a deadline of its own beyond a generous guard)
    until the condition holds; false when the guard ran out. */
template <typename Condition>
bool eventually (Condition&& condition, int guardSeconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (guardSeconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline bool idle (const Converter& c)
{
    return ! c.isAdding() && ! c.isConverting();
}

/** Adds the paths and waits until the add is over. */
inline void addAndWait (Converter& c, const juce::StringArray& paths, bool subfolders = false)
{
    c.addFiles (paths, subfolders);
    ASSERT_TRUE (eventually ([&] { return idle (c); }));
}

/** Runs a conversion of the list and waits for it to end. */
inline void convertAndWait (Converter& c, const Settings& settings)
{
    c.convertAll (settings);
    ASSERT_TRUE (eventually ([&] { return idle (c); }, 600));
}

/** File names (sorted) in a folder. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (true);
    return names;
}

} // namespace lorikeet::batch::testing
