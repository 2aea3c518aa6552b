#include "platform/desktop/KeepAwake.h"

#include <cstdlib>
#include <unistd.h>

#include <dbus/dbus.h>

#include <juce_core/juce_core.h>

#include "platform/desktop/PrivateBus.h"

namespace lorikeet
{

namespace
{
constexpr int callTimeoutMs = 2000;
const char* const appName = "Lorikeet";
const char* const reason = "Recording";

void closeBus (DBusConnection*& connection)
{
    if (connection == nullptr)
        return;
    dbus_connection_close (connection);
    dbus_connection_unref (connection);
    connection = nullptr;
}

/** Sends a call and waits for its answer; nullptr on any failure. */
DBusMessage* call (DBusConnection* connection, DBusMessage* message)
{
    if (message == nullptr)
        return nullptr;
    DBusError error;
    dbus_error_init (&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block (connection, message, callTimeoutMs, &error);
    dbus_message_unref (message);
    dbus_error_free (&error);
    return reply;
}
} // namespace

// Two ways to hold the system awake: the login manager's sleep inhibitor
// (a file descriptor held open) and, without it, the desktop screen saver's
// inhibit cookie (held by our session bus connection).
struct KeepAwake::Impl
{
    int sleepLock = -1;
    DBusConnection* sessionBus = nullptr;
    uint32_t cookie = 0;
    bool haveCookie = false;

    [[nodiscard]] bool takeSleepLock()
    {
        DBusConnection* systemBus = openPrivateBus (DBUS_BUS_SYSTEM);
        if (systemBus == nullptr)
            return false;

        DBusMessage* message = dbus_message_new_method_call ("org.freedesktop.login1", "/org/freedesktop/login1",
                                                             "org.freedesktop.login1.Manager", "Inhibit");
        const char* what = "sleep";
        const char* mode = "block";
        if (message != nullptr)
            dbus_message_append_args (message, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &appName, DBUS_TYPE_STRING,
                                      &reason, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
        DBusMessage* reply = call (systemBus, message);
        if (reply != nullptr)
        {
            DBusError error;
            dbus_error_init (&error);
            int fd = -1;
            if (dbus_message_get_args (reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
                sleepLock = fd; // a duplicate that we own
            dbus_error_free (&error);
            dbus_message_unref (reply);
        }
        // The lock lives in the descriptor, not in the connection.
        closeBus (systemBus);
        return sleepLock >= 0;
    }

    [[nodiscard]] bool takeCookie()
    {
        sessionBus = openPrivateBus (DBUS_BUS_SESSION);
        if (sessionBus == nullptr)
            return false;

        DBusMessage* message = dbus_message_new_method_call (
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit");
        if (message != nullptr)
            dbus_message_append_args (message, DBUS_TYPE_STRING, &appName, DBUS_TYPE_STRING, &reason,
                                      DBUS_TYPE_INVALID);
        DBusMessage* reply = call (sessionBus, message);
        if (reply != nullptr)
        {
            DBusError error;
            dbus_error_init (&error);
            dbus_uint32_t value = 0;
            if (dbus_message_get_args (reply, &error, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
            {
                cookie = value;
                haveCookie = true;
            }
            dbus_error_free (&error);
            dbus_message_unref (reply);
        }
        if (! haveCookie)
            closeBus (sessionBus);
        return haveCookie;
    }

    void take()
    {
        // The screen saver's cookie is the last way there is: when it cannot be
        // had either, nothing holds the machine awake and there is no one to tell.
        if (! takeSleepLock())
            (void) takeCookie();
    }

    void give()
    {
        if (sleepLock >= 0)
        {
            ::close (sleepLock);
            sleepLock = -1;
        }
        if (haveCookie && sessionBus != nullptr)
        {
            DBusMessage* message =
                dbus_message_new_method_call ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "UnInhibit");
            dbus_uint32_t value = cookie;
            if (message != nullptr)
                dbus_message_append_args (message, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
            if (DBusMessage* reply = call (sessionBus, message))
                dbus_message_unref (reply);
        }
        haveCookie = false;
        closeBus (sessionBus);
    }
};

KeepAwake::KeepAwake() : impl (std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake()
{
    setActive (false);
}

void KeepAwake::setActive (bool shouldBeActive)
{
    if (shouldBeActive == active)
        return;
    active = shouldBeActive;
    if (active)
        impl->take();
    else
        impl->give();
}

} // namespace lorikeet
