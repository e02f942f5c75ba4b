#!/usr/bin/python3
"""Simulated TV box for end-to-end tests of the projection client.

Written apart from the client's C++: it frames and parses signalling messages
itself (10-byte head: 0x0D, type as little-endian uint32, 0x15, body size as
little-endian uint32, then the protobuf body) and uses the Python classes
protoc generates from the same schema files (Debian's python3-protobuf).

What it does:
  * listens for signalling connections (TCP 11222 by default);
  * answers start requests with accept (0), reject (37), busy (38) or silence,
    at once or a set delay after the request (the delayed answer goes out
    while its connection stays open);
  * after an accept sends a heartbeat every `heartbeat_interval` seconds
    (2 s by default) unless heartbeats are switched off;
  * answers page commands; can send a stop, raw bytes, reset or close its
    connections, stop accepting, or stop reading (to fill the client's
    socket buffer);
  * tracks each connection's projection apart, or, with `one_projection`,
    holds one projection that a stop request from any connection ends (the
    other connections that were accepted are then sent a stop request);
  * records everything it receives;
  * optionally receives RTP (11111, fed to tools/ref_receiver when present),
    RTCP (11112) and cursor packets (37519), and then, as a box does, sends
    the RTP source a compound receiver report (RR with a report block per
    source heard since the last report, then SDES CNAME; RFC 3550) about once
    a second from its RTCP port to the port the client takes RTCP on: the
    port it streams to + 9 (11120). The client's sender reports give LSR and
    DLSR. Reports stop once the sources have been silent for five intervals.

Use it as a module (SimBox) or as a process scripted through stdin with one
JSON event per line on stdout (see README.md). It binds only the address it
is given; the tests run it on loopback or inside private network namespaces.
"""

import argparse
import glob
import json
import os
import queue
import random
import select
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import rtcp_reports  # noqa: E402

HEAD_LEN = 10
MAX_BODY = 65512  # the largest body the client's parser takes; the box refuses more too

DS_START_PROJECTION_REQUEST = 2322
DS_START_PROJECTION_RESPONSE = 2323
DS_STOP_PROJECTION_REQUEST = 2324
DS_HEART_BEAT = 2325
DS_START_PROJECTION_REQUEST_IN_NO_STREAM = 2326
DS_NO_STREAM_PROJECTION_COMMAND_REQUEST = 2327
DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE = 2328
START_CONFERENCE_REQUEST = 2329
STOP_CONFERENCE_REQUEST = 2336
DS_CHANGE_PEER_RENDER_LAYOUT = 2337

ANSWERS = {"accept": 0, "reject": 37, "busy": 38, "silence": None}

# The client takes RTCP on the port it streams RTP to + 8 + 1.
CLIENT_RTCP_PORT_OFFSET = 9
# A source silent for this many report intervals is no longer reported (RFC 3550 6.3.5).
SOURCE_TIMEOUT_INTERVALS = 5
VIDEO_CLOCK_RATE = 90000


def find_py_dir(explicit=None):
    """Folder of the generated kzp_*_pb2 modules."""
    candidates = [explicit, os.environ.get("KZP_PY_DIR")]
    candidates += sorted(glob.glob(os.path.join(REPO, "build*", "gen", "py")))
    for c in candidates:
        if c and os.path.exists(os.path.join(c, "kzp_c2ds_pb2.py")):
            return c
    raise RuntimeError("generated Python classes of the schema not found; build target kzp_py")


def load_schema(py_dir=None):
    d = find_py_dir(py_dir)
    if d not in sys.path:
        sys.path.insert(0, d)
    import kzp_c2ds_pb2  # noqa: E402
    return kzp_c2ds_pb2


def body_classes(c2ds):
    return {
        DS_START_PROJECTION_REQUEST: c2ds.StartProjectionRequest,
        DS_START_PROJECTION_RESPONSE: c2ds.StartProjectionResponse,
        DS_STOP_PROJECTION_REQUEST: c2ds.StopProjectionRequest,
        DS_HEART_BEAT: c2ds.ProjectionHeartBeat,
        DS_START_PROJECTION_REQUEST_IN_NO_STREAM: c2ds.StartProjectionRequestInNoStreamMode,
        DS_NO_STREAM_PROJECTION_COMMAND_REQUEST: c2ds.NoStreamProjectionCommandRequest,
        DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE: c2ds.NoStreamProjectionCommandResponse,
        START_CONFERENCE_REQUEST: c2ds.StartConferenceRequest,
        STOP_CONFERENCE_REQUEST: c2ds.StopConferenceRequest,
        DS_CHANGE_PEER_RENDER_LAYOUT: c2ds.ChangePeerRenderLayout,
    }


