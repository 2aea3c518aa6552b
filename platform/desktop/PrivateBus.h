#pragma once

#include <dbus/dbus.h>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** A private connection to the session or system bus, registered and set not
    to end the process when the bus goes; nullptr when there is none. The
    session bus is found only through its address variable or the runtime
    folder's socket, never by launching one. The caller closes and unrefs it. */
DBusConnection* openPrivateBus (DBusBusType type);

/** The string or object path at the iterator; empty for any other type. */
juce::String readBusString (DBusMessageIter& it);

} // namespace lorikeet
