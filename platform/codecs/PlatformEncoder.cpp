/*
 * Writes one MP3 (through LAME into a stdio file) or one AAC-LC .m4a (through FFmpeg's encoder and
 * MP4 muxer) from interleaved 16-bit frames. open resets everything, then builds either an Mp3 or
 * an Aac holder and stores it only once fully set up. write and finish route to whichever holder
 * is set. finish moves the holder out, so it is destroyed on every return and the encoder then
 * reads as not open. Calls go open, any number of writes, then finish. rate, channels, chosenKbps
 * and written are shared by both paths.
 */
#include "platform/codecs/PlatformEncoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <lame/lame.h>

// The FFmpeg headers are C, so their declarations need C linkage here.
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
// LAME's quality 3 is its own default (the one its command line uses): good
// psychoacoustics at a speed that keeps saving quicker than real time by far.
constexpr int lameQuality = 3;

juce::String errnoText (int code)
{
    return juce::String (std::strerror (code));
}

// av_strerror fills the buffer with FFmpeg's description. When it has none (negative result), the
// bare number is reported instead.
juce::String ffmpegText (int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror (code, text, sizeof (text)) < 0)
        return "FFmpeg error " + juce::String (code);
    return juce::String (text);
}

juce::String lameText (int code)
{
    return "LAME error " + juce::String (code);
}

// 32 kHz is accepted only for MP3. AAC at 32000 Hz is refused.
bool rateAllowed (PlatformEncoder::Codec codec, int rate)
{
    return rate == 44100 || rate == 48000 || (codec == PlatformEncoder::Codec::mp3 && rate == 32000);
}
} // namespace

// ---- MP3: LAME writing into a plain file ------------------------------------

struct PlatformEncoder::Mp3
{
    lame_global_flags* lame = nullptr;
    std::FILE* file = nullptr;
    std::vector<unsigned char> out;

    // Releases whatever open or finish left behind, so an early error return leaks neither the
    // file nor LAME's state.
    ~Mp3()
    {
        if (file != nullptr)
            std::fclose (file);
        if (lame != nullptr)
            lame_close (lame);
    }

    /** Writes what LAME produced; false with errno set on failure. */
    bool put (int bytes)
    {
        // A count of zero writes nothing and succeeds. Callers reject negative LAME results before
        // calling this.
        return bytes <= 0 || std::fwrite (out.data(), 1, (size_t) bytes, file) == (size_t) bytes;
    }
};

// ---- AAC: FFmpeg's encoder into its MP4 muxer --------------------------------

struct PlatformEncoder::Aac
{
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Frames already copied into `frame`'s planar buffers but not yet encoded, from 0 up to the
    // encoder's frame size.
    int pending = 0;           // frames waiting in `frame`
    // Also the pts of the next frame, because the encoder's time base is 1/sampleRate.
    int64_t framesSent = 0;    // frames handed to the encoder (their pts)

    // Each pointer may still be null after a failed open. The output file is closed only if
    // avio_open got as far as opening it.
    ~Aac()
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
        // After one input, drains every packet the encoder has ready. EAGAIN means it wants more
        // input; EOF means a null flush has fully drained it.
        if (int r = avcodec_send_frame (context, toSend); r < 0)
            return r;
        for (;;)
        {
            const int r = avcodec_receive_packet (context, packet);
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            // Converts from the encoder's time base to whatever the muxer's stream holds, so
            // timestamps stay in the right units.
            av_packet_rescale_ts (packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (int w = av_write_frame (format, packet); w < 0)
            {
                // Unreferenced on the error path too, so the shared packet is empty for the next
                // call.
                av_packet_unref (packet);
                return w;
            }
            av_packet_unref (packet);
        }
    }

    // nb_samples is set to `pending`, not frame_size, so a short final frame from finish carries
    // its true count. With frame_size 1024, the third full frame gets pts 2048.
    int sendPending()
    {
        frame->nb_samples = pending;
        frame->pts = framesSent;
        framesSent += pending;
        pending = 0;
        return send (frame);
    }
};

// -----------------------------------------------------------------------------

PlatformEncoder::PlatformEncoder() = default;
PlatformEncoder::~PlatformEncoder() = default;

