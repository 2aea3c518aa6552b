#include "platform/codecs/LameMp3Encoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <lame/lame.h>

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

juce::String lameText (int code)
{
    return "LAME error " + juce::String (code);
}

bool rateAllowed (int rate)
{
    return rate == 44100 || rate == 48000 || rate == 32000;
}
} // namespace

/** LAME writing into a plain file. */
struct LameMp3Encoder::Stream
{
    lame_global_flags* lame = nullptr;
    std::FILE* file = nullptr;
    std::vector<unsigned char> out;

    ~Stream()
    {
        if (file != nullptr)
            std::fclose (file);
        if (lame != nullptr)
            lame_close (lame);
    }

    /** Writes what LAME produced; false with errno set on failure. */
    [[nodiscard]] bool put (int bytes)
    {
        return bytes <= 0 || std::fwrite (out.data(), 1, (size_t) bytes, file) == (size_t) bytes;
    }
};

LameMp3Encoder::LameMp3Encoder() = default;
LameMp3Encoder::~LameMp3Encoder() = default;

juce::Array<int> LameMp3Encoder::availableBitRates (int sampleRate, int numChannels)
{
    if (! rateAllowed (sampleRate) || (numChannels != 1 && numChannels != 2))
        return {};
    // Below 64 kbps a 48 kHz stereo frame is too small for LAME's tag frame,
    // which carries the encoder's delay and padding: without it the file
    // plays longer than what was saved. Only rates that keep the exact length.
    return { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
}

juce::String LameMp3Encoder::open (const juce::File& target, int sampleRate, int numChannels, int kbps)
{
    stream.reset();
    channels = chosenKbps = 0;
    written = 0;

    if (! rateAllowed (sampleRate) || (numChannels != 1 && numChannels != 2))
        return "MP3 can only be written at 44.1 or 48 kHz (or 32 kHz), in mono or stereo.";

    auto m = std::make_unique<Stream>();
    m->lame = lame_init();
    if (m->lame == nullptr)
        return "LAME's MP3 encoder did not start (out of memory).";

    const auto rates = availableBitRates (sampleRate, numChannels);
    if (rates.isEmpty())
        return "LAME's MP3 encoder can't write " + juce::String (sampleRate) + " Hz "
               + (numChannels == 1 ? "mono" : "stereo") + ".";
    const int best = closestRate (rates, kbps);

    m->file = std::fopen (target.getFullPathName().toRawUTF8(), "wb");
    if (m->file == nullptr)
        return "The MP3 file could not be created (" + errnoText (errno) + ").";

    lame_set_in_samplerate (m->lame, sampleRate);
    lame_set_out_samplerate (m->lame, sampleRate);
    lame_set_num_channels (m->lame, numChannels);
    if (numChannels == 1)
        lame_set_mode (m->lame, MONO);
    lame_set_VBR (m->lame, vbr_off);
    lame_set_brate (m->lame, best);
    lame_set_quality (m->lame, lameQuality);
    lame_set_bWriteVbrTag (m->lame, 1);           // the LAME tag frame: delay and padding
    lame_set_write_id3tag_automatic (m->lame, 0); // tags are written by the caller
    if (int r = lame_init_params (m->lame); r < 0)
        return "LAME's MP3 encoder refused the format (" + lameText (r) + ").";

    stream = std::move (m);
    channels = numChannels;
    chosenKbps = best;
    return {};
}

juce::String LameMp3Encoder::write (const int16_t* frames, int count)
{
    if (stream == nullptr)
        return "The MP3 file is not open.";
    if (count <= 0)
        return {};

    auto& m = *stream;
    const size_t needed = (size_t) count + (size_t) count / 4 + 7200; // LAME's worst case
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
    const int bytes = channels == 1
                          ? lame_encode_buffer (m.lame, frames, frames, count, m.out.data(), (int) m.out.size())
                          : lame_encode_buffer_interleaved (m.lame, const_cast<short*> (frames), count, m.out.data(),
                                                            (int) m.out.size());
    if (bytes < 0)
        return "Writing the MP3 failed (" + lameText (bytes) + ").";
    if (! m.put (bytes))
        return "Writing the MP3 failed (" + errnoText (errno) + ").";
    written += count;
    return {};
}

juce::String LameMp3Encoder::finish()
{
    if (stream == nullptr)
        return "The MP3 file is not open.";

    auto m = std::move (stream);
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
    if (tagBytes == 0 || tagBytes > sizeof (tag))
        return "The MP3 file could not keep its exact length: LAME wrote no tag frame.";
    if (std::fseek (m->file, 0, SEEK_SET) != 0 || std::fwrite (tag, 1, tagBytes, m->file) != tagBytes)
        return "The MP3 file could not be completed (" + errnoText (errno) + ").";

    auto* file = m->file;
    m->file = nullptr;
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

} // namespace lorikeet
