#include "platform/codecs/FfmpegDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
}

namespace lorikeet
{

namespace
{
constexpr int maxChannels = 8;
constexpr int maxSampleRate = 768000;
constexpr int64_t unknownPosition = INT64_MIN;

void silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

struct CodecNames
{
    uint32_t waveTag = 0;
    const char* name = "AAC";
};

CodecNames namesFor (const AVCodecParameters& par)
{
    switch (par.codec_id)
    {
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM: return { 0x1610, "AAC" };
        case AV_CODEC_ID_WMAV1: return { 0x0160, "WMA" };
        case AV_CODEC_ID_WMAV2: return { 0x0161, "WMA" };
        case AV_CODEC_ID_WMAPRO: return { 0x0162, "WMA" };
        case AV_CODEC_ID_WMALOSSLESS: return { 0x0163, "WMA" };
        case AV_CODEC_ID_MP3: return { 0x0055, "MP3" };
        case AV_CODEC_ID_ALAC: return { 0x6C61, "ALAC" };
        case AV_CODEC_ID_OPUS: return { 0x704F, "Opus" };
        case AV_CODEC_ID_FLAC: return { 0xF1AC, "FLAC" };
        default: break;
    }

    // Anything else (ADPCM or GSM in a WAV, say): its RIFF tag where WAVE
    // files have one, else the container's own tag, and FFmpeg's name for it.
    const AVCodecTag* const tables[] = { avformat_get_riff_audio_tags(), nullptr };
    CodecNames names;
    if (const auto* descriptor = avcodec_descriptor_get (par.codec_id);
        descriptor != nullptr && descriptor->long_name != nullptr)
        names.name = descriptor->long_name;
    names.waveTag = av_codec_get_tag (tables, par.codec_id);
    if (names.waveTag == 0)
        names.waveTag = par.codec_tag;
    return names;
}

/** Frames the decoder must run before a seek target for its output there to
    equal a decode from the start (overlap, bit reservoir, predictor state). */
int prerollFor (const AVCodecParameters& par)
{
    switch (par.codec_id)
    {
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM: return 4096;
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_MP2: return 8 * 1152;
        case AV_CODEC_ID_OPUS: return std::max (3840 * 2, par.seek_preroll * 2);
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS: return 4096;
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_FLAC: return 0;
        default: break;
    }
    if (av_get_exact_bits_per_sample (par.codec_id) > 0)
        return 0; // plain PCM
    return std::max (8192, par.seek_preroll);
}

/** Frames per WMA (version 1 or 2) frame, by the rate as the codec fixes it. */
int wmaFrameLength (const AVCodecParameters& par)
{
    const bool version1 = par.codec_id == AV_CODEC_ID_WMAV1;
    const int r = par.sample_rate;
    const int bits = r <= 16000 ? 9 : (r <= 22050 || (r <= 32000 && version1)) ? 10 : 11;
    return 1 << bits;
}

bool isMp4Family (const AVFormatContext& fmt)
{
    return fmt.iformat != nullptr && juce::String (fmt.iformat->name).contains ("mp4");
}

//==============================================================================
/** The exact length of an MP4 audio track with one edit: the media's duration
    less the edit's start. The edit's own duration is in the movie's time scale
    (often milliseconds), so it can fall up to one tick short of the last frame;
    a length within that tick of the container's is taken as the exact one. */
struct Mp4Edit
{
    int64_t movieScale = 0, mediaScale = 0, mediaDuration = 0, editDuration = 0, mediaTime = -1;
    int edits = 0;
};

class BoxReader
{
public:
    explicit BoxReader (juce::InputStream& s) : in (s) {}

    /** Calls f (type, contentStart, contentEnd) for each box in [start, end). */
    template <typename F>
    void forEach (int64_t start, int64_t end, F&& f)
    {
        int64_t pos = start;
        while (pos + 8 <= end)
        {
            if (! in.setPosition (pos))
                return;
            int64_t size = (uint32_t) in.readIntBigEndian();
            char type[5] = {};
            if (in.read (type, 4) != 4)
                return;
            int64_t header = 8;
            if (size == 1)
            {
                size = in.readInt64BigEndian();
                header = 16;
            }
            else if (size == 0)
            {
                size = end - pos;
            }
            if (size < header || pos + size > end)
                return;
            if (! f (juce::String (type), pos + header, pos + size))
                return;
            pos += size;
        }
    }

