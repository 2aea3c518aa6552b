#include "platform/desktop/MediaSessions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <dbus/dbus.h>

namespace lorikeet
{

namespace
{
constexpr int callTimeoutMs = 2000;
const char* const playerPrefix = "org.mpris.MediaPlayer2.";
const char* const playerInterface = "org.mpris.MediaPlayer2.Player";
const char* const playerPath = "/org/mpris/MediaPlayer2";

juce::String readString (DBusMessageIter& it)
{
    const int type = dbus_message_iter_get_arg_type (&it);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH)
        return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic (&it, &text);
    return juce::String::fromUTF8 (text != nullptr ? text : "");
}

/** A string, or the first string of a list of them (players send either). */
juce::String readFirstString (DBusMessageIter& it)
{
    if (dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_ARRAY)
    {
        DBusMessageIter items;
        dbus_message_iter_recurse (&it, &items);
        return readString (items);
    }
    return readString (it);
}

int readInteger (DBusMessageIter& it)
{
    DBusBasicValue value {};
    switch (dbus_message_iter_get_arg_type (&it))
    {
        case DBUS_TYPE_BYTE: dbus_message_iter_get_basic (&it, &value); return value.byt;
        case DBUS_TYPE_INT16: dbus_message_iter_get_basic (&it, &value); return value.i16;
        case DBUS_TYPE_UINT16: dbus_message_iter_get_basic (&it, &value); return value.u16;
        case DBUS_TYPE_INT32: dbus_message_iter_get_basic (&it, &value); return value.i32;
        case DBUS_TYPE_UINT32:
            dbus_message_iter_get_basic (&it, &value);
            return (int) std::min<dbus_uint32_t> (value.u32, INT32_MAX);
        case DBUS_TYPE_INT64:
            dbus_message_iter_get_basic (&it, &value);
            return (int) juce::jlimit<dbus_int64_t> (INT32_MIN, INT32_MAX, value.i64);
        case DBUS_TYPE_UINT64:
            dbus_message_iter_get_basic (&it, &value);
            return (int) std::min<dbus_uint64_t> (value.u64, INT32_MAX);
        case DBUS_TYPE_DOUBLE:
            dbus_message_iter_get_basic (&it, &value);
            return (int) juce::jlimit (-2.0e9, 2.0e9, value.dbl);
        case DBUS_TYPE_STRING: return readString (it).getIntValue();
        default: return 0;
    }
}

/** %-escapes decoded as UTF-8 bytes; a "+" stays a "+" (it is a path, not a form). */
juce::String decodePath (const juce::String& escaped)
{
    const char* raw = escaped.toRawUTF8();
    std::string bytes;
    for (size_t i = 0; raw[i] != 0; ++i)
    {
        const int high =
            raw[i] == '%' ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) raw[i + 1]) : -1;
        const int low =
            high >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) raw[i + 2]) : -1;
        if (high >= 0 && low >= 0)
        {
            bytes.push_back ((char) ((high << 4) | low));
            i += 2;
        }
        else
        {
            bytes.push_back (raw[i]);
        }
    }
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** Opens the variant a property arrives in; false when it is not one. */
[[nodiscard]] bool enterVariant (DBusMessageIter& it, DBusMessageIter& inner)
{
    if (dbus_message_iter_get_arg_type (&it) != DBUS_TYPE_VARIANT)
        return false;
    dbus_message_iter_recurse (&it, &inner);
    return true;
}
} // namespace

struct MediaSessions::Bus
{
    DBusConnection* connection = nullptr;

    Bus()
    {
        dbus_threads_init_default();
        // Only a bus that is already there: the address variable, else the
        // runtime folder's socket. Never the autolaunch fallback.
        auto address = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
        if (address.isEmpty())
        {
            const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
            if (runtime.isNotEmpty() && juce::File (runtime).getChildFile ("bus").exists())
                address = "unix:path=" + runtime + "/bus";
        }
        if (address.isEmpty())
            return;

        DBusError error;
        dbus_error_init (&error);
        connection = dbus_connection_open_private (address.toRawUTF8(), &error);
        if (connection != nullptr)
        {
            dbus_connection_set_exit_on_disconnect (connection, false);
            if (! dbus_bus_register (connection, &error))
                close();
        }
        dbus_error_free (&error);
    }

    ~Bus() { close(); }

    void close()
    {
        if (connection == nullptr)
            return;
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        connection = nullptr;
    }

    /** Sends the call and waits for the answer; nullptr on any failure. The
        caller unrefs the reply. */
    DBusMessage* call (DBusMessage* message)
    {
        if (message == nullptr)
            return nullptr;
        DBusMessage* reply = nullptr;
        if (connection != nullptr && dbus_connection_get_is_connected (connection))
        {
            DBusError error;
            dbus_error_init (&error);
            reply = dbus_connection_send_with_reply_and_block (connection, message, callTimeoutMs, &error);
            dbus_error_free (&error);
        }
        dbus_message_unref (message);
        return reply;
    }

    /** Properties.Get of one player property; the reply is nullptr on failure. */
    DBusMessage* getProperty (const juce::String& busName, const char* property)
    {
        DBusMessage* message =
            dbus_message_new_method_call (busName.toRawUTF8(), playerPath, "org.freedesktop.DBus.Properties", "Get");
        if (message != nullptr)
            dbus_message_append_args (message, DBUS_TYPE_STRING, &playerInterface, DBUS_TYPE_STRING, &property,
                                      DBUS_TYPE_INVALID);
        return call (message);
    }
};

