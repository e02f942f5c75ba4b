#!/usr/bin/python3
"""Checks the document-service stand-ins on loopback with urllib only."""

import gzip
import hashlib
import json
import os
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
KEY, SECRET, VDX_KEY = "abcdefghijk", "0123456789abcdef0123456789abcdef", "1234567890123"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def kernel_buffers():
    total = 0
    for name in ("tcp_rmem", "tcp_wmem"):
        with open("/proc/sys/net/ipv4/" + name) as f:
            total += int(f.read().split()[2])
    return total


class StandInTest(unittest.TestCase):
    def setUp(self):
        self.start()

    def start(self, *extra):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "doc_services.py"), "--coffer-app-key", KEY,
             "--coffer-app-secret", SECRET, "--vdx-app-key", VDX_KEY] + list(extra),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.base = "http://127.0.0.1:%d" % self.port

    def tearDown(self):
        self.stop()

    def stop(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def get(self, path, query):
        url = self.base + path + "?" + urllib.parse.urlencode(query)
        try:
            with urllib.request.urlopen(url, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def upload(self, parts):
        boundary = "b0undary"
        body = b""
        for name, filename, data in parts:
            disp = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
            body += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + disp.encode() + b"\r\n\r\n" + data + b"\r\n"
        body += b"--" + boundary.encode() + b"--\r\n"
        req = urllib.request.Request(self.base + "/rest/1.0/file", data=body, method="POST",
                                     headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, None

    def token(self):
        ts = "1700000000000"
        status, body = self.get("/rest/1.0/token", {"timestamp": ts, "appKey": KEY, "signature": md5(KEY + ts + SECRET)})
        self.assertEqual(200, status)
        return json.loads(body)["data"]["token"]

    def test_token_checks_the_signature(self):
        self.token()
        for query in ({"timestamp": "1", "appKey": KEY, "signature": md5(KEY + "2" + SECRET)},
                      {"timestamp": "1", "appKey": "other", "signature": md5("other1" + SECRET)},
                      {"timestamp": "1", "appKey": KEY}):
            self.assertIn(self.get("/rest/1.0/token", query)[0], (400, 403), query)

    def test_upload_needs_an_issued_token_and_a_file_part(self):
        tok = self.token()
        status, body = self.upload([("token", None, tok.encode()), ("file", "a b.pptx", b"\x00\r\n--x\r\n")])
        self.assertEqual(200, status)
        self.assertTrue(body["data"]["id"].startswith("fid"))
        self.assertEqual(403, self.upload([("token", None, b"tokunknown"), ("file", "a.pptx", b"x")])[0])
        self.assertEqual(400, self.upload([("token", None, tok.encode())])[0])
        stats = self.command("stats")
        self.assertEqual({"filename": "a b.pptx", "content_type": None, "size": 8,
                          "md5": hashlib.md5(b"\x00\r\n--x\r\n").hexdigest()}, stats["last_upload"])

    def test_view_tokens_and_viewer(self):
        ts, source = "1700000000000", "fid1"
        query = {"ftime": ts, "appName": "beamora", "fileName": "a.pptx", "source": source,
                 "token": md5("beamora" + VDX_KEY + source + ts), "tokenCount": "3"}
        status, body = self.get("/getPreviewUrl", query)
        self.assertEqual(200, status)
        tokens = json.loads(body)["value"]["viewTokens"]
        self.assertEqual(3, len(tokens))
        status, page = self.get("/viewDoc", {"viewToken": tokens[0]})
        self.assertEqual(200, status)
        self.assertIn(b"vdx_showOrHideNotes", page)
        self.assertEqual(403, self.get("/viewDoc", {"viewToken": "vtunknown"})[0])
        self.assertEqual(403, self.get("/getPreviewUrl", dict(query, source="fid2"))[0])
        self.assertEqual(400, self.get("/getPreviewUrl", dict(query, tokenCount="50"))[0])

    def test_late_answers_are_ok_answers_that_come_late(self):
        self.assertEqual("ok", self.command("mode token late:1.5")["event"])
        began = time.monotonic()
        self.token()
        self.assertGreaterEqual(time.monotonic() - began, 1.5)
        self.assertEqual("ok", self.command("mode file late:0.5")["event"])
        status, body = self.upload([("token", None, self.token().encode()), ("file", "a.pptx", b"x")])
        self.assertEqual(200, status)
        self.assertTrue(body["data"]["id"].startswith("fid"))
        self.assertEqual("ok", self.command("mode preview late:0.5")["event"])
        ts, source = "1700000000000", "fid1"
        status, body = self.get("/getPreviewUrl", {"ftime": ts, "appName": "beamora", "fileName": "a.pptx",
                                                   "source": source, "token": md5("beamora" + VDX_KEY + source + ts),
                                                   "tokenCount": "2"})
        self.assertEqual(200, status)
        self.assertEqual(2, len(json.loads(body)["value"]["viewTokens"]))

    def test_media_assets(self):
        # The packed bomb: a gzip body of about 1 MB, as one would unpack it.
        sys.path.insert(0, HERE)
        import doc_services
        self.assertEqual(bytes(3 << 20), gzip.decompress(doc_services.gzip_bomb(3)))
        with urllib.request.urlopen(self.base + "/viewDoc/asset/bomb", timeout=30) as r:
            self.assertEqual("gzip", r.headers["Content-Encoding"])
            packed = r.read()
        self.assertLess(len(packed), 2 << 20)
        self.assertEqual(packed[:2], b"\x1f\x8b")
        # The answers without end start with body (an empty first chunk would end them).
        for name, headers, status in (("endless.webm", {}, 200), ("endless.part", {"Range": "bytes=0-"}, 206)):
            req = urllib.request.Request(self.base + "/viewDoc/asset/" + name, headers=headers)
            with urllib.request.urlopen(req, timeout=30) as r:
                self.assertEqual(status, r.status, name)
                self.assertEqual(1 << 20, len(r.read(1 << 20)), name)
        self.assertEqual(416, self.get("/viewDoc/asset/endless.part", {})[0])

    def test_packed_answers(self):
        # Each packing and framing: whole, without its gzip trailer, cut at half (the transport
        # ending cleanly there), and the bomb, read as a client that unpacks by itself would.
        import http.client
        import zlib
        sys.path.insert(0, HERE)
        import doc_services
        self.assertEqual(bytes(3 << 20), zlib.decompress(doc_services.pack("zlib", bytes(3 << 20))))
        for mib in (1, 2, 16):
            self.assertEqual(zlib.crc32(bytes(mib << 20)), doc_services.zeros_crc32(mib))
        wbits = {"gzip": 31, "zlib": 15, "deflate": -15}
        for packing in ("gzip", "zlib", "deflate"):
            for framing in ("length", "chunked", "close"):
                for kind in ("whole", "notrailer", "cut", "bomb"):
                    with self.subTest(packing=packing, framing=framing, kind=kind):
                        self.assertEqual("ok", self.command("mode token packed:%s:%s:%s" % (packing, framing,
                                                                                            kind))["event"])
                        ts = "1700000000000"
                        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                        conn.request("GET", "/rest/1.0/token?" + urllib.parse.urlencode(
                            {"timestamp": ts, "appKey": KEY, "signature": md5(KEY + ts + SECRET)}))
                        r = conn.getresponse()
                        self.assertEqual(200, r.status)
                        self.assertEqual("gzip" if packing == "gzip" else "deflate", r.headers["Content-Encoding"])
                        self.assertEqual(framing == "length", r.headers["Content-Length"] is not None)
                        self.assertEqual(framing == "chunked", r.headers["Transfer-Encoding"] == "chunked")
                        packed = r.read()
                        conn.close()
                        unpacker = zlib.decompressobj(wbits[packing])
                        body = unpacker.decompress(packed, 1 << 20)
                        if kind == "bomb":
                            self.assertGreater(len(packed), 1 << 20)
                            self.assertEqual(bytes(1 << 20), body)
                            continue
                        ended = unpacker.eof
                        if kind == "cut":
                            self.assertFalse(ended)
                        elif kind == "notrailer" and packing == "gzip":
                            self.assertFalse(ended)
                            self.assertIn(b'"token": "tok', body)
                        else:
                            self.assertTrue(ended)
                            self.assertTrue(json.loads(body)["data"]["token"].startswith("tok"))
        # The viewer's packed assets carry their text.
        with urllib.request.urlopen(self.base + "/viewDoc/asset/packed-gzip-close-whole", timeout=30) as r:
            self.assertEqual(doc_services.PACKED_ASSET_BYTES, len(gzip.decompress(r.read())))

    def test_misbehaving_pages(self):
        ts, source = "1700000000000", "fid1"
        query = {"ftime": ts, "appName": "beamora", "fileName": "a.pptx", "source": source,
                 "token": md5("beamora" + VDX_KEY + source + ts), "tokenCount": "1"}
        token = json.loads(self.get("/getPreviewUrl", query)[1])["value"]["viewTokens"][0]
        pages = {}
        for mode in ("loop", "alerts", "allocate", "crossorigin"):
            self.assertEqual("ok", self.command("mode viewer " + mode)["event"])
            status, pages[mode] = self.get("/viewDoc", {"viewToken": token})
            self.assertEqual(200, status, mode)
            self.assertIn(b"vdx_showOrHideNotes", pages[mode], mode)
        self.assertIn(b"vdxMark('loop'); for (;;) {}", pages["loop"])
        self.assertIn(b"for (;;) { alert(", pages["alerts"])
        self.assertIn(b"vdxHeap.push(block)", pages["allocate"])
        other = ("http://localhost:%d/viewDoc/asset/" % self.port).encode()
        self.assertIn(b'src="' + other + b'other.png"', pages["crossorigin"])
        self.assertIn(b'src="' + other + b'other.js"', pages["crossorigin"])
        self.assertIn(b'src="/viewDoc/asset/own.png"', pages["crossorigin"])
        # The assets answer, and each request is listed with its Referer.
        for name, referer in (("mark-loop", None), ("other.png", "http://127.0.0.1:1/"),
                              ("other.js", None), ("own.png", self.base + "/viewDoc?viewToken=" + token)):
            headers = {"Referer": referer} if referer else {}
            req = urllib.request.Request(self.base + "/viewDoc/asset/" + name, headers=headers)
            with urllib.request.urlopen(req, timeout=10) as r:
                self.assertEqual(200, r.status, name)
                body = r.read()
            if name.endswith(".png"):
                self.assertEqual(b"\x89PNG", body[:4])
        self.assertEqual([{"asset": "mark-loop", "referer": None},
                          {"asset": "other.png", "referer": "http://127.0.0.1:1/"},
                          {"asset": "other.js", "referer": None},
                          {"asset": "own.png", "referer": self.base + "/viewDoc?viewToken=" + token}],
                         self.command("stats")["asset_requests"])

    def test_holding_and_prompting_pages(self):
        ts, source = "1700000000000", "fid1"
        query = {"ftime": ts, "appName": "beamora", "fileName": "a.pptx", "source": source,
                 "token": md5("beamora" + VDX_KEY + source + ts), "tokenCount": "1"}
        token = json.loads(self.get("/getPreviewUrl", query)[1])["value"]["viewTokens"][0]
        for mode, held in (("hold:2.95", b"Date.now() + 2950;"), ("hold:0.5", b"Date.now() + 500;"),
                           ("hold:x", None)):
            self.assertEqual("ok", self.command("mode viewer " + mode)["event"])
            status, page = self.get("/viewDoc", {"viewToken": token})
            self.assertEqual(200, status, mode)
            self.assertIn(b"vdx_showOrHideNotes", page, mode)
            if held is None:
                self.assertNotIn(b"vdxMark(", page, mode)
            else:
                self.assertIn(b"vdxMark('hold');", page, mode)
                self.assertIn(held, page, mode)
        # The first request of a mark is timed on the monotonic clock.
        before = time.monotonic()
        self.assertEqual(200, self.get("/viewDoc/asset/mark-hold", {})[0])
        self.assertEqual(200, self.get("/viewDoc/asset/mark-hold", {})[0])
        at = self.command("stats")["mark_times"]["mark-hold"]
        self.assertTrue(before <= at <= time.monotonic(), (before, at))
        self.assertEqual("ok", self.command("mode viewer prompts")["event"])
        status, page = self.get("/viewDoc", {"viewToken": token})
        self.assertEqual(200, status)
        self.assertIn(b"vdxMark('prompts'); for (;;) { prompt(", page)

    def test_frames_page(self):
        ts, source = "1700000000000", "fid1"
        query = {"ftime": ts, "appName": "beamora", "fileName": "a.pptx", "source": source,
                 "token": md5("beamora" + VDX_KEY + source + ts), "tokenCount": "1"}
        token = json.loads(self.get("/getPreviewUrl", query)[1])["value"]["viewTokens"][0]
        self.assertEqual("ok", self.command("mode viewer frames")["event"])
        status, page = self.get("/viewDoc", {"viewToken": token})
        self.assertEqual(200, status)
        other = ("http://localhost:%d/viewDoc/asset/" % self.port).encode()
        self.assertIn(b'<iframe id="vdxOwnFrame" src="/viewDoc/asset/frame.html">', page)
        self.assertIn(b'<iframe id="vdxOtherFrame" src="' + other + b'frame.html">', page)
        self.assertIn(b"location.href = '" + other + b"landing.html'", page)
        for name in ("frame.html", "landing.html"):
            status, body = self.get("/viewDoc/asset/" + name, {})
            self.assertEqual(200, status, name)
            self.assertIn(b"var vdxReferrer = document.referrer;", body, name)

    def endless_token(self, read_bytes):
        """Asks for an endless token, reads `read_bytes` of the answer (all of it when None)
        and closes; returns the bytes read and the stand-in's record of the cut answer."""
        self.assertEqual("ok", self.command("mode token endless")["event"])
        ts = "1700000000000"
        query = urllib.parse.urlencode({"timestamp": ts, "appKey": KEY, "signature": md5(KEY + ts + SECRET)})
        got = 0
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(b"GET /rest/1.0/token?" + query.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            while read_bytes is None or got < read_bytes:
                data = s.recv(65536)
                if not data:
                    break
                got += len(data)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            cut = self.command("stats")["cut_answers"]
            if cut:
                return got, cut[0]
            time.sleep(0.05)
        self.fail("no cut answer recorded")

    def test_endless_answers_are_cut_beyond_what_the_kernels_may_hold(self):
        # A client that closes early: it closed first, and no more was sent
        # than it read and the kernels may hold.
        got, cut = self.endless_token(64 << 10)
        self.assertEqual(kernel_buffers(), cut["kernel_buffers"])
        self.assertTrue(cut["client_closed"])
        self.assertLessEqual(cut["sent"], got + cut["kernel_buffers"] + (128 << 10))
        # A client that reads on: cut after the cutoff beyond the kernels' share.
        self.stop()
        self.start("--cutoff-mb", "1")
        got, cut = self.endless_token(None)
        self.assertFalse(cut["client_closed"])
        self.assertGreaterEqual(cut["sent"], (1 << 20) + cut["kernel_buffers"])
        self.assertLess(cut["sent"], (1 << 20) + cut["kernel_buffers"] + (128 << 10))
        self.assertGreaterEqual(got, cut["sent"])


if __name__ == "__main__":
    unittest.main()
