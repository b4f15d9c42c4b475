#!/usr/bin/env python3
"""Builds a TAK stream block by block, for tests (no TAK encoder exists here).

make_tak.py OUT [--audio N] [--last-frame] [--unused N] [--tag KEY=VALUE]...
                [--binary KEY=HEX]... [--id3v1]

Layout: "tBaK"; a stream information block (type 1: 10 bytes of bit-packed
fields, least significant bit first, then the CRC-24); an optional unused
space block (type 5, no CRC); an optional last-frame block (type 7: 40-bit
position and 24-bit size of the last frame, counted from the metadata end,
then the CRC-24); the end block (type 0, size 0); N audio bytes; an APEv2 tag
with header and footer when items are given; an ID3v1 tag when asked.
The CRC-24 is computed here bit by bit: initial value 0xB704CE, polynomial
0x864CFB, most significant bit first.
"""
import argparse
import struct


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def block(kind, data, with_crc=True):
    if with_crc:
        data = data + struct.pack("<I", crc24(data))[:3]
    return bytes([kind]) + struct.pack("<I", len(data))[:3] + data


def stream_info(samples, rate=44100, bits=16, channels=2):
    fields = [(0, 6), (0, 4), (0, 4), (samples, 35), (0, 3), (rate - 6000, 18),
              (bits - 8, 5), (channels - 1, 4), (0, 1)]
    value, shift = 0, 0
    for v, width in fields:
        value |= v << shift
        shift += width
    return value.to_bytes(10, "little")


def ape_tag(items):
    body = b"".join(struct.pack("<2I", len(v), flags) + k + b"\0" + v for k, v, flags in items)
    size = len(body) + 32

    def frame(flags):
        return b"APETAGEX" + struct.pack("<4I", 2000, size, len(items), flags) + b"\0" * 8

    return frame(0xE0000000) + body + frame(0xC0000000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--audio", type=int, default=64)
    ap.add_argument("--last-frame", action="store_true")
    ap.add_argument("--unused", type=int, default=0)
    ap.add_argument("--tag", action="append", default=[])
    ap.add_argument("--binary", action="append", default=[])
    ap.add_argument("--id3v1", action="store_true")
    a = ap.parse_args()

    meta = block(1, stream_info(samples=a.audio * 10))
    if a.unused:
        meta += block(5, b"\xAA" * a.unused, with_crc=False)
    if a.last_frame:
        last = min(16, a.audio)
        meta += block(7, (a.audio - last).to_bytes(5, "little") + last.to_bytes(3, "little"))
    meta += block(0, b"", with_crc=False)
    audio = bytes((i * 37 + 11) & 0xFF for i in range(a.audio))
    items = [(k.encode(), v.encode(), 0) for k, v in (t.split("=", 1) for t in a.tag)]
    items += [(k.encode(), bytes.fromhex(v), 2) for k, v in (t.split("=", 1) for t in a.binary)]
    out = b"tBaK" + meta + audio
    if items:
        out += ape_tag(items)
    if a.id3v1:
        out += b"TAG" + b"t" * 30 + b"a" * 30 + b"l" * 30 + b"2001" + b"c" * 30 + b"\x0c"
    with open(a.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
