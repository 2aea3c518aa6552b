#include "platform/desktop/PulseCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorikeet
{

namespace
{
const char* const outputNotFound = "the output was not found";
const char* const outputChanged = "the output was unplugged or changed";
const char* const notAllowed = "the sound server would not let it listen";
const char* const unknownFormat = "its format is one Lorikeet does not know";

int64_t monotonic100ns() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (int64_t) ts.tv_sec * 10000000 + ts.tv_nsec / 100;
}

//==============================================================================
// Processes, read from /proc.

struct ProcessInfo
{
    int pid = 0;
    int parent = 0;
    bool dead = false;      // ended, and not yet reaped by its parent
    juce::String comm, exe; // the kernel's short name, the image's file name
};

/** A file of /proc (whose size reads as 0, so read until the end). */
juce::String readSmallFile (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    size_t used = 0;
    for (;;)
    {
        const auto n = ::read (fd, buffer + used, sizeof (buffer) - 1 - used);
        if (n <= 0)
            break;
        used += (size_t) n;
        if (used == sizeof (buffer) - 1)
            break;
    }
    ::close (fd);
    return juce::String::fromUTF8 (buffer, (int) used);
}

ProcessInfo describeProcess (int pid, bool withNames)
{
    ProcessInfo p;
    p.pid = pid;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto stat = readSmallFile ("/proc/" + juce::String (pid) + "/stat");
    const int close = stat.lastIndexOfChar (')');
    if (close >= 0)
    {
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", "");
        p.dead = fields.size() > 0 && (fields[0] == "Z" || fields[0] == "X");
        p.parent = fields.size() > 1 ? fields[1].getIntValue() : 0;
    }
    if (withNames)
    {
        p.comm = readSmallFile ("/proc/" + juce::String (pid) + "/comm").trimEnd();
        char target[4096];
        const auto path = ("/proc/" + juce::String (pid) + "/exe").toStdString();
        const auto n = readlink (path.c_str(), target, sizeof (target) - 1);
        if (n > 0)
        {
            target[n] = 0;
            p.exe = juce::String::fromUTF8 (target).fromLastOccurrenceOf ("/", false, false);
            p.exe = p.exe.upToFirstOccurrenceOf (" (deleted)", false, false);
        }
    }
    return p;
}

std::vector<ProcessInfo> allProcesses (bool withNames)
{
    std::vector<int> pids;
    if (DIR* dir = opendir ("/proc"))
    {
        while (dirent* entry = readdir (dir))
        {
            const char* s = entry->d_name;
            if (*s == 0 || ! std::all_of (s, s + std::strlen (s), [] (char c) { return c >= '0' && c <= '9'; }))
                continue;
            pids.push_back (std::atoi (s));
        }
        closedir (dir);
    }
    std::sort (pids.begin(), pids.end());
    std::vector<ProcessInfo> result;
    result.reserve (pids.size());
    for (int pid : pids)
    {
        auto p = describeProcess (pid, withNames);
        if (p.parent > 0 || pid == 1)
            result.push_back (p);
    }
    return result;
}

bool hasName (const ProcessInfo& p, const juce::String& exeName)
{
    // The kernel keeps at most 15 characters of a process's name: a name of
    // 15 may be the start of a longer one, which only the program file tells.
    constexpr int commLength = 15;
    const bool byComm = p.comm.equalsIgnoreCase (exeName) && (exeName.length() < commLength || p.exe.isEmpty());
    return exeName.isNotEmpty() && (byComm || p.exe.equalsIgnoreCase (exeName));
}

bool treeHas (const std::vector<int>& tree, int pid)
{
    return std::find (tree.begin(), tree.end(), pid) != tree.end();
}

//==============================================================================
// Channel layouts: the stream's channels in ascending speaker-bit order, so
// the k-th bit of the mask belongs to channel k.

uint32_t speakerBit (pa_channel_position_t position)
{
    switch (position)
    {
        case PA_CHANNEL_POSITION_MONO: return 0x4;
        case PA_CHANNEL_POSITION_FRONT_LEFT: return 0x1;
        case PA_CHANNEL_POSITION_FRONT_RIGHT: return 0x2;
        case PA_CHANNEL_POSITION_FRONT_CENTER: return 0x4;
        case PA_CHANNEL_POSITION_LFE: return 0x8;
        case PA_CHANNEL_POSITION_REAR_LEFT: return 0x10;
        case PA_CHANNEL_POSITION_REAR_RIGHT: return 0x20;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 0x40;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 0x80;
        case PA_CHANNEL_POSITION_REAR_CENTER: return 0x100;
        case PA_CHANNEL_POSITION_SIDE_LEFT: return 0x200;
        case PA_CHANNEL_POSITION_SIDE_RIGHT: return 0x400;
        case PA_CHANNEL_POSITION_TOP_CENTER: return 0x800;
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return 0x1000;
        case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return 0x2000;
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return 0x4000;
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return 0x8000;
        case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return 0x10000;
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return 0x20000;
        default: return 0;
    }
}

/** Orders the map by speaker bit and gives its mask; a map with a position
    that has no bit (or one twice) becomes plain stereo, which the server
    mixes down itself. */
uint32_t orderedLayout (pa_channel_map& map)
{
    std::vector<std::pair<uint32_t, pa_channel_position_t>> channels;
    uint32_t mask = 0;
    for (int i = 0; i < map.channels; ++i)
    {
        const auto bit = speakerBit (map.map[i]);
        if (bit == 0 || (mask & bit) != 0)
        {
            pa_channel_map_init_stereo (&map);
            return 0x3;
        }
        mask |= bit;
        channels.emplace_back (bit, map.map[i]);
    }
    std::sort (channels.begin(), channels.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < channels.size(); ++i)
        map.map[i] = channels[i].second;
    return mask;
}

//==============================================================================
// Server queries (the connection's lock held).

struct SinkFacts
{
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    juce::String name, description, monitor;
    pa_sample_spec sampleSpec {};
    pa_channel_map map {};
    VolumeState volume;
};

void onSinkFacts (pa_context*, const pa_sink_info* info, int eol, void* facts)
{
    if (eol != 0 || info == nullptr)
        return;
    auto& f = *static_cast<SinkFacts*> (facts);
    f.found = true;
    f.index = info->index;
    f.name = juce::String::fromUTF8 (info->name);
    f.description = juce::String::fromUTF8 (info->description != nullptr ? info->description : info->name);
    f.monitor = juce::String::fromUTF8 (info->monitor_source_name != nullptr ? info->monitor_source_name : "");
    f.sampleSpec = info->sample_spec;
    f.map = info->channel_map;
    f.volume = volumeOfSink (*info);
}

/** The sink with this name (empty = the server's default); false when the
    server did not answer. */
[[nodiscard]] bool findSink (PulseConnection& c, const juce::String& sinkName, SinkFacts& facts)
{
    const auto wanted = (sinkName.isEmpty() ? juce::String ("@DEFAULT_SINK@") : sinkName).toStdString();
    return c.finish (pa_context_get_sink_info_by_name (c.context(), wanted.c_str(), onSinkFacts, &facts));
}

/** The server's own name for itself ("pulseaudio", "PulseAudio (on
    PipeWire 0.3.65)"); empty when it does not say. */
juce::String serverNameOf (PulseConnection& c)
{
    juce::String serverName;
    (void) c.finish (pa_context_get_server_info (
        c.context(),
        [] (pa_context*, const pa_server_info* info, void* n)
        {
            if (info != nullptr && info->server_name != nullptr)
                *static_cast<juce::String*> (n) = juce::String::fromUTF8 (info->server_name);
        },
        &serverName));
    return serverName;
}

/** Whether the server is PipeWire speaking the PulseAudio protocol. */
bool serverIsPipeWire (PulseConnection& c)
{
    return serverNameOf (c).containsIgnoreCase ("PipeWire");
}

/** The sound servers of this user that run, by their processes' names. */
juce::StringArray runningServers()
{
    juce::StringArray found;
    const auto uid = getuid();
    for (const auto& entry :
         std::filesystem::directory_iterator ("/proc", std::filesystem::directory_options::skip_permission_denied))
    {
        const auto name = entry.path().filename().string();
        if (name.empty() || ! std::all_of (name.begin(), name.end(), [] (char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        struct stat info
        {
        };
        if (stat (entry.path().c_str(), &info) != 0 || info.st_uid != uid)
            continue;
        const auto comm = juce::File (entry.path().string() + "/comm").loadFileAsString().trim();
        if (comm == "pipewire-pulse")
            found.addIfNotAlreadyThere ("PipeWire");
        else if (comm == "pulseaudio")
            found.addIfNotAlreadyThere ("PulseAudio");
    }
    return found;
}

juce::String property (const pa_proplist* props, const char* key)
{
    const char* value = props != nullptr ? pa_proplist_gets (props, key) : nullptr;
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

int processIdOf (const pa_proplist* props)
{
    return property (props, PA_PROP_APPLICATION_PROCESS_ID).getIntValue();
}

/** Lets go of a stream: no more callbacks, disconnected if it still runs. */
/** Puts `frames` frames at frame `from` of a ring of `capacity` frames
    (silence when `data` is null), wrapping at its end. */
void writeRing (std::vector<float>& ring, int64_t capacity, int channels, int64_t from, const float* data,
                int64_t frames) noexcept
{
    for (int64_t done = 0; done < frames;)
    {
        const int64_t at = (from + done) % capacity;
        const int64_t n = std::min (frames - done, capacity - at);
        float* dest = ring.data() + at * channels;
        if (data != nullptr)
            std::memcpy (dest, data + done * channels, (size_t) (n * channels) * sizeof (float));
        else
            std::fill (dest, dest + n * channels, 0.0f);
        done += n;
    }
}

/** Copies `frames` frames from frame `from` of a ring of `capacity` frames. */
void readRing (const std::vector<float>& ring, int64_t capacity, int channels, int64_t from, float* dest,
               int64_t frames) noexcept
{
    for (int64_t done = 0; done < frames;)
    {
        const int64_t at = (from + done) % capacity;
        const int64_t n = std::min (frames - done, capacity - at);
        std::memcpy (dest + done * channels, ring.data() + at * channels, (size_t) (n * channels) * sizeof (float));
        done += n;
    }
}

void dropStream (pa_stream*& stream)
{
    if (stream == nullptr)
        return;
    pa_stream_set_read_callback (stream, nullptr, nullptr);
    pa_stream_set_state_callback (stream, nullptr, nullptr);
    pa_stream_set_overflow_callback (stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD (pa_stream_get_state (stream)))
        pa_stream_disconnect (stream);
    pa_stream_unref (stream);
    stream = nullptr;
}

} // namespace

//==============================================================================
int findProgramProcess (const juce::String& exeName)
{
    if (exeName.isEmpty())
        return 0;
    const auto processes = allProcesses (true);
    std::map<int, const ProcessInfo*> byPid;
    for (auto& p : processes)
        byPid[p.pid] = &p;

    for (auto& p : processes)
    {
        // A program that ended but is not reaped yet plays nothing and has
        // no children: one of the same name that runs is the one meant.
        if (p.dead || ! hasName (p, exeName))
            continue;
        const ProcessInfo* top = &p;
        for (int step = 0; step < 16; ++step)
        {
            const auto parent = byPid.find (top->parent);
            if (parent == byPid.end() || parent->second->dead || ! hasName (*parent->second, exeName))
                break;
            top = parent->second;
        }
        return top->pid;
    }
    return 0;
}

std::vector<int> processTree (int pid)
{
    std::vector<int> tree;
    if (pid <= 0)
        return tree;
    const auto processes = allProcesses (false);
    tree.push_back (pid);
    // Parents usually come before their children; repeat until nothing joins.
    for (bool grew = true; grew;)
    {
        grew = false;
        for (auto& p : processes)
            if (treeHas (tree, p.parent) && ! treeHas (tree, p.pid))
            {
                tree.push_back (p.pid);
                grew = true;
            }
    }
    return tree;
}

VolumeState volumeOfSink (const pa_sink_info& info)
{
    VolumeState v;
    v.known = true;
    const auto average = pa_cvolume_avg (&info.volume);
    v.scalar = (float) juce::jlimit (0.0, 1.0, pa_sw_volume_to_linear (average));
    const double db = pa_sw_volume_to_dB (average);
    v.decibels = (float) (std::isfinite (db) ? std::max (-100.0, db) : -100.0);
    v.muted = info.mute != 0;
    // A sink with hardware volume hands most of it to the device, after its
    // monitor; a software volume is already in what the monitor hears.
    v.hardwareVolume = (info.flags & PA_SINK_HW_VOLUME_CTRL) != 0;
    return v;
}

//==============================================================================
// PulseCapture

PulseCapture::~PulseCapture()
{
    if (connection.mainloop() != nullptr)
    {
        PulseConnection::ScopedLock lock (connection);
        if (connection.context() != nullptr)
            pa_context_set_subscribe_callback (connection.context(), nullptr, nullptr);
        for (auto& slot : slots)
            endSlot (slot);
        for (auto& p : pacers)
            dropStream (p.stream);
        pacers.clear();
        for (auto& h : histories)
            dropStream (h->stream);
        histories.clear();
    }
    taps.reset();
    connection.close();
}

juce::String PulseCapture::open (const RecordSource& s)
{
    source = s;
    kind = s.kind;
    for (auto& slot : slots)
        slot.owner = this;

    auto reason = connection.connect();
    if (reason.isNotEmpty())
        return reason;

    reason = kind == RecordSource::Kind::output ? openOutput (s) : openStreams (s);
    if (reason.isNotEmpty())
        return reason;

    // Packets of at most 50 ms; the work buffer is made here, never while capturing.
    maxPacketFrames = std::max (256, (int) sampleSpec.rate / 20);
    packetData.assign ((size_t) maxPacketFrames * (size_t) frameFloats, 0.0f);
    return {};
}

juce::String PulseCapture::openOutput (const RecordSource& s)
{
    PulseConnection::ScopedLock lock (connection);
    SinkFacts sink;
    if (! findSink (connection, s.deviceId, sink))
        return connection.hasFailed() ? soundServerNotRunning : soundServerNoAnswer;
    if (! sink.found)
        return outputNotFound;

    name = sink.description;
    sinkIndex = sink.index;
    sampleSpec = sink.sampleSpec;
    channelMap = sink.map;
    if (! pa_sample_spec_valid (&sampleSpec) || ! pa_channel_map_valid (&channelMap)
        || channelMap.channels != sampleSpec.channels)
        return unknownFormat;
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    const uint32_t mask = orderedLayout (channelMap);
    sampleSpec.channels = channelMap.channels;
    frameFloats = sampleSpec.channels;

    fmt.sampleType = CaptureFormat::SampleType::float32;
    fmt.numChannels = sampleSpec.channels;
    fmt.channelMask = mask;
    fmt.sampleRate = sampleSpec.rate;

    volumeScalar = sink.volume.scalar;
    volumeDecibels = sink.volume.decibels;
    volumeMuted = sink.volume.muted;
    volumeHardware = sink.volume.hardwareVolume;
    volumeKnown = true;

    // Following the output's volume and its removal is worth having but not
    // needed to record: a subscription that fails is no reason to refuse.
    pa_context_set_subscribe_callback (connection.context(), onSubscription, this);
    (void) connection.finish (pa_context_subscribe (connection.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr));

    auto& slot = slots[0];
    const auto monitor = (sink.monitor.isNotEmpty() ? sink.monitor : sink.name + ".monitor").toStdString();
    if (! startSlot (slot, sampleSpec, channelMap, monitor.c_str(), PA_INVALID_INDEX, sink.index))
        return notAllowed;
    connection.waitFor ([&slot]
                        { return slot.stream == nullptr || pa_stream_get_state (slot.stream) != PA_STREAM_CREATING; });
    if (slot.stream != nullptr && pa_stream_get_state (slot.stream) == PA_STREAM_READY)
        return {};
    if (connection.hasFailed())
        return soundServerNotRunning;
    if (slot.stream != nullptr && pa_stream_get_state (slot.stream) == PA_STREAM_CREATING)
        return soundServerNoAnswer;
    return pa_context_errno (connection.context()) == PA_ERR_NOENTITY ? outputNotFound : notAllowed;
}

juce::String PulseCapture::openStreams (const RecordSource& s)
{
    PulseConnection::ScopedLock lock (connection);
    SinkFacts sink;
    if (! findSink (connection, {}, sink))
        return connection.hasFailed() ? soundServerNotRunning : soundServerNoAnswer;

    if (kind == RecordSource::Kind::all)
    {
        if (! sink.found)
            return outputNotFound;
        sinkIndex = sink.index;
        name = "everything but Lorikeet";
    }
    else
    {
        name = s.displayName.isNotEmpty() ? s.displayName : s.exeName;
    }

    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = sink.found && sink.sampleSpec.rate > 0 ? sink.sampleSpec.rate : 48000;
    sampleSpec.channels = 2;
    pa_channel_map_init_stereo (&channelMap);
    frameFloats = 2;
    fmt.sampleType = CaptureFormat::SampleType::float32;
    fmt.numChannels = 2;
    fmt.channelMask = 0x3;
    fmt.sampleRate = sampleSpec.rate;

    pa_context_set_subscribe_callback (connection.context(), onSubscription, this);
    const auto mask = kind == RecordSource::Kind::app
                          ? (pa_subscription_mask_t) (PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK)
                          : PA_SUBSCRIPTION_MASK_SINK_INPUT;
    if (! connection.finish (pa_context_subscribe (connection.context(), mask, nullptr, nullptr)))
        return connection.hasFailed() ? soundServerNotRunning : notAllowed;

    // A program may be moved to any output: each one mixes finely while it
    // is recorded, so the move costs little. PipeWire moves the capture
    // along with the program's stream, without a seam, and needs none of
    // it. Pacing is worth having but not needed to record.
    const bool pipeWire = serverIsPipeWire (connection);
    pacing = kind == RecordSource::Kind::app && ! pipeWire;
    // Over PipeWire's protocol a capture of a new stream joins it only after
    // it has begun to play; a tap on its graph hears it from the start.
    if (pipeWire && sink.found)
        taps = PipeWireTaps::connect (sink.index, sink.name, (int) sampleSpec.rate);
    capturesOnTrust = ! pipeWire || taps != nullptr;
    // What the outputs play, where a stream that starts while we record is
    // heard from its first frame: everything but Lorikeet plays on the
    // default output, a program on any.
    if (kind == RecordSource::Kind::all)
        listen (sink.index, (sink.monitor.isNotEmpty() ? sink.monitor : sink.name + ".monitor").toRawUTF8());
    else
        (void) connection.finish (pa_context_get_sink_info_list (connection.context(), onSinkToWatch, this));

    // The streams already playing; later ones come through the subscription.
    // A listing that fails is no reason to refuse: streams then come only
    // through the subscription. The streams that name their program only on
    // their client are decided when it answers.
    (void) connection.finish (pa_context_get_sink_input_info_list (connection.context(), onSinkInput, this));
    (void) connection.waitFor ([this] { return awaitingClient.empty(); });

    if (kind == RecordSource::Kind::app && ! programSeen && findProgramProcess (s.exeName) == 0)
        return name + " is not running";
    listening = true;
    return {};
}

//==============================================================================
// The server's loop thread.

bool PulseCapture::startSlot (Slot& slot, const pa_sample_spec& ss, const pa_channel_map& map, const char* device,
                              uint32_t sinkInput, uint32_t sink, bool pending, bool mayTap)
{
    {
        const juce::SpinLock::ScopedLockType l (slot.lock);
        // Two seconds for a stream of a program; an output's monitor keeps
        // ten, as much as the server itself keeps for a capture: a server that
        // was held up (stopped, or starved of the processor) sends what it
        // played meanwhile all at once when it goes on.
        slot.capacity = (int64_t) ss.rate * (sinkInput == PA_INVALID_INDEX ? 10 : 2);
        slot.ring.assign ((size_t) slot.capacity * ss.channels, 0.0f);
        slot.written = slot.read = 0;
        slot.firstMark = slot.numMarks = 0;
        slot.droppedBeforeRead = false;
        slot.lastArrival = 0;
        slot.inLastPacket = false;
        // Every stream is looked for in what the output played: one that
        // began while the capture opened may have lost its first moments too.
        slot.joining.store (sinkInput != PA_INVALID_INDEX && ! histories.empty(), std::memory_order_release);
        slot.presentAtOpen = ! listening;
        slot.placed = false;
        slot.graphTimed = false;
        slot.startCut = false;
        slot.joinSince = monotonic100ns();
    }
    slot.sinkInput = sinkInput;
    slot.sink = sink;
    slot.haveTime = false;
    slot.overflowed = false;
    slot.followed = false;
    slot.silenceToSkip = 0;
    if (! connectSlot (slot, ss, map, device, mayTap))
    {
        slot.state.store (slotFree, std::memory_order_release);
        return false;
    }
    slot.state.store (pending ? slotPending : slotActive, std::memory_order_release);
    return true;
}

bool PulseCapture::follow (Slot& slot)
{
    // The ring, its marks and the stream's clock carry on: what the new
    // capture hears continues the take where the old one stopped.
    dropStream (slot.stream);
    slot.followed = true;
    slot.silenceToSkip = (int) sampleSpec.rate / 100;
    slot.sink = PA_INVALID_INDEX; // wherever the server has put the program's stream now
    return connectSlot (slot, sampleSpec, channelMap, nullptr);
}

bool PulseCapture::connectSlot (Slot& slot, const pa_sample_spec& ss, const pa_channel_map& map, const char* device,
                                bool mayTap)
{
    if (mayTap && taps != nullptr && slot.sinkInput != PA_INVALID_INDEX && taps->tap (slot.sinkInput, onTapped, &slot))
    {
        slot.tapped = true;
        {
            const juce::SpinLock::ScopedLockType l (slot.lock);
            slot.graphTimed = true;
        }
        return true;
    }

    slot.stream = pa_stream_new (connection.context(), "Lorikeet capture", &ss, &map);
    if (slot.stream == nullptr)
        return false;
    pa_stream_set_read_callback (slot.stream, onRead, &slot);
    pa_stream_set_state_callback (slot.stream, onStreamState, &slot);
    pa_stream_set_overflow_callback (slot.stream, onOverflow, &slot);
    if (slot.sinkInput != PA_INVALID_INDEX)
        pa_stream_set_monitor_stream (slot.stream, slot.sinkInput);

    // Fragments of about 10 ms, so packets come every 10 ms.
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t) -1;
    attr.tlength = attr.prebuf = attr.minreq = (uint32_t) -1;
    attr.fragsize = (uint32_t) pa_usec_to_bytes (10000, &ss);
    const auto flags = (pa_stream_flags_t) (PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING
                                            | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record (slot.stream, device, &attr, flags) < 0)
    {
        dropStream (slot.stream);
        return false;
    }
    return true;
}

void PulseCapture::pace (const pa_sink_info& sink)
{
    for (auto& p : pacers)
        if (p.sink == sink.index)
            return;
    if (sink.monitor_source_name == nullptr || ! pa_sample_spec_valid (&sink.sample_spec)
        || pacers.size() >= (size_t) maxStreams)
        return;

    // The monitor's own format, so the server has nothing to convert.
    Pacer p;
    p.sink = sink.index;
    const auto& ss = sink.sample_spec;
    p.stream = pa_stream_new (connection.context(), "Lorikeet pacing", &ss, &sink.channel_map);
    if (p.stream == nullptr)
        return;
    pa_stream_set_state_callback (p.stream, onPacerState, this);
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t) -1;
    attr.tlength = attr.prebuf = attr.minreq = (uint32_t) -1;
    attr.fragsize = (uint32_t) pa_usec_to_bytes ((pa_usec_t) pacingMs * 1000, &ss);
    const auto flags = (pa_stream_flags_t) (PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                            | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record (p.stream, sink.monitor_source_name, &attr, flags) < 0)
    {
        dropStream (p.stream);
        return;
    }
    pacers.push_back (p);
}

void PulseCapture::onPacerState (pa_stream* stream, void* s)
{
    auto& self = *static_cast<PulseCapture*> (s);
    const auto state = pa_stream_get_state (stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // Its output went (or refused it): only the pacing of that output ends.
    for (auto it = self.pacers.begin(); it != self.pacers.end(); ++it)
        if (it->stream == stream)
        {
            dropStream (it->stream);
            self.pacers.erase (it);
            return;
        }
}

void PulseCapture::onSinkToWatch (pa_context*, const pa_sink_info* info, int eol, void* s)
{
    if (eol != 0 || info == nullptr)
        return;
    auto& self = *static_cast<PulseCapture*> (s);
    if (self.pacing)
        self.pace (*info);
    if (info->monitor_source_name != nullptr)
        self.listen (info->index, info->monitor_source_name);
}

void PulseCapture::listen (uint32_t sink, const char* monitor)
{
    for (auto& h : histories)
        if (h->sink == sink)
            return;
    if (histories.size() >= (size_t) maxStreams)
        return;

    // In the recording's format, so its frames compare with a stream's
    // capture bit for bit. It never keeps an idle output awake.
    auto h = std::make_unique<History>();
    h->sink = sink;
    h->channels = frameFloats;
    h->capacity = (int64_t) sampleSpec.rate * historySeconds;
    h->ring.assign ((size_t) (h->capacity * h->channels), 0.0f);
    h->stream = pa_stream_new (connection.context(), "Lorikeet listening", &sampleSpec, &channelMap);
    if (h->stream == nullptr)
        return;
    pa_stream_set_read_callback (h->stream, onHistoryRead, this);
    pa_stream_set_state_callback (h->stream, onHistoryState, this);
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t) -1;
    attr.tlength = attr.prebuf = attr.minreq = (uint32_t) -1;
    // On PipeWire a capture's fragment size becomes its latency, which sets
    // the graph's cycle for every stream: a long one leaves the cycle be.
    attr.fragsize = (uint32_t) pa_usec_to_bytes (taps != nullptr ? 100000 : 10000, &sampleSpec);
    const auto flags =
        (pa_stream_flags_t) (PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record (h->stream, monitor, &attr, flags) < 0)
    {
        dropStream (h->stream);
        return;
    }
    joinScratch.resize ((size_t) (sampleSpec.rate / 2) * (size_t) frameFloats);
    histories.push_back (std::move (h));
}

void PulseCapture::onHistoryRead (pa_stream* stream, size_t, void* s)
{
    auto& self = *static_cast<PulseCapture*> (s);
    History* history = nullptr;
    for (auto& h : self.histories)
        if (h->stream == stream)
            history = h.get();
    if (history == nullptr)
        return;

    const size_t frameBytes = pa_frame_size (&self.sampleSpec);
    const int channels = history->channels;
    while (pa_stream_readable_size (stream) > 0)
    {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek (stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // A hole is silence of its length, so positions stay those the output played.
        const auto frames = (int64_t) (bytes / frameBytes);
        writeRing (history->ring, history->capacity, channels, history->written, static_cast<const float*> (data),
                   frames);
        history->written += frames;
        pa_stream_drop (stream);
    }
    self.settleJoins();
}

void PulseCapture::onHistoryState (pa_stream* stream, void* s)
{
    auto& self = *static_cast<PulseCapture*> (s);
    const auto state = pa_stream_get_state (stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // Its output went: a late stream there is settled without it.
    for (auto it = self.histories.begin(); it != self.histories.end(); ++it)
        if ((*it)->stream == stream)
        {
            dropStream ((*it)->stream);
            self.histories.erase (it);
            break;
        }
    self.settleJoins();
}

PulseCapture::History* PulseCapture::historyOf (const Slot& slot)
{
    const auto sink = kind == RecordSource::Kind::all ? sinkIndex : slot.sink;
    for (auto& h : histories)
        if (h->sink == sink)
            return h.get();
    return nullptr;
}

void PulseCapture::settleJoins()
{
    const int64_t now = monotonic100ns();
    const int channels = frameFloats;
    for (auto& slot : slots)
    {
        if (! slot.joining.load (std::memory_order_acquire))
            continue;
        if (slot.state.load (std::memory_order_acquire) == slotFree)
        {
            endJoin (slot, false);
            continue;
        }

        // The capture's first frames, as far as heard.
        int64_t frames = 0, firstArrival = 0, firstIndex = 0;
        {
            const juce::SpinLock::ScopedLockType l (slot.lock);
            firstIndex = slot.read;
            frames = std::min (slot.written - slot.read, (int64_t) joinScratch.size() / channels);
            readRing (slot.ring, slot.capacity, channels, slot.read, joinScratch.data(), frames);
            if (slot.numMarks > 0)
                firstArrival = slot.marks[(size_t) slot.firstMark].arrival;
        }
        if (frames <= 0)
            continue;
        const bool late = now - firstArrival > (int64_t) joinWaitMs * 10000;

        // A program's stream is looked for on the output it plays on, once known.
        const auto* history = historyOf (slot);
        if (history == nullptr && kind == RecordSource::Kind::app && slot.sink == PA_INVALID_INDEX && ! late)
            continue;
        LateStart found;
        found.outcome = LateStart::Outcome::unknown;
        if (history != nullptr)
            found = findLateStart (joinScratch.data(), frames, channels, history->view(),
                                   (int64_t) sampleSpec.rate * maxMissingMs / 1000, (int64_t) sampleSpec.rate / 10);
        // Other streams sound too: it is placed among those already placed.
        bool amongOthers = false;
        if (history != nullptr && found.outcome == LateStart::Outcome::wait)
        {
            const auto among = placeAmongOthers (slot, *history, frames);
            amongOthers = among.outcome != LateStart::Outcome::wait;
            if (amongOthers)
                found = among;
        }
        if (found.outcome == LateStart::Outcome::wait && ! late)
            continue;

        const bool sounding =
            ! std::all_of (joinScratch.begin(), joinScratch.begin() + channels, [] (float x) { return x == 0.0f; });
        bool missing = false;
        int64_t offset = found.at - firstIndex;
        if (found.outcome == LateStart::Outcome::recovered)
        {
            // The output's frames are the stream's own only where nothing
            // else we record sounded: from its start to now, with a margin
            // for the streams' differing delivery.
            const int64_t span = history->written - found.from + (int64_t) sampleSpec.rate / 10;
            const bool prepended = othersSilent (slot, span, now) && prepend (slot, *history, found.from, found.to);
            missing = ! prepended;
            if (prepended)
                offset = found.from;
        }
        else if (found.outcome != LateStart::Outcome::whole)
        {
            // Sounding as the capture joined (or, among others, just
            // before): its start may be gone. Not so for a stream that
            // played before the recording began: the take starts there.
            missing = (sounding || amongOthers) && ! slot.presentAtOpen;
        }
        endJoin (slot, missing, found.at >= 0, offset, history);
    }
}

bool PulseCapture::othersSilent (const Slot& joining, int64_t frames, int64_t now)
{
    const int64_t recent = (int64_t) std::llround ((double) frames * 1.0e7 / sampleSpec.rate) + 1000000;
    for (auto& other : slots)
    {
        if (&other == &joining)
            continue;
        const juce::SpinLock::ScopedLockType l (other.lock);
        if (other.lastArrival == 0 || now - other.lastArrival > recent || other.capacity == 0)
            continue;
        const int64_t from = std::max ({ (int64_t) 0, other.written - frames, other.written - other.capacity });
        for (int64_t i = from; i < other.written; ++i)
        {
            const float* frame = other.ring.data() + (i % other.capacity) * frameFloats;
            if (! std::all_of (frame, frame + frameFloats, [] (float x) { return x == 0.0f; }))
                return false;
        }
    }
    return true;
}

bool PulseCapture::prepend (Slot& slot, const History& history, int64_t from, int64_t to)
{
    const int64_t missed = to - from;
    const int channels = frameFloats;
    const juce::SpinLock::ScopedLockType l (slot.lock);
    // Only before the capture thread took any of it, and where it fits.
    if (! slot.joining.load (std::memory_order_acquire) || slot.read != 0 || slot.numMarks == 0
        || slot.written + missed > slot.capacity)
        return false;

    float* ring = slot.ring.data();
    std::memmove (ring + missed * channels, ring, (size_t) (slot.written * channels) * sizeof (float));
    for (int64_t i = 0; i < missed; ++i)
        std::memcpy (ring + i * channels, history.view().frame (from + i), (size_t) channels * sizeof (float));
    slot.written += missed;

    for (int m = 0; m < slot.numMarks; ++m)
        slot.marks[(size_t) ((slot.firstMark + m) % Slot::maxMarks)].start += missed;
    const auto first = slot.marks[(size_t) slot.firstMark];
    Mark start = first;
    start.start = 0;
    start.time = first.time - (int64_t) std::llround ((double) missed * 1.0e7 / sampleSpec.rate);
    start.hole = false;
    if (slot.numMarks == Slot::maxMarks)
    {
        slot.marks[(size_t) slot.firstMark] = start; // the first chunk's own mark gives way
        return true;
    }
    slot.firstMark = (slot.firstMark + Slot::maxMarks - 1) % Slot::maxMarks;
    slot.marks[(size_t) slot.firstMark] = start;
    ++slot.numMarks;
    return true;
}

LateStart PulseCapture::placeAmongOthers (const Slot& joining, const History& history, int64_t frames)
{
    // The placed streams' frames over the stretch looked at (and a little
    // before it, for the silence before the new stream's start).
    const int channels = frameFloats;
    const int64_t search = (int64_t) sampleSpec.rate * 6 / 10;
    const int64_t from = std::max (history.view().oldest(), history.written - search - 64);
    std::vector<PlacedStream> others;
    std::vector<std::vector<float>> copies;
    for (auto& other : slots)
    {
        if (&other == &joining || other.state.load (std::memory_order_acquire) == slotFree)
            continue;
        const juce::SpinLock::ScopedLockType l (other.lock);
        if (! other.placed || other.placedOn != &history)
            continue;
        PlacedStream p;
        p.offset = other.placedOffset;
        p.first = std::max ({ from - p.offset, other.written - other.capacity, (int64_t) 0 });
        p.count = std::max ((int64_t) 0, other.written - p.first);
        copies.emplace_back ((size_t) (p.count * channels));
        readRing (other.ring, other.capacity, channels, p.first, copies.back().data(), p.count);
        p.frames = copies.back().data();
        others.push_back (p);
    }
    if (others.empty())
        return {};
    return placeAmong (joinScratch.data(), frames, channels, history.view(), others, search);
}

void PulseCapture::endJoin (Slot& slot, bool startMissing, bool placed, int64_t offset, const History* on)
{
    {
        const juce::SpinLock::ScopedLockType l (slot.lock);
        if (! slot.joining.load (std::memory_order_acquire))
            return;
        if (startMissing && slot.numMarks > 0)
            slot.marks[(size_t) slot.firstMark].startMissing = true;
        slot.placed = placed && on != nullptr;
        slot.placedOffset = offset;
        slot.placedOn = on;
        slot.joining.store (false, std::memory_order_release);
    }
    dataReady.signal();
}

void PulseCapture::endSlot (Slot& slot)
{
    dropStream (slot.stream);
    if (slot.tapped)
    {
        taps->untap (slot.sinkInput, &slot);
        slot.tapped = false;
    }
    const int state = slot.state.load (std::memory_order_acquire);
    if (state == slotActive)
        slot.state.store (slotEnded, std::memory_order_release);
    else if (state == slotPending)
        slot.state.store (slotFree, std::memory_order_release); // none of it was taken
    connection.signal();
    dataReady.signal();
}

PulseCapture::Slot* PulseCapture::findSlot (uint32_t sinkInput)
{
    for (auto& slot : slots)
        if ((slot.stream != nullptr || slot.tapped) && slot.sinkInput == sinkInput)
            return &slot;
    return nullptr;
}

PulseCapture::Slot* PulseCapture::freeSlot()
{
    for (auto& slot : slots)
        if (slot.stream == nullptr && ! slot.tapped && slot.state.load (std::memory_order_acquire) == slotFree)
            return &slot;
    return nullptr;
}

void PulseCapture::push (Slot& slot, const void* data, int frames, int64_t time, bool discontinuity)
{
    const int64_t now = monotonic100ns();
    const juce::SpinLock::ScopedLockType l (slot.lock);
    const int channels = frameFloats;
    int64_t skip = 0;
    if (frames > slot.capacity)
    {
        skip = frames - slot.capacity;
        discontinuity = true;
    }
    const int64_t keep = frames - skip;
    if (slot.written + keep - slot.read > slot.capacity)
    {
        // The capture thread fell behind: the oldest audio goes.
        slot.read = slot.written + keep - slot.capacity;
        slot.droppedBeforeRead = true;
    }

    if (discontinuity)
        slot.placed = false;
    const int64_t start = slot.written;
    writeRing (slot.ring, slot.capacity, channels, start,
               data != nullptr ? static_cast<const float*> (data) + skip * channels : nullptr, keep);
    slot.written += keep;
    slot.lastArrival = now;

    // Drop marks wholly before the read position.
    while (slot.numMarks > 1 && slot.marks[(size_t) ((slot.firstMark + 1) % Slot::maxMarks)].start <= slot.read)
    {
        slot.firstMark = (slot.firstMark + 1) % Slot::maxMarks;
        --slot.numMarks;
    }
    const bool hole = data == nullptr;
    if (slot.numMarks == Slot::maxMarks)
    {
        // Far behind and many tiny chunks: let the last mark cover this one too.
        auto& last = slot.marks[(size_t) ((slot.firstMark + slot.numMarks - 1) % Slot::maxMarks)];
        last.hole = last.hole && hole;
        last.discontinuity = last.discontinuity || discontinuity;
        return;
    }
    Mark m;
    m.start = start;
    m.time = time + (int64_t) std::llround ((double) skip * 1.0e7 / sampleSpec.rate);
    m.arrival = now;
    m.hole = hole;
    m.discontinuity = discontinuity;
    slot.marks[(size_t) ((slot.firstMark + slot.numMarks) % Slot::maxMarks)] = m;
    ++slot.numMarks;
}

void PulseCapture::onRead (pa_stream* stream, size_t, void* s)
{
    auto& slot = *static_cast<Slot*> (s);
    auto& self = *slot.owner;
    const size_t frameBytes = pa_frame_size (&self.sampleSpec);
    const double rate = self.sampleSpec.rate;

    for (size_t readable; (readable = pa_stream_readable_size (stream)) > 0 && readable != (size_t) -1;)
    {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek (stream, &data, &bytes) < 0 || bytes == 0)
            break;
        int frames = (int) (bytes / frameBytes);

        // A program's stream that moved to another output starts there with
        // what the server took back from the old one (which we heard there)
        // as silence: that is none of the program's, and the take goes on
        // without it.
        if (slot.silenceToSkip > 0)
        {
            const auto* samples = static_cast<const float*> (data);
            int skip = 0;
            while (skip < frames && skip < slot.silenceToSkip
                   && (samples == nullptr
                       || std::all_of (samples + skip * self.frameFloats, samples + (skip + 1) * self.frameFloats,
                                       [] (float x) { return x == 0.0f; })))
                ++skip;
            slot.silenceToSkip = skip < frames ? 0 : slot.silenceToSkip - skip;
            if (skip == frames)
            {
                pa_stream_drop (stream);
                continue;
            }
            if (samples != nullptr)
                data = samples + skip * self.frameFloats;
            frames -= skip;
            readable -= (size_t) skip * frameBytes;
        }

        // When the first frame was heard: the server's latency says how far
        // behind the capture point our read position is (audio that waited
        // in the buffer). A monitor runs ahead of the speakers, so its
        // latency can come out negative; the measurement is then taken as
        // no later than the chunk reached us (with everything read after it).
        const int64_t now = monotonic100ns();
        const int64_t latest = now - (int64_t) std::llround ((double) (readable / frameBytes) * 1.0e7 / rate);
        pa_usec_t latency = 0;
        int negative = 0;
        int64_t heard = latest;
        if (pa_stream_get_latency (stream, &latency, &negative) == 0 && ! negative)
            heard = std::min (latest, now - (int64_t) latency * 10);

        // Keep time continuous while it plays; follow the measurement slowly
        // (clock drift, jitter), and jump when the stream really paused or
        // skipped (more than 20 ms off).
        int64_t time = heard;
        const bool gap = data == nullptr || slot.overflowed;
        if (slot.haveTime && ! gap)
        {
            const int64_t off = heard - slot.nextTime;
            time = std::abs (off) > 200000 ? heard : std::max (slot.lastTime + 1, slot.nextTime + off / 32);
        }
        slot.haveTime = true;
        slot.lastTime = time;
        slot.nextTime = time + (int64_t) std::llround (frames * 1.0e7 / rate);

        self.push (slot, data, frames, time, gap);
        slot.followed = false;
        slot.overflowed = false;
        pa_stream_drop (stream);
    }
    if (slot.joining.load (std::memory_order_acquire))
        self.settleJoins();
    self.dataReady.signal();
}

void PulseCapture::onTapped (void* s, const float* interleaved, int frames, int64_t time, bool afterGap)
{
    // PipeWire's own clock says when each cycle began: exact, and the same
    // for every stream tapped. A cycle after a gap is placed by that time,
    // with the gap's silence before it, and counted as skipped audio.
    auto& slot = *static_cast<Slot*> (s);
    slot.owner->push (slot, interleaved, frames, time, interleaved == nullptr || afterGap);
}

void PulseCapture::onOverflow (pa_stream*, void* s)
{
    static_cast<Slot*> (s)->overflowed = true;
}

void PulseCapture::onStreamState (pa_stream* stream, void* s)
{
    auto& slot = *static_cast<Slot*> (s);
    auto& self = *slot.owner;
    const auto state = pa_stream_get_state (stream);
    self.connection.signal();
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;

    const auto sinkInput = slot.sinkInput;
    if (self.kind == RecordSource::Kind::output)
    {
        self.endSlot (slot);
        self.outputGone = true;
        return;
    }
    // A program's stream that moves to another output kills our capture of
    // it; by then the server has placed it on its new output, so a capture
    // asked for at once joins it there before much of it has been mixed.
    // One that fails again before it heard anything has lost its stream.
    if (self.kind == RecordSource::Kind::app && sinkInput != PA_INVALID_INDEX && ! slot.followed
        && ! self.connection.hasFailed() && self.follow (slot))
        return;
    self.endSlot (slot);
    if (sinkInput != PA_INVALID_INDEX && ! self.connection.hasFailed())
        if (auto* op = pa_context_get_sink_input_info (self.connection.context(), sinkInput, onSinkInput, &self))
            pa_operation_unref (op);
}

void PulseCapture::onSubscription (pa_context* c, pa_subscription_event_type_t event, uint32_t index, void* s)
{
    auto& self = *static_cast<PulseCapture*> (s);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;

    if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_NEW
        && self.kind == RecordSource::Kind::app)
    {
        if (auto* op = pa_context_get_sink_info_by_index (c, index, onSinkToWatch, &self))
            pa_operation_unref (op);
    }
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self.sinkIndex)
    {
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            self.outputGone = true;
        else if (auto* op = pa_context_get_sink_info_by_index (c, index, onSinkChanged, &self))
            pa_operation_unref (op);
    }
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_REMOVE)
    {
        // A tapped stream ends with it (a capture over the protocol ends
        // by itself).
        if (auto* slot = self.findSlot (index); slot != nullptr && slot->tapped)
            self.endSlot (*slot);
    }
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
    {
        // A new stream is captured at once, before anything is known of it:
        // it may start playing before the server has told us whose it is
        // and where it plays, and what it played meanwhile would be lost.
        // Its capture is taken into the recording once it turns out to be
        // wanted, and dropped unheard if not. On PipeWire only through a
        // tap: a capture over the protocol asked for before the new stream is
        // linked there can stay silent.
        if (type == PA_SUBSCRIPTION_EVENT_NEW && self.capturesOnTrust && self.kind != RecordSource::Kind::output
            && self.findSlot (index) == nullptr)
            if (auto* slot = self.freeSlot())
                (void) self.startSlot (*slot, self.sampleSpec, self.channelMap, nullptr, index, PA_INVALID_INDEX, true);
        // A new stream may have no sink yet (it gets one with a change), and
        // a stream that moved needs a capture on its new sink.
        if (auto* op = pa_context_get_sink_input_info (c, index, onSinkInput, &self))
            pa_operation_unref (op);
    }
}

