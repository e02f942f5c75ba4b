#!/usr/bin/python3
"""Checks the simulated box on loopback with a plain socket client."""

import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_box  # noqa: E402

c2ds = sim_box.load_schema(os.environ.get("KZP_PY_DIR"))


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.reader = sim_box.FrameReader()
        self.pending = []

    def send(self, msg_type, msg):
        self.sock.sendall(sim_box.frame(msg_type, msg.SerializeToString()))

    def next(self, timeout=5):
        deadline = time.monotonic() + timeout
        while not self.pending:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                return None
            self.pending += self.reader.feed(data)
        return self.pending.pop(0)

    def close(self):
        self.sock.close()


def start_request():
    m = c2ds.StartProjectionRequest()
    m.self_ip = "127.0.0.1"
    m.self_port = 11111
    m.self_app_version = "kzpcds_version=1.0.1.20150827"
    return m


def page_command(command_id, command):
    m = c2ds.NoStreamProjectionCommandRequest()
    m.self_ip = "127.0.0.1"
    m.command_id = command_id
    m.projection_command = command
    return m


class SimBoxTest(unittest.TestCase):
    def test_frame_bytes_match_the_wire_format(self):
        hb = c2ds.ProjectionHeartBeat()
        hb.self_ip = "10.0.0.2"
        self.assertEqual(sim_box.frame(2325, hb.SerializeToString()).hex(" "),
                         "0d 15 09 00 00 15 0a 00 00 00 0a 08 31 30 2e 30 2e 30 2e 32")
        r = sim_box.FrameReader()
        whole = sim_box.frame(2336, b"") + sim_box.frame(2325, b"ab")
        self.assertEqual(r.feed(whole[:12]), [(2336, b"")])
        self.assertEqual(r.feed(whole[12:]), [(2325, b"ab")])
        with self.assertRaises(sim_box.FrameError):
            sim_box.FrameReader().feed(struct.pack("<BIBI", 0x0D, 1, 0x15, 65513))

    def test_answers_and_heartbeats(self):
        for answer, code in (("accept", 0), ("reject", 37), ("busy", 38)):
            with self.subTest(answer=answer), sim_box.SimBox(port=0, answer=answer,
                                                             heartbeat_interval=0.05) as box:
                c = Client(box.port)
                c.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
                t, body = c.next()
                self.assertEqual(t, sim_box.DS_START_PROJECTION_RESPONSE)
                r = c2ds.StartProjectionResponse.FromString(body)
                self.assertEqual(r.code, code)
                if code == 0:
                    self.assertEqual(c.next()[0], sim_box.DS_HEART_BEAT)
                    self.assertEqual(c.next()[0], sim_box.DS_HEART_BEAT)
                got = box.wait_for(lambda e: e["event"] == "recv")
                self.assertEqual(got["fields"]["self_port"], 11111)
                c.close()

    def test_delayed_answer_comes_after_the_delay_and_only_on_an_open_connection(self):
        with sim_box.SimBox(port=0, answer_delay=0.3, heartbeat_interval=0.05) as box:
            c = Client(box.port)
            sent_at = time.monotonic()
            c.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
            # A page command meanwhile is answered at once: the box is not held up.
            c.send(sim_box.DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, page_command(1, 0))
            self.assertEqual(c.next()[0], sim_box.DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE)
            t, body = c.next()
            self.assertGreaterEqual(time.monotonic() - sent_at, 0.3)
            self.assertEqual(t, sim_box.DS_START_PROJECTION_RESPONSE)
            self.assertEqual(c2ds.StartProjectionResponse.FromString(body).code, 0)
            self.assertEqual(c.next()[0], sim_box.DS_HEART_BEAT)  # accepted once the answer went
            c.close()

            # A connection closed before its answer is due gets none.
            c2 = Client(box.port)
            c2.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
            box.wait_for(lambda e: e["event"] == "recv" and e["conn"] == 2)
            c2.close()
            box.wait_for(lambda e: e["event"] == "disconnect" and e["conn"] == 2)
            # A later request's answer is due after the dropped one would have been.
            c3 = Client(box.port)
            c3.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
            self.assertEqual(c3.next()[0], sim_box.DS_START_PROJECTION_RESPONSE)
            c3.close()
            box.wait_for(lambda e: e["event"] == "sent" and e["conn"] == 3)
            sent = [e["conn"] for e in box.events
                    if e["event"] == "sent" and e["type"] == sim_box.DS_START_PROJECTION_RESPONSE]
            self.assertEqual(sent, [1, 3])

    def test_silence_page_commands_stop_and_recording(self):
        with sim_box.SimBox(port=0, answer="silence", heartbeats=False) as box:
            c = Client(box.port)
            c.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
            c.send(sim_box.DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, page_command(7, 1))
            t, body = c.next()  # no start answer: the page answer comes first
            self.assertEqual(t, sim_box.DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE)
            r = c2ds.NoStreamProjectionCommandResponse.FromString(body)
            self.assertEqual((r.command_id, r.projection_command), (7, 1))
            box.send_stop()
            t, body = c.next()
            self.assertEqual(t, sim_box.DS_STOP_PROJECTION_REQUEST)
            self.assertEqual([e["type"] for e in box.received()], [2322, 2327])
            c.close()

    def test_a_stop_from_one_connection_ends_the_one_projection_of_the_others(self):
        for one_projection in (False, True):
            with self.subTest(one_projection=one_projection), sim_box.SimBox(
                    port=0, heartbeat_interval=0.05, one_projection=one_projection) as box:
                old, new = Client(box.port), Client(box.port)
                for c in (old, new):
                    c.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
                    self.assertEqual(c.next()[0], sim_box.DS_START_PROJECTION_RESPONSE)
                stop = c2ds.StopProjectionRequest()
                stop.self_ip = "127.0.0.1"
                stop.reason = 0
                old.send(sim_box.DS_STOP_PROJECTION_REQUEST, stop)
                box.wait_for(lambda e: e["event"] == "recv" and e["type"] == sim_box.DS_STOP_PROJECTION_REQUEST)
                # The new connection is told (after heartbeats sent before the
                # stop came), or keeps its heartbeats.
                types = []
                while len(types) < 40 and sim_box.DS_STOP_PROJECTION_REQUEST not in types:
                    types.append(new.next(timeout=1)[0])
                self.assertEqual(sim_box.DS_STOP_PROJECTION_REQUEST in types, one_projection)
                ended = box.wait_for(lambda e: e["event"] == "projection_ended", timeout=0 if not one_projection else 5)
                self.assertEqual(ended["conns"] if ended else None, [2] if one_projection else None)
                old.close()
                new.close()

    def test_bad_head_closes_and_reset_is_seen(self):
        with sim_box.SimBox(port=0) as box:
            c = Client(box.port)
            c.sock.sendall(struct.pack("<BIBI", 0x0D, 2325, 0x15, 65513))
            self.assertIsNone(c.next())
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "frame_error"))
            c2 = Client(box.port)
            box.wait_for(lambda e: e["event"] == "connect" and e["conn"] == 2)
            box.reset_connections()
            with self.assertRaises(ConnectionResetError):
                c2.next()

    def test_listen_off_refuses_and_drop_leaves_connects_unanswered(self):
        with sim_box.SimBox(port=0) as box:
            box.set_listening("drop")
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "dropping"))
            with self.assertRaises(socket.timeout):
                socket.create_connection(("127.0.0.1", box.port), timeout=0.5)
            box.set_listening(False)
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "unlisten"))
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", box.port), timeout=0.5)
            box.set_listening(True)
            time.sleep(0.1)
            c = Client(box.port)
            c.send(2322, start_request())
            self.assertIsNotNone(c.next())

    def test_drop_takes_connections_already_made_first(self):
        # A connect the kernel completed just before the command, not yet
        # accepted: both steps run in one pass of the box thread, so the
        # connection still waits in the accept queue when "drop" runs.
        with sim_box.SimBox(port=0) as box:
            early = []
            box._do(lambda: early.append(socket.create_connection(("127.0.0.1", box.port), timeout=5)))
            box.set_listening("drop")
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "dropping", timeout=5))
            self.assertEqual([e["event"] for e in box.events if e["event"] in ("connect", "dropping")],
                             ["connect", "dropping"])
            box.reset_connections()
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "disconnect" and e["conn"] == 1))
            with self.assertRaises(socket.timeout):
                socket.create_connection(("127.0.0.1", box.port), timeout=0.5)
            early[0].close()

    def test_a_scripted_step_that_fails_is_reported_and_the_box_goes_on(self):
        with sim_box.SimBox(port=0) as box:
            def fail():
                raise OSError(113, "no route to host")
            box._do(fail)
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "error"))
            c = Client(box.port)
            c.send(2322, start_request())
            self.assertIsNotNone(c.next())
            c.close()

    def test_heartbeat_burst(self):
        with sim_box.SimBox(port=0, heartbeats=False) as box:
            c = Client(box.port)
            box.wait_for(lambda e: e["event"] == "connect")
            box.send_heartbeat_burst(300)
            got = [c.next() for _ in range(300)]
            self.assertEqual({t for t, _ in got}, {2325})
            self.assertIsNotNone(box.wait_for(lambda e: e["event"] == "burst" and e["count"] == 300))

    def test_media_receivers_count_what_arrives(self):
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0) as box:
            rtp, rtcp, cursor = box.media_ports
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            # One single-packet access unit: RTP v2, marker, type 125, an IDR slice.
            pkt = struct.pack("!BBHII", 0x80, 0x80 | 125, 1, 90000, 0x1234) + b"\x65\x88\x84\x00"
            tx.sendto(pkt, ("127.0.0.1", rtp))
            tx.sendto(struct.pack("!BBH", 0x80, 201, 1) + b"\0" * 4, ("127.0.0.1", rtcp))
            tx.sendto(b"\0" * 16, ("127.0.0.1", cursor))
            tx.close()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and box.media_stats["cursor"] < 1:
                time.sleep(0.01)
            self.assertEqual((box.media_stats["rtp"], box.media_stats["rtcp"], box.media_stats["cursor"]), (1, 1, 1))
            self.assertEqual(box.media_stats["rtcp_types"], [201])
            if box.receiver is not None:
                self.assertEqual(box.media_stats["access_units"], 1)

    def test_stats_count_what_was_waiting_in_the_sockets(self):
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0) as box:
            rtp, _, _ = box.media_ports
            # Hold the box thread so the datagrams wait unread in its socket.
            gate = threading.Event()
            box._do(gate.wait)
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for seq in range(40):
                tx.sendto(struct.pack("!BBHII", 0x80, 125, seq, 0, 0x1234) + b"\x41\x00", ("127.0.0.1", rtp))
            tx.close()
            box.report_stats()
            gate.set()
            e = box.wait_for(lambda e: e["event"] == "stats")
            self.assertIsNotNone(e)
            self.assertEqual(e["rtp"], 40)

    def test_receiver_reports_go_to_the_rtp_source(self):
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # the client's RTCP port
        client.bind(("127.0.0.1", 0))
        client.settimeout(5)
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0, rtcp_interval=0.1,
                            client_rtcp_port=client.getsockname()[1]) as box:
            rtp, rtcp, _ = box.media_ports
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            # The client's sender report, then packets 1000..1010 without 1005.
            tx.sendto(bytes.fromhex("80c80006" "00001234" "12345678" "9abcdef0") + b"\0" * 12,
                      ("127.0.0.1", rtcp))
            for seq in [q for q in range(1000, 1011) if q != 1005]:
                tx.sendto(struct.pack("!BBHII", 0x80, 125, seq, seq * 3000, 0x1234) + b"\x41\x00",
                          ("127.0.0.1", rtp))
            deadline = time.monotonic() + 10
            while True:
                data, sender = client.recvfrom(2048)
                # RR with one block, then SDES with the box's CNAME.
                first, pt, words, ssrc = struct.unpack_from("!BBHI", data, 0)
                if first & 0x1F == 1 and struct.unpack_from("!I", data, 16)[0] == 1010:
                    break
                self.assertLess(time.monotonic(), deadline)
            self.assertEqual(sender, ("127.0.0.1", rtcp))  # from the box's RTCP port
            self.assertEqual((first, pt, words, ssrc), (0x81, 201, 7, box.ssrc))
            source, fraction, lost_hi, lost_lo, ext, jitter, lsr, dlsr = struct.unpack_from("!IBBHIIII", data, 8)
            self.assertEqual((source, ext, (lost_hi << 16) | lost_lo), (0x1234, 1010, 1))
            self.assertEqual(lsr, 0x56789ABC)
            self.assertLess(dlsr, 10 * 65536)
            sdes = data[32:]
            self.assertEqual(struct.unpack_from("!BBHIBB", sdes, 0)[:5], (0x81, 202, (len(sdes) - 4) // 4, box.ssrc, 1))
            cname = sdes[10:10 + sdes[9]].decode()
            self.assertEqual(cname, "sim_box@127.0.0.1")
            box.report_stats()
            stats = box.wait_for(lambda e: e["event"] == "stats")
            self.assertGreaterEqual(stats["rr_sent"], 1)
            self.assertEqual(stats["sr_received"], 1)
            self.assertEqual(stats["report"]["extended_highest_seq"], 1010)

            # Switched off, the box sends nothing more; the statistics go on.
            box.set_rtcp(False)
            box.report_stats()
            sent = box.wait_for(lambda e: e["event"] == "stats" and e is not stats)["rr_sent"]
            tx.sendto(struct.pack("!BBHII", 0x80, 125, 1011, 1011 * 3000, 0x1234) + b"\x41\x00", ("127.0.0.1", rtp))
            time.sleep(0.5)  # five intervals without a report
            box.report_stats()
            later = box.wait_for(lambda e: e["event"] == "stats" and e["rtp"] == 11)
            self.assertEqual(later["rr_sent"], sent)
            tx.close()
        client.close()

    def test_frame_rate_counts_pictures_of_the_last_second_of_stream_time(self):
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0) as box:
            rtp, _, _ = box.media_ports
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

            def send(seq, ts):
                tx.sendto(struct.pack("!BBHII", 0x80, 125, seq, ts & 0xFFFFFFFF, 0x1234) + b"\x41\x00",
                          ("127.0.0.1", rtp))
            cases = [
                # name, (seq, timestamp) sent, frame rate; all sent at once: the
                # box goes by the timestamps, not by when packets arrive
                ("two seconds at 30 a second, two packets a picture",
                 [(i, 0xFFFF0000 + (i // 2) * 3000) for i in range(120)], 30),
                ("a resend of an old picture is no picture", [(5, 0xFFFF0000 + 2 * 3000)], 30),
                ("a new stream 20 s on starts the count again", [(500, 20 * 90000), (501, 20 * 90000 + 9000)], 2),
                ("then 10 a second", [(502 + i, 20 * 90000 + 18000 + i * 9000) for i in range(20)], 10),
            ]
            sent = 0
            for name, packets, rate in cases:
                with self.subTest(name):
                    for seq, ts in packets:
                        send(seq, ts)
                    sent += len(packets)
                    box.report_stats()
                    e = box.wait_for(lambda e: e["event"] == "stats" and e["rtp"] == sent)
                    self.assertEqual(e["frame_rate"], rate)
            tx.close()

    def test_longest_gaps_between_pictures_in_stream_time_and_on_arrival(self):
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0) as box:
            rtp, _, _ = box.media_ports
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

            def send(seq, ts):
                tx.sendto(struct.pack("!BBHII", 0x80, 125, seq, ts, 0x1234) + b"\x41\x00", ("127.0.0.1", rtp))

            def stats(rtp_count):
                box.report_stats()
                return box.wait_for(lambda e: e["event"] == "stats" and e["rtp"] == rtp_count)
            # 10 a second, a 3 s step, a resend of an older picture: only the step counts.
            for i, ts in enumerate([0, 9000, 18000, 18000 + 270000, 9000]):
                send(i, ts)
            first = stats(5)
            self.assertEqual(first["max_picture_gap_ms"], 3000)
            # A new picture 0.3 s after the box read the last one.
            time.sleep(0.3)
            send(5, 18000 + 279000)
            later = stats(6)
            self.assertEqual(later["max_picture_gap_ms"], 3000)
            self.assertGreaterEqual(later["max_arrival_gap_ms"], 300)
            tx.close()

    def test_reports_stop_once_the_source_is_silent(self):
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.bind(("127.0.0.1", 0))
        client.settimeout(2)  # well beyond five intervals of 0.05 s
        with sim_box.SimBox(port=0, media=True, rtp_port=0, rtcp_port=0, cursor_port=0, rtcp_interval=0.05,
                            client_rtcp_port=client.getsockname()[1]) as box:
            rtp, _, _ = box.media_ports
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for seq in range(3):
                tx.sendto(struct.pack("!BBHII", 0x80, 125, seq, 0, 0x1234) + b"\x41\x00", ("127.0.0.1", rtp))
            tx.close()
            counts = []
            try:
                while len(counts) < 100:
                    counts.append(client.recv(2048)[0] & 0x1F)
            except socket.timeout:
                pass
            # One report with the source's block, then reports without blocks
            # until the source has been silent for five intervals.
            self.assertEqual(counts[0], 1)
            self.assertEqual(set(counts[1:]), {0})
            self.assertLessEqual(len(counts), sim_box.SOURCE_TIMEOUT_INTERVALS + 1)

    def test_process_is_scriptable_through_stdin(self):
        env = dict(os.environ)
        p = subprocess.Popen([sys.executable, sim_box.__file__, "--listen", "127.0.0.1:0",
                              "--heartbeat-interval", "0.05"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        try:
            ready = json.loads(p.stdout.readline())
            self.assertEqual(ready["event"], "ready")
            c = Client(ready["port"])
            c.send(sim_box.DS_START_PROJECTION_REQUEST, start_request())
            self.assertEqual(c.next()[0], sim_box.DS_START_PROJECTION_RESPONSE)
            p.stdin.write("heartbeats off\nstop\n")
            p.stdin.flush()
            seen = []
            while sim_box.DS_STOP_PROJECTION_REQUEST not in seen and len(seen) < 100:
                seen.append(c.next()[0])
            self.assertEqual(seen[-1], sim_box.DS_STOP_PROJECTION_REQUEST)
            c.close()
            p.stdin.write("quit\n")
            p.stdin.flush()
            self.assertEqual(p.wait(10), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()


if __name__ == "__main__":
    unittest.main()
