#!/usr/bin/python3
"""Local stand-ins of the two document web services, for tests and benchmarks.

One HTTP server on loopback serves both:
  file-storage service   GET  /rest/1.0/token   signed token request
                         POST /rest/1.0/file    multipart upload ("token", "file")
  document-preview       GET  /getPreviewUrl    signed view-token request
                         GET  /viewDoc          viewer page of a view token

Run as a process: the first stdout line is {"event": "ready", "port": N};
commands on stdin, one per line, each answered by one JSON line:
  mode <token|file|preview> <mode>   how the next answers of that endpoint look
  stats                              counters and the last requests seen
  quit
Modes: ok, hang (answer only after --hang-seconds), redirect (302), notjson,
error (500), badshape (wrong JSON shape), numberid (file: id as a number),
mixed (preview: a number between the tokens), short (preview: one token),
none (preview: no token), empty (preview: every token an empty string);
hostile ones: endless (a 200 answer whose chunked
body never ends; any endpoint, viewer too), huge (token: valid JSON with a
200 MB token; preview: a first view token of 10 MB; both with their
Content-Length),
long (token: a 2,000-character token; file: a 2,000-character id; preview:
the first view token of 600 characters; "long:N" gives N characters instead),
longbox (preview: the second view token, the first box's, of 600 characters),
slow (file: the upload's body is read at about 1 MB a second), late:N
(token, file, preview: an ok answer N seconds late); packed:PACKING[:FRAMING[:KIND]]
(token, file, preview: the answer packed whatever the client asked for, PACKING gzip, zlib or
deflate (raw deflate, labelled deflate as zlib is), FRAMING length (the default), chunked or
close (no length, the connection closed after the body), KIND whole (the default), notrailer
(gzip without its 8-byte trailer), cut (half the packed bytes, the transport ending cleanly
there) or bomb (about 2 MB that unpack to 2 GiB of zeros in place of the answer); each listed in
"packed_answers"). Viewer modes:
big (the page shows a 15 MiB picture and runs a 10 MiB script, sent
gzip-compressed when the client takes gzip; the page sets vdxPictureState
and vdxBigScript), endlessgzip (a gzip-compressed page without end, about a
thousand to one), media (the page's picture and two script reads ask for
answers without end: video/webm, and a 206 to a range request; a synchronous
read of /viewDoc/asset/bomb gets a gzip body of 1 MB that unpacks to 1 GiB);
pages that misbehave in the client's window: loop (300 ms after it loads a
script that never returns), alerts (then alert() again and again), prompts
(prompt() again and again), allocate
(keeps 8 MB more every 20 ms, without end), frames (a frame of its own origin
and one of another, each noting its document.referrer in vdxReferrer, and
vdxLeave() to go to that other origin), packed (the page offers
vdxSyncRead(name) and vdxAsyncRead(name), the latter noting in vdxReads[name] how it ended, for
assets packed-PACKING-FRAMING-KIND: 300,020 bytes of text packed as the packed modes say),
crossorigin (a picture and a
script from another origin, http://localhost:PORT, beside a picture of its
own), video:PATH (a video element that plays the file at PATH, WebM or
MP4 by its suffix, muted, from /viewDoc/asset/movie with ranges answered,
and sets the page's title to "vdx video playing" once it plays, "vdx video
error N" on a media error),
hold:SECONDS (300 ms after it loads a script that keeps the window's
thread for that long, then returns). Before looping or holding they ask
synchronously for /viewDoc/asset/mark-loop, mark-alerts, mark-prompts or
mark-hold, so the first request of that name tells that the window's script
is about to loop; "mark_times" {name: seconds} gives when the first request
of each mark came, on the monotonic clock. Each asset request is listed in
"asset_requests" {asset, referer} (referer null without one).
Bodies of endless and huge answers are made as they are
sent and cut after --cutoff-mb of bytes sent beyond what the kernels may hold
of the connection (the receiver's and the sender's buffers at their largest,
from tcp_rmem and tcp_wmem of this network namespace); each such answer adds
to "cut_answers" {endpoint, sent, unpacked, kernel_buffers, client_closed}:
client_closed tells that the client closed the connection before the cut.
While a slow upload is read, "upload_received" counts its bytes. Request
lines and header lines of up to 1 MiB are taken (real servers take 8 KiB to
a few MiB), so that long tokens and links reach the checks.

Only standard library; binds 127.0.0.1 unless told otherwise.
"""

import argparse
import hashlib
import http.client
import json
import secrets
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VIEWER_PAGES = 10
MAX_LINE = 1 << 20
# The header parser of http.server reads its lines through http.client.
http.client._MAXLINE = MAX_LINE

# The viewer's big assets (mode big): a picture of 2048 x 1920 RGBA pixels
# (15 MiB and a little more as PNG) and a script of 10 MiB.
PICTURE_SIZE = (2048, 1920)
SCRIPT_BYTES = 10 << 20