void PulseCapture::onSinkInput (pa_context*, const pa_sink_input_info* info, int eol, void* s)
{
    if (eol == 0 && info != nullptr)
        static_cast<PulseCapture*> (s)->consider (*info);
}

void PulseCapture::onSinkChanged (pa_context*, const pa_sink_info* info, int eol, void* s)
{
    if (eol == 0 && info != nullptr)
        static_cast<PulseCapture*> (s)->updateVolume (*info);
}

void PulseCapture::updateVolume (const pa_sink_info& info)
{
    const auto v = volumeOfSink (info);
    volumeScalar = v.scalar;
    volumeDecibels = v.decibels;
    volumeMuted = v.muted;
    volumeHardware = v.hardwareVolume;
    volumeKnown = true;
}

bool PulseCapture::wanted (const StreamFacts& stream) const
{
    if (kind == RecordSource::Kind::all)
        return stream.sink == sinkIndex && (stream.pid <= 0 || ! treeHas (processTree ((int) getpid()), stream.pid));

    if (stream.binary.equalsIgnoreCase (source.exeName))
        return true;
    const int top = findProgramProcess (source.exeName);
    return stream.pid > 0 && top > 0 && treeHas (processTree (top), stream.pid);
}

void PulseCapture::consider (const pa_sink_input_info& info)
{
    if (kind == RecordSource::Kind::app
        && property (info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY).equalsIgnoreCase (source.exeName))
        programSeen = true;
    if (info.sink == PA_INVALID_INDEX)
        return; // not placed yet: a change event follows
    StreamFacts stream;
    stream.index = info.index;
    stream.sink = info.sink;
    stream.client = info.client;
    stream.pid = processIdOf (info.proplist);
    stream.binary = property (info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    // Whose stream it is decides both ways: a program's stream is recorded,
    // and Lorikeet's own (through the pulse plug-in, PipeWire's ALSA plug-in
    // or directly) never is.
    const bool incomplete = stream.pid <= 0 || (kind == RecordSource::Kind::app && stream.binary.isEmpty());
    if (incomplete && stream.client != PA_INVALID_INDEX)
    {
        // Its client knows; until it answers, the stream is neither taken
        // nor left out (it might be Lorikeet's own).
        if (auto* op = pa_context_get_client_info (connection.context(), stream.client, onClient, this))
        {
            pa_operation_unref (op);
            awaitingClient.push_back (stream);
            return;
        }
    }
    decide (stream);
}

void PulseCapture::onClient (pa_context*, const pa_client_info* info, int eol, void* s)
{
    auto& self = *static_cast<PulseCapture*> (s);
    if (self.awaitingClient.empty())
        return;
    auto& stream = self.awaitingClient.front();
    if (eol == 0)
    {
        if (info != nullptr && info->index == stream.client)
        {
            if (stream.pid <= 0)
                stream.pid = processIdOf (info->proplist);
            if (stream.binary.isEmpty())
                stream.binary = property (info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        }
        return;
    }
    // Answered, or the client is gone: decide on what is known.
    const auto known = stream;
    self.awaitingClient.pop_front();
    self.decide (known);
    self.connection.signal();
}

void PulseCapture::decide (const StreamFacts& stream)
{
    const bool want = wanted (stream);
    if (kind == RecordSource::Kind::app && stream.binary.equalsIgnoreCase (source.exeName))
        programSeen = true;
    if (auto* existing = findSlot (stream.index))
    {
        // A tap on a surround stream, or on a graph at another rate, gives
        // way to a capture over the protocol, which mixes down and resamples.
        const bool heardWhole = ! existing->tapped || taps->hearsWhole (stream.index);
        if (! heardWhole)
        {
            endSlot (*existing);
            if (want)
                if (auto* slot = freeSlot())
                    (void) startSlot (*slot, sampleSpec, channelMap, nullptr, stream.index, stream.sink, false, false);
            return;
        }
        // (A tap hears the stream's own ports, wherever it is moved.)
        if (want && (existing->tapped || existing->sink == stream.sink || existing->sink == PA_INVALID_INDEX))
        {
            // A capture that followed the stream learns where it is; one
            // taken on trust joins the recording with all it heard.
            existing->sink = stream.sink;
            if (existing->state.load (std::memory_order_acquire) == slotPending)
            {
                existing->state.store (slotActive, std::memory_order_release);
                dataReady.signal();
            }
            return;
        }
        endSlot (*existing); // left the output, or moved: start again below
    }
    if (! want)
        return;
    // A stream that cannot be captured is left out; the others still record.
    if (auto* slot = freeSlot())
        (void) startSlot (*slot, sampleSpec, channelMap, nullptr, stream.index, stream.sink);
}

//==============================================================================
// The capture thread.

void PulseCapture::waitForPackets (int milliseconds)
{
    dataReady.wait (milliseconds);
}

int64_t PulseCapture::now100ns() const
{
    return monotonic100ns();
}

/* RT context */ int64_t PulseCapture::timeOfRead (const Slot& slot) const
{
    // The mark the read position is in (the slot's lock is held).
    Mark mark = slot.marks[(size_t) slot.firstMark];
    for (int m = 1; m < slot.numMarks; ++m)
    {
        const auto& next = slot.marks[(size_t) ((slot.firstMark + m) % Slot::maxMarks)];
        if (next.start > slot.read)
            break;
        mark = next;
    }
    return mark.time + (int64_t) std::llround ((double) (slot.read - mark.start) * 1.0e7 / sampleSpec.rate);
}

/* RT context */ int PulseCapture::readyFrames (int64_t now)
{
    const int64_t hold = (int64_t) holdMs * 10000;
    int64_t frames = maxPacketFrames;
    int64_t oldestArrival = now;
    bool any = false, waiting = false, joining = false;
    inPacket.fill (false);

    // Where the packet stands in an output, from a placed stream that flows
    // on into it (and has something, or will in a moment): a placed stream
    // that joins the sum joins it there, not wherever its frames happen to
    // stand when they arrive.
    // Streams heard through taps on PipeWire's graph carry its exact time
    // of each cycle, which lines them up just as well.
    int64_t position = 0, positionTime = 0;
    const void* positionOn = nullptr;
    bool timeKnown = false;
    for (auto& slot : slots)
    {
        const int state = slot.state.load (std::memory_order_acquire);
        if (state == slotFree || state == slotPending || slot.joining.load (std::memory_order_acquire)
            || ! slot.inLastPacket.load (std::memory_order_relaxed))
            continue;
        const juce::SpinLock::ScopedLockType l (slot.lock);
        if (! (slot.written > slot.read || (slot.lastArrival != 0 && now - slot.lastArrival < hold)))
            continue;
        if (slot.placed && positionOn == nullptr)
        {
            position = slot.read + slot.placedOffset;
            positionOn = slot.placedOn;
        }
        if (slot.graphTimed && ! timeKnown && slot.written > slot.read && slot.numMarks > 0)
        {
            positionTime = timeOfRead (slot);
            timeKnown = true;
        }
    }

    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        const int state = slot.state.load (std::memory_order_acquire);
        if (state == slotFree)
            continue;
        if (slot.joining.load (std::memory_order_acquire))
        {
            // A stream that began while we record: its start may still be
            // put before what it delivered, so nothing goes out meanwhile
            // (and not for long).
            // Held from the moment the server announced it, so the streams
            // that play on do not run ahead of its first frames.
            const juce::SpinLock::ScopedLockType l (slot.lock);
            if (slot.written > slot.read && slot.numMarks > 0)
            {
                if (now - slot.marks[(size_t) slot.firstMark].arrival < (int64_t) joinHoldMs * 10000)
                    joining = true;
                else
                    slot.joining.store (false, std::memory_order_release);
            }
            else if (slot.written == 0 && now - slot.joinSince < (int64_t) joinHoldMs * 10000)
            {
                joining = true;
            }
        }
        if (state == slotPending || slot.joining.load (std::memory_order_acquire))
            continue;
        const juce::SpinLock::ScopedLockType l (slot.lock);
        if (positionOn != nullptr && slot.placed && slot.placedOn == positionOn
            && ! slot.inLastPacket.load (std::memory_order_relaxed) && slot.written > slot.read)
        {
            const int64_t startsAt = slot.read + slot.placedOffset;
            if (startsAt > position)
            {
                // It begins further on: the others go first up to there.
                frames = std::min (frames, startsAt - position);
                continue;
            }
            if (startsAt < position)
            {
                // What went out already had its place: that much of it is lost.
                slot.read += std::min (position - startsAt, slot.written - slot.read);
                slot.startCut = true;
            }
        }
        else if (timeKnown && slot.graphTimed && ! slot.placed && ! slot.inLastPacket.load (std::memory_order_relaxed)
                 && slot.written > slot.read && slot.numMarks > 0)
        {
            const auto ahead =
                (int64_t) std::llround ((double) (timeOfRead (slot) - positionTime) * sampleSpec.rate / 1.0e7);
            if (ahead > 0)
            {
                frames = std::min (frames, ahead);
                continue;
            }
            if (ahead < 0)
            {
                slot.read += std::min (-ahead, slot.written - slot.read);
                slot.startCut = true;
            }
        }
        const int64_t available = slot.written - slot.read;
        if (available <= 0)
        {
            if (state == slotEnded)
                slot.state.store (slotFree, std::memory_order_release);
            else if (slot.lastArrival != 0 && now - slot.lastArrival < hold)
                waiting = true;
            continue;
        }
        // Up to the next mark, so one packet has one time, one hole flag.
        int64_t upTo = slot.written;
        for (int m = 1; m < slot.numMarks; ++m)
        {
            const auto& mark = slot.marks[(size_t) ((slot.firstMark + m) % Slot::maxMarks)];
            if (mark.start > slot.read)
            {
                upTo = mark.start;
                break;
            }
        }
        frames = std::min (frames, upTo - slot.read);
        if (slot.numMarks > 0)
            oldestArrival = std::min (oldestArrival, slot.marks[(size_t) slot.firstMark].arrival);
        inPacket[i] = true;
        any = true;
    }
    holding = joining;
    if (! any || joining || (waiting && now - oldestArrival < hold))
        return 0;
    return (int) frames;
}

bool PulseCapture::nextPacketSize (int& frames, juce::String& reason)
{
    frames = 0;
    pendingFrames = readyFrames (monotonic100ns());
    frames = pendingFrames;
    if (frames > 0)
        return true;
    if (connection.hasFailed())
    {
        reason = soundServerNotRunning;
        return false;
    }
    if (kind == RecordSource::Kind::output && outputGone.load()
        && slots[0].state.load (std::memory_order_acquire) != slotActive)
    {
        reason = outputChanged;
        return false;
    }
    return true;
}

bool PulseCapture::getPacket (CapturePacket& packet, juce::String& reason)
{
    packet = {};
    if (pendingFrames <= 0 && ! nextPacketSize (pendingFrames, reason))
        return false;
    const int n = pendingFrames;
    pendingFrames = 0;
    const int channels = frameFloats;
    std::fill (packetData.begin(), packetData.begin() + (size_t) n * (size_t) channels, 0.0f);

    bool allHoles = true, discontinuity = false, timed = false, continuing = false, startMissing = false;
    int64_t time = 0;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        const bool flowed = slot.inLastPacket.exchange (false, std::memory_order_relaxed);
        if (! inPacket[i])
            continue;
        const juce::SpinLock::ScopedLockType l (slot.lock);
        if (slot.written - slot.read < n)
            continue; // overrun since it was counted: its audio was dropped

        // The mark this packet starts in.
        while (slot.numMarks > 1 && slot.marks[(size_t) ((slot.firstMark + 1) % Slot::maxMarks)].start <= slot.read)
        {
            slot.firstMark = (slot.firstMark + 1) % Slot::maxMarks;
            --slot.numMarks;
        }
        Mark mark;
        if (slot.numMarks > 0)
            mark = slot.marks[(size_t) slot.firstMark];
        const int64_t into = slot.read - mark.start;
        const int64_t at = mark.time + (int64_t) std::llround ((double) into * 1.0e7 / sampleSpec.rate);
        if (! timed || at < time)
            time = at;
        timed = true;
        const bool broken = slot.droppedBeforeRead || (mark.discontinuity && into <= 0) || (mark.hole && into <= 0);
        discontinuity = discontinuity || slot.droppedBeforeRead || (mark.discontinuity && into <= 0);
        startMissing = startMissing || (mark.startMissing && into <= 0) || slot.startCut;
        slot.startCut = false;
        continuing = continuing || (flowed && ! broken);
        slot.droppedBeforeRead = false;

        if (! mark.hole)
        {
            allHoles = false;
            for (int64_t done = 0; done < n;)
            {
                const int64_t pos = (slot.read + done) % slot.capacity;
                const int64_t run = std::min ((int64_t) n - done, slot.capacity - pos);
                const float* src = slot.ring.data() + pos * channels;
                float* dest = packetData.data() + done * channels;
                for (int64_t k = 0; k < run * channels; ++k)
                    dest[k] += src[k];
                done += run;
            }
        }
        slot.read += n;
        slot.inLastPacket.store (true, std::memory_order_relaxed);
    }

    // A stream that flows on from the last packet has no gap before this one,
    // whatever its measured time says: the times of several streams, each
    // measured apart, differ by some milliseconds, and taken at their word
    // they would drop audio or put silence into a stream that never paused.
    // The packet follows on; only a stream that starts or resumes after a
    // break is placed by its time.
    const auto duration = (int64_t) std::llround ((double) n * 1.0e7 / sampleSpec.rate);
    if (timed && continuing && ! discontinuity && haveLastPacket)
        time = lastPacketEnd;
    if (timed)
    {
        lastPacketEnd = time + duration;
        haveLastPacket = true;
    }

    packet.data = packetData.data();
    packet.numFrames = n;
    packet.silent = allHoles;
    packet.discontinuity = discontinuity;
    packet.startMayBeMissing = startMissing;
    packet.timestampError = ! timed;
    packet.time100ns = timed ? time : monotonic100ns();
    return true;
}

