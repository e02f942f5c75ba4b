#!/usr/bin/env python3
"""Reference receiver for the client's H.264 RTP stream.

Written apart from the client's C++ code, from the RTP RFCs and the stream's
own rules: every media packet may travel inside RED (RFC 2198); ULPFEC
packets (RED inner type 97) are dropped; duplicates are dropped; the payloads
of one timestamp, in sequence order up to the marker, form one Annex-B access
unit. Access units are written to a file and decoded with ffmpeg.

Import it (`from ref_receiver import ReferenceReceiver, decode_with_ffmpeg`)
or run it (`ref_receiver.py --help`). See README.md.
"""

import argparse
import json
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

RED_PT = 96
FEC_PT = 97
H264_PT = 125
FRAME_PROPERTY_ID = 4


class RtpPacket:
    """One parsed RTP packet. `payload` excludes header, extension and padding."""

    __slots__ = ("marker", "pt", "seq", "ts", "ssrc", "csrcs", "extensions",
                 "payload", "header", "raw", "ext_seq")

    def __init__(self):
        self.extensions = {}


def parse_rtp(data):
    """Returns an RtpPacket, or None when `data` is not a well-formed RTP packet."""
    if len(data) < 12 or data[0] >> 6 != 2:
        return None
    p = RtpPacket()
    p.raw = bytes(data)
    cc = data[0] & 0x0F
    has_ext = bool(data[0] & 0x10)
    has_pad = bool(data[0] & 0x20)
    p.marker = bool(data[1] & 0x80)
    p.pt = data[1] & 0x7F
    p.seq, p.ts, p.ssrc = struct.unpack_from("!HII", data, 2)
    pos = 12 + 4 * cc
    if pos > len(data):
        return None
    p.csrcs = list(struct.unpack_from("!%dI" % cc, data, 12))
    if has_ext:
        if pos + 4 > len(data):
            return None
        profile, words = struct.unpack_from("!HH", data, pos)
        end = pos + 4 + 4 * words
        if end > len(data):
            return None
        if profile == 0xBEDE:
            p.extensions = _parse_one_byte_elements(data[pos + 4:end])
        pos = end
    end = len(data)
    if has_pad:
        pad = data[-1]
        if pad == 0 or pos + pad > len(data):
            return None
        end -= pad
    p.header = bytes(data[:pos])
    p.payload = bytes(data[pos:end])
    return p


def _parse_one_byte_elements(block):
    out = {}
    i = 0
    while i < len(block):
        b = block[i]
        if b == 0:
            i += 1
            continue
        ident, length = b >> 4, (b & 0x0F) + 1
        if ident == 15 or i + 1 + length > len(block):
            break
        out[ident] = bytes(block[i + 1:i + 1 + length])
        i += 1 + length
    return out


def frame_property(packet):
    """The 24-bit video-frame-property value of a packet, or None."""
    v = packet.extensions.get(FRAME_PROPERTY_ID)
    if v is None or len(v) != 3:
        return None
    return (v[0] << 16) | (v[1] << 8) | v[2]


def strip_red(payload):
    """(inner payload type, primary block) of a RED payload, or None."""
    i = 0
    redundant = 0
    while i < len(payload) and payload[i] & 0x80:
        if i + 4 > len(payload):
            return None
        redundant += ((payload[i + 2] & 0x03) << 8) | payload[i + 3]
        i += 4
    if i >= len(payload):
        return None
    pt = payload[i] & 0x7F
    start = i + 1 + redundant
    if start > len(payload):
        return None
    return pt, payload[start:]


