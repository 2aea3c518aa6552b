#pragma once

// The two sound servers the test command starts: PulseAudio (PULSE_SERVER)
// and PipeWire with its pulse server (LORIKEET_PIPEWIRE_SERVER), and a way to
// point this process, and the programs it starts, at either.
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace test
{

enum class SoundServer
{
    pulseAudio,
    pipeWire
};

inline const char* nameOf (SoundServer s)
{
    return s == SoundServer::pulseAudio ? "PulseAudio" : "PipeWire";
}

/** Points PULSE_SERVER (and PipeWire's own clients) at one server while it
    lives; `reason` says why it cannot when that server is not running. */
class OnSoundServer
{
public:
    explicit OnSoundServer (SoundServer s)
    {
        if (s == SoundServer::pulseAudio)
        {
            if (std::getenv ("PULSE_SERVER") == nullptr)
                reason = "no PulseAudio (the test command starts one)";
            return;
        }
        const char* server = std::getenv ("LORIKEET_PIPEWIRE_SERVER");
        const char* runtime = std::getenv ("LORIKEET_PIPEWIRE_RUNTIME_DIR");
        if (server == nullptr || runtime == nullptr)
        {
            reason = "no PipeWire (the test command starts one when it is installed)";
            return;
        }
        set ("PULSE_SERVER", server);
        set ("PIPEWIRE_RUNTIME_DIR", runtime);
    }

    ~OnSoundServer()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->had)
                setenv (it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv (it->name.c_str());
    }

    OnSoundServer (const OnSoundServer&) = delete;
    OnSoundServer& operator= (const OnSoundServer&) = delete;

    /** Sets a variable for as long as this lives. */
    void set (const char* name, const char* value)
    {
        const char* old = std::getenv (name);
        saved.push_back ({ name, old != nullptr ? old : "", old != nullptr });
        setenv (name, value, 1);
    }

    juce::String reason;

private:
    struct Saved
    {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved;
};

/** A 32-bit float WAV of interleaved frames. */
inline void writeFloatWav (const juce::File& file, const std::vector<float>& interleaved, int channels, int rate)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (uint32_t) (interleaved.size() * sizeof (float));
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out.write (interleaved.data(), dataBytes);
    file.replaceWithData (out.getData(), out.getDataSize());
}

} // namespace test
