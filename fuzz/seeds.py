#!/usr/bin/env python3
"""Writes seed inputs for the FLV fuzz targets from one small FLV file made by ffmpeg:
the stage's inputs (two option bytes, then the stream), the script tag bodies for the AMF
reader, and the audio and video configuration payloads for the codec readers."""
import os
import struct
import sys

flv_path, out = sys.argv[1], sys.argv[2]
data = open(flv_path, "rb").read()
for name in ("stage", "amf", "codec"):
    os.makedirs(os.path.join(out, name), exist_ok=True)


def put(kind, name, blob):
    with open(os.path.join(out, kind, name), "wb") as f:
        f.write(blob)


# Repair on and off, with limits, deleting the file, small pieces, heads at every group.
for options in (0x00, 0x01, 0x03, 0x0B, 0x21, 0x41, 0x81, 0x20, 0x97):
    put("stage", "flv_%02x" % options, bytes([options, 7]) + data)

pos = struct.unpack(">I", data[5:9])[0] + 4
count = 0
while pos + 11 <= len(data):
    kind = data[pos]
    size = int.from_bytes(data[pos + 1:pos + 4], "big")
    body = data[pos + 11:pos + 11 + size]
    if kind == 18:
        put("amf", "script_%d" % count, bytes([16]) + body)
        put("amf", "script_body_%d" % count, body)
    elif kind == 9 and len(body) > 5 and body[1] == 0:
        put("codec", "video_tag_%d" % count, body)
        put("codec", "avc_record_%d" % count, body[5:])
    elif kind == 8 and len(body) > 2 and body[1] == 0:
        put("codec", "audio_tag_%d" % count, body)
        put("codec", "aac_config_%d" % count, body[2:])
    pos += 11 + size + 4
    count += 1