    juce::InputStream& in;
};

/** What the MP4 track's edit list says of its length: the exact length when
    it has one edit, else -1; `hasEdits` whether the track has an edit list
    at all (without one, the media's whole duration is the track). */
int64_t exactMp4Length (const juce::File& file, int trackId, double rate, int64_t containerLength, bool& hasEdits)
{
    hasEdits = false;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return -1;

    BoxReader boxes (stream);
    Mp4Edit found;
    bool haveTrack = false;

    boxes.forEach (
        0, stream.getTotalLength(),
        [&] (const juce::String& type, int64_t start, int64_t end)
        {
            if (type != "moov")
                return true;
            boxes.forEach (
                start, end,
                [&] (const juce::String& t, int64_t s, int64_t e)
                {
                    if (t == "mvhd")
                    {
                        stream.setPosition (s);
                        const int version = stream.readByte();
                        stream.skipNextBytes (3 + (version == 1 ? 16 : 8));
                        found.movieScale = (uint32_t) stream.readIntBigEndian();
                    }
                    else if (t == "trak" && ! haveTrack)
                    {
                        Mp4Edit edit;
                        int id = -1;
                        boxes.forEach (
                            s, e,
                            [&] (const juce::String& tt, int64_t ss, int64_t ee)
                            {
                                if (tt == "tkhd")
                                {
                                    stream.setPosition (ss);
                                    const int version = stream.readByte();
                                    stream.skipNextBytes (3 + (version == 1 ? 16 : 8));
                                    id = stream.readIntBigEndian();
                                }
                                else if (tt == "edts")
                                {
                                    boxes.forEach (ss, ee,
                                                   [&] (const juce::String& et, int64_t es, int64_t)
                                                   {
                                                       if (et != "elst")
                                                           return true;
                                                       stream.setPosition (es);
                                                       const int version = stream.readByte();
                                                       stream.skipNextBytes (3);
                                                       edit.edits = stream.readIntBigEndian();
                                                       if (edit.edits >= 1)
                                                       {
                                                           edit.editDuration =
                                                               version == 1
                                                                   ? stream.readInt64BigEndian()
                                                                   : (int64_t) (uint32_t) stream.readIntBigEndian();
                                                           edit.mediaTime = version == 1
                                                                                ? stream.readInt64BigEndian()
                                                                                : (int64_t) stream.readIntBigEndian();
                                                       }
                                                       return false;
                                                   });
                                }
                                else if (tt == "mdia")
                                {
                                    boxes.forEach (ss, ee,
                                                   [&] (const juce::String& mt, int64_t ms, int64_t)
                                                   {
                                                       if (mt != "mdhd")
                                                           return true;
                                                       stream.setPosition (ms);
                                                       const int version = stream.readByte();
                                                       stream.skipNextBytes (3 + (version == 1 ? 16 : 8));
                                                       edit.mediaScale = (uint32_t) stream.readIntBigEndian();
                                                       edit.mediaDuration =
                                                           version == 1
                                                               ? stream.readInt64BigEndian()
                                                               : (int64_t) (uint32_t) stream.readIntBigEndian();
                                                       return false;
                                                   });
                                }
                                return true;
                            });
                        if (id == trackId)
                        {
                            edit.movieScale = found.movieScale;
                            found = edit;
                            haveTrack = true;
                        }
                    }
                    return true;
                });
            return false;
        });

    hasEdits = haveTrack && found.edits > 0;
    if (! haveTrack || found.edits != 1 || found.mediaTime < 0 || found.movieScale <= 0 || found.mediaScale <= 0
        || found.mediaDuration <= found.mediaTime)
        return -1;

    const auto exact = av_rescale (found.mediaDuration - found.mediaTime, (int64_t) rate, found.mediaScale);
    const auto tick = (int64_t) std::ceil (rate / (double) found.movieScale) + 1;
    if (std::abs (exact - containerLength) <= tick)
        return exact;
    return -1;
}

/** The length iTunes' gapless tag (iTunSMPB: priming, padding, then the
    frames that are sound, in hexadecimal) gives; -1 without one. */
int64_t itunesGaplessLength (const juce::String& tag)
{
    const auto fields = juce::StringArray::fromTokens (tag.trim(), " ", "");
    if (fields.size() < 4)
        return -1;
    const auto frames = fields[3].getHexValue64();
    return frames > 0 ? frames : -1;
}

//==============================================================================
/** What an MP3's LAME/Xing tag says: the frames it lists times the frame
    size (`listed`: all the stream's frames, from the first), and the length
    it promises once the encoder's delay and padding are trimmed. -1 each
    without a tag that says so. */
struct Mp3Tag
{
    int64_t listed = -1, length = -1;
    bool dataWhole = false; // the file holds every byte the tag counts
};

Mp3Tag mp3Tag (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    uint8_t head[10] = {};
    int64_t start = 0;
    if (in.read (head, 10) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        const int64_t size =
            ((int64_t) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f);
        start = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }

    uint8_t frame[512] = {};
    if (! in.setPosition (start) || in.read (frame, (int) sizeof (frame)) != (int) sizeof (frame))
        return {};
    if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0 || ((frame[1] >> 1) & 3) != 1)
        return {}; // not a layer III frame header right after the ID3 tag

