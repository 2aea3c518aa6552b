#!/usr/bin/env python3
"""What the deck's end-to-end script needs of the X server beyond xdotool.

  xwin.py atoms        makes WM_PROTOCOLS and WM_DELETE_WINDOW exist (the
                       framework asks for them only if they exist already, so
                       without a window manager close requests would be lost)
  xwin.py close WID    asks the window to close, as a window manager's close
                       button does
"""
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
if len(sys.argv) > 2 and sys.argv[1] == "close":
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(sys.argv[2])
    event.message_type = protocols
    event.format = 32
    event.data[0] = delete
    x.XSendEvent(ctypes.c_void_p(display), ctypes.c_ulong(event.window), 0, 0, ctypes.byref(event))
x.XSync(ctypes.c_void_p(display), 0)
x.XCloseDisplay(ctypes.c_void_p(display))