class ReferenceReceiver:
    """Reassembles access units from RTP datagrams.

    feed(datagram) returns the list of access units it completed, each a dict
    {"timestamp", "data" (Annex-B bytes), "first_seq", "last_seq",
    "packets", "key" (frame-property key bit or None)}. Counters in `stats`.
    """

    def __init__(self, media_pt=H264_PT, red_pt=RED_PT, fec_pt=FEC_PT, ssrc=None):
        self.media_pt = media_pt
        self.red_pt = red_pt
        self.fec_pt = fec_pt
        self.ssrc = ssrc
        self.pending = {}      # timestamp -> {seq: RtpPacket (media payload)}
        self.seen = set()      # sequence numbers already taken (recent)
        self.seen_order = []
        self.last_seq = None   # for unwrapping sequence numbers
        self.last_ext = 0
        self.max_pending = 128
        self.access_units = []
        self.packets = []      # every accepted media packet, arrival order
        self.stats = {"datagrams": 0, "invalid": 0, "duplicates": 0, "fec": 0,
                      "red": 0, "media": 0, "other_ssrc": 0, "other_pt": 0,
                      "access_units": 0, "dropped_incomplete": 0}

    def feed(self, datagram):
        self.stats["datagrams"] += 1
        p = parse_rtp(datagram)
        if p is None:
            self.stats["invalid"] += 1
            return []
        if self.ssrc is not None and p.ssrc != self.ssrc:
            self.stats["other_ssrc"] += 1
            return []
        if p.pt == self.red_pt:
            inner = strip_red(p.payload)
            if inner is None:
                self.stats["invalid"] += 1
                return []
            self.stats["red"] += 1
            inner_pt, p.payload = inner
            if inner_pt == self.fec_pt:
                self.stats["fec"] += 1
                return []
            p.pt = inner_pt
        if p.pt == self.fec_pt:
            self.stats["fec"] += 1
            return []
        if p.pt != self.media_pt:
            self.stats["other_pt"] += 1
            return []
        if p.seq in self.seen:
            self.stats["duplicates"] += 1
            return []
        self.seen.add(p.seq)
        self.seen_order.append(p.seq)
        if len(self.seen_order) > 4096:
            self.seen.discard(self.seen_order.pop(0))
        self.stats["media"] += 1
        if self.last_seq is None:
            self.last_ext = p.seq
        else:
            d = (p.seq - self.last_seq) & 0xFFFF
            self.last_ext += d - 0x10000 if d >= 0x8000 else d
        self.last_seq = p.seq
        p.ext_seq = self.last_ext
        self.packets.append(p)
        self.pending.setdefault(p.ts, {})[p.seq] = p
        return self._complete(p.ts)

    def _complete(self, ts):
        group = self.pending.get(ts)
        marker = [s for s, q in group.items() if q.marker]
        if not marker:
            return []
        last = marker[0]
        # Walk back from the marker while the numbers are contiguous.
        first = last
        while ((first - 1) & 0xFFFF) in group:
            first = (first - 1) & 0xFFFF
        fp = frame_property(group[first])
        starts_here = fp is not None and bool(fp & (1 << 21))
        prev_done = any(((a["last_seq"] + 1) & 0xFFFF) == first for a in self.access_units[-8:])
        if fp is not None and not starts_here:
            return []  # first packet of this picture still missing
        if fp is None and not prev_done and self.access_units:
            return []
        seqs = []
        s = first
        while True:
            seqs.append(s)
            if s == last:
                break
            s = (s + 1) & 0xFFFF
        data = b"".join(group[s].payload for s in seqs)
        order = group[first].ext_seq
        del self.pending[ts]
        # Bounded memory: pictures that never complete are forgotten, oldest first.
        while len(self.pending) > self.max_pending:
            oldest = min(self.pending, key=lambda t: min(q.ext_seq for q in self.pending[t].values()))
            del self.pending[oldest]
            self.stats["dropped_incomplete"] += 1
        au = {"timestamp": ts, "data": data, "first_seq": first, "last_seq": last,
              "packets": len(seqs), "order": order, "datagram": self.stats["datagrams"] - 1,
              "key": None if fp is None else bool(fp & (1 << 15))}
        self.access_units.append(au)
        self.stats["access_units"] += 1
        return [au]

    def in_order(self):
        """The completed access units in sequence order."""
        return sorted(self.access_units, key=lambda a: a["order"])

    def first_key_unit(self):
        """The first completed access unit, in sequence order, that holds a key
        frame (its frame-property key bit, or an IDR slice when it carries no
        frame property), or None."""
        for au in self.in_order():
            if au["key"] or (au["key"] is None and 5 in nal_types(au["data"])):
                return au
        return None

    def annexb(self, start=None):
        """The completed access units in sequence order, from `start` (one of
        them) on, or all of them, concatenated."""
        units = self.in_order()
        if start is not None:
            units = units[next(i for i, au in enumerate(units) if au is start):]
        return b"".join(au["data"] for au in units)


def decode_with_ffmpeg(annexb, ffmpeg="ffmpeg", ffprobe="ffprobe"):
    """Decodes an Annex-B stream with ffmpeg.

    Returns {"ok", "frames", "width", "height", "errors"}; ok is True when
    ffmpeg decoded at least one frame and reported no error.
    """
    with tempfile.NamedTemporaryFile(suffix=".h264", delete=False) as f:
        f.write(annexb)
        path = f.name
    try:
        dec = subprocess.run(
            [ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-err_detect", "explode",
             "-f", "h264", "-i", path, "-f", "framemd5", "-"],
            capture_output=True, text=True, timeout=120)
        frames = sum(1 for line in dec.stdout.splitlines()
                     if line and not line.startswith("#"))
        probe = subprocess.run(
            [ffprobe, "-v", "error", "-f", "h264", "-select_streams", "v:0",
             "-show_entries", "stream=width,height", "-of", "csv=p=0", path],
            capture_output=True, text=True, timeout=60)
        width = height = 0
        dims = probe.stdout.strip().split(",")
        if len(dims) >= 2 and dims[0].isdigit() and dims[1].isdigit():
            width, height = int(dims[0]), int(dims[1])
        errors = dec.stderr.strip()
        return {"ok": dec.returncode == 0 and frames > 0 and not errors,
                "frames": frames, "width": width, "height": height, "errors": errors}
    finally:
        os.unlink(path)


