#!/usr/bin/env python3
"""Writes gbk-to-unicode.txt: the GBK (code page 936) mapping as glibc's iconv "CP936" converter
has it, in runs. Run once by hand on a Linux system with glibc; the build reads only the output.

Every single byte 0x80 and every pair of a lead byte 0x81..0xFE and a trail byte 0x40..0xFE
(not 0x7F) is converted on its own; a pair that the converter refuses, or that gives no single
character of U+0080 or above outside the surrogates, is left out and so stays no character.
"""
import ctypes
import ctypes.util
import datetime
import os
import platform
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.gnu_get_libc_version.restype = ctypes.c_char_p

cd = libc.iconv_open(b"UTF-16LE", b"CP936")
if cd in (None, ctypes.c_void_p(-1).value):
    sys.exit("no CP936 converter")


def convert(data):
    """The UTF-16 code unit of `data`, or None when it is not exactly one."""
    libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    outbuf = ctypes.create_string_buffer(8)
    inptr = ctypes.c_char_p(ctypes.addressof(inbuf))
    outptr = ctypes.c_char_p(ctypes.addressof(outbuf))
    inleft = ctypes.c_size_t(len(data))
    outleft = ctypes.c_size_t(8)
    r = libc.iconv(cd, ctypes.byref(inptr), ctypes.byref(inleft), ctypes.byref(outptr), ctypes.byref(outleft))
    if r == ctypes.c_size_t(-1).value or inleft.value != 0 or 8 - outleft.value != 2:
        return None
    u = outbuf.raw[0] | outbuf.raw[1] << 8
    if u < 0x80 or 0xD800 <= u <= 0xDFFF:
        return None
    return u


# (code, unicode) in byte order: 0x80, then lead-major, trail-minor.
pairs = []
u = convert(b"\x80")
if u is not None:
    pairs.append((0x80, u))
for lead in range(0x81, 0xFF):
    for trail in range(0x40, 0xFF):
        if trail == 0x7F:
            continue
        u = convert(bytes([lead, trail]))
        if u is not None:
            pairs.append((lead << 8 | trail, u))


def next_code(code):
    """The code after `code` in the order above (the trail byte skips 0x7F)."""
    lead, trail = code >> 8, code & 0xFF
    if code == 0x80:
        return None
    trail += 1
    if trail == 0x7F:
        trail = 0x80
    return lead << 8 | trail if trail <= 0xFE else None


runs = []  # [code, unicode, count]: count codes on from `code` map to consecutive characters
for code, u in pairs:
    if runs:
        last = runs[-1]
        end = last[0]
        for _ in range(last[2] - 1):
            end = next_code(end)
        if next_code(end) == code and last[1] + last[2] == u:
            last[2] += 1
            continue
    runs.append([code, u, 1])

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gbk-to-unicode.txt")
with open(out, "w") as f:
    f.write("# GBK (code page 936) to Unicode, as glibc %s's iconv converter \"CP936\" maps it.\n"
            % libc.gnu_get_libc_version().decode())
    f.write("# Made by make-gbk-table.py on %s (%s); %d characters in %d runs.\n"
            % (datetime.date.today().isoformat(), platform.machine(), len(pairs), len(runs)))
    f.write("# The mapping data comes from the GNU C Library (LGPL-2.1-or-later); as a table of\n")
    f.write("# facts about a public character set it is used here as data.\n")
    f.write("# Each line: first code (hex; a pair is lead << 8 | trail), its character (hex), and how\n")
    f.write("# many codes on from it (the trail byte skipping 0x7F) map to consecutive characters.\n")
    f.write("# A code listed nowhere is no character.\n")
    for code, u, count in runs:
        f.write("%X %X %d\n" % (code, u, count))
print("%d characters, %d runs -> %s" % (len(pairs), len(runs), out))