VolumeState PulseCapture::readVolume()
{
    VolumeState v;
    if (kind != RecordSource::Kind::output)
        return v;
    v.known = volumeKnown.load();
    v.scalar = volumeScalar.load();
    v.decibels = volumeDecibels.load();
    v.muted = volumeMuted.load();
    v.hardwareVolume = volumeHardware.load();
    return v;
}

//==============================================================================
// PulseCaptureSystem

std::unique_ptr<AudioCaptureSystem> AudioCaptureSystem::createDefault()
{
    return std::make_unique<PulseCaptureSystem>();
}

PulseConnection* PulseCaptureSystem::connection()
{
    if (conn != nullptr && conn->isReady())
        return conn.get();
    conn = std::make_unique<PulseConnection>();
    if (conn->connect().isNotEmpty())
    {
        conn.reset();
        return nullptr;
    }
    juce::String said;
    {
        PulseConnection::ScopedLock lock (*conn);
        said = serverNameOf (*conn);
    }
    if (said.isNotEmpty())
    {
        const std::lock_guard<std::mutex> lock (nameMutex);
        lastServerName = said.containsIgnoreCase ("PipeWire") ? "PipeWire" : "PulseAudio";
    }
    return conn.get();
}

juce::String PulseCaptureSystem::serverName()
{
    {
        const std::lock_guard<std::mutex> lock (nameMutex);
        if (lastServerName.isNotEmpty())
            return lastServerName;
    }
    // Not asked yet (or it never answered): the one that runs, if only one does.
    const auto running = runningServers();
    return running.size() == 1 ? running[0] : juce::String();
}

