/*
 * Finds the desktop's MPRIS media players over its own session-bus connection and reads what they
 * play. listSessions asks the bus daemon for every name, keeps those with the player prefix, then
 * asks each player for its PlaybackStatus in one batch through Bus::callAll and records in `seen`
 * the listing each was last seen playing in. currentSession ranks sessions by that record, so it
 * only knows players that an earlier listSessions has seen. readProperties fetches one player's
 * Metadata and picks out the keys it knows. readCover reads only local regular files named by a
 * file URL.
 */
#include "platform/desktop/MediaSessions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/PrivateBus.h"

namespace lorikeet
{

namespace
{
// Bus names beginning with this prefix are players; applicationId strips it off.
const char* const playerPrefix = "org.mpris.MediaPlayer2.";
const char* const playerInterface = "org.mpris.MediaPlayer2.Player";
const char* const playerPath = "/org/mpris/MediaPlayer2";

/** A string, or the first string of a list of them (players send either). */
juce::String readFirstString (DBusMessageIter& it)
{
    // The list is entered rather than read whole, so only its first element is taken.
    if (dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_ARRAY)
    {
        DBusMessageIter items;
        dbus_message_iter_recurse (&it, &items);
        return readBusString (items);
    }
    return readBusString (it);
}

// Each numeric D-Bus type is widened or clamped into int: a UINT32 of 3000000000 becomes
// INT32_MAX, an INT64 of -5e9 becomes INT32_MIN, a string goes through getIntValue, and any other
// type gives 0.
int readInteger (DBusMessageIter& it)
{
    // One union that holds any basic type, so a single variable serves every case below.
    DBusBasicValue value {};
    switch (dbus_message_iter_get_arg_type (&it))
    {
        case DBUS_TYPE_BYTE: dbus_message_iter_get_basic (&it, &value); return value.byt;
        case DBUS_TYPE_INT16: dbus_message_iter_get_basic (&it, &value); return value.i16;
        case DBUS_TYPE_UINT16: dbus_message_iter_get_basic (&it, &value); return value.u16;
        case DBUS_TYPE_INT32: dbus_message_iter_get_basic (&it, &value); return value.i32;
        case DBUS_TYPE_UINT32:
            dbus_message_iter_get_basic (&it, &value);
            // Clamped first, because casting a value above INT32_MAX to int would turn it
            // negative.
            return (int) std::min<dbus_uint32_t> (value.u32, INT32_MAX);
        case DBUS_TYPE_INT64:
            dbus_message_iter_get_basic (&it, &value);
            return (int) juce::jlimit<dbus_int64_t> (INT32_MIN, INT32_MAX, value.i64);
        case DBUS_TYPE_UINT64:
            dbus_message_iter_get_basic (&it, &value);
            return (int) std::min<dbus_uint64_t> (value.u64, INT32_MAX);
        case DBUS_TYPE_DOUBLE:
            dbus_message_iter_get_basic (&it, &value);
            // The ±2e9 bounds lie inside int's range (about ±2.147e9), so the truncating cast
            // cannot overflow.
            return (int) juce::jlimit (-2.0e9, 2.0e9, value.dbl);
        case DBUS_TYPE_STRING: return readBusString (it).getIntValue();
        default: return 0;
    }
}

/** The path of a file URL as the bytes the file system knows it by: "file:///p"
    or "file://localhost/p", %-escapes decoded, any query or fragment dropped.
    False for another host, a broken escape or an escaped NUL. */
[[nodiscard]] bool filePathOf (const juce::String& url, std::string& path)
{
    const std::string text = url.toStdString();
    if (text.size() < 7 || ! juce::String (text.substr (0, 7)).equalsIgnoreCase ("file://"))
        return false;
    const auto slash = text.find ('/', 7);
    if (slash == std::string::npos)
        return false;
    const auto host = text.substr (7, slash - 7);
    if (! host.empty() && ! juce::String (host).equalsIgnoreCase ("localhost"))
        return false;

    const auto end = text.find_first_of ("?#", slash);
    const auto escaped = text.substr (slash, end == std::string::npos ? std::string::npos : end - slash);
    path.clear();
    for (size_t i = 0; i < escaped.size(); ++i)
    {
        if (escaped[i] != '%')
        {
            path.push_back (escaped[i]);
            continue;
        }
        // Two characters must follow the '%': in "/a%2" (size 4) i is 2 and i + 2 is 4, so it is
        // refused.
        if (i + 2 >= escaped.size())
            return false;
        // Each byte goes through uint8_t so one above 127 is not sign-extended into a negative
        // character.
        const int high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) escaped[i + 1]);
        const int low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) escaped[i + 2]);
        // "%00" is refused because a NUL byte would cut the path short when handed to stat and
        // open.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        // Bytes are pushed raw, so a multi-byte UTF-8 name such as "%C3%A9" is rebuilt byte by
        // byte.
        path.push_back ((char) ((high << 4) | low));
        i += 2;
    }
    return true;
}