// Any codec other than aac reads as MP3.
juce::String PlatformEncoder::name() const
{
    return codec == Codec::aac ? "AAC" : "MP3";
}

juce::Array<int> PlatformEncoder::availableBitRates (Codec codec, int sampleRate, int numChannels)
{
    if (! rateAllowed (codec, sampleRate) || (numChannels != 1 && numChannels != 2))
        return {};
    if (codec == Codec::mp3)   // MPEG-1 layer III
        return { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    if (numChannels == 1)      // FFmpeg's encoder gets little past 210 kbps on one channel
        return { 32, 48, 64, 96, 128, 160, 192 };
    return { 64, 96, 128, 160, 192, 256, 320 };
}

// Clearing everything first means a failed open leaves the encoder not open, with bitRate() 0. The
// partly built holder is freed by its destructor on each error return.
juce::String PlatformEncoder::open (const juce::File& target, int sampleRate, int numChannels, int kbps, Codec kind)
{
    mp3.reset();
    aac.reset();
    codec = kind;
    rate = channels = chosenKbps = 0;
    written = 0;

    if (! rateAllowed (codec, sampleRate) || (numChannels != 1 && numChannels != 2))
        return name() + " can only be written at 44.1 or 48 kHz" + (codec == Codec::mp3 ? " (or 32 kHz)" : "")
               + ", in mono or stereo.";

    const auto path = target.getFullPathName();

    if (codec == Codec::mp3)
    {
        auto m = std::make_unique<Mp3>();
        m->lame = lame_init();
        if (m->lame == nullptr)
            return "LAME's MP3 encoder did not start (out of memory).";

        const auto rates = availableBitRates (codec, sampleRate, numChannels);
        if (rates.isEmpty())
            return "LAME's MP3 encoder can't write " + juce::String (sampleRate) + " Hz "
                   + (numChannels == 1 ? "mono" : "stereo") + ".";
        // Nearest rate, the earlier (lower) one on a tie. A request of 200 kbps gets 192 (8 away)
        // rather than 224. A request of 144 sits 16 from both 128 and 160 and gets 128.
        int best = rates[0];
        for (int r : rates)
            if (std::abs (r - kbps) < std::abs (best - kbps))
                best = r;

        // "wb" creates the file or truncates an existing one.
        m->file = std::fopen (path.toRawUTF8(), "wb");
        if (m->file == nullptr)
            return "The MP3 file could not be created (" + errnoText (errno) + ").";

        // Equal input and output rates keep LAME from resampling.
        lame_set_in_samplerate (m->lame, sampleRate);
        lame_set_out_samplerate (m->lame, sampleRate);
        lame_set_num_channels (m->lame, numChannels);
        if (numChannels == 1)
            lame_set_mode (m->lame, MONO);
        // Constant bit rate at the chosen rate.
        lame_set_VBR (m->lame, vbr_off);
        lame_set_brate (m->lame, best);
        lame_set_quality (m->lame, lameQuality);
        lame_set_bWriteVbrTag (m->lame, 1);              // the LAME tag frame: delay and padding
        lame_set_write_id3tag_automatic (m->lame, 0);    // tags are written by the caller
        // Must follow every setter and precede any encoding call.
        if (int r = lame_init_params (m->lame); r < 0)
            return "LAME's MP3 encoder refused the format (" + lameText (r) + ").";

        mp3 = std::move (m);
        rate = sampleRate;
        channels = numChannels;
        chosenKbps = best;
        return {};
    }

    // The encoder reports its statistics at the info level; only errors are news.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level (AV_LOG_ERROR);

    // From here on, an error return frees the partial FFmpeg state through Aac's destructor.
    auto a = std::make_unique<Aac>();
    const AVCodec* encoder = avcodec_find_encoder_by_name ("aac");
    if (encoder == nullptr)
        return "FFmpeg's AAC encoder was not found (" + ffmpegText (AVERROR_ENCODER_NOT_FOUND) + ").";

    const auto rates = availableBitRates (codec, sampleRate, numChannels);
    if (rates.isEmpty())
        return "FFmpeg's AAC encoder can't write " + juce::String (sampleRate) + " Hz "
               + (numChannels == 1 ? "mono" : "stereo") + ".";
    int best = rates[0];
    for (int r : rates)
        if (std::abs (r - kbps) < std::abs (best - kbps))
            best = r;

    // FFmpeg's "ipod" output format is its MP4 muxer for .m4a files.
    if (int r = avformat_alloc_output_context2 (&a->format, nullptr, "ipod", path.toRawUTF8()); r < 0)
        return "The AAC file could not be created (" + ffmpegText (r) + ").";
    if (int r = avio_open (&a->format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE); r < 0)
        return "The AAC file could not be created (" + ffmpegText (r) + ").";

    a->stream = avformat_new_stream (a->format, nullptr);
    a->context = avcodec_alloc_context3 (encoder);
    if (a->stream == nullptr || a->context == nullptr)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (AVERROR (ENOMEM)) + ").";
    auto* c = a->context;
    // Planar float, one buffer per channel; write converts the interleaved 16-bit input into it.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av_channel_layout_default (&c->ch_layout, numChannels);
    // kbps to bit/s: 128 becomes 128000.
    c->bit_rate = (int64_t) best * 1000;
    c->profile = FF_PROFILE_AAC_LOW;
    // A time base of 1/sampleRate lets pts count frames directly.
    c->time_base = AVRational { 1, sampleRate };
    // When the container keeps codec setup in its header, the encoder must put it in extradata
    // rather than in the stream.
    if ((a->format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2 (c, encoder, nullptr); r < 0)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (r) + ").";
    // Copies the opened encoder's parameters, extradata included, to the stream so the muxer can
    // write them.
    if (int r = avcodec_parameters_from_context (a->stream->codecpar, c); r < 0)
        return "FFmpeg's AAC encoder refused the format (" + ffmpegText (r) + ").";
    a->stream->time_base = AVRational { 1, sampleRate };

    a->frame = av_frame_alloc();
    a->packet = av_packet_alloc();
    if (a->frame == nullptr || a->packet == nullptr)
        return "FFmpeg's AAC encoder refused the audio (" + ffmpegText (AVERROR (ENOMEM)) + ").";
    a->frame->format = c->sample_fmt;
    a->frame->sample_rate = sampleRate;
    // frame_size is only known after avcodec_open2 (1024 frames per AAC-LC frame).
    a->frame->nb_samples = c->frame_size;
    if (int r = av_channel_layout_copy (&a->frame->ch_layout, &c->ch_layout); r < 0)
        return "FFmpeg's AAC encoder refused the audio (" + ffmpegText (r) + ").";
    // Allocates one buffer of nb_samples floats per channel.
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

    // Stored only when complete, so write and finish never see a half-opened encoder.
    aac = std::move (a);
    rate = sampleRate;
    channels = numChannels;
    chosenKbps = best;
    return {};
}

juce::String PlatformEncoder::write (const int16_t* frames, int count)
{
    // Both holders are null before open, after a failed open, and after finish.
    if (mp3 == nullptr && aac == nullptr)
        return "The " + name() + " file is not open.";
    if (count <= 0)
        return {};

    if (mp3 != nullptr)
    {
        auto& m = *mp3;
        const size_t needed = (size_t) count + (size_t) count / 4 + 7200;   // LAME's worst case
        if (m.out.size() < needed)
        {
            try
            {
                m.out.resize (needed);
            }
            catch (const std::bad_alloc&)
            {
                return "Out of memory while writing the MP3.";
            }
        }
        // Mono passes the same buffer as left and right. LAME was set to one channel, so only one
        // of them is encoded.
        const int bytes = channels == 1
                              ? lame_encode_buffer (m.lame, frames, frames, count, m.out.data(), (int) m.out.size())
                              : lame_encode_buffer_interleaved (m.lame, const_cast<short*> (frames), count, m.out.data(),
                                                                (int) m.out.size());
        if (bytes < 0)
            return "Writing the MP3 failed (" + lameText (bytes) + ").";
        if (! m.put (bytes))
            return "Writing the MP3 failed (" + errnoText (errno) + ").";
        // Counted only after LAME encoded the whole call and its bytes reached the file.
        written += count;
        return {};
    }

    auto& a = *aac;
    const int frameSize = a.context->frame_size;
    // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    constexpr float scale = 1.0f / 32768.0f;
    for (int done = 0; done < count;)
    {
        // Only when a new frame starts, since the encoder may still reference the buffer of the
        // previous one.
        if (a.pending == 0)
            if (int r = av_frame_make_writable (a.frame); r < 0)
                return "Writing the AAC failed (" + ffmpegText (r) + ").";
        // Fills up to the end of the current frame. With frameSize 1024, pending 1000 and count
        // 100, 24 frames complete and send the frame, and the next pass puts the other 76 into a
        // fresh one.
        const int n = std::min (count - done, frameSize - a.pending);
        // Points at interleaved frame `done` of the input.
        const int16_t* in = frames + (size_t) done * (size_t) channels;
        for (int ch = 0; ch < channels; ++ch)
        {
            // Deinterleaves into each channel's plane, continuing after the frames already
            // pending.
            auto* out = reinterpret_cast<float*> (a.frame->extended_data[ch]) + a.pending;
            for (int i = 0; i < n; ++i)
                out[i] = (float) in[i * channels + ch] * scale;
        }
        a.pending += n;
        done += n;
        // A partial frame stays pending across calls until it fills or finish sends it.
        if (a.pending == frameSize)
            if (int r = a.sendPending(); r < 0)
                return "Writing the AAC failed (" + ffmpegText (r) + ").";
    }
    // Added only after every chunk of this call was accepted.
    written += count;
    return {};
}

juce::String PlatformEncoder::finish()
{
    if (mp3 == nullptr && aac == nullptr)
        return "The " + name() + " file is not open.";

    if (mp3 != nullptr)
    {
        // Moving the holder out destroys it at any return below, closing LAME and the file.
        auto m = std::move (mp3);
        // lame.h asks for at least 7200 bytes of room for the flush.
        if (m->out.size() < 7200)
            m->out.resize (7200);
        const int bytes = lame_encode_flush (m->lame, m->out.data(), (int) m->out.size());
        if (bytes < 0)
            return "The MP3 file could not be completed (" + lameText (bytes) + ").";
        if (! m->put (bytes))
            return "The MP3 file could not be completed (" + errnoText (errno) + ").";

        // The first frame LAME wrote is a placeholder for its tag; now that the
        // length is known, the real one (delay, padding, frame count) replaces it.
        unsigned char tag[8192];
        const size_t tagBytes = lame_get_lametag_frame (m->lame, tag, sizeof (tag));
        // With no tag frame, or one larger than the buffer, the placeholder frame stays and the
        // file is still completed.
        if (tagBytes > 0 && tagBytes <= sizeof (tag))
            if (std::fseek (m->file, 0, SEEK_SET) != 0 || std::fwrite (tag, 1, tagBytes, m->file) != tagBytes)
                return "The MP3 file could not be completed (" + errnoText (errno) + ").";

        // Taken out of the holder first so its destructor cannot close it a second time.
        auto* file = m->file;
        m->file = nullptr;
        // A separate flush surfaces stdio write errors. errno is saved before fclose can change
        // it.
        if (std::fflush (file) != 0)
        {
            const int e = errno;
            std::fclose (file);
            return "The MP3 file could not be completed (" + errnoText (e) + ").";
        }
        if (std::fclose (file) != 0)
            return "The MP3 file could not be completed (" + errnoText (errno) + ").";
        return {};
    }

    auto a = std::move (aac);
    // A short last frame goes out with its true count.
    if (a->pending > 0)
        if (int r = a->sendPending(); r < 0)
            return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    // A null frame drains the encoder. send treats the final EOF as success.
    if (int r = a->send (nullptr); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    // The trailer writes the MP4 index, including the edit list that trims priming and padding.
    if (int r = av_write_trailer (a->format); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    // Catches I/O errors AVIO recorded while writing without returning them.
    if (a->format->pb->error < 0)
        return "The AAC file could not be completed (" + ffmpegText (a->format->pb->error) + ").";
    // avio_closep flushes, closes and nulls pb, so the destructor skips it.
    if (int r = avio_closep (&a->format->pb); r < 0)
        return "The AAC file could not be completed (" + ffmpegText (r) + ").";
    return {};
}

} // namespace lorikeet