def nal_types(annexb):
    """NAL unit types of an Annex-B byte string, in order (7 SPS, 8 PPS, 5 IDR)."""
    types = []
    i = 0
    n = len(annexb)
    while True:
        j = annexb.find(b"\x00\x00\x01", i)
        if j < 0 or j + 3 >= n:
            break
        types.append(annexb[j + 3] & 0x1F)
        i = j + 3
    return types


def decode_to_yuv(annexb, out_path, last_only=False, ffmpeg="ffmpeg"):
    """Decodes an Annex-B stream with ffmpeg into raw I420 frames written back
    to back to `out_path` (only the last frame with `last_only`). Returns True
    when ffmpeg succeeded."""
    with tempfile.NamedTemporaryFile(suffix=".h264", delete=False) as f:
        f.write(annexb)
        path = f.name
    try:
        dec = subprocess.run(
            [ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "h264", "-i", path,
             "-pix_fmt", "yuv420p", "-c:v", "rawvideo"]
            + (["-f", "image2", "-update", "1"] if last_only else ["-f", "rawvideo"]) + [out_path],
            capture_output=True, text=True, timeout=120)
        return dec.returncode == 0
    finally:
        os.unlink(path)


def _parse_endpoint(text):
    host, _, port = text.rpartition(":")
    return host or "127.0.0.1", int(port)


def listen(endpoint, receiver, frames=0, timeout=10.0, idle=2.0, tos_log=None, ready_file=None):
    """Receives datagrams on `endpoint` until `frames` access units (0: no
    limit), `timeout` seconds overall, or `idle` seconds without data.
    `ready_file`, when given, is created once the socket is bound."""
    host, port = endpoint
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    if tos_log is not None:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
    s.bind((host, port))
    if ready_file:
        with open(ready_file, "w") as f:
            f.write("%s:%d\n" % (host, port))
    deadline = time.monotonic() + timeout
    last = time.monotonic()
    try:
        while time.monotonic() < deadline:
            if frames and len(receiver.access_units) >= frames:
                break
            r, _, _ = select.select([s], [], [], 0.05)
            if not r:
                if receiver.stats["datagrams"] and time.monotonic() - last > idle:
                    break
                continue
            data, anc, _, _ = s.recvmsg(65535, socket.CMSG_SPACE(4))
            last = time.monotonic()
            if tos_log is not None:
                for level, kind, value in anc:
                    if level == socket.IPPROTO_IP and kind == socket.IP_TOS:
                        tos_log.append(value[0])
            receiver.feed(data)
    finally:
        s.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--listen", help="host:port to receive RTP on (loopback only)")
    ap.add_argument("--dump", help="file of datagrams, each prefixed by a 2-byte big-endian length")
    ap.add_argument("--frames", type=int, default=0, help="stop after this many access units")
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--idle", type=float, default=2.0,
                    help="with --listen: stop after this many seconds without a datagram (once one came)")
    ap.add_argument("--out", help="write the Annex-B stream here")
    ap.add_argument("--ssrc", type=lambda v: int(v, 0))
    ap.add_argument("--no-decode", action="store_true")
    ap.add_argument("--ready-file", help="created once the listening socket is bound")
    ap.add_argument("--yuv-out", help="also write the decoded frames here as raw I420")
    ap.add_argument("--yuv-last", action="store_true", help="with --yuv-out: the last frame only")
    ap.add_argument("--yuv-from-key", action="store_true",
                    help="with --yuv-out: decode from the first key frame on (reported as yuv_from)")
    ap.add_argument("--units", action="store_true",
                    help="list each access unit: completing datagram index, key bit, NAL types")
    args = ap.parse_args(argv)
    rx = ReferenceReceiver(ssrc=args.ssrc)
    tos = []
    if args.listen:
        listen(_parse_endpoint(args.listen), rx, args.frames, args.timeout, idle=args.idle, tos_log=tos,
               ready_file=args.ready_file)
    elif args.dump:
        with open(args.dump, "rb") as f:
            blob = f.read()
        i = 0
        while i + 2 <= len(blob):
            (n,) = struct.unpack_from("!H", blob, i)
            rx.feed(blob[i + 2:i + 2 + n])
            i += 2 + n
    else:
        ap.error("give --listen or --dump")
    stream = rx.annexb()
    if args.out:
        with open(args.out, "wb") as f:
            f.write(stream)
    result = dict(rx.stats)
    result["tos"] = sorted(set(tos))
    if not args.no_decode:
        result["decode"] = decode_with_ffmpeg(stream) if stream else {"ok": False, "frames": 0}
    if args.yuv_out:
        pictures = stream
        if args.yuv_from_key:
            key = rx.first_key_unit()
            result["yuv_from"] = None if key is None else key["timestamp"]
            pictures = b"" if key is None else rx.annexb(key)
        result["yuv_written"] = bool(pictures) and decode_to_yuv(pictures, args.yuv_out, args.yuv_last)
    if args.units:
        result["units"] = [{"datagram": au["datagram"], "key": au["key"], "timestamp": au["timestamp"],
                            "nals": nal_types(au["data"])}
                           for au in rx.in_order()]
    print(json.dumps(result))
    ok = args.no_decode or result["decode"]["ok"]
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
