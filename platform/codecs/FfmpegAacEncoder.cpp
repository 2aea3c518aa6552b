/*
 * Writes interleaved 16-bit PCM as AAC-LC in an MP4 file. open builds the FFmpeg chain of encoder,
 * muxer, stream, one reusable planar-float frame and a packet inside a private Stream, adopting it
 * only after every step works. write fills the frame and sends it at each full codec frame. finish
 * sends the short remainder, flushes the encoder and writes the trailer. Calls run open, writes,
 * then finish, and write and finish fail when no stream is open.
 */
#include "platform/codecs/FfmpegAacEncoder.h"

#include <algorithm>
#include <cerrno>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace lorikeet
{

namespace
{
// When av_strerror finds no description, the raw code is reported instead.
juce::String ffmpegText (int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror (code, text, sizeof (text)) < 0)
        return "FFmpeg error " + juce::String (code);
    return juce::String (text);
}

bool rateAllowed (int rate)
{
    return rate == 44100 || rate == 48000;
}
} // namespace

/** FFmpeg's encoder into its MP4 muxer. */
struct FfmpegAacEncoder::Stream
{
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int pending = 0;        // frames waiting in `frame`
    int64_t framesSent = 0; // frames handed to the encoder (their pts)

    // Each free call accepts null, so this also tears down a Stream that open abandoned
    // half-built; pb is closed only if avio_open got that far.
    ~Stream()
    {
        av_packet_free (&packet);
        av_frame_free (&frame);
        avcodec_free_context (&context);
        if (format != nullptr)
        {
            if (format->pb != nullptr)
                avio_closep (&format->pb);
            avformat_free_context (format);
        }
    }

