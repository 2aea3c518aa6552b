#!/usr/bin/env python3
"""Makes the test X server look like a desktop's display to the programs on it.

Xvfb's one screen mode has no pixel clock, so it has no refresh rate, and
without a window manager the root window has no _NET_WORKAREA. A program then
takes neither from the display: the framework, finding no refresh rate,
repaints at 100 Hz. This gives the screen a 60 Hz mode (the 1920 x 1080 CVT
timing) and a work area of the whole screen, as a desktop's display and window
manager do. It also makes the window manager's atoms exist, as a window
manager does: the framework looks them up only if they exist already, and a
test that opens a second window on a server without them ends in an X error
(a property set with atom 0).

  xdesktop.py        (DISPLAY names the X server)
"""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
try:
    xrandr = ctypes.cdll.LoadLibrary("libXrandr.so.2")
except OSError:
    sys.exit("no libXrandr")


class ModeInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("width", ctypes.c_uint), ("height", ctypes.c_uint),
                ("dotClock", ctypes.c_ulong), ("hSyncStart", ctypes.c_uint), ("hSyncEnd", ctypes.c_uint),
                ("hTotal", ctypes.c_uint), ("hSkew", ctypes.c_uint), ("vSyncStart", ctypes.c_uint),
                ("vSyncEnd", ctypes.c_uint), ("vTotal", ctypes.c_uint), ("name", ctypes.c_char_p),
                ("nameLength", ctypes.c_uint), ("modeFlags", ctypes.c_ulong)]


class ScreenResources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                ("crtcs", ctypes.POINTER(ctypes.c_ulong)), ("noutput", ctypes.c_int),
                ("outputs", ctypes.POINTER(ctypes.c_ulong)), ("nmode", ctypes.c_int),
                ("modes", ctypes.POINTER(ModeInfo))]


class OutputInfo(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("crtc", ctypes.c_ulong)]  # the fields used here


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xrandr.XRRGetScreenResources.restype = ctypes.POINTER(ScreenResources)
xrandr.XRRGetScreenResources.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xrandr.XRRGetOutputInfo.restype = ctypes.POINTER(OutputInfo)
xrandr.XRRGetOutputInfo.argtypes = [ctypes.c_void_p, ctypes.POINTER(ScreenResources), ctypes.c_ulong]
xrandr.XRRCreateMode.restype = ctypes.c_ulong
xrandr.XRRCreateMode.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ModeInfo)]
xrandr.XRRAddOutputMode.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
xrandr.XRRSetCrtcConfig.argtypes = [ctypes.c_void_p, ctypes.POINTER(ScreenResources), ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_ushort,
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = x11.XDefaultRootWindow(display)
resources = xrandr.XRRGetScreenResources(display, root)
if not resources or resources.contents.noutput < 1:
    sys.exit("no screen resources")
output = resources.contents.outputs[0]

name = b"1920x1080_60.00"
mode = ModeInfo(0, 1920, 1080, 173000000, 2048, 2248, 2576, 0, 1083, 1088, 1120, name, len(name), 0)
mode_id = xrandr.XRRCreateMode(display, root, ctypes.byref(mode))
xrandr.XRRAddOutputMode(display, output, mode_id)
info = xrandr.XRRGetOutputInfo(display, resources, output)
if not info or not info.contents.crtc:
    sys.exit("no crtc")
outputs = (ctypes.c_ulong * 1)(output)
status = xrandr.XRRSetCrtcConfig(display, resources, info.contents.crtc, 0, 0, 0, mode_id, 1, outputs, 1)
if status != 0:
    sys.exit("the mode was refused")

for atom in (b"WM_PROTOCOLS", b"WM_TAKE_FOCUS", b"WM_DELETE_WINDOW", b"_NET_WM_PING", b"WM_CHANGE_STATE",
             b"WM_STATE", b"_NET_WM_WINDOW_TYPE", b"_NET_WM_WINDOW_TYPE_NORMAL", b"_NET_WM_WINDOW_TYPE_COMBO",
             b"_NET_WM_STATE", b"_NET_WM_STATE_HIDDEN", b"_NET_WM_STATE_FULLSCREEN", b"_NET_FRAME_EXTENTS",
             b"_MOTIF_WM_HINTS", b"_NET_WM_ALLOWED_ACTIONS"):
    x11.XInternAtom(display, atom, 0)

area = (ctypes.c_long * 4)(0, 0, 1920, 1080)
workarea = x11.XInternAtom(display, b"_NET_WORKAREA", 0)
x11.XChangeProperty(display, root, workarea, 6, 32, 0, area, 4)  # XA_CARDINAL, PropModeReplace
x11.XSync(display, 0)