/** Opens the variant a property arrives in; false when it is not one. */
[[nodiscard]] bool enterVariant (DBusMessageIter& it, DBusMessageIter& inner)
{
    // Properties.Get always returns its value wrapped in a variant, which this steps into.
    if (dbus_message_iter_get_arg_type (&it) != DBUS_TYPE_VARIANT)
        return false;
    dbus_message_iter_recurse (&it, &inner);
    return true;
}
} // namespace

// Owns the one bus connection of a MediaSessions; connection is nullptr when no session bus could
// be opened.
struct MediaSessions::Bus
{
    DBusConnection* connection = nullptr;

    // Only a bus that is already there: never the autolaunch fallback.
    Bus() : connection (openPrivateBus (DBUS_BUS_SESSION)) {}

    ~Bus() { close(); }

    void close()
    {
        if (connection == nullptr)
            return;
        // Closed, then unreffed, and set to nullptr, so the destructor's second close does
        // nothing.
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        connection = nullptr;
    }

    /** Sends all the calls at once and waits for their answers together, so a
        player that never answers costs one time-out however many there are.
        Each reply is nullptr when it failed or did not come in time; the
        caller unrefs the others. Takes the messages over. */
    std::vector<DBusMessage*> callAll (const std::vector<DBusMessage*>& messages)
    {
        // Both vectors are indexed like messages, so replies[i] answers messages[i].
        std::vector<DBusMessage*> replies (messages.size(), nullptr);
        std::vector<DBusPendingCall*> pending (messages.size(), nullptr);
        // Checked once up front; without a connection the messages are still unreffed, keeping the
        // ownership promise, and every reply stays nullptr.
        const bool connected = connection != nullptr && dbus_connection_get_is_connected (connection);
        for (size_t i = 0; i < messages.size(); ++i)
        {
            if (messages[i] == nullptr)
                continue;
            // A send that fails leaves pending[i] nullptr, so that message ends with a nullptr
            // reply.
            if (connected && ! dbus_connection_send_with_reply (connection, messages[i], &pending[i], callTimeoutMs))
                pending[i] = nullptr;
            // Given up right after sending, whether or not it was sent, since callAll took it
            // over.
            dbus_message_unref (messages[i]);
        }
        if (! connected)
            return replies;
        // Flushing puts every call on the wire before any waiting starts, so the players work on
        // them side by side.
        dbus_connection_flush (connection);

        // One deadline for the whole batch: five calls with one silent player end after about 300
        // ms, not 1500.
        const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) callTimeoutMs;
        const auto allIn = [&]
        {
            return std::all_of (pending.begin(), pending.end(),
                                [] (DBusPendingCall* p)
                                { return p == nullptr || dbus_pending_call_get_completed (p); });
        };
        // Data already read is dispatched first, since dispatching completes the pending calls;
        // otherwise read_write blocks for at most the time left.
        while (! allIn() && dbus_connection_get_is_connected (connection))
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= giveUp)
                break;
            // Replies complete their calls as they are dispatched.
            if (dbus_connection_get_dispatch_status (connection) == DBUS_DISPATCH_DATA_REMAINS)
                (void) dbus_connection_dispatch (connection); // the status it returns is checked again above
            else if (! dbus_connection_read_write (connection, (int) (giveUp - now)))
                break;
        }

        // Completed calls hand over their reply, and an error reply becomes nullptr; unfinished
        // calls are cancelled so a late answer is dropped.
        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (pending[i] == nullptr)
                continue;
            if (dbus_pending_call_get_completed (pending[i]))
            {
                DBusMessage* reply = dbus_pending_call_steal_reply (pending[i]);
                if (reply != nullptr && dbus_message_get_type (reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
                {
                    dbus_message_unref (reply);
                    reply = nullptr;
                }
                replies[i] = reply;
            }
            else
            {
                dbus_pending_call_cancel (pending[i]);
            }
            // Each pending call from send_with_reply carries a reference that is released here.
            dbus_pending_call_unref (pending[i]);
        }
        return replies;
    }

    // A batch of one; a nullptr message gives a nullptr reply.
    DBusMessage* call (DBusMessage* message) { return callAll ({ message }).front(); }

    /** Properties.Get of one player property, not yet sent. */
    static DBusMessage* propertyCall (const juce::String& busName, const char* property)
    {
        // Asks the player's fixed object path for a property of the Player interface; append_args
        // takes the addresses of the const char* values.
        DBusMessage* message =
            dbus_message_new_method_call (busName.toRawUTF8(), playerPath, "org.freedesktop.DBus.Properties", "Get");
        if (message != nullptr)
            dbus_message_append_args (message, DBUS_TYPE_STRING, &playerInterface, DBUS_TYPE_STRING, &property,
                                      DBUS_TYPE_INVALID);
        return message;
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
    // A name without the prefix gives an empty id.
    return busName.startsWith (playerPrefix) ? busName.substring ((int) strlen (playerPrefix)) : juce::String();
}

