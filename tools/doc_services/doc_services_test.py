#!/usr/bin/python3
"""Checks the document-service stand-ins on loopback with urllib only."""

import hashlib
import json
import os
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
KEY, SECRET, VDX_KEY = "abcdefghijk", "0123456789abcdef0123456789abcdef", "1234567890123"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class StandInTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "doc_services.py"), "--coffer-app-key", KEY,
             "--coffer-app-secret", SECRET, "--vdx-app-key", VDX_KEY],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base = "http://127.0.0.1:%d" % json.loads(self.proc.stdout.readline())["port"]

    def tearDown(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()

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
        self.proc.stdin.write("stats\n")
        self.proc.stdin.flush()
        stats = json.loads(self.proc.stdout.readline())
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


if __name__ == "__main__":
    unittest.main()
