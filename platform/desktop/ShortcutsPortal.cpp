/*
 * Binds REC, PAUSE and MARK as desktop global shortcuts over a private session-bus connection.
 * open checks that the portal answers, works out the two request object paths and subscribes to
 * their Response signals and to Activated, then starts a reader thread. The reader sends
 * CreateSession; on a successful Response it sends BindShortcuts with the returned session handle,
 * and on that Response it records the triggers. Results reach the message thread only through
 * callAsync lambdas that change a shared Delivery, which state() and heldList() read there. close
 * stops the reader through the wake pipe before it touches the connection or the session handle,
 * and then asks the portal to close the session.
 */
#include "platform/desktop/ShortcutsPortal.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <dbus/dbus.h>

#include <juce_events/juce_events.h>

#include "platform/desktop/PrivateBus.h"
#include "platform/desktop/WakePipe.h"

namespace lorikeet
{

namespace
{
// Used only by the blocking probe in offersShortcuts; every later call is sent without waiting and
// answered through the reader's loop.
constexpr int callTimeoutMs = 2000;
const char* const portalName = "org.freedesktop.portal.Desktop";
const char* const portalPath = "/org/freedesktop/portal/desktop";
const char* const shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
const char* const requestInterface = "org.freedesktop.portal.Request";
const char* const sessionInterface = "org.freedesktop.portal.Session";
// Each handle token becomes the last element of a request path (see requestPath), so the two
// tokens must differ for createPath and bindPath to tell the two Responses apart.
const char* const createToken = "lorikeet_create";
const char* const bindToken = "lorikeet_bind";
const char* const sessionToken = "lorikeet";

struct Shortcut
{
    GlobalHotkeys::Key key;
    const char* id;
    const char* name;
    const char* description;
    const char* preferredTrigger; // in the desktop's shortcut notation
};

// Order here sets the order of the BindShortcuts list; id is what Activated and the bound results
// are matched against, and name prefixes each heldList entry.
const std::array<Shortcut, 3> shortcuts { {
    { GlobalHotkeys::Key::rec, "rec", "REC", "REC: start recording", "CTRL+ALT+SHIFT+r" },
    { GlobalHotkeys::Key::pause, "pause", "PAUSE", "PAUSE: pause or go on", "CTRL+ALT+SHIFT+p" },
    { GlobalHotkeys::Key::mark, "mark", "MARK", "MARK: mark the tape here", "CTRL+ALT+SHIFT+m" },
} };

/** True when the service answers for the global shortcuts interface. */
bool offersShortcuts (DBusConnection* connection)
{
    // Reads the interface's version property; any non-error reply counts as offered and its value
    // is never read, while an error reply or no answer within callTimeoutMs gives nullptr.
    DBusMessage* message =
        dbus_message_new_method_call (portalName, portalPath, "org.freedesktop.DBus.Properties", "Get");
    if (message == nullptr)
        return false;
    const char* property = "version";
    dbus_message_append_args (message, DBUS_TYPE_STRING, &shortcutsInterface, DBUS_TYPE_STRING, &property,
                              DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init (&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block (connection, message, callTimeoutMs, &error);
    dbus_message_unref (message);
    // The error text is not used, so it is freed whether or not it was set.
    dbus_error_free (&error);
    if (reply == nullptr)
        return false;
    dbus_message_unref (reply);
    return true;
}

/** Where the portal answers a call made with `token`: a request object named
    after our connection ("/.../request/1_42/token"). */
juce::String requestPath (DBusConnection* connection, const char* token)
{
    // The unique name loses its leading colon and its dots become underscores, so ":1.42" gives
    // "1_42" and, with createToken,
    // "/org/freedesktop/portal/desktop/request/1_42/lorikeet_create".
    const auto unique = juce::String (dbus_bus_get_unique_name (connection)).substring (1).replaceCharacter ('.', '_');
    return juce::String (portalPath) + "/request/" + unique + "/" + token;
}

// One {sv} entry whose variant holds a string; containers are closed innermost first, as libdbus
// requires.
void appendStringEntry (DBusMessageIter& dict, const char* key, const char* value)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container (&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
    dbus_message_iter_append_basic (&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container (&entry, &variant);
    dbus_message_iter_close_container (&dict, &entry);
}

/** Appends an a{sv} of strings. */
void appendOptions (DBusMessageIter& it, std::initializer_list<std::pair<const char*, const char*>> entries)
{
    DBusMessageIter dict;
    // With no entries this still appends an empty dictionary, which keeps the message's signature
    // intact.
    dbus_message_iter_open_container (&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const auto& [key, value] : entries)
        appendStringEntry (dict, key, value);
    dbus_message_iter_close_container (&it, &dict);
}

/** Calls `use` with each entry's key and an iterator on its value, from an
    a{sv} at `it`. */
void forEachEntry (DBusMessageIter& it, const std::function<void (const juce::String&, DBusMessageIter&)>& use)
{
    // Anything but an array is skipped silently, so callers simply see no keys.
    if (dbus_message_iter_get_arg_type (&it) != DBUS_TYPE_ARRAY)
        return;
    DBusMessageIter entries;
    dbus_message_iter_recurse (&it, &entries);
    for (; dbus_message_iter_get_arg_type (&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next (&entries))
    {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse (&entries, &entry);
        // The key is read before stepping to the value; entries whose second member is not a
        // variant are skipped.
        const auto key = readBusString (entry);
        dbus_message_iter_next (&entry);
        if (dbus_message_iter_get_arg_type (&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse (&entry, &value);
        use (key, value);
    }
}
} // namespace

struct ShortcutsPortal::Impl
{
    /** What the reader hands over; only touched on the message thread. */
    struct Delivery
    {
        // close clears this, so presses posted before close that run afterwards call nothing.
        std::function<void (GlobalHotkeys::Key)> onKey;
        // Starts as waiting for each open; the ShortcutsPortal constructor sets closed for the
        // Delivery made before any open.
        State state = State::waiting;
        juce::StringArray held;
    };

    class Reader : public juce::Thread
    {
    public:
        Reader (Impl& o) : juce::Thread ("Lorikeet desktop shortcuts"), owner (o) {}

        // createSession is sent first, then the loop does pending bus I/O, drains and handles
        // every queued message, and sleeps in poll until the bus or the wake pipe is readable.
        void run() override
        {
            DBusConnection* connection = owner.connection;
            int fd = -1;
            // Without a socket nothing is asked and the thread ends, leaving the state at waiting.
            if (! dbus_connection_get_unix_fd (connection, &fd))
                return;
            createSession (connection);
            pollfd fds[2] = { { fd, POLLIN, 0 }, { owner.wakePipe.readEnd(), POLLIN, 0 } };
            while (! threadShouldExit() && dbus_connection_get_is_connected (connection))
            {
                (void) dbus_connection_read_write (connection, 0);
                while (DBusMessage* message = dbus_connection_pop_message (connection))
                {
                    handle (connection, message);
                    dbus_message_unref (message);
                }
                // A signal interrupting poll just goes round again; any other poll failure ends
                // the thread.
                if (poll (fds, 2, -1) < 0 && errno != EINTR)
                    break;
                // The wake byte is never read back, so once it is written every later poll returns
                // at once; leaving the loop here is what keeps that from spinning.
                if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
                    break;
            }
        }

    private:
        Impl& owner;
        // Serials of the two method calls, kept so an error reply can be traced to one of them.
        dbus_uint32_t createSerial = 0, bindSerial = 0;

        void post (std::function<void (Delivery&)> change)
        {
            // The lambda holds its own copy of the shared pointer, so the Delivery lives on even
            // if this Impl is gone when the message thread runs it.
            auto delivery = owner.delivery;
            juce::MessageManager::callAsync ([delivery, change] { change (*delivery); });
        }

        void refuse()
        {
            post ([] (Delivery& d) { d.state = State::refused; });
        }

        void createSession (DBusConnection* connection)
        {
            DBusMessage* message =
                dbus_message_new_method_call (portalName, portalPath, shortcutsInterface, "CreateSession");
            if (message == nullptr)
                return refuse();
            DBusMessageIter it;
            dbus_message_iter_init_append (message, &it);
            // handle_token makes the portal answer at createPath, already subscribed in open;
            // session_handle_token names the session the portal creates.
            appendOptions (it, { { "handle_token", createToken }, { "session_handle_token", sessionToken } });
            // A failed send marks the portal refused; the message is released either way.
            if (! dbus_connection_send (connection, message, &createSerial))
                refuse();
            dbus_message_unref (message);
        }

        void bindShortcuts (DBusConnection* connection)
        {
            DBusMessage* message =
                dbus_message_new_method_call (portalName, portalPath, shortcutsInterface, "BindShortcuts");
            if (message == nullptr)
                return refuse();
            // Kept as a std::string so the pointer handed to libdbus stays valid until the message
            // is built.
            const auto session = owner.sessionHandle.toStdString();
            const char* sessionText = session.c_str();
            // An empty parent window means the desktop's confirmation dialog, if any, is not tied
            // to one of our windows.
            const char* parentWindow = "";
            DBusMessageIter it, list;
            dbus_message_iter_init_append (message, &it);
            dbus_message_iter_append_basic (&it, DBUS_TYPE_OBJECT_PATH, &sessionText);
            dbus_message_iter_open_container (&it, DBUS_TYPE_ARRAY, "(sa{sv})", &list);
            for (const auto& s : shortcuts)
            {
                DBusMessageIter item;
                dbus_message_iter_open_container (&list, DBUS_TYPE_STRUCT, nullptr, &item);
                dbus_message_iter_append_basic (&item, DBUS_TYPE_STRING, &s.id);
                // Only the id, description and preferred trigger are sent; name stays local for
                // heldList.
                appendOptions (item, { { "description", s.description }, { "preferred_trigger", s.preferredTrigger } });
                dbus_message_iter_close_container (&list, &item);
            }
            dbus_message_iter_close_container (&it, &list);
            dbus_message_iter_append_basic (&it, DBUS_TYPE_STRING, &parentWindow);
            appendOptions (it, { { "handle_token", bindToken } });
            if (! dbus_connection_send (connection, message, &bindSerial))
                refuse();
            dbus_message_unref (message);
        }

        void handle (DBusConnection* connection, DBusMessage* message)
        {
            // Plain method returns are ignored, since the answers arrive later as Response
            // signals; an error reply counts only when it answers one of the two calls.
            const int type = dbus_message_get_type (message);
            if (type == DBUS_MESSAGE_TYPE_ERROR)
            {
                const auto serial = dbus_message_get_reply_serial (message);
                if (serial == createSerial || serial == bindSerial)
                    refuse();
                return;
            }
            if (type != DBUS_MESSAGE_TYPE_SIGNAL)
                return;

            DBusMessageIter it;
            const bool hasArguments = dbus_message_iter_init (message, &it);
            const juce::String path (dbus_message_get_path (message));

            if (dbus_message_is_signal (message, requestInterface, "Response") && hasArguments)
            {
                // Responses at any other request path are not ours and are dropped.
                if (path != owner.createPath && path != owner.bindPath)
                    return;
                // Anything but 0 is taken as a refusal; a first argument that is not a uint32
                // leaves the default 2 and so also refuses.
                dbus_uint32_t response = 2;
                if (dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_UINT32)
                    dbus_message_iter_get_basic (&it, &response);
                // Steps past the code to the results dictionary that sessionCreated or
                // shortcutsBound reads.
                dbus_message_iter_next (&it);
                if (response != 0)
                    return refuse();
                if (path == owner.createPath)
                    sessionCreated (connection, it);
                else
                    shortcutsBound (it);
                return;
            }

            if (dbus_message_is_signal (message, shortcutsInterface, "Activated") && hasArguments)
            {
                // The Activated match has no path or session filter, so signals are kept only when
                // their first argument is our session; before a session exists the handle is empty
                // and every press is ignored.
                if (owner.sessionHandle.isEmpty() || readBusString (it) != owner.sessionHandle)
                    return;
                dbus_message_iter_next (&it);
                const auto id = readBusString (it);
                // Unknown ids post nothing; the callback is checked on the message thread, so a
                // press posted just before close does nothing.
                for (const auto& s : shortcuts)
                    if (id == s.id)
                        post (
                            [key = s.key] (Delivery& d)
                            {
                                if (d.onKey)
                                    d.onKey (key);
                            });
            }
        }

        void sessionCreated (DBusConnection* connection, DBusMessageIter& results)
        {
            forEachEntry (results,
                          [this] (const juce::String& key, DBusMessageIter& value)
                          {
                              if (key == "session_handle")
                                  owner.sessionHandle = readBusString (value);
                          });
            // No session handle in the results means binding cannot be asked for, so the portal is
            // treated as refused.
            if (owner.sessionHandle.isEmpty())
                return refuse();
            bindShortcuts (connection);
        }

        void shortcutsBound (DBusMessageIter& results)
        {
            juce::StringArray held;
            forEachEntry (
                results,
                [&held] (const juce::String& key, DBusMessageIter& value)
                {
                    // The shortcuts value is an array of (id, options) structs; other keys or
                    // shapes are skipped.
                    if (key != "shortcuts" || dbus_message_iter_get_arg_type (&value) != DBUS_TYPE_ARRAY)
                        return;
                    DBusMessageIter list;
                    dbus_message_iter_recurse (&value, &list);
                    for (; dbus_message_iter_get_arg_type (&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next (&list))
                    {
                        DBusMessageIter item;
                        dbus_message_iter_recurse (&list, &item);
                        const auto id = readBusString (item);
                        dbus_message_iter_next (&item);
                        juce::String trigger;
                        forEachEntry (item,
                                      [&trigger] (const juce::String& name, DBusMessageIter& text)
                                      {
                                          if (name == "trigger_description")
                                              trigger = readBusString (text);
                                      });
                        // Ids the table does not know are dropped; without a trigger description
                        // the entry reads, for example, "MARK (desktop settings)".
                        for (const auto& s : shortcuts)
                            if (id == s.id)
                                held.add (juce::String (s.name) + " "
                                          + (trigger.isNotEmpty() ? trigger : juce::String ("(desktop settings)")));
                    }
                });
            // bound is posted even when the list came back empty, so the state always leaves
            // waiting once the bind succeeds.
            post (
                [held] (Delivery& d)
                {
                    d.state = State::bound;
                    d.held = held;
                });
        }
    };

    DBusConnection* connection = nullptr;
    juce::String createPath, bindPath;
    juce::String sessionHandle; // the reader's until it has stopped
    // The reader polls its read end; close writes to it so the thread wakes without a timeout.
    WakePipe wakePipe;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    std::unique_ptr<Reader> reader;

    // Expects everything closed beforehand; ShortcutsPortal::open calls close first.
    [[nodiscard]] bool open (std::function<void (GlobalHotkeys::Key)> onKey)
    {
        connection = openPrivateBus (DBUS_BUS_SESSION);
        // Any failure here tears down whatever was opened so far, leaving nothing open.
        if (connection == nullptr || ! offersShortcuts (connection) || ! wakePipe.open())
        {
            close();
            return false;
        }
        createPath = requestPath (connection, createToken);
        bindPath = requestPath (connection, bindToken);
        // Listening before asking: an answer cannot come before we hear it.
        DBusError error;
        dbus_error_init (&error);
        for (const auto& path : { createPath, bindPath })
            dbus_bus_add_match (connection,
                                ("type='signal',interface='" + juce::String (requestInterface)
                                 + "',member='Response',path='" + path + "'")
                                    .toRawUTF8(),
                                &error);
        // Matches every Activated signal, whatever its session; handle does the session filtering.
        dbus_bus_add_match (
            connection,
            ("type='signal',interface='" + juce::String (shortcutsInterface) + "',member='Activated'").toRawUTF8(),
            &error);
        const bool listening = ! dbus_error_is_set (&error);
        dbus_error_free (&error);
        if (! listening)
        {
            close();
            return false;
        }

        // A fresh Delivery, so posts queued by an earlier reader, which hold the old pointer,
        // cannot change this session's state.
        delivery = std::make_shared<Delivery>();
        delivery->onKey = std::move (onKey);
        // The reader keeps a reference to this Impl, which is why close must stop it before the
        // Impl or its connection goes.
        reader = std::make_unique<Reader> (*this);
        reader->startThread();
        return true;
    }

    void close()
    {
        // Order matters: set the exit flag, wake poll, wait with no time limit until run returns,
        // then destroy; only after this may the connection and sessionHandle be touched here.
        if (reader != nullptr)
        {
            reader->signalThreadShouldExit();
            wakePipe.wake();
            reader->stopThread (-1);
            reader.reset();
        }
        // Posts still queued run against this same Delivery, so clearing onKey silences them, and
        // the state reads closed at once.
        delivery->onKey = nullptr;
        delivery->state = State::closed;
        delivery->held.clear();
        // Closed only after the thread has stopped; the next open makes a new pipe.
        wakePipe.close();
        if (connection != nullptr)
        {
            // The desktop would end the session when we go; saying so is kinder.
            if (sessionHandle.isNotEmpty())
            {
                if (DBusMessage* message =
                        dbus_message_new_method_call (portalName, sessionHandle.toRawUTF8(), sessionInterface, "Close"))
                {
                    // No reply is wanted, and the flush sends the request before the connection is
                    // closed below.
                    dbus_message_set_no_reply (message, true);
                    dbus_connection_send (connection, message, nullptr);
                    dbus_message_unref (message);
                    dbus_connection_flush (connection);
                }
            }
            // The connection is private, so it is closed before its last reference is dropped.
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
            connection = nullptr;
        }
        sessionHandle.clear();
    }
};

ShortcutsPortal::ShortcutsPortal() : impl (std::make_unique<Impl>())
{
    // Until open is called, state() reports closed rather than the Delivery default of waiting.
    impl->delivery->state = State::closed;
}

ShortcutsPortal::~ShortcutsPortal()
{
    // Joins the reader before the Impl, which it refers to, is destroyed.
    close();
}

bool ShortcutsPortal::open (std::function<void (GlobalHotkeys::Key)> onKey)
{
    // A second open first ends any earlier session and reader.
    close();
    return impl->open (std::move (onKey));
}

void ShortcutsPortal::close()
{
    impl->close();
}

ShortcutsPortal::State ShortcutsPortal::state() const noexcept
{
    // Only the message thread writes this, through posted lambdas, so reading it here needs no
    // lock.
    return impl->delivery->state;
}

juce::String ShortcutsPortal::heldList() const
{
    // Empty while waiting, after a refusal and after close, since close clears held.
    return impl->delivery->held.joinIntoString (", ");
}

} // namespace lorikeet
