#!/usr/bin/env python3
"""make_tape.py DOCUMENT OUT: packs a tape file (.lorikeet) as the program
writes one: each take a stored 32-bit float WAV entry "audio/<id>.wav", then
the tape document "tape.xml", deflated and last. The document's takes are
written as short quiet tones."""
import math
import re
import struct
import sys
import zipfile


def float_wav(frames, rate=48000):
    samples = b"".join(struct.pack("<f", 0.25 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(frames))
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


document = open(sys.argv[1], "rb").read()
with zipfile.ZipFile(sys.argv[2], "w") as tape:
    for name in sorted(set(re.findall(rb'audio="(audio/[^"]+\.wav)"', document))):
        tape.writestr(zipfile.ZipInfo(name.decode()), float_wav(4800), compress_type=zipfile.ZIP_STORED)
    tape.writestr("tape.xml", document, compress_type=zipfile.ZIP_DEFLATED)