VIEWER_HTML = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>viewer</title></head>
<body style="background:#ffffff">
<div id="page">Page 1</div>
<div id="notes" style="display:none">Notes</div>
<script>
var vdxPage = 1;
var vdxNotes = false;
var vdxConfirmed = null;
function vdxShow() { document.getElementById('page').textContent = 'Page ' + vdxPage; }
document.addEventListener('keydown', function (e) {
  if (e.keyCode === 40 && vdxPage < %(pages)d) { vdxPage++; }
  else if (e.keyCode === 38 && vdxPage > 1) { vdxPage--; }
  vdxShow();
}, true);
function vdx_showOrHideNotes() {
  vdxNotes = !vdxNotes;
  document.getElementById('notes').style.display = vdxNotes ? 'block' : 'none';
}
function vdxAskConfirm() { vdxConfirmed = confirm('leave?'); return vdxConfirmed; }
</script>
%(assets)s
</body></html>
"""

# vdxSyncRead(name), a synchronous read of an asset that tells "status S, N
# bytes" or the error it threw; for the pages of modes media and packed.
SYNC_READ_FUNCTION = """function vdxSyncRead(name) {
  var request = new XMLHttpRequest();
  request.open('GET', '/viewDoc/asset/' + name, false);
  try {
    request.send(null);
    return 'status ' + request.status + ', ' + request.responseText.length + ' bytes';
  } catch (e) {
    return e.name;
  }
}
"""


# Mode media: a picture and two script reads of media answers without end
# (video/webm, and a 206 to a range request), the reads asking for what the
# media player asks; each read notes in vdxMediaReads[name] how it ended and
# what it had read. The page also offers
# vdxSyncRead(name), a synchronous read that tells "status S, N bytes" or the
# error it threw.
MEDIA_ASSETS = """<script>
var vdxMediaPicture = 'loading';
var vdxMediaReads = {};
function vdxRead(name, range) {
  var request = new XMLHttpRequest();
  var loaded = 0;
  request.open('GET', '/viewDoc/asset/' + name + '?' + (range ? 'range' : 'script'));
  if (range) request.setRequestHeader('Range', 'bytes=0-');
  // As the media player asks; the web engine drops the second.
  request.setRequestHeader('Icy-Metadata', '1');
  try { request.setRequestHeader('Connection', 'close'); } catch (e) {}
  request.onprogress = function (e) { loaded = e.loaded; };
  request.onload = function () { vdxMediaReads[name] = {end: 'load', status: request.status, loaded: loaded}; };
  request.onerror = function () { vdxMediaReads[name] = {end: 'error', status: request.status, loaded: loaded}; };
  request.send(null);
}
""" + SYNC_READ_FUNCTION + """vdxRead('endless.webm', false);
vdxRead('endless.part', true);
</script>
<img id="vdxMediaPicture" src="/viewDoc/asset/endless.webm?picture"
     onload="vdxMediaPicture = 'loaded'" onerror="vdxMediaPicture = 'failed'">
"""

# Mode media's packed bomb: a gzip body of about 1 MB that unpacks to 1 GiB of
# zeros, sent under gzip whatever the client asked for.
BOMB_UNPACKED_MIB = 1024

# Pages that misbehave in the client's window. The marks are synchronous
# requests, so that the stand-in has seen one before the script loops.
MARK_SCRIPT = """<script>
function vdxMark(name) {
  var request = new XMLHttpRequest();
  request.open('GET', '/viewDoc/asset/mark-' + name, false);
  request.send(null);
}
</script>
"""
LOOP_ASSETS = MARK_SCRIPT + """<script>
setTimeout(function () { vdxMark('loop'); for (;;) {} }, 300);
</script>
"""
ALERTS_ASSETS = MARK_SCRIPT + """<script>
setTimeout(function () { vdxMark('alerts'); for (;;) { alert('Continue?'); } }, 300);
</script>
"""
PROMPTS_ASSETS = MARK_SCRIPT + """<script>
setTimeout(function () { vdxMark('prompts'); for (;;) { prompt('<b>Name</b> & more?', 'x'); } }, 300);
</script>
"""
# Arrays of a million numbers (8 MB each, written through) kept every 20 ms.
ALLOCATE_ASSETS = """<script>
var vdxHeap = [];
setInterval(function () {
  var block = new Float64Array(1000000);
  block.fill(vdxHeap.length + 1);
  vdxHeap.push(block);
}, 20);
</script>
"""
# {other} is this stand-in under another origin (its port, host localhost).
CROSSORIGIN_ASSETS = """<script>var vdxOtherPicture = 'loading'; var vdxOwnPicture = 'loading';</script>
<img id="vdxOtherPicture" src="{other}/viewDoc/asset/other.png"
     onload="vdxOtherPicture = 'loaded'" onerror="vdxOtherPicture = 'failed'">
