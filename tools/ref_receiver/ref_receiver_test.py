#!/usr/bin/env python3
"""Tests of the reference receiver, with packets built here by hand."""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ref_receiver as rr  # noqa: E402

SSRC = 0x5A5A5A5A


def rtp(seq, ts, payload, pt=rr.RED_PT, marker=False, inner_pt=rr.H264_PT, prop=None):
    first = 0x80
    ext = b""
    if prop is not None:
        first |= 0x10
        ext = struct.pack("!HHB", 0xBEDE, 1, 0x42) + prop.to_bytes(3, "big")
    head = struct.pack("!BBHII", first, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, SSRC)
    body = bytes([inner_pt]) + payload if pt == rr.RED_PT else payload
    return head + ext + body


def unit_ts(n):
    return 90000 + 3000 * n


def packetise(aus, size=1100, seq=65500, fec_every=0, keys=(), with_property=True):
    """Cuts each access unit into pieces, RED-wrapped, extension on each
    (with the key bit on the units numbered in `keys`) unless left out."""
    out = []
    for n, au in enumerate(aus):
        ts = unit_ts(n)
        pieces = [au[i:i + size] for i in range(0, len(au), size)]
        for k, piece in enumerate(pieces):
            prop = 0x400000 | (0x200000 if k == 0 else 0) | (0x8000 if n in keys else 0)
            out.append(rtp(seq, ts, piece, marker=k == len(pieces) - 1, prop=prop if with_property else None))
            seq += 1
        if fec_every and n % fec_every == 0:
            out.append(rtp(seq, ts, b"\x00" * 30, inner_pt=rr.FEC_PT))
            seq += 1
    return out


class ParsingTest(unittest.TestCase):
    def test_header_and_extension(self):
        p = rr.parse_rtp(rtp(7, 1234, b"\x00\x00\x01\x65", marker=True, prop=0x69B078))
        self.assertEqual((p.seq, p.ts, p.ssrc, p.pt, p.marker), (7, 1234, SSRC, rr.RED_PT, True))
        self.assertEqual(rr.frame_property(p), 0x69B078)
        self.assertEqual(p.payload[0], rr.H264_PT)

    def test_rejects_bad_lengths(self):
        good = rtp(1, 2, b"abc", prop=0x400000)
        for bad in (good[:11], bytes([0x40]) + good[1:], good[:14],
                    bytes([0xA0]) + good[1:12] + b"\x09"):
            self.assertIsNone(rr.parse_rtp(bad))
        self.assertIsNone(rr.strip_red(b"\x80\x00\x00\x09\x7d\x01"))
        self.assertIsNone(rr.strip_red(b""))


class ReassemblyTest(unittest.TestCase):
    def test_reorder_duplicates_fec_and_wrap(self):
        aus = [bytes([0, 0, 0, 1, 0x65]) + bytes([n]) * 3000 for n in range(4)]
        pkts = packetise(aus, fec_every=2)
        random.Random(1).shuffle(pkts)
        pkts += pkts[:5]
        rx = rr.ReferenceReceiver(ssrc=SSRC)
        for d in pkts:
            rx.feed(d)
        got = sorted(rx.access_units, key=lambda a: a["timestamp"])
        self.assertEqual(len(got), len(aus))
        self.assertTrue(all(a["data"] == b for a, b in zip(got, aus)))
        self.assertTrue(rx.annexb() == b"".join(aus))
        self.assertEqual(rx.stats["duplicates"], 5 - sum(1 for d in pkts[:5]
                             if rr.strip_red(rr.parse_rtp(d).payload)[0] == rr.FEC_PT))
        self.assertEqual(rx.stats["fec"] >= 2, True)

    def test_missing_first_packet_holds_the_picture(self):
        pkts = packetise([b"\x00\x00\x01\x65" + b"x" * 3000])
        rx = rr.ReferenceReceiver()
        for d in pkts[1:]:
            rx.feed(d)
        self.assertEqual(rx.access_units, [])
        self.assertEqual(len(rx.feed(pkts[0])), 1)

    def test_first_key_unit(self):
        idr, delta = b"\x00\x00\x01\x65", b"\x00\x00\x01\x41"
        aus = [idr + b"a" * 2500, delta + b"b" * 2500, idr + b"c" * 2500, delta + b"d" * 2500]
        cases = [
            # name, frame property, units flagged key, drop the first unit's first packet, expected unit
            ("key bit, first unit complete", True, (0, 2), False, 0),
            ("key bit, first unit incomplete", True, (0, 2), True, 2),
            ("key bit rules over the slice type", True, (3,), False, 3),
            ("no key bit anywhere", True, (), False, None),
            ("no property: IDR slice", False, (), True, 2),
        ]
        for name, with_property, keys, drop_first, expected in cases:
            with self.subTest(name):
                pkts = packetise(aus, keys=keys, with_property=with_property)
                rx = rr.ReferenceReceiver()
                for d in pkts[1:] if drop_first else pkts:
                    rx.feed(d)
                key = rx.first_key_unit()
                self.assertEqual(None if key is None else key["timestamp"],
                                 None if expected is None else unit_ts(expected))
                if key is not None:
                    self.assertEqual(rx.annexb(key), b"".join(aus[expected:]))