MediaSessions::MediaSessions() : bus (std::make_unique<Bus>()) {}

MediaSessions::~MediaSessions() = default;

bool MediaSessions::isConnected() const noexcept
{
    return bus->connection != nullptr;
}

juce::String MediaSessions::applicationId (const juce::String& busName)
{
    return busName.startsWith (playerPrefix) ? busName.substring ((int) strlen (playerPrefix)) : juce::String();
}

std::vector<MediaSessions::Session> MediaSessions::listSessions()
{
    std::vector<Session> sessions;
    if (! isConnected())
        return sessions;

    DBusMessage* reply = bus->call (dbus_message_new_method_call ("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                  "org.freedesktop.DBus", "ListNames"));
    if (reply == nullptr)
        return sessions;

    DBusMessageIter it;
    if (dbus_message_iter_init (reply, &it) && dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_ARRAY)
    {
        DBusMessageIter names;
        dbus_message_iter_recurse (&it, &names);
        for (; dbus_message_iter_get_arg_type (&names) == DBUS_TYPE_STRING; dbus_message_iter_next (&names))
        {
            const auto name = readString (names);
            if (name.startsWith (playerPrefix) && name.length() > (int) strlen (playerPrefix))
                sessions.push_back ({ name, applicationId (name), false });
        }
    }
    dbus_message_unref (reply);

    ++polls;
    std::map<juce::String, Seen> stillThere;
    for (auto& session : sessions)
    {
        if (DBusMessage* status = bus->getProperty (session.busName, "PlaybackStatus"))
        {
            DBusMessageIter top, value;
            if (dbus_message_iter_init (status, &top) && enterVariant (top, value))
                session.playing = readString (value) == "Playing";
            dbus_message_unref (status);
        }

        auto found = seen.find (session.busName);
        Seen entry = found != seen.end() ? found->second : Seen {};
        if (session.playing)
        {
            if (entry.lastPoll != polls - 1)
                entry.playingSince = polls;
            entry.lastPoll = polls;
        }
        stillThere[session.busName] = entry;
    }
    seen = std::move (stillThere);
    return sessions;
}

int MediaSessions::currentSession (const std::vector<Session>& sessions) const
{
    int best = -1;
    Seen bestSeen;
    for (size_t i = 0; i < sessions.size(); ++i)
    {
        const auto found = seen.find (sessions[i].busName);
        if (found == seen.end() || found->second.lastPoll < 0)
            continue;
        const Seen& s = found->second;
        if (best < 0 || s.lastPoll > bestSeen.lastPoll
            || (s.lastPoll == bestSeen.lastPoll && s.playingSince > bestSeen.playingSince))
        {
            best = (int) i;
            bestSeen = s;
        }
    }
    return best;
}

bool MediaSessions::readProperties (const juce::String& busName, Properties& out)
{
    out = {};
    DBusMessage* reply = isConnected() ? bus->getProperty (busName, "Metadata") : nullptr;
    if (reply == nullptr)
        return false;

    bool ok = false;
    DBusMessageIter top, metadata;
    if (dbus_message_iter_init (reply, &top) && enterVariant (top, metadata)
        && dbus_message_iter_get_arg_type (&metadata) == DBUS_TYPE_ARRAY)
    {
        ok = true;
        DBusMessageIter entries;
        dbus_message_iter_recurse (&metadata, &entries);
        for (; dbus_message_iter_get_arg_type (&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next (&entries))
        {
            DBusMessageIter entry, value;
            dbus_message_iter_recurse (&entries, &entry);
            const auto key = readString (entry);
            if (! dbus_message_iter_next (&entry) || ! enterVariant (entry, value))
                continue;

            if (key == "xesam:title")
                out.title = readString (value);
            else if (key == "xesam:artist")
                out.artist = readFirstString (value);
            else if (key == "xesam:album")
                out.album = readString (value);
            else if (key == "xesam:albumArtist")
                out.albumArtist = readFirstString (value);
            else if (key == "xesam:trackNumber")
                out.trackNumber = readInteger (value);
            else if (key == "mpris:artUrl")
                out.artUrl = readString (value);
        }
    }
    dbus_message_unref (reply);
    return ok;
}

juce::MemoryBlock MediaSessions::readCover (const juce::String& artUrl)
{
    if (! artUrl.startsWithIgnoreCase ("file://"))
        return {};

    // file:///path or file://localhost/path, with %-escapes.
    auto path = artUrl.substring (7);
    if (path.startsWithIgnoreCase ("localhost/"))
        path = path.substring (9);
    if (! path.startsWithChar ('/'))
        return {};
    const juce::File file (decodePath (path));

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    juce::MemoryBlock cover;
    const auto size = std::min<juce::int64> (stream.getTotalLength(), (juce::int64) maxCoverBytes);
    if (size <= 0)
        return {};
    cover.setSize ((size_t) size);
    const int got = stream.read (cover.getData(), (int) size);
    cover.setSize ((size_t) std::max (got, 0));
    return cover;
}

} // namespace lorikeet