<script src="{other}/viewDoc/asset/other.js"></script>
<img id="vdxOwnPicture" src="/viewDoc/asset/own.png"
     onload="vdxOwnPicture = 'loaded'" onerror="vdxOwnPicture = 'failed'">
"""

def note_mark_time(st, name):
    """Notes in "mark_times" {name: seconds} when the first request of a mark came, on the
    system's monotonic clock (CLOCK_MONOTONIC, as the tests' steady clock), so that a test can
    time what it does against what the page does after its mark."""
    with st.lock:
        st.stats.setdefault("mark_times", {}).setdefault(name, time.monotonic())


# Viewer mode video:PATH: a muted video that plays on its own; the page's
# title tells how it went.
VIDEO_ASSETS = """<video id="vdxMovie" src="/viewDoc/asset/movie" autoplay muted></video>
<script>
var vdxMovie = document.getElementById('vdxMovie');
vdxMovie.addEventListener('playing', function () { document.title = 'vdx video playing'; });
vdxMovie.addEventListener('error', function () {
  document.title = 'vdx video error ' + (vdxMovie.error ? vdxMovie.error.code : -1);
});
</script>"""


def video_path(mode):
    """The file of viewer mode video:PATH; None for another mode."""
    return mode[len("video:"):] if mode.startswith("video:") else None


def hold_assets(mode):
    """Mode hold:SECONDS: a script that keeps the window's thread busy for that long, once, then
    returns; None for another mode or a SECONDS that is no number."""
    if not mode.startswith("hold:"):
        return None
    try:
        seconds = float(mode[len("hold:"):])
    except ValueError:
        return None
    return MARK_SCRIPT + """<script>
setTimeout(function () {
  vdxMark('hold');
  var end = Date.now() + %d;
  while (Date.now() < end) {}
}, 300);
</script>
""" % int(seconds * 1000)


# Mode frames: a frame of the page's own origin and one of another (this
# stand-in as http://localhost:PORT), each noting its document.referrer in
# vdxReferrer, and vdxLeave(), which takes the page to that other origin.
FRAMES_ASSETS = """<iframe id="vdxOwnFrame" src="/viewDoc/asset/frame.html"></iframe>
<iframe id="vdxOtherFrame" src="{other}/viewDoc/asset/frame.html"></iframe>
<script>function vdxLeave() { location.href = '{other}/viewDoc/asset/landing.html'; }</script>
"""
FRAME_HTML = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>var vdxReferrer = document.referrer;</script></body></html>
"""


def frame_asset(name):
    """The documents of mode frames (its frames, the page it leaves for); None for another name."""
    return FRAME_HTML if name in ("frame.html", "landing.html") else None


# Viewer mode packed: the page reads packed assets (packed-PACKING-FRAMING-KIND)
# synchronously, vdxSyncRead(name) telling "status S, N bytes" or the error it
# threw, and asynchronously, vdxAsyncRead(name) noting in vdxReads[name] how
# the read ended, its status and the length of what it read.
PACKED_PAGE_ASSETS = """<script>
var vdxReads = {};
""" + SYNC_READ_FUNCTION + """function vdxAsyncRead(name) {
  var request = new XMLHttpRequest();
  request.open('GET', '/viewDoc/asset/' + name);
  request.onload = function () {
    vdxReads[name] = 'load, status ' + request.status + ', ' + request.responseText.length + ' bytes';
  };
  request.onerror = function () { vdxReads[name] = 'error, status ' + request.status; };
  request.send(null);
}
</script>
"""

BIG_ASSETS = """<script>var vdxPictureState = 'loading';</script>
<img id="vdxPicture" src="/viewDoc/asset/picture.png"
     onload="vdxPictureState = 'loaded'" onerror="vdxPictureState = 'failed'">
<script src="/viewDoc/asset/slides.js"></script>
"""


def png(width, height, seed):
    """An RGBA PNG of noise (incompressible: the file is as large as its pixels)."""
    row = width * 4
    raw = bytearray()
    noise = hashlib.shake_256(seed).digest(row * height)
    for y in range(height):
        raw += b"\0" + noise[y * row:(y + 1) * row]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(raw), 0)) + \
        chunk(b"IEND", b"")