    const int version = (frame[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    if (version == 1)
        return {};
    const bool mpeg1 = version == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const bool crc = (frame[1] & 1) == 0;
    const int samplesPerFrame = mpeg1 ? 1152 : 576;
    const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    int pos = 4 + (crc ? 2 : 0) + sideInfo;
    const bool xing = memcmp (frame + pos, "Xing", 4) == 0 || memcmp (frame + pos, "Info", 4) == 0;
    if (! xing)
        return {};
    auto be32 = [&frame] (int p)
    {
        return ((uint32_t) frame[p] << 24) | ((uint32_t) frame[p + 1] << 16) | ((uint32_t) frame[p + 2] << 8)
               | frame[p + 3];
    };
    const uint32_t flags = be32 (pos + 4);
    pos += 8;
    if ((flags & 1) == 0)
        return {};
    const int64_t frames = be32 (pos);
    pos += 4;
    int64_t streamBytes = -1; // from the tag's own frame on
    if ((flags & 2) != 0)
    {
        streamBytes = be32 (pos);
        pos += 4;
    }
    if ((flags & 4) != 0)
        pos += 100;
    if ((flags & 8) != 0)
        pos += 4;

    // The encoder extension: nine bytes of name, then delay and padding as two
    // 12-bit numbers, 21 bytes in.
    const bool known = memcmp (frame + pos, "LAME", 4) == 0 || memcmp (frame + pos, "Lavc", 4) == 0
                       || memcmp (frame + pos, "Lavf", 4) == 0 || memcmp (frame + pos, "L3.9", 4) == 0;
    if (! known || pos + 24 > (int) sizeof (frame))
        return {};
    const int delay = (frame[pos + 21] << 4) | (frame[pos + 22] >> 4);
    const int padding = ((frame[pos + 22] & 0x0f) << 8) | frame[pos + 23];
    const auto length = frames * samplesPerFrame - delay - padding;
    if (frames <= 0 || length <= 0)
        return {};
    return { frames * samplesPerFrame, length, streamBytes > 0 && in.getTotalLength() - start >= streamBytes };
}

//==============================================================================
template <typename T, typename Scale>
void interleave (const AVFrame& f, bool planar, int channels, int first, int count, float* out, Scale scale)
{
    if (planar)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* src = reinterpret_cast<const T*> (f.extended_data[c]) + first;
            for (int i = 0; i < count; ++i)
                out[i * channels + c] = scale (src[i]);
        }
    }
    else
    {
        const auto* src = reinterpret_cast<const T*> (f.extended_data[0]) + (size_t) first * (size_t) channels;
        const int total = count * channels;
        for (int i = 0; i < total; ++i)
            out[i] = scale (src[i]);
    }
}

[[nodiscard]] bool toFloat (const AVFrame& f, int channels, int first, int count, float* out)
{
    const auto format = (AVSampleFormat) f.format;
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    switch (av_get_packed_sample_fmt (format))
    {
        case AV_SAMPLE_FMT_FLT:
            interleave<float> (f, planar, channels, first, count, out, [] (float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_S16:
            interleave<int16_t> (f, planar, channels, first, count, out,
                                 [] (int16_t v) { return (float) v * (1.0f / 32768.0f); });
            return true;
        case AV_SAMPLE_FMT_S32:
            interleave<int32_t> (f, planar, channels, first, count, out,
                                 [] (int32_t v) { return (float) ((double) v * (1.0 / 2147483648.0)); });
            return true;
        case AV_SAMPLE_FMT_U8:
            interleave<uint8_t> (f, planar, channels, first, count, out,
                                 [] (uint8_t v) { return ((float) v - 128.0f) * (1.0f / 128.0f); });
            return true;
        case AV_SAMPLE_FMT_DBL:
            interleave<double> (f, planar, channels, first, count, out, [] (double v) { return (float) v; });
            return true;
        case AV_SAMPLE_FMT_S64:
            interleave<int64_t> (f, planar, channels, first, count, out,
                                 [] (int64_t v) { return (float) ((double) v * (1.0 / 9223372036854775808.0)); });
            return true;
        default: return false;
    }
}
} // namespace

//==============================================================================
struct FfmpegDecoder::Impl
{
    ~Impl()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    const AVCodec* decoder = nullptr;
    int streamIndex = -1;

    int rate = 0, channels = 0;
    int64_t length = 0;
    bool lengthKnown = false;
    uint32_t channelMask = 0;
    CodecNames names;
    int preroll = 0;
    // Ogg gives the packets of its last page wrong times after a seek into
    // that page (it counts them back from the trimmed end), so seeks near the
    // end land this far before it.
    int64_t tailGuard = 0;
    // How far short of the length a stream may end and still be whole, the
    // rest reading as silence: the frames a decoder does not hand back at
    // the end (WMA), or frames a whole file lost to damage (an MP3 whose tag
    // counts its bytes). 0: a stream that ends short is cut.
    int64_t tailFill = 0;

    int64_t originPts = 0; // pts of the first frame of a decode from the start
    bool timestampsUsable = true;
    bool coarseTimestamps = false; // time base coarser than one frame (ASF's milliseconds)
    int grid = 0;                  // frames per codec frame, for snapping coarse times

    int64_t nextPosition = unknownPosition; // where the next decoded frame starts
    bool inputEnded = false;
    bool finished = false;

    // Damage. A frame the decoder cannot decode is skipped, and the frames it
    // held come back as zeros so that what follows keeps its time. Containers
    // with their own timestamps (MP4, Ogg, ASF) show the hole as a jump in
    // them; raw MP3 and ADTS streams have none of their own (the demuxer counts
    // frames, so a lost stretch just shifts the times), and there the hole is
    // measured in bytes, at the stream's bytes per frame so far.
    bool countedTimeline = false;
    int64_t lostFrames = 0;                // held by skipped packets, not yet filled
    int64_t goodBytes = 0, goodFrames = 0; // what decoded, for the bytes per frame
    int64_t damagedPackets = 0;            // packets the decoder refused
    int64_t tailFillFrom = -1;             // where the silence up to the length began (-1: not yet)
    bool frameHeld = false;                // `frame` waits behind the zeros of a hole
    int64_t heldPosition = 0;

    std::vector<float> samples;
    bool havePending = false;
    Status pendingStatus = Status::end;
    Block pending;

    //==============================================================================
    int64_t toFrames (int64_t ptsDelta) const
    {
        return av_rescale_q (ptsDelta, stream->time_base, AVRational { 1, rate });
    }
    int64_t toPts (int64_t frames) const { return av_rescale_q (frames, AVRational { 1, rate }, stream->time_base); }

    /** Where a frame's timestamp puts it; unknownPosition without one. */
    int64_t stampedPosition (const AVFrame& f) const
    {
        if (! timestampsUsable)
            return unknownPosition;
        auto pts = f.pts != AV_NOPTS_VALUE ? f.pts : f.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            return unknownPosition;
        auto position = toFrames (pts - originPts);
        if (coarseTimestamps)
        {
            const int step = grid > 0 ? grid : std::max (1, f.nb_samples);
            position = (int64_t) std::llround ((double) position / step) * step;
        }
        return position;
    }

    /** Where a fresh frame goes: straight after the previous one, or later
        when frames were lost to damage in between. */
    int64_t positionOf (const AVFrame& f)
    {
        if (nextPosition == unknownPosition)
            return stampedPosition (f);
        auto position = nextPosition;
        if (countedTimeline)
        {
            position += lostFrames;
            lostFrames = 0;
        }
        else if (const auto stamped = stampedPosition (f); stamped != unknownPosition)
        {
            // Timestamps that run a little ahead of the count (rounded
            // milliseconds) are no hole; a jump of a good part of a frame is.
            const int64_t slack = f.nb_samples / 4 + (coarseTimestamps ? toFrames (2) + 1 : 0);
            if (stamped - position > slack && (! lengthKnown || stamped < length))
                position = stamped;
        }
        return position;
    }

    /** A packet the decoder refused: on a counted timeline, the frames its
        bytes held are a hole to fill before the next frame. */
    void notePacketLost (int bytes)
    {
        ++damagedPackets;
        if (! countedTimeline || nextPosition == unknownPosition || goodBytes <= 0 || goodFrames <= 0 || grid <= 0)
            return;
        const double bytesPerCodecFrame = (double) goodBytes * grid / (double) goodFrames;
        lostFrames += (int64_t) std::llround ((double) bytes / bytesPerCodecFrame) * grid;
    }

    /** The container's tag of that name (any case); empty without one. */
    juce::String containerTag (const char* key) const
    {
        const auto* entry = av_dict_get (format->metadata, key, nullptr, 0);
        return entry != nullptr && entry->value != nullptr ? juce::String::fromUTF8 (entry->value) : juce::String();
    }

    Status endOfStream (Block& out)
    {
        // A whole stream that ends a little short (tailFill) reads as
        // silence up to its length, marked as damage when damage was met; a
        // file that stops sooner is cut, and ends where its frames do.
        if (tailFill > 0 && lengthKnown && nextPosition != unknownPosition && nextPosition >= 0 && nextPosition < length
            && (tailFillFrom >= 0 || length - nextPosition <= tailFill))
        {
            if (tailFillFrom < 0)
                tailFillFrom = nextPosition;
            const auto count = (int) std::min<int64_t> (length - nextPosition, 65536);
            const auto needed = (size_t) count * (size_t) channels;
            if (samples.size() < needed)
                samples.resize (needed);
            std::fill (samples.begin(), samples.begin() + (std::ptrdiff_t) needed, 0.0f);
            out = {};
            out.samples = samples.data();
            out.numFrames = count;
            out.firstFrame = nextPosition;
            out.filled = damagedPackets > 0;
            nextPosition += count;
            return Status::block;
        }
        finished = true;
        out = {};
        out.firstFrame = nextPosition == unknownPosition ? -1 : nextPosition;
        return Status::end;
    }

    /** Decodes until a frame with audio on the timeline comes out. */
    Status decode (Block& out)
    {
        for (;;)
        {
            if (finished)
                return endOfStream (out);

            const int received = frameHeld ? 0 : avcodec_receive_frame (codec, frame);
            if (received == 0)
            {
                const auto status = takeFrame (out);
                if (! frameHeld)
                    av_frame_unref (frame);
                if (status == Status::block && out.numFrames == 0)
                    continue;
                return status;
            }
            if (received == AVERROR_EOF)
                return endOfStream (out);
            // Any other error: the decoder dropped what it could not decode;
            // go on with the next packet, as players do.

            if (inputEnded)
                return endOfStream (out);

            const int read = av_read_frame (format, packet);
            if (read < 0)
            {
                // The end, or a file that stops making sense (a cut, a broken
                // index): what decoded so far is the stream.
                inputEnded = true;
                avcodec_send_packet (codec, nullptr);
                continue;
            }
            if (packet->stream_index != streamIndex)
            {
                av_packet_unref (packet);
                continue;
            }
            const int bytes = packet->size;
            const int sent = avcodec_send_packet (codec, packet);
            av_packet_unref (packet);
            if (sent >= 0)
                goodBytes += bytes;
            else if (sent != AVERROR (EAGAIN))
                notePacketLost (bytes);
        }
    }

    Status takeFrame (Block& out)
    {
        out = {};
        const int n = frame->nb_samples;
        if (n <= 0)
        {
            frameHeld = false;
            return Status::block;
        }
        if (frame->ch_layout.nb_channels != channels || (frame->sample_rate != 0 && frame->sample_rate != rate))
        {
            // A stray frame that damage made look like another stream: skipped.
            ++damagedPackets;
            if (countedTimeline && nextPosition != unknownPosition && frame->sample_rate > 0)
                lostFrames += av_rescale (n, rate, frame->sample_rate);
            frameHeld = false;
            return Status::block;
        }

        const auto position = frameHeld ? heldPosition : positionOf (*frame);
        if (position == unknownPosition)
        {
            frameHeld = false;
            return Status::failed;
        }
        if (! frameHeld)
            goodFrames += n;

        if (nextPosition != unknownPosition && position > nextPosition)
            return fillHole (out, position);
        frameHeld = false;
        nextPosition = position + n;

        const int skip = (int) std::clamp<int64_t> (-position, 0, n);
        int count = n - skip;
        if (lengthKnown)
        {
            if (position + skip >= length)
                return endOfStream (out); // the rest is encoder padding
            count = (int) std::min<int64_t> (count, length - (position + skip));
        }
        if (count <= 0)
            return Status::block;

        const auto needed = (size_t) count * (size_t) channels;
        if (samples.size() < needed)
            samples.resize (needed);
        if (! toFloat (*frame, channels, skip, count, samples.data()))
            return Status::failed;

        out.samples = samples.data();
        out.numFrames = count;
        out.firstFrame = position + skip;
        return Status::block;
    }

    /** Zeros from nextPosition towards the frame at `position` (a block at a
        time); the frame waits until the hole is filled. */
    Status fillHole (Block& out, int64_t position)
    {
        constexpr int64_t mostAtOnce = 65536;
        const auto from = nextPosition;
        const auto to = std::min (position, from + mostAtOnce);
        nextPosition = to;
        frameHeld = true;
        heldPosition = position;

        const auto first = std::max<int64_t> (0, from);
        const auto last = lengthKnown ? std::min (to, length) : to;
        if (last <= first)
        {
            if (lengthKnown && first >= length)
            {
                frameHeld = false;
                av_frame_unref (frame);
                return endOfStream (out);
            }
            return Status::block;
        }
        const auto count = (int) (last - first);
        const auto needed = (size_t) count * (size_t) channels;
        if (samples.size() < needed)
            samples.resize (needed);
        std::fill (samples.begin(), samples.begin() + (std::ptrdiff_t) needed, 0.0f);
        out.samples = samples.data();
        out.numFrames = count;
        out.firstFrame = first;
        out.filled = true;
        return Status::block;
    }

    [[nodiscard]] bool seekStream (int64_t target)
    {
        bool ok = false;
        if (timestampsUsable)
            ok = av_seek_frame (format, streamIndex, originPts + toPts (target), AVSEEK_FLAG_BACKWARD) >= 0;
        if (! ok || target == 0)
        {
            // From the very first packet, priming included (with an edit list
            // it lies before time 0). Without timestamps frames are counted
            // from there.
            ok = seekToFirstPacket();
            if (ok && ! timestampsUsable)
                target = 0;
        }
        // A fresh decoder rather than a flushed one: some keep state a flush
        // leaves alone (AAC's noise generator), and a decode from the start
        // must give exactly what the first one gave.
        if (! openCodec())
            return false;
        inputEnded = false;
        finished = false;
        havePending = false;
        if (frameHeld)
            av_frame_unref (frame);
        frameHeld = false;
        lostFrames = 0;
        tailFillFrom = -1;
        nextPosition = timestampsUsable ? unknownPosition : (target == 0 ? 0 : unknownPosition);
        return ok;
    }

    [[nodiscard]] bool seekToFirstPacket()
    {
        auto first = std::min (originPts, stream->start_time != AV_NOPTS_VALUE ? stream->start_time : originPts);
        if (avformat_index_get_entries_count (stream) > 0)
            first = std::min (first, avformat_index_get_entry (stream, 0)->timestamp);
        return av_seek_frame (format, streamIndex, first, AVSEEK_FLAG_BACKWARD) >= 0
               || avformat_seek_file (format, streamIndex, INT64_MIN, first, first, 0) >= 0
               || av_seek_frame (format, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    }

    [[nodiscard]] bool openCodec()
    {
        avcodec_free_context (&codec);
        codec = avcodec_alloc_context3 (decoder);
        if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
            return false;
        codec->pkt_timebase = stream->time_base;
        return avcodec_open2 (codec, decoder, nullptr) >= 0;
    }

    [[nodiscard]] bool seek (int64_t frameIndex)
    {
        frameIndex = std::max<int64_t> (0, frameIndex);
        // Land at or before the preroll point; a demuxer that lands late is
        // asked again from further back, and finally from the start.
        for (int64_t back = preroll;; back = back * 2 + 4096)
        {
            auto target = std::max<int64_t> (0, frameIndex - back);
            if (lengthKnown && target > length - tailGuard)
                target = std::max<int64_t> (0, length - tailGuard - back);
            if (! seekStream (target))
                return false;
            Block first;
            const auto status = decode (first);
            const bool early = status != Status::block || first.firstFrame <= target || first.firstFrame <= 0;
            if (early || target == 0)
            {
                pending = first;
                pendingStatus = status;
                havePending = true;
                return status != Status::failed;
            }
        }
    }

    Status next (Block& out)
    {
        if (havePending)
        {
            havePending = false;
            out = pending;
            return pendingStatus;
        }
        return decode (out);
    }

    /** Finds the length by decoding the tail: from a little before where the
        container thinks the stream ends, or, failing that, from the start. A
        tail that stops decoding (a cut, junk after the last frame) ends where
        the frames stop. */
    int64_t lengthFromTail()
    {
        int64_t estimate = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            estimate = toFrames (stream->duration);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            estimate = av_rescale (format->duration, rate, AV_TIME_BASE);

        auto decodeToEnd = [this] (int64_t from) -> int64_t
        {
            if (! seek (from))
                return -1;
            int64_t end = -1;
            for (;;)
            {
                Block b;
                if (next (b) != Status::block)
                    return end;
                end = b.firstFrame + b.numFrames;
            }
        };

        if (estimate > 0)
        {
            const auto from =
                std::max<int64_t> (0, estimate - std::max ({ estimate / 10, 2 * (int64_t) rate, tailGuard }));
            const auto end = decodeToEnd (from);
            if (end > from)
                return end;
        }
        return std::max<int64_t> (0, decodeToEnd (0));
    }
};

//==============================================================================
FfmpegDecoder::FfmpegDecoder (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
FfmpegDecoder::~FfmpegDecoder() = default;

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::open (const juce::File& file, Problem* why)
{
    silenceLibraryLog();
    auto fail = [why] (Problem problem) -> std::unique_ptr<FfmpegDecoder>
    {
        if (why != nullptr)
            *why = problem;
        return nullptr;
    };
    if (why != nullptr)
        *why = Problem::none;
    if (! file.existsAsFile() || file.getSize() == 0)
        return fail (Problem::unreadable);

    auto d = std::make_unique<Impl>();
    if (avformat_open_input (&d->format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return fail (Problem::unreadable);
    if (avformat_find_stream_info (d->format, nullptr) < 0)
        return fail (Problem::unreadable);

    d->streamIndex = av_find_best_stream (d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &d->decoder, 0);
    if (d->streamIndex == AVERROR_DECODER_NOT_FOUND)
        return fail (Problem::noDecoder);
    if (d->streamIndex < 0 || d->decoder == nullptr)
        return fail (Problem::unreadable);
    d->stream = d->format->streams[d->streamIndex];
    for (unsigned i = 0; i < d->format->nb_streams; ++i)
        d->format->streams[i]->discard = (int) i == d->streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const auto& par = *d->stream->codecpar;
    d->rate = par.sample_rate;
    d->channels = par.ch_layout.nb_channels;
    if (d->rate < 1 || d->rate > maxSampleRate || d->channels < 1 || d->channels > maxChannels)
        return fail (Problem::unreadable);
    if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        d->channelMask = (uint32_t) (par.ch_layout.u.mask & 0x3FFFFu);
    d->names = namesFor (par);
    d->preroll = prerollFor (par);
    const juce::String containerName (d->format->iformat->name);
    if (containerName == "ogg")
        d->tailGuard = 10 * (int64_t) d->rate;
    d->countedTimeline = containerName == "mp3" || containerName == "aac";

    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (d->packet == nullptr || d->frame == nullptr || ! d->openCodec())
        return fail (Problem::unreadable);

    const auto tb = d->stream->time_base;
    d->coarseTimestamps = tb.num > 0 && tb.den > 0 && (int64_t) tb.num * d->rate > tb.den;
    d->grid = par.frame_size;
    if (par.codec_id == AV_CODEC_ID_WMAV1 || par.codec_id == AV_CODEC_ID_WMAV2)
        d->grid = wmaFrameLength (par); // a packet may hold several frames: its size is no grid

    // The first frame of the decode from the start, as the file was opened,
    // fixes frame 0 of the timeline. Packets that do not decode are passed
    // over; a stream with none that decodes and no damage holds no audio.
    bool sawDamage = false, haveFrame = false;
    int64_t firstPacketPts = AV_NOPTS_VALUE;
    for (;;)
    {
        const int received = avcodec_receive_frame (d->codec, d->frame);
        if (received == 0)
        {
            if (d->frame->nb_samples > 0)
            {
                haveFrame = true;
                break;
            }
            av_frame_unref (d->frame);
            continue;
        }
        if (received == AVERROR_EOF)
            break;
        if (received != AVERROR (EAGAIN))
            sawDamage = true;
        if (d->inputEnded)
            break;
        const int read = av_read_frame (d->format, d->packet);
        if (read < 0)
        {
            sawDamage = sawDamage || read != AVERROR_EOF;
            d->inputEnded = true;
            avcodec_send_packet (d->codec, nullptr);
            continue;
        }
        if (d->packet->stream_index == d->streamIndex)
        {
            if (firstPacketPts == AV_NOPTS_VALUE)
                firstPacketPts = d->packet->pts != AV_NOPTS_VALUE ? d->packet->pts : d->packet->dts;
            const int sent = avcodec_send_packet (d->codec, d->packet);
            sawDamage = sawDamage || (sent < 0 && sent != AVERROR (EAGAIN));
        }
        av_packet_unref (d->packet);
    }
    if (! haveFrame)
    {
        if (sawDamage)
            return fail (Problem::unreadable);
        d->length = 0; // an audio stream without a frame
        d->lengthKnown = true;
        return std::unique_ptr<FfmpegDecoder> (new FfmpegDecoder (std::move (d)));
    }
    {
        const auto pts = d->frame->pts != AV_NOPTS_VALUE ? d->frame->pts : d->frame->best_effort_timestamp;
        d->timestampsUsable = pts != AV_NOPTS_VALUE;
        d->originPts = d->timestampsUsable ? pts : 0;
        if (d->grid <= 0)
            d->grid = d->frame->nb_samples;
        av_frame_unref (d->frame);
    }

    // What the decoder drops from the start of the first packet (priming the
    // container or a tag names, or its own delay), so that a length counted
    // from the first packet is compared with a timeline that starts later.
    const int64_t startSkip = d->timestampsUsable && firstPacketPts != AV_NOPTS_VALUE
                                  ? std::max<int64_t> (0, d->toFrames (d->originPts - firstPacketPts))
                                  : 0;
    const bool asfWma =
        containerName == "asf" && (par.codec_id == AV_CODEC_ID_WMAV1 || par.codec_id == AV_CODEC_ID_WMAV2);

    if (isMp4Family (*d->format) && d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0)
    {
        const auto media = d->toFrames (d->stream->duration);
        bool hasEdits = false;
        d->length = exactMp4Length (file, d->stream->id, d->rate, media, hasEdits);
        if (d->length < 0 && ! hasEdits)
        {
            // No edit list: the media runs from the first packet, and the
            // decoder starts after the priming it drops there. iTunes says
            // in its gapless tag how much of the rest is sound.
            d->length = std::max<int64_t> (0, media - startSkip);
            if (const auto gapless = itunesGaplessLength (d->containerTag ("itunsmpb"));
                startSkip > 0 && gapless > 0 && gapless <= d->length)
                d->length = gapless;
        }
        else if (d->length < 0)
        {
            d->length = media;
        }
    }
    else if (std::strcmp (d->format->iformat->name, "wav") == 0 && d->stream->duration != AV_NOPTS_VALUE
             && d->stream->duration > 0)
    {
        // ADPCM or GSM in a WAV: the fact chunk counts the frames. Timestamps
        // found by seeking into such a stream are only estimates from the
        // byte rate, so the tail would give a wrong end. A count the file
        // cannot hold still ends where the frames run out.
        d->length = d->toFrames (d->stream->duration);
    }
    else if (const auto tag = par.codec_id == AV_CODEC_ID_MP3 ? mp3Tag (file) : Mp3Tag {}; tag.length > 0)
    {
        // The tag's promise stands even if the file was cut short: the
        // stream then ends early, where the frames run out. A whole stream
        // still ends at its last listed frame, which padding too short for
        // the decoder's own delay puts before the promised end.
        d->length = std::min (tag.length, tag.listed - startSkip);
        // Every byte the tag counts is there: the stream is whole, and one that
        // decodes short of the promised end lost frames to damage, or lands by
        // estimated times after a seek (a damaged stretch can hold more frames
        // than its packets count); the rest reads as silence.
        if (tag.dataWhole)
            d->tailFill = std::max<int64_t> (4 * (int64_t) d->grid, d->length / 10);
    }
    else if (asfWma && d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0)
    {
        // The container's duration is where the file ends. FFmpeg's WMA
        // decoder hands back nothing for the first superframes (the bit
        // reservoir starts inside a frame, and the overlap waits for the
        // next) and flushes only one frame at the end, so its frames stop
        // one or two codec frames before that; the rest reads as silence.
        // ASF's duration runs from the file's time 0, where the first
        // packet need not be.
        const auto firstAt = firstPacketPts != AV_NOPTS_VALUE ? std::max<int64_t> (0, firstPacketPts) : 0;
        d->length = d->toFrames (d->stream->duration - firstAt);
        d->tailFill = 2 * (int64_t) d->grid + d->rate / 50;
    }
    else
    {
        d->length = d->lengthFromTail();
    }
    if (d->length <= 0)
        return fail (Problem::unreadable);
    d->lengthKnown = true;

    if (! d->seek (0))
        return fail (Problem::unreadable);
    return std::unique_ptr<FfmpegDecoder> (new FfmpegDecoder (std::move (d)));
}

double FfmpegDecoder::getSampleRate() const noexcept
{
    return (double) impl->rate;
}
int FfmpegDecoder::getNumChannels() const noexcept
{
    return impl->channels;
}
int64_t FfmpegDecoder::getLength() const noexcept
{
    return impl->length;
}
uint32_t FfmpegDecoder::getChannelMask() const noexcept
{
    return impl->channelMask;
}
juce::String FfmpegDecoder::getCodecName() const
{
    return impl->names.name;
}

juce::StringPairArray FfmpegDecoder::getTags() const
{
    juce::StringPairArray tags;
    // The stream's own tags (Ogg keeps them there) come after the container's and win.
    for (AVDictionary* dict : { impl->format->metadata, impl->stream->metadata })
    {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get (dict, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            if (entry->key != nullptr && entry->value != nullptr)
                tags.set (juce::String::fromUTF8 (entry->key).toLowerCase(), juce::String::fromUTF8 (entry->value));
    }
    return tags;
}

juce::String FfmpegDecoder::getSubtype() const
{
    return juce::String::toHexString ((int) impl->names.waveTag).toLowerCase() + "-0-10";
}

bool FfmpegDecoder::seek (int64_t frame)
{
    return impl->seek (frame);
}
FfmpegDecoder::Status FfmpegDecoder::next (Block& block)
{
    return impl->next (block);
}

} // namespace lorikeet