std::unique_ptr<CaptureStream> PulseCaptureSystem::open (const RecordSource& source, juce::String& reason)
{
    auto capture = std::make_unique<PulseCapture>();
    reason = capture->open (source);
    if (reason.isNotEmpty())
        return nullptr;
    return capture;
}

std::vector<OutputEntry> PulseCaptureSystem::listOutputs()
{
    const std::lock_guard<std::mutex> guard (mutex);
    std::vector<OutputEntry> outputs;
    auto* c = connection();
    if (c == nullptr)
        return outputs;
    PulseConnection::ScopedLock lock (*c);

    // Each listing gives what it gathered: on a failure the list is shorter
    // (or has no default first), which is all there is to show.
    juce::String defaultSink;
    (void) c->finish (pa_context_get_server_info (
        c->context(),
        [] (pa_context*, const pa_server_info* info, void* d)
        {
            if (info != nullptr && info->default_sink_name != nullptr)
                *static_cast<juce::String*> (d) = juce::String::fromUTF8 (info->default_sink_name);
        },
        &defaultSink));

    struct Listing
    {
        std::vector<OutputEntry>* outputs;
        juce::String defaultSink;
    } listing { &outputs, defaultSink };
    (void) c->finish (pa_context_get_sink_info_list (
        c->context(),
        [] (pa_context*, const pa_sink_info* info, int eol, void* l)
        {
            if (eol != 0 || info == nullptr)
                return;
            auto& found = *static_cast<Listing*> (l);
            OutputEntry e;
            e.id = juce::String::fromUTF8 (info->name);
            e.name = info->description != nullptr && *info->description != 0
                         ? juce::String::fromUTF8 (info->description)
                         : "Output " + juce::String ((int) found.outputs->size() + 1);
            e.isDefault = e.id == found.defaultSink;
            found.outputs->push_back (e);
        },
        &listing));
    std::stable_sort (outputs.begin(), outputs.end(), [] (auto& a, auto& b) { return a.isDefault && ! b.isDefault; });
    return outputs;
}