def gzip_bomb(unpacked_mib):
    """A gzip member of `unpacked_mib` MiB of zeros: one MiB packed once and
    repeated (each piece ends in a full flush, so none refers back)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(unpacked_mib):
        crc = zlib.crc32(bytes(1 << 20), crc)
    last = zlib.compressobj(9, zlib.DEFLATED, -15).flush()
    size = (unpacked_mib << 20) & 0xFFFFFFFF
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + piece * unpacked_mib + last + \
        struct.pack("<II", crc, size)


# Packed answers (mode packed:PACKING[:FRAMING[:KIND]]): how each packing is
# made and labelled. A zlib stream is what "deflate" names; raw deflate under
# that label is what some servers send.
PACKINGS = {"gzip": (31, "gzip"), "zlib": (15, "deflate"), "deflate": (-15, "deflate")}
PACKED_FRAMINGS = ("length", "chunked", "close")
PACKED_KINDS = ("whole", "bomb", "cut", "notrailer")
PACKED_BOMB_MIB = 2048
# Viewer mode packed: the page's assets packed-PACKING-FRAMING-KIND carry
# this much text.
PACKED_ASSET_BYTES = 300020
_packed_bombs = {}
_packed_bombs_lock = threading.Lock()


def parse_packed(mode):
    """(packing, framing, kind) of a mode "packed:PACKING[:FRAMING[:KIND]]" or of an
    asset name "packed-PACKING-FRAMING-KIND"; None for anything else."""
    for prefix, sep in (("packed:", ":"), ("packed-", "-")):
        if mode.startswith(prefix):
            words = mode[len(prefix):].split(sep)
            words += ["length", "whole"][len(words) - 1:]
            if len(words) == 3 and words[0] in PACKINGS and words[1] in PACKED_FRAMINGS and \
                    words[2] in PACKED_KINDS:
                return tuple(words)
    return None


def pack(packing, data):
    return zlib.compress(data, 9, PACKINGS[packing][0])


def _crc_multiply(a, b):
    """a times b modulo the CRC-32 polynomial, both reflected (bit 31 is x^0)."""
    m = 1 << 31
    p = 0
    while m:
        if a & m:
            p ^= b
        m >>= 1
        b = (b >> 1) ^ 0xEDB88320 if b & 1 else b >> 1
    return p


def crc32_combine(crc1, crc2, len2):
    """The CRC-32 of A then B from that of A, that of B and B's length."""
    power = 1 << 31  # x^0
    square = 1 << 30  # x^1, squared up to x^(8 * 2^k)
    for _ in range(3):
        square = _crc_multiply(square, square)
    while len2:
        if len2 & 1:
            power = _crc_multiply(square, power)
        len2 >>= 1
        square = _crc_multiply(square, square)
    return _crc_multiply(power, crc1) ^ crc2


def zeros_crc32(mib):
    """The CRC-32 of `mib` MiB of zeros (a power of two), without reading them."""
    crc, size = zlib.crc32(bytes(1 << 20)), 1 << 20
    while size < mib << 20:
        crc, size = crc32_combine(crc, crc, size), size * 2
    return crc


def packed_bomb(packing):
    """PACKED_BOMB_MIB MiB of zeros in `packing`: one MiB packed once and repeated
    (each piece ends in a full flush, so none refers back), about 2 MB."""
    with _packed_bombs_lock:
        if packing in _packed_bombs:
            return _packed_bombs[packing]
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        piece = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
        body = piece * PACKED_BOMB_MIB + zlib.compressobj(9, zlib.DEFLATED, -15).flush()
        if packing == "gzip":
            size = (PACKED_BOMB_MIB << 20) & 0xFFFFFFFF
            body = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + body + \
                struct.pack("<II", zeros_crc32(PACKED_BOMB_MIB), size)
        elif packing == "zlib":
            # Adler-32 of zeros: its first sum stays 1, its second counts the bytes.
            adler = (((PACKED_BOMB_MIB << 20) % 65521) << 16) | 1
            body = b"\x78\xda" + body + struct.pack(">I", adler)
        _packed_bombs[packing] = body
        return body


def kernel_buffer_bytes():
    """The most the kernels may hold of one connection on this namespace's
    loopback: the receiver's buffer at its largest and the sender's (the
    maxima of tcp_rmem and tcp_wmem); 0 where they cannot be read."""
    total = 0
    for name in ("tcp_rmem", "tcp_wmem"):
        try:
            with open("/proc/sys/net/ipv4/" + name) as f:
                total += int(f.read().split()[2])
        except (OSError, ValueError, IndexError):
            pass
    return total


def long_chars(mode, default):
    """Characters of a long value: "long" gives `default`, "long:N" gives N."""
    return int(mode.split(":", 1)[1]) if ":" in mode else default


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.modes = {"token": "ok", "file": "ok", "preview": "ok", "viewer": "ok"}
        self.tokens = set()
        self.view_tokens = set()
        self.assets = {}
        self.stats = {
            "token_requests": 0, "upload_requests": 0, "preview_requests": 0, "viewer_requests": 0,
            "rejected": [], "last_upload": None, "last_preview": None,
            "cut_answers": [], "upload_received": 0, "asset_requests": [], "packed_answers": [],
        }

    def mode(self, endpoint):
        with self.lock:
            return self.modes[endpoint]

    def count(self, key):
        with self.lock:
            self.stats[key] += 1

    def reject(self, why):
        with self.lock:
            self.stats["rejected"].append(why)