std::vector<MediaSessions::Session> MediaSessions::listSessions()
{
    std::vector<Session> sessions;
    if (! isConnected())
        return sessions;

    // ListNames also returns unique connection names that carry no prefix; the filter below drops
    // those.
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
            const auto name = readBusString (names);
            // A bare prefix with nothing after it names no player.
            if (name.startsWith (playerPrefix) && name.length() > (int) strlen (playerPrefix))
                sessions.push_back ({ name, applicationId (name), false });
        }
    }
    dbus_message_unref (reply);

    // propertyCall may return nullptr; callAll skips it and leaves that reply nullptr, so statuses
    // stay aligned with sessions.
    std::vector<DBusMessage*> calls;
    for (const auto& session : sessions)
        calls.push_back (Bus::propertyCall (session.busName, "PlaybackStatus"));
    const auto statuses = bus->callAll (calls);

    // polls counts listings; each Seen compares its fields against it.
    ++polls;
    // Rebuilt on every listing, so a player gone from the bus loses its record, while one still
    // there but paused keeps its old lastPoll.
    std::map<juce::String, Seen> stillThere;
    for (size_t i = 0; i < sessions.size(); ++i)
    {
        auto& session = sessions[i];
        if (DBusMessage* status = statuses[i])
        {
            DBusMessageIter top, value;
            if (dbus_message_iter_init (status, &top) && enterVariant (top, value))
                session.playing = readBusString (value) == "Playing";
            dbus_message_unref (status);
        }

        auto found = seen.find (session.busName);
        Seen entry = found != seen.end() ? found->second : Seen {};
        if (session.playing)
        {
            // A new playing run starts when the listing before did not see it playing: playing in
            // listings 3 and 4, paused in 5 and playing in 6 gives lastPoll 6 and playingSince 6.
            if (entry.lastPoll != polls - 1)
                entry.playingSince = polls;
            entry.lastPoll = polls;
        }
        stillThere[session.busName] = entry;
    }
    seen = std::move (stillThere);
    return sessions;
}

// Picks the highest lastPoll, breaking ties by the later playingSince and keeping the earlier
// index when both are equal; players never seen playing (lastPoll -1) are skipped. A at (7, 2) and
// B at (7, 6) gives B.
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
    // Reset first, so on false the caller still finds empty fields.
    out = {};
    DBusMessage* reply = isConnected() ? bus->call (Bus::propertyCall (busName, "Metadata")) : nullptr;
    if (reply == nullptr)
        return false;

    bool ok = false;
    DBusMessageIter top, metadata;
    if (dbus_message_iter_init (reply, &top) && enterVariant (top, metadata)
        && dbus_message_iter_get_arg_type (&metadata) == DBUS_TYPE_ARRAY)
    {
        // True once Metadata is a dictionary, even an empty one.
        ok = true;
        DBusMessageIter entries;
        dbus_message_iter_recurse (&metadata, &entries);
        for (; dbus_message_iter_get_arg_type (&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next (&entries))
        {
            DBusMessageIter entry, value;
            dbus_message_iter_recurse (&entries, &entry);
            const auto key = readBusString (entry);
            // An entry whose value is not a variant is skipped.
            if (! dbus_message_iter_next (&entry) || ! enterVariant (entry, value))
                continue;

            // Artist and album artist arrive as lists, so the first string is taken; trackNumber
            // may come as any integer type, which readInteger handles.
            if (key == "xesam:title")
                out.title = readBusString (value);
            else if (key == "xesam:artist")
                out.artist = readFirstString (value);
            else if (key == "xesam:album")
                out.album = readBusString (value);
            else if (key == "xesam:albumArtist")
                out.albumArtist = readFirstString (value);
            else if (key == "xesam:trackNumber")
                out.trackNumber = readInteger (value);
            else if (key == "mpris:artUrl")
                out.artUrl = readBusString (value);
        }
    }
    dbus_message_unref (reply);
    return ok;
}

juce::MemoryBlock MediaSessions::readCover (const juce::String& artUrl)
{
    std::string path;
    if (! filePathOf (artUrl, path))
        return {};

    // Only a regular file: a pipe or a device could keep the read waiting for
    // ever (or never end), and the poll must always come back. Looked at
    // before opening, so opening has no side effects, and again once open, in
    // case the name was swapped in between.
    struct stat info
    {
    };
    // O_NONBLOCK in the open below also means a name swapped for a FIFO in the meantime returns at
    // once instead of waiting for a writer.
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};

    juce::MemoryBlock cover;
    // fstat checks the file that was actually opened; an empty file gives an empty block.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0)
    {
        // Capped at maxCoverBytes, so only the first 8388608 bytes of a larger file are read.
        const auto wanted = (size_t) std::min<off_t> (info.st_size, (off_t) maxCoverBytes);
        cover.setSize (wanted);
        size_t got = 0;
        while (got < wanted)
        {
            const auto n = ::read (fd, static_cast<char*> (cover.getData()) + got, wanted - got);
            // An interrupted read is retried; an error or end of file stops the loop, and the
            // block is then shrunk to the bytes actually read.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        cover.setSize (got);
    }
    ::close (fd);
    return cover;
}

} // namespace lorikeet
