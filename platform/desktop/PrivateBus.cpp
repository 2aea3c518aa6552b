/*
 * Opens a private connection to the session or system bus and reads text arguments from bus
 * messages. openPrivateBus finds the bus address from the environment (or, for the session bus,
 * the runtime folder's socket), then connects and registers; each failure frees the error and
 * returns nullptr.
 */
#include "platform/desktop/PrivateBus.h"

#include <juce_core/juce_core.h>

namespace lorikeet
{

DBusConnection* openPrivateBus (DBusBusType type)
{
    // Makes libdbus thread-aware before any connection exists.
    dbus_threads_init_default();

    juce::String address;
    if (type == DBUS_BUS_SESSION)
    {
        address = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
        if (address.isEmpty())
        {
            const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
            // Used only when the socket file exists; otherwise the address stays empty and nullptr
            // is returned.
            if (runtime.isNotEmpty() && juce::File (runtime).getChildFile ("bus").exists())
                address = "unix:path=" + runtime + "/bus";
        }
    }
    else
    {
        address = juce::SystemStats::getEnvironmentVariable ("DBUS_SYSTEM_BUS_ADDRESS",
                                                             "unix:path=/run/dbus/system_bus_socket");
    }
    if (address.isEmpty())
        return nullptr;

    DBusError error;
    dbus_error_init (&error);
    DBusConnection* connection = dbus_connection_open_private (address.toRawUTF8(), &error);
    if (connection == nullptr)
    {
        dbus_error_free (&error);
        return nullptr;
    }
    // A lost bus must not exit the process.
    dbus_connection_set_exit_on_disconnect (connection, false);
    if (! dbus_bus_register (connection, &error))
    {
        dbus_error_free (&error);
        // A private connection must be closed before its last unref.
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        return nullptr;
    }
    return connection;
}

juce::String readBusString (DBusMessageIter& it)
{
    const int type = dbus_message_iter_get_arg_type (&it);
    // An object path is carried as a string, so both read alike.
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH)
        return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic (&it, &text);
    return juce::String::fromUTF8 (text != nullptr ? text : "");
}

} // namespace lorikeet