def frame(msg_type, body):
    return struct.pack("<BIBI", 0x0D, msg_type, 0x15, len(body)) + body


class FrameError(Exception):
    pass


class FrameReader:
    """Cuts one connection's byte stream into (type, body) pairs."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= HEAD_LEN:
            tag1, msg_type, tag2, size = struct.unpack_from("<BIBI", self.buf, 0)
            if tag1 != 0x0D or tag2 != 0x15:
                raise FrameError("bad head tags %02x %02x" % (tag1, tag2))
            if size > MAX_BODY:
                raise FrameError("body size %d too large" % size)
            if len(self.buf) < HEAD_LEN + size:
                break
            out.append((msg_type, self.buf[HEAD_LEN:HEAD_LEN + size]))
            self.buf = self.buf[HEAD_LEN + size:]
        return out


def fields_of(msg):
    out = {}
    for fd, value in msg.ListFields():
        if fd.type == fd.TYPE_BYTES:
            value = value.hex()
        elif fd.type == fd.TYPE_MESSAGE:
            value = str(value)
        if isinstance(value, str) and len(value) > 200:
            value = "%s...(%d chars)" % (value[:32], len(value))  # keep event lines short
        out[fd.name] = value
    return out


class _Conn:
    def __init__(self, sock, peer, cid):
        self.sock = sock
        self.peer = peer
        self.id = cid
        self.reader = FrameReader()
        self.out = b""
        self.accepted = False
        self.next_heartbeat = None
        self.pending_answers = []  # (due monotonic time, response) of delayed start answers


class SimBox:
    """One simulated box. All socket work runs on its own thread; the public
    methods may be called from any thread."""

    def __init__(self, host="127.0.0.1", port=11222, answer="accept", heartbeats=True,
                 heartbeat_interval=2.0, reject_reason=0, version="1.0.9.20150901",
                 self_ip=None, py_dir=None, media=False, rtp_port=11111, rtcp_port=11112,
                 cursor_port=37519, on_event=None, rtcp=True, rtcp_interval=1.0, client_rtcp_port=None,
                 answer_delay=0.0, one_projection=False):
        if answer not in ANSWERS:
            raise ValueError("answer must be one of %s" % sorted(ANSWERS))
        self.c2ds = load_schema(py_dir)
        self.classes = body_classes(self.c2ds)
        self.host = host
        self.port = port
        self.answer = answer
        self.answer_delay = answer_delay
        self.one_projection = one_projection
        self.heartbeats = heartbeats
        self.heartbeat_interval = heartbeat_interval
        self.reject_reason = reject_reason
        self.version = version
        self.self_ip = self_ip or host
        self.media = media
        self.media_ports = (rtp_port, rtcp_port, cursor_port)
        self.on_event = on_event
        self.events = []
        self.media_stats = {"rtp": 0, "rtcp": 0, "cursor": 0, "access_units": 0, "rtcp_types": [],
                            "rr_sent": 0, "sr_received": 0}
        # Receiver reports (box thread only once started).
        self.rtcp = rtcp
        self.rtcp_interval = rtcp_interval
        # With a port of the system's choice for RTP nobody streams to a known
        # port, so the reports need the client's port given.
        if client_rtcp_port is None and rtp_port:
            client_rtcp_port = rtp_port + CLIENT_RTCP_PORT_OFFSET
        self.client_rtcp_port = client_rtcp_port
        self.ssrc = random.randrange(1, 1 << 32)
        self.cname = "sim_box@%s" % host
        self._sources = {}         # SSRC -> rtcp_reports.ReceptionStats
        self._early_sr = {}        # SSRC -> last sender report of a source not heard yet
        self._rtp_peer = None      # address the RTP comes from: where reports go
        self._next_report = None
        self._last_report = None   # the last report block sent
        self._pictures = []        # unwrapped RTP timestamps of the pictures of the last second
        self._newest_ts = None
        self._max_picture_gap_ms = 0    # longest step between pictures in stream time
        self._max_arrival_gap_ms = 0    # longest wait for a new picture on the box's clock
        self._last_picture_at = None
        self.receiver = None
        self._cond = threading.Condition()
        self._actions = queue.Queue()
        self._conns = {}
        self._next_id = 1
        self._reading = True
        self._listener = None
        self._accepting = True
        self._fillers = []
        self._media_socks = {}
        self._thread = None
        self._running = False

    # ---- life cycle ----

    def start(self):
        self._listen()
        if self.media:
            self._open_media()
        self._running = True
        self._thread = threading.Thread(target=self._loop, name="sim_box", daemon=True)
        self._thread.start()
        self._record("ready", host=self.host, port=self.port,
                     media_ports=list(self.media_ports) if self.media else None)
        return self

    def stop(self):
        if self._running:
            self._running = False
            self._thread.join(5)
        for c in list(self._conns.values()):
            c.sock.close()
        self._conns.clear()
        self._close_fillers()
        if self._listener:
            self._listener.close()
            self._listener = None
        for s in self._media_socks.values():
            s.close()
        self._media_socks.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- scripting (any thread) ----

    def set_answer(self, answer):
        self._do(lambda: setattr(self, "answer", answer))

    def set_heartbeats(self, on):
        self._do(lambda: setattr(self, "heartbeats", on))

    def send_stop(self):
        self._do(self._send_stop_now)

    def send_heartbeat(self):
        self._do(lambda: [self._send_msg(c, DS_HEART_BEAT, self._heartbeat()) for c in self._conns.values()])

    def send_heartbeat_burst(self, count):
        """Queues `count` heartbeats back to back on every connection (one
        "burst" event, not one "sent" event each)."""
        def run():
            one = frame(DS_HEART_BEAT, self._heartbeat().SerializeToString())
            for c in self._conns.values():
                self._queue_out(c, one * count)
            self._record("burst", count=count)
        self._do(run)

    def send_raw(self, data):
        self._do(lambda: [self._queue_out(c, data) for c in self._conns.values()])

    def reset_connections(self):
        self._do(lambda: self._drop_all(reset=True))

    def close_connections(self):
        self._do(lambda: self._drop_all(reset=False))

    def set_listening(self, on):
        """True listens, False stops listening (connects are refused), "drop"
        leaves connects unanswered (their SYNs are dropped)."""
        if on == "drop":
            self._do(self._drop_connects)
        else:
            self._do(lambda: self._listen() if on else self._unlisten())

    def set_reading(self, on):
        self._do(lambda: setattr(self, "_reading", on))

    def set_rtcp(self, on):
        """Switches the receiver reports on or off (the statistics go on)."""
        self._do(lambda: setattr(self, "rtcp", on))

    def received(self, msg_type=None):
        with self._cond:
            return [e for e in self.events
                    if e["event"] == "recv" and (msg_type is None or e["type"] == msg_type)]

    def wait_for(self, pred, timeout=10.0):
        """First event (from the start) for which pred(event) holds, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for e in self.events:
                    if pred(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def report_stats(self):
        """Records a "stats" event with the media counts, after reading every
        datagram already waiting in the media sockets: a count taken after
        the sender stopped includes everything it sent before."""
        def run():
            for kind, sock in self._media_socks.items():
                while self._media(kind, sock):
                    pass
            stats = {k: (list(v) if isinstance(v, list) else v) for k, v in self.media_stats.items()}
            stats["frame_rate"] = len(self._pictures)
            stats["max_picture_gap_ms"] = self._max_picture_gap_ms
            stats["max_arrival_gap_ms"] = self._max_arrival_gap_ms
            stats["report"] = self._last_report
            self._record("stats", **stats)
        self._do(run)

    def save_video(self, path):
        """Writes what the reference receiver reassembled so far (Annex-B) to
        `path` and records a "saved" event with the byte count."""
        def run():
            data = self.receiver.annexb() if self.receiver is not None else b""
            with open(path, "wb") as f:
                f.write(data)
            self._record("saved", path=path, bytes=len(data))
        self._do(run)

    def decode_video(self):
        """Decodes what the reference receiver reassembled so far (with --media) and
        records a "decoded" event: ok, frames, width, height."""
        def run():
            if self.receiver is None:
                self._record("decoded", ok=False, frames=0, width=0, height=0)
                return
            import ref_receiver  # already imported by _open_media
            result = ref_receiver.decode_with_ffmpeg(self.receiver.annexb())
            self._record("decoded", ok=bool(result.get("ok")), frames=result.get("frames", 0),
                         width=result.get("width", 0), height=result.get("height", 0))
        self._do(run)

    # ---- internals (box thread) ----

    def _do(self, fn):
        self._actions.put(fn)

    def _record(self, event, **kw):
        e = {"event": event, "t": round(time.monotonic(), 3)}
        e.update(kw)
        with self._cond:
            self.events.append(e)
            self._cond.notify_all()
        if self.on_event:
            self.on_event(e)

    def _listen(self):
        self._close_fillers()
        if self._listener:
            if not self._accepting:
                self._listener.listen(8)
                self._accepting = True
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, self.port))
        s.listen(8)
        s.setblocking(False)
        self.port = s.getsockname()[1]
        self._listener = s

    def _unlisten(self):
        self._close_fillers()
        self._accepting = True
        if self._listener:
            self._listener.close()
            self._listener = None
            self._record("unlisten")

    def _drop_connects(self):
        # The accept queue shrinks to one place, which a connection of the box's
        # own fills and nobody accepts: the kernel drops every further SYN, so a
        # peer's connect neither completes nor fails.
        # Connections the kernel completed before this command are accepted as
        # usual first; one left waiting would hold the place the filler needs.
        if not self._listener:
            self._listen()
        self._accepting = False
        self._listener.listen(0)
        self._accept_waiting()
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.settimeout(2)
        filler.connect((self.host, self.port))
        self._fillers.append(filler)
        self._record("dropping")

    def _accept(self):
        """Accepts one waiting connection; False when none waits."""
        try:
            sock, peer = self._listener.accept()
        except OSError:
            return False
        sock.setblocking(False)
        conn = _Conn(sock, peer, self._next_id)
        self._next_id += 1
        self._conns[conn.id] = conn
        self._record("connect", conn=conn.id, peer="%s:%d" % peer)
        return True

    def _accept_waiting(self):
        while self._accept():
            pass

    def _close_fillers(self):
        for f in self._fillers:
            f.close()
        self._fillers = []

    def _open_media(self):
        bound = []
        for kind, port in zip(("rtp", "rtcp", "cursor"), self.media_ports):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((self.host, port))
            s.setblocking(False)
            self._media_socks[kind] = s
            bound.append(s.getsockname()[1])
        self.media_ports = tuple(bound)
        try:
            sys.path.insert(0, os.path.join(REPO, "tools", "ref_receiver"))
            import ref_receiver  # written independently, reused read-only
            self.receiver = ref_receiver.ReferenceReceiver(media_pt=125, red_pt=96, fec_pt=97, ssrc=None)
        except ImportError:
            self.receiver = None  # RTP datagrams are then only counted

    def _heartbeat(self):
        m = self.c2ds.ProjectionHeartBeat()
        m.self_ip = self.self_ip
        return m

    def _send_msg(self, conn, msg_type, msg):
        self._queue_out(conn, frame(msg_type, msg.SerializeToString()))
        self._record("sent", conn=conn.id, type=msg_type, fields=fields_of(msg))

    def _queue_out(self, conn, data):
        conn.out += data
        self._flush(conn)

    def _flush(self, conn):
        while conn.out:
            try:
                n = conn.sock.send(conn.out)
            except BlockingIOError:
                return
            except OSError:
                # What the client sent before the connection failed (a stop
                # request, say) is read first.
                while conn.id in self._conns and self._read(conn):
                    pass
                if conn.id in self._conns:
                    self._drop(conn, reset=False, why="send failed")
                return
            conn.out = conn.out[n:]

    def _send_stop_now(self):
        for c in list(self._conns.values()):
            self._send_stop(c)

    def _send_stop(self, conn):
        m = self.c2ds.StopProjectionRequest()
        m.self_ip = self.self_ip
        m.reason = 0
        self._send_msg(conn, DS_STOP_PROJECTION_REQUEST, m)
        conn.accepted = False

    def _drop(self, conn, reset, why):
        if reset:
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.sock.close()
        self._conns.pop(conn.id, None)
        self._record("disconnect", conn=conn.id, why=why)

    def _drop_all(self, reset):
        for c in list(self._conns.values()):
            self._drop(c, reset, "reset by script" if reset else "closed by script")

    def _handle(self, conn, msg_type, body):
        cls = self.classes.get(msg_type)
        if cls is None:
            self._record("recv", conn=conn.id, type=msg_type, size=len(body), fields=None)
            return
        msg = cls()
        try:
            msg.ParseFromString(body)
            ok = msg.IsInitialized()
        except Exception:  # malformed body: record it, keep the connection
            ok = False
        self._record("recv", conn=conn.id, type=msg_type, size=len(body),
                     fields=fields_of(msg) if ok else None, valid=ok)
        if not ok:
            return
        if msg_type in (DS_START_PROJECTION_REQUEST, DS_START_PROJECTION_REQUEST_IN_NO_STREAM):
            code = ANSWERS[self.answer]
            if code is None:
                return
            r = self.c2ds.StartProjectionResponse()
            r.self_ip = self.self_ip
            r.code = code
            r.self_app_version = self.version
            if code != 0 and self.reject_reason:
                r.reject_reason = self.reject_reason
            if self.answer_delay > 0:
                conn.pending_answers.append((time.monotonic() + self.answer_delay, r))
            else:
                self._send_answer(conn, r)
        elif msg_type == DS_NO_STREAM_PROJECTION_COMMAND_REQUEST:
            r = self.c2ds.NoStreamProjectionCommandResponse()
            r.self_ip = self.self_ip
            r.command_id = msg.command_id
            r.projection_command = msg.projection_command
            self._send_msg(conn, DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, r)
        elif msg_type == DS_STOP_PROJECTION_REQUEST:
            conn.accepted = False
            if self.one_projection:
                self._end_projection()

    def _end_projection(self):
        """The box's one projection ends: the other connections it ran for are
        told."""
        ended = [c for c in self._conns.values() if c.accepted]
        if ended:
            self._record("projection_ended", conns=[c.id for c in ended])
        for c in ended:
            self._send_stop(c)

    def _send_answer(self, conn, response):
        self._send_msg(conn, DS_START_PROJECTION_RESPONSE, response)
        if response.code == 0:
            conn.accepted = True
            conn.next_heartbeat = time.monotonic() + self.heartbeat_interval

    def _send_due_answers(self, now):
        for c in list(self._conns.values()):
            while c.pending_answers and c.pending_answers[0][0] <= now and c.id in self._conns:
                self._send_answer(c, c.pending_answers.pop(0)[1])

    def _read(self, conn):
        """Reads once; True when bytes came (the connection may be dropped
        by what they held)."""
        try:
            data = conn.sock.recv(65536)
        except BlockingIOError:
            return False
        except OSError as e:
            self._drop(conn, reset=False, why="recv error %d" % e.errno)
            return False
        if not data:
            self._drop(conn, reset=False, why="peer closed")
            return False
        try:
            frames = conn.reader.feed(data)
        except FrameError as e:
            self._record("frame_error", conn=conn.id, why=str(e))
            self._drop(conn, reset=False, why="frame error")
            return True
        for msg_type, body in frames:
            self._handle(conn, msg_type, body)
        return True

    def _media(self, kind, sock):
        """Reads one datagram; False when none was waiting."""
        try:
            data, peer = sock.recvfrom(65536)
        except OSError:
            return False
        now = time.monotonic()
        self.media_stats[kind] += 1
        if kind == "rtp":
            self._on_rtp(data, peer, now)
            if self.receiver is not None:
                self.media_stats["access_units"] += len(self.receiver.feed(data))
        elif kind == "rtcp":
            if len(data) >= 2 and len(self.media_stats["rtcp_types"]) < 64:
                self.media_stats["rtcp_types"].append(data[1])
            for ssrc, ntp_seconds, ntp_fraction in rtcp_reports.sender_reports(data):
                self.media_stats["sr_received"] += 1
                if ssrc in self._sources:
                    self._sources[ssrc].on_sender_report(ntp_seconds, ntp_fraction, now)
                elif ssrc in self._early_sr or len(self._early_sr) < 8:
                    # A sender report may come before the source's first RTP packet.
                    self._early_sr[ssrc] = (ntp_seconds, ntp_fraction, now)
        return True

    def _on_rtp(self, data, peer, now):
        fields = rtcp_reports.rtp_fields(data)
        if fields is None:
            return
        ssrc, seq, ts = fields
        source = self._sources.get(ssrc)
        if source is None:
            source = self._sources[ssrc] = rtcp_reports.ReceptionStats(ssrc, seq)
            if ssrc in self._early_sr:
                source.on_sender_report(*self._early_sr.pop(ssrc))
        source.on_rtp(seq, ts, now)
        self._rtp_peer = peer[0]
        if self._next_report is None:
            self._next_report = now + self.rtcp_interval
        # The frame rate in the stream's own time, whatever the delays on the
        # way or in this box: pictures (RTP timestamps newer than any before;
        # resends never are) within the last second of 90 kHz timestamps.
        # A jump of more than 10 s either way is a new stream: the count restarts.
        # The longest steps between pictures, in the stream's time and in
        # the box's, show a stream that stalls however far apart it runs.
        delta = None if self._newest_ts is None else (ts - self._newest_ts) % (1 << 32)
        if delta is None or min(delta, (1 << 32) - delta) > 10 * VIDEO_CLOCK_RATE:
            self._newest_ts = ts
            self._pictures = [ts]
        elif 0 < delta < (1 << 31):
            self._newest_ts = ts
            newest = self._pictures[-1] + delta
            self._pictures.append(newest)
            while self._pictures[0] <= newest - VIDEO_CLOCK_RATE:
                self._pictures.pop(0)
            self._max_picture_gap_ms = max(self._max_picture_gap_ms, delta * 1000 // VIDEO_CLOCK_RATE)
        else:
            return
        if self._last_picture_at is not None:
            self._max_arrival_gap_ms = max(self._max_arrival_gap_ms, int((now - self._last_picture_at) * 1000))
        self._last_picture_at = now

    def _send_report(self, now):
        """One compound RTCP packet (RR, SDES CNAME) to the RTP source, at
        most once an interval, while some source is still heard from."""
        if self._next_report is None or now < self._next_report:
            return
        self._next_report = now + self.rtcp_interval
        timeout = SOURCE_TIMEOUT_INTERVALS * self.rtcp_interval
        for ssrc in [s for s, src in self._sources.items() if now - src.last_heard > timeout]:
            del self._sources[ssrc]
        if not self._sources:
            self._next_report = None  # the session is over until RTP comes again
            self._early_sr.clear()
            return
        if not self.rtcp or self._rtp_peer is None or not self.client_rtcp_port:
            return
        while self.ssrc in self._sources:  # an SSRC of ours must differ from the sources'
            self.ssrc = random.randrange(1, 1 << 32)
        blocks = [src.report_block(now) for src in self._sources.values() if src.heard_since_report]
        packet = (rtcp_reports.build_receiver_report(self.ssrc, blocks)
                  + rtcp_reports.build_sdes_cname(self.ssrc, self.cname))
        try:
            self._media_socks["rtcp"].sendto(packet, (self._rtp_peer, self.client_rtcp_port))
        except OSError:
            return  # nobody listening on a network we cannot reach: the next interval tries again
        self.media_stats["rr_sent"] += 1
        if blocks:
            self._last_report = blocks[0]

    def _loop(self):
        while self._running:
            while True:
                try:
                    action = self._actions.get_nowait()
                except queue.Empty:
                    break
                try:
                    action()
                except OSError as e:  # reported; the box thread goes on
                    self._record("error", why=str(e))
            now = time.monotonic()
            if self._media_socks:
                self._send_report(now)
            self._send_due_answers(now)
            for c in list(self._conns.values()):
                if c.accepted and self.heartbeats and c.next_heartbeat is not None and now >= c.next_heartbeat:
                    self._send_msg(c, DS_HEART_BEAT, self._heartbeat())
                    c.next_heartbeat = now + self.heartbeat_interval
            rlist = []
            if self._listener and self._accepting:
                rlist.append(self._listener)
            if self._reading:
                rlist += [c.sock for c in self._conns.values()]
            rlist += list(self._media_socks.values())
            wlist = [c.sock for c in self._conns.values() if c.out]
            # A delayed answer due sooner than the usual slice wakes the loop in time.
            due = [c.pending_answers[0][0] for c in self._conns.values() if c.pending_answers]
            wait = max(0.0, min([0.02] + [d - now for d in due]))
            try:
                r, w, _ = select.select(rlist, wlist, [], wait)
            except (OSError, ValueError):
                continue
            for s in r:
                if s is self._listener:
                    self._accept()
                    continue
                kind = next((k for k, m in self._media_socks.items() if m is s), None)
                if kind:
                    self._media(kind, s)
                    continue
                conn = next((c for c in self._conns.values() if c.sock is s), None)
                if conn:
                    self._read(conn)
            for s in w:
                conn = next((c for c in self._conns.values() if c.sock is s), None)
                if conn:
                    self._flush(conn)


def _command(box, line):
    """One stdin command; returns False to quit."""
    parts = line.split()
    if not parts:
        return True
    cmd, args = parts[0], parts[1:]
    if cmd == "quit":
        return False
    if cmd == "stop":
        box.send_stop()
    elif cmd == "heartbeat":
        if args:
            box.send_heartbeat_burst(int(args[0]))
        else:
            box.send_heartbeat()
    elif cmd == "heartbeats":
        box.set_heartbeats(args[:1] == ["on"])
    elif cmd == "answer":
        box.set_answer(args[0])
    elif cmd == "raw":
        box.send_raw(bytes.fromhex("".join(args)))
    elif cmd == "reset":
        box.reset_connections()
    elif cmd == "close":
        box.close_connections()
    elif cmd == "listen":
        box.set_listening("drop" if args[:1] == ["drop"] else args[:1] != ["off"])
    elif cmd == "reading":
        box.set_reading(args[:1] != ["off"])
    elif cmd == "stats":
        box.report_stats()
    elif cmd == "decode":
        box.decode_video()
    elif cmd == "rtcp":
        box.set_rtcp(args[:1] != ["off"])
    elif cmd == "save" and args:
        box.save_video(args[0])
    else:
        box._record("bad_command", line=line.strip())
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated TV box (signalling, RTP/RTCP, cursor).")
    ap.add_argument("--listen", default="127.0.0.1:11222", help="HOST:PORT of the signalling server")
    ap.add_argument("--answer", default="accept", choices=sorted(ANSWERS))
    ap.add_argument("--answer-delay", type=float, default=0.0,
                    help="seconds between a start request and its answer")
    ap.add_argument("--one-projection", action="store_true",
                    help="one projection for all connections: a stop request from any of them ends it")
    ap.add_argument("--no-heartbeats", action="store_true")
    ap.add_argument("--heartbeat-interval", type=float, default=2.0)
    ap.add_argument("--reject-reason", type=int, default=0)
    ap.add_argument("--version", default="1.0.9.20150901", help="self_app_version of the answers")
    ap.add_argument("--media", action="store_true", help="also receive RTP, RTCP and cursor packets")
    ap.add_argument("--rtp-port", type=int, default=11111)
    ap.add_argument("--rtcp-port", type=int, default=11112)
    ap.add_argument("--cursor-port", type=int, default=37519)
    ap.add_argument("--no-rtcp", action="store_true", help="with --media: send no receiver reports")
    ap.add_argument("--rtcp-interval", type=float, default=1.0, help="seconds between receiver reports")
    ap.add_argument("--client-rtcp-port", type=int, default=None,
                    help="where the reports go on the RTP source (default: the RTP port + 9)")
    ap.add_argument("--py-dir", default=None, help="folder of the generated kzp_*_pb2 modules")
    args = ap.parse_args(argv)
    host, port = args.listen.rsplit(":", 1)
    lock = threading.Lock()

    def emit(e):
        with lock:
            sys.stdout.write(json.dumps(e, sort_keys=True) + "\n")
            sys.stdout.flush()

    box = SimBox(host=host, port=int(port), answer=args.answer, heartbeats=not args.no_heartbeats,
                 heartbeat_interval=args.heartbeat_interval, reject_reason=args.reject_reason,
                 version=args.version, py_dir=args.py_dir, media=args.media, rtp_port=args.rtp_port,
                 rtcp_port=args.rtcp_port, cursor_port=args.cursor_port, on_event=emit,
                 rtcp=not args.no_rtcp, rtcp_interval=args.rtcp_interval,
                 client_rtcp_port=args.client_rtcp_port, answer_delay=args.answer_delay,
                 one_projection=args.one_projection)
    box.start()
    try:
        for line in sys.stdin:
            if not _command(box, line):
                break
    except KeyboardInterrupt:
        pass
    finally:
        box.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