std::vector<ProgramEntry> PulseCaptureSystem::listPrograms()
{
    const std::lock_guard<std::mutex> guard (mutex);
    std::vector<ProgramEntry> programs;
    auto* c = connection();
    if (c == nullptr)
        return programs;
    PulseConnection::ScopedLock lock (*c);

    // The playing streams, and who plays them: a program that talks to
    // PipeWire directly names its process only on its client. A listing that
    // fails gives the programs it found so far.
    struct Player
    {
        uint32_t client = PA_INVALID_INDEX;
        int pid = 0;
        juce::String exe, name;
    };
    std::vector<Player> streams;
    std::map<uint32_t, Player> clients;
    (void) c->finish (pa_context_get_sink_input_info_list (
        c->context(),
        [] (pa_context*, const pa_sink_input_info* info, int eol, void* l)
        {
            if (eol == 0 && info != nullptr)
                static_cast<std::vector<Player>*> (l)->push_back (
                    { info->client, processIdOf (info->proplist),
                      property (info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                      property (info->proplist, PA_PROP_APPLICATION_NAME).trim() });
        },
        &streams));
    if (std::any_of (streams.begin(), streams.end(), [] (auto& p) { return p.exe.isEmpty() || p.pid <= 0; }))
        (void) c->finish (pa_context_get_client_info_list (
            c->context(),
            [] (pa_context*, const pa_client_info* info, int eol, void* l)
            {
                if (eol == 0 && info != nullptr)
                    (*static_cast<std::map<uint32_t, Player>*> (
                        l))[info->index] = { info->index, processIdOf (info->proplist),
                                             property (info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                             property (info->proplist, PA_PROP_APPLICATION_NAME).trim() };
            },
            &clients));

    const int self = (int) getpid();
    for (auto stream : streams)
    {
        const auto client = clients.find (stream.client);
        if (client != clients.end())
        {
            if (stream.pid <= 0)
                stream.pid = client->second.pid;
            if (stream.exe.isEmpty())
                stream.exe = client->second.exe;
        }
        if (stream.exe.isEmpty() || stream.pid == self)
            continue;
        if (std::any_of (programs.begin(), programs.end(),
                         [&] (auto& p) { return p.exeName.equalsIgnoreCase (stream.exe); }))
            continue;
        ProgramEntry e;
        e.exeName = stream.exe;
        e.description = stream.name.isNotEmpty() ? stream.name : stream.exe;
        programs.push_back (e);
    }
    std::stable_sort (programs.begin(), programs.end(),
                      [] (auto& a, auto& b) { return a.description.compareIgnoreCase (b.description) < 0; });
    return programs;
}

VolumeState PulseCaptureSystem::probeOutputVolume (const juce::String& deviceId)
{
    const std::lock_guard<std::mutex> guard (mutex);
    auto* c = connection();
    if (c == nullptr)
        return {};
    PulseConnection::ScopedLock lock (*c);
    SinkFacts sink;
    if (! findSink (*c, deviceId, sink) || ! sink.found)
        return {};
    return sink.volume;
}

bool PulseCaptureSystem::canRecordPrograms()
{
    const std::lock_guard<std::mutex> guard (mutex);
    auto* c = connection();
    if (c == nullptr)
        return false;
    PulseConnection::ScopedLock lock (*c);
    // Capturing one stream of a sink (a monitor stream) came with protocol 13.
    return pa_context_get_server_protocol_version (c->context()) >= 13;
}

} // namespace lorikeet