def parse_multipart(body, content_type):
    """Returns {name: (headers dict, bytes)} of a multipart/form-data body, or None."""
    params = {}
    main, _, rest = content_type.partition(";")
    if main.strip().lower() != "multipart/form-data":
        return None
    for item in rest.split(";"):
        k, _, v = item.strip().partition("=")
        params[k.lower()] = v.strip('"')
    boundary = params.get("boundary")
    if not boundary:
        return None
    delim = b"--" + boundary.encode("latin-1")
    parts = {}
    chunks = body.split(delim)
    # chunks[0] is the preamble; the last one starts with "--" (the close delimiter).
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        if not chunk.startswith(b"\r\n"):
            return None
        head, sep, data = chunk[2:].partition(b"\r\n\r\n")
        if not sep or not data.endswith(b"\r\n"):
            return None
        data = data[:-2]
        headers = {}
        for line in head.split(b"\r\n"):
            k, _, v = line.decode("utf-8", "replace").partition(":")
            headers[k.strip().lower()] = v.strip()
        disp = headers.get("content-disposition", "")
        name = None
        filename = None
        for item in disp.split(";")[1:]:
            k, _, v = item.strip().partition("=")
            if k == "name":
                name = v.strip('"')
            elif k == "filename":
                filename = v[1:-1] if len(v) >= 2 and v[0] == '"' and v[-1] == '"' else v
        if name is None:
            return None
        headers["filename"] = filename
        parts[name] = (headers, data)
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DocServices/1.0"

    def log_message(self, fmt, *args):  # quiet: requests carry keys and tokens
        pass

    def handle_one_request(self):
        """BaseHTTPRequestHandler's, with request lines of up to MAX_LINE."""
        try:
            self.raw_requestline = self.rfile.readline(MAX_LINE + 1)
            if len(self.raw_requestline) > MAX_LINE:
                self.requestline, self.request_version, self.command = "", "", ""
                self.send_error(414)
                return
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            method = getattr(self, "do_" + self.command, None)
            if method is None:
                self.send_error(501)
                return
            method()
            self.wfile.flush()
        except TimeoutError:
            self.close_connection = True

    @property
    def state(self):
        return self.server.state

    def answer(self, status, body, content_type="application/json", headers=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def stream(self, endpoint, content_type, head, filler, tail=b"", declared=None, gzip=False, status=200,
               headers=None):
        """Sends head, then filler again and again, then tail: with Content-Length `declared`, or
        chunked without end (gzip-compressed with `gzip`). Stops after --cutoff-mb of bytes sent
        beyond what the kernels may hold (a client that stopped reading long ago has had up to that
        much sent all the same); records whether the client closed first."""
        st = self.state
        kernel = kernel_buffer_bytes()
        cutoff = int(st.args.cutoff_mb * (1 << 20)) + kernel
        packer = zlib.compressobj(9, zlib.DEFLATED, 31) if gzip else None
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if gzip:
            self.send_header("Content-Encoding", "gzip")
        if declared is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(declared))
        self.end_headers()
        self.close_connection = True
        self.connection.settimeout(30)
        sent = 0
        unpacked = 0
        closed = False

        def pieces():
            yield head
            if declared is None:
                while True:
                    yield filler
            left = declared - len(head) - len(tail)
            while left > 0:
                yield filler[:left]
                left -= len(filler)
            yield tail

        try:
            for piece in pieces():
                if sent >= cutoff:
                    break
                unpacked += len(piece)
                if packer:
                    piece = packer.compress(piece) + packer.flush(zlib.Z_SYNC_FLUSH)
                if not piece:
                    continue  # an empty chunk would end a chunked body
                self.wfile.write(piece if declared is not None else b"%x\r\n" % len(piece) + piece + b"\r\n")
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            closed = True
        except OSError:  # the client neither reads nor closes
            pass
        with st.lock:
            st.stats["cut_answers"].append({"endpoint": endpoint, "sent": sent, "unpacked": unpacked,
                                            "kernel_buffers": kernel, "client_closed": closed})

    def on_time(self, mode):
        """Mode "late:N" (token, file, preview): the answer is an ok one that
        comes N seconds late. Any other mode is returned as it is."""
        if not mode.startswith("late:"):
            return mode
        time.sleep(float(mode.split(":", 1)[1]))
        return "ok"
    def answer_ok(self, mode, body, content_type="application/json"):
        """The endpoint's answer: packed in a packed mode, else as is."""
        packed = parse_packed(mode)
        if packed:
            return self.packed_answer(packed, body.encode("utf-8") if isinstance(body, str) else body,
                                      content_type)
        self.answer(200, body, content_type)

    def packed_answer(self, packed, body, content_type):
        """Sends `body` packed as `packed` (packing, framing, kind) says, whatever the client
        asked for: with its Content-Length, chunked, or ended by closing the connection; whole,
        without a gzip trailer, cut at half its packed bytes (the transport ending cleanly there:
        the length announced is what was sent, a chunked body gets its last chunk), or in place of
        the body a bomb of PACKED_BOMB_MIB MiB of zeros. Each is listed in "packed_answers"."""
        packing, framing, kind = packed
        # One answer a connection: a client past its bound resets it.
        self.close_connection = True
        data = packed_bomb(packing) if kind == "bomb" else pack(packing, body)
        if kind == "cut":
            data = data[:len(data) // 2]
        elif kind == "notrailer" and packing == "gzip":
            data = data[:-8]
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Encoding", PACKINGS[packing][1])
        if framing == "length":
            self.send_header("Content-Length", str(len(data)))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            for at in range(0, len(data), 65536):
                piece = data[at:at + 65536]
                self.wfile.write(piece if framing != "chunked" else b"%x\r\n" % len(piece) + piece + b"\r\n")
                sent += len(piece)
            if framing == "chunked":
                self.wfile.write(b"0\r\n\r\n")
        except OSError:  # the client closed first (past its bound)
            self.close_connection = True
        with self.state.lock:
            self.state.stats["packed_answers"].append({"packing": packing, "framing": framing, "kind": kind,
                                                       "sent": sent, "of": len(data)})

    def answer_mode(self, mode, ok_json, bad_json):
        """Answers a non-ok mode; returns False when the endpoint should answer normally."""
        if mode == "hang":
            time.sleep(self.state.args.hang_seconds)
            mode = "error"
        if mode == "redirect":
            self.answer(302, "", "text/plain", {"Location": "http://127.0.0.1:9/elsewhere"})
        elif mode == "notjson":
            self.answer(200, "<html>not json</html>", "text/html")
        elif mode == "error":
            self.answer(500, json.dumps({"error": "internal"}))
        elif mode == "badshape":
            self.answer(200, json.dumps(bad_json))
        else:
            return False
        return True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        one = {k: v[0] for k, v in query.items() if len(v) == 1}
        if url.path == "/rest/1.0/token":
            self.token(query, one)
        elif url.path == "/getPreviewUrl":
            self.preview(query, one, url.query)
        elif url.path == "/viewDoc":
            self.viewer(one)
        elif url.path.startswith("/viewDoc/asset/"):
            self.asset(url.path[len("/viewDoc/asset/"):])
        else:
            self.answer(404, json.dumps({"error": "not found"}))

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        if url.path == "/rest/1.0/file" and self.state.mode("file") == "slow":
            body = self.read_slowly(length)
            if body is None:
                self.close_connection = True
                return
        else:
            body = self.rfile.read(length) if length > 0 else b""
        if url.path == "/rest/1.0/file":
            self.upload(body)
        else:
            self.answer(404, json.dumps({"error": "not found"}))

    def read_slowly(self, length):
        """Reads the body 64 kB every 60 ms; None when the client stops sending first."""
        st = self.state
        with st.lock:
            st.stats["upload_received"] = 0
        parts = []
        got = 0
        while got < length:
            data = self.rfile.read(min(65536, length - got))
            if not data:
                return None
            parts.append(data)
            got += len(data)
            with st.lock:
                st.stats["upload_received"] = got
            time.sleep(0.06)
        return b"".join(parts)

    def token(self, query, one):
        st = self.state
        st.count("token_requests")
        if any(len(v) != 1 for v in query.values()) or set(one) != {"timestamp", "appKey", "signature"}:
            st.reject("token: query")
            return self.answer(400, json.dumps({"error": "bad query"}))
        if one["appKey"] != st.args.coffer_app_key or not one["timestamp"].isdigit() or \
                one["signature"] != md5_hex(one["appKey"] + one["timestamp"] + st.args.coffer_app_secret):
            st.reject("token: signature")
            return self.answer(403, json.dumps({"error": "bad signature"}))
        mode = self.on_time(st.mode("token"))
        if mode == "endless":
            return self.stream("token", "application/json", b'{"data": {"token": "', b"a" * 65536)
        if mode == "huge":
            head, tail = b'{"data": {"token": "', b'"}}'
            return self.stream("token", "application/json", head, b"a" * 65536, tail,
                               declared=len(head) + (200 << 20) + len(tail))
        if self.answer_mode(mode, None, {"data": {"token": 17}}):
            return
        token = "tok" + secrets.token_hex(12)
        if mode.startswith("long"):
            token = "tok" + "t" * (long_chars(mode, 2000) - 3)
        with st.lock:
            st.tokens.add(token)
        self.answer_ok(mode, json.dumps({"code": 0, "data": {"token": token}}))

    def upload(self, body):
        st = self.state
        st.count("upload_requests")
        parts = parse_multipart(body, self.headers.get("Content-Type", ""))
        if parts is None or "token" not in parts or "file" not in parts:
            st.reject("file: form")
            return self.answer(400, json.dumps({"error": "bad form"}))
        token = parts["token"][1].decode("utf-8", "replace")
        with st.lock:
            known = token in st.tokens
        if not known:
            st.reject("file: token")
            return self.answer(403, json.dumps({"error": "bad token"}))
        headers, data = parts["file"]
        with st.lock:
            st.stats["last_upload"] = {
                "filename": headers.get("filename"), "content_type": headers.get("content-type"),
                "size": len(data), "md5": hashlib.md5(data).hexdigest(),
            }
        mode = self.on_time(st.mode("file"))
        if mode == "endless":
            return self.stream("file", "application/json", b'{"data": {"id": "', b"f" * 65536)
        if mode.startswith("long"):
            return self.answer(200, json.dumps({"code": 0, "data": {"id": "fid" + "i" * (long_chars(mode, 2000) - 3)}}))
        if mode == "numberid":
            return self.answer(200, json.dumps({"data": {"id": 12345}}))
        if self.answer_mode(mode, None, {"data": {"fid": "x"}}):
            return
        file_id = "fid" + hashlib.md5(data).hexdigest()[:16]
        self.answer_ok(mode, json.dumps({"code": 0, "data": {"id": file_id}}))

    def preview(self, query, one, raw_query):
        st = self.state
        st.count("preview_requests")
        keys = {"ftime", "appName", "fileName", "source", "token", "tokenCount"}
        with st.lock:
            st.stats["last_preview"] = {"query": {k: v for k, v in query.items() if k != "token"},
                                        "raw_file_name": raw_query.split("fileName=", 1)[-1].split("&", 1)[0]}
        if any(len(v) != 1 for v in query.values()) or set(one) != keys:
            st.reject("preview: query")
            return self.answer(400, json.dumps({"error": "bad query"}))
        expected = md5_hex(one["appName"] + st.args.vdx_app_key + one["source"] + one["ftime"])
        if one["appName"] != st.args.vdx_app_name or one["token"] != expected:
            st.reject("preview: signature")
            return self.answer(403, json.dumps({"error": "bad signature"}))
        if not one["tokenCount"].isdigit() or not 1 <= int(one["tokenCount"]) <= 10:
            st.reject("preview: tokenCount")
            return self.answer(400, json.dumps({"error": "bad tokenCount"}))
        mode = self.on_time(st.mode("preview"))
        if mode == "endless":
            return self.stream("preview", "application/json", b'{"value": {"viewTokens": ["', b"v" * 65536)
        if mode == "huge":
            # The first of tokenCount tokens is the huge one.
            head = b'{"value": {"viewTokens": ["'
            rest = ["vt" + secrets.token_hex(10) for _ in range(int(one["tokenCount"]) - 1)]
            tail = b'"' + b"".join(b', "%s"' % t.encode() for t in rest) + b"]}}"
            return self.stream("preview", "application/json", head, b"v" * 65536, tail,
                               declared=len(head) + (10 << 20) + len(tail))
        if self.answer_mode(mode, None, {"value": {"viewTokens": "abc"}}):
            return
        count = int(one["tokenCount"])
        if mode == "short":
            count = 1
        elif mode == "none":
            count = 0
        tokens = ["vt" + secrets.token_hex(10) for _ in range(count)]
        if mode == "empty":
            tokens = ["" for _ in range(count)]
        if mode == "longbox" and len(tokens) > 1:
            tokens[1] = "vt" + secrets.token_hex(299)
        elif mode.startswith("long") and tokens:
            n = long_chars(mode, 600)
            tokens[0] = "vt" + secrets.token_hex(n // 2)[:n - 2]
        with st.lock:
            st.view_tokens.update(t for t in tokens if t)  # "" names no view
        listed = list(tokens)
        if mode == "mixed":
            listed.insert(1, 7)
            listed.append({"t": "x"})
        self.answer_ok(mode, json.dumps({"value": {"viewTokens": listed}}))

    def viewer(self, one):
        st = self.state
        st.count("viewer_requests")
        with st.lock:
            known = one.get("viewToken") in st.view_tokens
        if not known:
            st.reject("viewer: token")
            return self.answer(403, "unknown view token", "text/plain")
        mode = st.mode("viewer")
        if mode in ("endless", "endlessgzip"):
            # The page stays in a comment that never ends: cheap to take for
            # the client, whatever the amount.
            filler = b"page without end\n" * 4096 if mode == "endless" else b" " * (1 << 20)
            return self.stream("viewer", "text/html; charset=utf-8",
                               b"<!DOCTYPE html><html><body><!-- ", filler, gzip=mode == "endlessgzip")
        assets = {"big": BIG_ASSETS, "media": MEDIA_ASSETS, "loop": LOOP_ASSETS, "alerts": ALERTS_ASSETS, "prompts": PROMPTS_ASSETS,
                  "allocate": ALLOCATE_ASSETS, "crossorigin": CROSSORIGIN_ASSETS,
                  "frames": FRAMES_ASSETS, "packed": PACKED_PAGE_ASSETS}.get(mode, "")
        assets = hold_assets(mode) or assets
        if video_path(mode) is not None:
            assets = VIDEO_ASSETS
        assets = assets.replace("{other}", "http://localhost:%d" % self.server.server_address[1])
        self.answer(200, VIEWER_HTML % {"pages": VIEWER_PAGES, "assets": assets}, "text/html; charset=utf-8")

    def packed_asset(self, name):
        """Viewer mode packed: PACKED_ASSET_BYTES of text, packed as the name says."""
        line = b"packed text of the viewer page, line after line\n"
        text = (line * (PACKED_ASSET_BYTES // len(line) + 1))[:PACKED_ASSET_BYTES]
        self.packed_answer(parse_packed(name), text, "text/plain")

    def asset(self, name):
        """The big viewer's picture (as is) and script (gzip-compressed when the client takes it);
        the media viewer's answers without end and its packed bomb; the marks and the small
        pictures and script of the misbehaving pages."""
        st = self.state
        with st.lock:
            st.stats["asset_requests"].append({"asset": name, "referer": self.headers.get("Referer")})
        if name.startswith("mark-"):
            note_mark_time(st, name)
            return self.answer(200, "ok", "text/plain")
        if frame_asset(name) is not None:
            return self.answer(200, frame_asset(name), "text/html; charset=utf-8")
        if parse_packed(name):
            return self.packed_asset(name)
        if name in ("other.png", "own.png"):
            return self.answer(200, png(2, 2, name.encode()), "image/png")
        if name == "other.js":
            return self.answer(200, "var vdxOtherScript = true;\n", "application/javascript")
        if name == "movie" and video_path(st.mode("viewer")) is not None:
            return self.movie(video_path(st.mode("viewer")))
        if name == "endless.webm":
            return self.stream("asset " + name, "video/webm", b"\x1a\x45\xdf\xa3", b"m" * 65536)
        if name == "endless.part":
            if "Range" not in self.headers:
                return self.answer(416, "ranges only", "text/plain")
            return self.stream("asset " + name, "application/octet-stream", b"", b"p" * 65536, status=206,
                               headers={"Content-Range": "bytes 0-%d/%d" % ((1 << 40) - 1, 1 << 40)})
        with st.lock:
            if name not in st.assets:
                if name == "picture.png":
                    st.assets[name] = png(*PICTURE_SIZE, b"picture")
                elif name == "slides.js":
                    st.assets[name] = b"/*" + b" " * SCRIPT_BYTES + b"*/\nvar vdxBigScript = true;\n"
                elif name == "bomb":
                    st.assets[name] = gzip_bomb(BOMB_UNPACKED_MIB)
            body = st.assets.get(name)
        if body is None:
            return self.answer(404, "no such asset", "text/plain")
        if name == "bomb":
            return self.answer(200, body, "text/plain", {"Content-Encoding": "gzip"})
        kind = "image/png" if name.endswith(".png") else "application/javascript"
        if name.endswith(".js") and "gzip" in self.headers.get("Accept-Encoding", ""):
            return self.answer(200, zlib.compress(body, 9, 31), kind, {"Content-Encoding": "gzip"})
        self.answer(200, body, kind)

    def movie(self, path):
        """The video of mode video:PATH, whole or the range asked for (206)."""
        with open(path, "rb") as f:
            body = f.read()
        first, last = 0, len(body) - 1
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and "," not in asked:
            start, _, end = asked[len("bytes="):].partition("-")
            if start.isdigit():
                first = int(start)
                if end.isdigit():
                    last = min(last, int(end))
        kind = "video/webm" if path.endswith(".webm") else "video/mp4"
        if first > last:
            return self.answer(416, "", "text/plain", {"Content-Range": "bytes */%d" % len(body)})
        if not asked:
            return self.answer(200, body, kind, {"Accept-Ranges": "bytes"})
        self.answer(206, body[first:last + 1], kind,
                    {"Accept-Ranges": "bytes", "Content-Range": "bytes %d-%d/%d" % (first, last, len(body))})


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--coffer-app-key", required=True)
    p.add_argument("--coffer-app-secret", required=True)
    p.add_argument("--vdx-app-name", default="beamora")
    p.add_argument("--vdx-app-key", required=True)
    p.add_argument("--hang-seconds", type=float, default=5.0)
    p.add_argument("--cutoff-mb", type=float, default=64.0)
    args = p.parse_args()
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        print("doc_services: loopback only", file=sys.stderr)
        return 2

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.state = State(args)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def reply(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    reply({"event": "ready", "port": server.server_address[1]})
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        if words[0] == "mode" and len(words) == 3 and words[1] in server.state.modes:
            with server.state.lock:
                server.state.modes[words[1]] = words[2]
            reply({"event": "ok"})
        elif words[0] == "stats":
            with server.state.lock:
                reply(dict(server.state.stats, event="stats"))
        else:
            reply({"event": "error", "line": line.strip()})
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