@unittest.skipUnless(subprocess.run(["which", "ffmpeg"], capture_output=True).returncode == 0,
                     "ffmpeg missing")
class DecodeTest(unittest.TestCase):
    def test_decodes_packetised_stream(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.h264")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=30", "-frames:v", "12",
                            "-c:v", "libx264", "-x264-params", "aud=1", "-bf", "0",
                            "-f", "h264", path], check=True)
            with open(path, "rb") as f:
                stream = f.read()
        aud = b"\x00\x00\x00\x01\x09"
        aus = [aud + part for part in stream.split(aud) if part]
        self.assertEqual(len(aus), 12)
        pkts = packetise(aus, size=700, fec_every=3)
        dump = b"".join(struct.pack("!H", len(p)) + p for p in pkts)
        with tempfile.TemporaryDirectory() as d:
            dump_path = os.path.join(d, "dump.bin")
            yuv_path = os.path.join(d, "out.yuv")
            with open(dump_path, "wb") as f:
                f.write(dump)
            out = subprocess.run([sys.executable, rr.__file__, "--dump", dump_path, "--units",
                                  "--yuv-out", yuv_path], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertEqual(os.path.getsize(yuv_path), 12 * 320 * 240 * 3 // 2)
            with open(yuv_path, "rb") as f:
                last = f.read()[-320 * 240 * 3 // 2:]
            subprocess.run([sys.executable, rr.__file__, "--dump", dump_path, "--no-decode",
                            "--yuv-out", yuv_path, "--yuv-last"], check=True, capture_output=True)
            with open(yuv_path, "rb") as f:
                self.assertEqual(f.read(), last)
        units = json.loads(out.stdout)["units"]
        self.assertEqual(len(units), 12)
        self.assertTrue({7, 8, 5} <= set(units[0]["nals"]), units[0])
        self.assertNotIn(5, units[1]["nals"])
        # Each unit is reported at the datagram that completed it.
        self.assertEqual(units[-1]["datagram"], len(pkts) - 1)
        rx = rr.ReferenceReceiver()
        for p in pkts:
            rx.feed(p)
        result = rr.decode_with_ffmpeg(rx.annexb())
        self.assertTrue(result["ok"], result)
        self.assertEqual((result["frames"], result["width"], result["height"]), (12, 320, 240))

    def test_decodes_from_the_first_key_frame_it_completed(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.h264")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=30", "-frames:v", "12",
                            "-c:v", "libx264", "-x264-params", "aud=1:keyint=4:min-keyint=4:scenecut=0",
                            "-bf", "0", "-f", "h264", path], check=True)
            with open(path, "rb") as f:
                stream = f.read()
            aud = b"\x00\x00\x00\x01\x09"
            aus = [aud + part for part in stream.split(aud) if part]
            keys = [n for n, au in enumerate(aus) if 5 in rr.nal_types(au)]
            self.assertEqual(keys, [0, 4, 8])
            pkts = packetise(aus, size=700, keys=keys)
            # The first picture never completes; the three behind it have nothing to start from.
            dump = b"".join(struct.pack("!H", len(p)) + p for p in pkts[1:])
            dump_path = os.path.join(d, "dump.bin")
            with open(dump_path, "wb") as f:
                f.write(dump)
            full_path = os.path.join(d, "full.yuv")
            self.assertTrue(rr.decode_to_yuv(stream, full_path))
            yuv_path = os.path.join(d, "out.yuv")
            out = subprocess.run([sys.executable, rr.__file__, "--dump", dump_path, "--no-decode",
                                  "--yuv-out", yuv_path, "--yuv-from-key"],
                                 capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            result = json.loads(out.stdout)
            self.assertEqual((result["yuv_from"], result["yuv_written"]), (unit_ts(4), True))
            frame = 320 * 240 * 3 // 2
            with open(full_path, "rb") as f:
                full = f.read()
            with open(yuv_path, "rb") as f:
                self.assertEqual(f.read(), full[4 * frame:])
            # Without a key frame there is nothing to decode.
            no_key = b"".join(struct.pack("!H", len(p)) + p for p in packetise(aus, size=700))
            with open(dump_path, "wb") as f:
                f.write(no_key)
            out = subprocess.run([sys.executable, rr.__file__, "--dump", dump_path, "--no-decode",
                                  "--yuv-out", yuv_path, "--yuv-from-key"],
                                 capture_output=True, text=True)
            result = json.loads(out.stdout)
            self.assertEqual((result["yuv_from"], result["yuv_written"]), (None, False))

    def test_corrupt_stream_is_reported(self):
        self.assertFalse(rr.decode_with_ffmpeg(b"\x00\x00\x00\x01\x65" + b"\xff" * 100)["ok"])


if __name__ == "__main__":
    unittest.main()