    /** Hands `frame` (or the end, when null) to the encoder and muxes what
        comes out. 0 or an FFmpeg error code. */
    int send (AVFrame* toSend)
    {
        // Draining every ready packet after each send means the encoder never answers the next
        // send with EAGAIN.
        if (int r = avcodec_send_frame (context, toSend); r < 0)
            return r;
        for (;;)
        {
            const int r = avcodec_receive_packet (context, packet);
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            // The muxer may change the stream's time base while writing the header, so timestamps
            // are moved from the encoder's 1/rate base to the stream's.
            av_packet_rescale_ts (packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (int w = av_write_frame (format, packet); w < 0)
            {
                av_packet_unref (packet);
                return w;
            }
            av_packet_unref (packet);
        }
    }

    int sendPending()
    {
        // The last frame may be short; pts counts samples, so with frame_size 1024 the third
        // frame's pts is 2048.
        frame->nb_samples = pending;
        frame->pts = framesSent;
        framesSent += pending;
        pending = 0;
        return send (frame);
    }
};

FfmpegAacEncoder::FfmpegAacEncoder() = default;
FfmpegAacEncoder::~FfmpegAacEncoder() = default;

juce::Array<int> FfmpegAacEncoder::availableBitRates (int sampleRate, int numChannels)
{
    if (! rateAllowed (sampleRate) || (numChannels != 1 && numChannels != 2))
        return {};
    if (numChannels == 1) // FFmpeg's encoder gets little past 210 kbps on one channel
        return { 32, 48, 64, 96, 128, 160, 192 };
    return { 64, 96, 128, 160, 192, 256, 320 };
}

juce::String FfmpegAacEncoder::open (const juce::File& target, int sampleRate, int numChannels, int kbps)
{
    // Resetting first means a failed open leaves no stream, so later write and finish report the
    // file as not open.
    stream.reset();
    channels = chosenKbps = 0;
    written = 0;

    if (! rateAllowed (sampleRate) || (numChannels != 1 && numChannels != 2))
        return "AAC can only be written at 44.1 or 48 kHz, in mono or stereo.";

    const auto path = target.getFullPathName();

    // The encoder reports its statistics at the info level; only errors are news.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level (AV_LOG_ERROR);

    auto a = std::make_unique<Stream>();
    const AVCodec* encoder = avcodec_find_encoder_by_name ("aac");
    if (encoder == nullptr)
        return "FFmpeg's AAC encoder was not found (" + ffmpegText (AVERROR_ENCODER_NOT_FOUND) + ").";

    const auto rates = availableBitRates (sampleRate, numChannels);
    if (rates.isEmpty())
        return "FFmpeg's AAC encoder can't write " + juce::String (sampleRate) + " Hz "
               + (numChannels == 1 ? "mono" : "stereo") + ".";
    const int best = closestRate (rates, kbps);

    // The ipod muxer writes the MP4 flavour used for .m4a files; the format is chosen by this
    // name, not by the path's extension.
    if (int r = avformat_alloc_output_context2 (&a->format, nullptr, "ipod", path.toRawUTF8()); r < 0)
        return "The AAC file could not be created (" + ffmpegText (r) + ").";
    if (int r = avio_open (&a->format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE); r < 0)
        return "The AAC file could not be created (" + ffmpegText (r) + ").";

    a->stream = avformat_new_stream (a->format, nullptr);
    a->context = avcodec_alloc_context3 (encoder);
    if (a->stream == nullptr || a->context == nullptr)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (AVERROR (ENOMEM)) + ").";
    auto* c = a->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av_channel_layout_default (&c->ch_layout, numChannels);
    c->bit_rate = (int64_t) best * 1000;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational { 1, sampleRate };
    // MP4 keeps the codec's setup data in the container header, so the encoder must put it in
    // extradata instead of in each packet.
    if ((a->format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2 (c, encoder, nullptr); r < 0)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (r) + ").";
    if (int r = avcodec_parameters_from_context (a->stream->codecpar, c); r < 0)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (r) + ").";
    a->stream->time_base = AVRational { 1, sampleRate };

    a->frame = av_frame_alloc();
    a->packet = av_packet_alloc();
    if (a->frame == nullptr || a->packet == nullptr)
        return "FFmpeg's AAC encoder refused the audio (" + ffmpegText (AVERROR (ENOMEM)) + ").";
    a->frame->format = c->sample_fmt;
    a->frame->sample_rate = sampleRate;
    a->frame->nb_samples = c->frame_size;
    if (int r = av_channel_layout_copy (&a->frame->ch_layout, &c->ch_layout); r < 0)
        return "FFmpeg's AAC encoder refused the audio (" + ffmpegText (r) + ").";
    if (int r = av_frame_get_buffer (a->frame, 0); r < 0)
        return "FFmpeg's AAC encoder refused the audio (" + ffmpegText (r) + ").";

    // The movie's time scale is the sample rate, so that the edit list (which
    // trims the priming and the padding) holds the length to the frame rather
    // than to the millisecond.
    AVDictionary* muxerOptions = nullptr;
    av_dict_set_int (&muxerOptions, "movie_timescale", sampleRate, 0);
    const int headerResult = avformat_write_header (a->format, &muxerOptions);
    av_dict_free (&muxerOptions);
    if (headerResult < 0)
        return "The AAC file could not be started (" + ffmpegText (headerResult) + ").";

    // The Stream is adopted only after the header is written, so a partial setup never becomes the
    // open state.
    stream = std::move (a);
    channels = numChannels;
    chosenKbps = best;
    return {};
}

juce::String FfmpegAacEncoder::write (const int16_t* frames, int count)
{
    if (stream == nullptr)
        return "The AAC file is not open.";
    if (count <= 0)
        return {};

    auto& a = *stream;
    const int frameSize = a.context->frame_size;
    // Maps -32768 to -1.0 and 32767 to just under 1.0.
    constexpr float scale = 1.0f / 32768.0f;
    for (int done = 0; done < count;)
    {
        // The encoder may still hold a reference to the buffer last sent, so a frame starting
        // afresh gets a writable buffer first.
        if (a.pending == 0)
            if (int r = av_frame_make_writable (a.frame); r < 0)
                return "Writing the AAC failed (" + ffmpegText (r) + ").";
        // With frame size 1024, 1000 pending and 100 new frames, 24 complete a frame that is sent
        // and the other 76 start the next.
        const int n = std::min (count - done, frameSize - a.pending);
        const int16_t* in = frames + (size_t) done * (size_t) channels;
        for (int ch = 0; ch < channels; ++ch)
        {
            // Input is interleaved and the frame planar: each channel's samples go to its own
            // plane, after what is pending.
            auto* out = reinterpret_cast<float*> (a.frame->extended_data[ch]) + a.pending;
            for (int i = 0; i < n; ++i)
                out[i] = (float) in[i * channels + ch] * scale;
        }
        a.pending += n;
        done += n;
        if (a.pending == frameSize)
            if (int r = a.sendPending(); r < 0)
                return "Writing the AAC failed (" + ffmpegText (r) + ").";
    }
    // Counted only when all of count went through; an error partway returns without counting
    // frames already buffered or sent.
    written += count;
    return {};
}

juce::String FfmpegAacEncoder::finish()
{
    if (stream == nullptr)
        return "The AAC file is not open.";

    // Taking the stream out closes the encoder whichever way this returns, so a failed finish
    // cannot be retried.
    auto a = std::move (stream);
    if (a->pending > 0)
        if (int r = a->sendPending(); r < 0)
            return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    if (int r = a->send (nullptr); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    // The muxer's index of every packet goes out with the trailer.
    if (int r = av_write_trailer (a->format); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    // Buffered write errors are recorded on the I/O context rather than returned by every call, so
    // it is checked separately.
    if (a->format->pb->error < 0)
        return "The AAC file could not be completed (" + ffmpegText (a->format->pb->error) + ").";
    // avio_closep flushes what is still buffered and nulls pb, so the Stream destructor does not
    // close it again.
    if (int r = avio_closep (&a->format->pb); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    return {};
}

} // namespace lorikeet
