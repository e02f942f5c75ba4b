#!/usr/bin/python3
"""Checks the box's receiver reports: wire bytes and reception statistics."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rtcp_reports  # noqa: E402
from rtcp_reports import ReceptionStats  # noqa: E402

BOX = 0x11223344
SOURCE = 0x5A5A5A5A

# The same compound as the client's RTCP wire test builds and parses
# (webrtc/modules/rtp_rtcp/wire/rtcp_packet_test.cpp, ReceiverReportBlockAndCnameGolden).
GOLDEN_RR_SDES = bytes.fromhex(
    "81c90007" "11223344"
    "5a5a5a5a" "40010203" "0001f00d" "00000020" "aabbccdd" "00018000"
    "81ca0003" "11223344" "0105" "626f784031" "00")


def block(**kw):
    b = {"ssrc": SOURCE, "fraction_lost": 0, "cumulative_lost": 0, "extended_highest_seq": 0,
         "jitter": 0, "lsr": 0, "dlsr": 0}
    b.update(kw)
    return b


def feed(stats, packets):
    """packets: (seq, timestamp, arrival seconds)."""
    for seq, ts, arrival in packets:
        stats.on_rtp(seq, ts, arrival)


class WireTest(unittest.TestCase):
    def test_receiver_report_and_cname_golden_bytes(self):
        rr = rtcp_reports.build_receiver_report(BOX, [block(
            fraction_lost=0x40, cumulative_lost=0x010203, extended_highest_seq=0x0001F00D,
            jitter=0x20, lsr=0xAABBCCDD, dlsr=0x00018000)])
        self.assertEqual((rr + rtcp_reports.build_sdes_cname(BOX, "box@1")).hex(), GOLDEN_RR_SDES.hex())

    def test_report_fields_at_their_limits(self):
        cases = [
            # name, block fields, bytes 4..11 of the block (fraction, cumulative lost, ext seq)
            ("one packet more than expected", {"cumulative_lost": -1}, "00ffffff00000000"),
            ("loss beyond 24 bits stays at the top", {"cumulative_lost": 1 << 30}, "007fffff00000000"),
            ("all lost", {"fraction_lost": 255, "cumulative_lost": 2}, "ff00000200000000"),
            ("after a wrap", {"extended_highest_seq": 0x10002}, "0000000000010002"),
        ]
        for name, fields, want in cases:
            with self.subTest(name):
                b = rtcp_reports.build_report_block(block(**fields))
                self.assertEqual(len(b), 24)
                self.assertEqual(b[4:12].hex(), want)

    def test_cname_chunk_ends_with_one_to_four_zero_bytes(self):
        for name, total in (("a", 12), ("ab", 16), ("abc", 16), ("abcdef", 20), ("x" * 300, 268)):
            with self.subTest(len(name)):
                p = rtcp_reports.build_sdes_cname(BOX, name)
                self.assertEqual(len(p), total)
                self.assertEqual(p[2:4], ((total - 4) // 4).to_bytes(2, "big"))
                text = min(len(name), 255)
                self.assertEqual(p[9], text)
                self.assertTrue(1 <= len(p) - (10 + text) <= 4)
                self.assertEqual(p[10 + text:], b"\0" * (len(p) - 10 - text))

    def test_sender_reports_are_found_in_a_compound(self):
        sr = bytes.fromhex("80c80006" "5a5a5a5a" "12345678" "9abcdef0" "00000001" "00000002" "00000003")
        rr = rtcp_reports.build_receiver_report(BOX, [])
        self.assertEqual(rtcp_reports.sender_reports(rr + sr), [(SOURCE, 0x12345678, 0x9ABCDEF0)])
        self.assertEqual(rtcp_reports.sender_reports(sr[:-4]), [])  # length beyond the datagram
        self.assertEqual(rtcp_reports.sender_reports(b"\x80"), [])


class ReceptionStatsTest(unittest.TestCase):
    def test_loss_wrap_duplicates_and_restart(self):
        # Timestamps 1/2 s apart arriving 1/2 s apart: no jitter.
        def steady(seqs, first_ts=0):
            return [(s, (first_ts + i * 45000) & 0xFFFFFFFF, i * 0.5) for i, s in enumerate(seqs)]
        cases = [
            # name, packets, (extended highest, cumulative lost, fraction lost)
            ("in order: the first packet only starts the source", steady(range(100, 110)), (109, 0, 0)),
            ("one of nine lost", steady([100, 101, 102, 103, 105, 106, 107, 108, 109]), (109, 1, 256 // 9)),
            ("across the wrap", steady([65533, 65534, 65535, 0, 1, 2]), (65536 + 2, 0, 0)),
            ("a duplicate counts as received", steady([1, 2, 3, 3, 4]), (4, -1, 0)),
            ("late packet", steady([1, 2, 4, 3, 5]), (5, 0, 0)),
            ("a jump taken after two in sequence: the sender restarted",
             steady([10, 11, 12, 40000, 40001, 40002]), (40002, 0, 0)),
            ("a lone jump is not taken", steady([10, 11, 12, 40000, 13]), (13, 0, 0)),
        ]
        for name, packets, want in cases:
            with self.subTest(name):
                s = ReceptionStats(SOURCE, packets[0][0])
                feed(s, packets)
                b = s.report_block(10.0)
                self.assertEqual((b["extended_highest_seq"], b["cumulative_lost"], b["fraction_lost"]), want)
                self.assertEqual(b["jitter"], 0)
                self.assertEqual(b["ssrc"], SOURCE)

    def test_fraction_lost_covers_the_interval_since_the_last_report(self):
        s = ReceptionStats(SOURCE, 0)
        feed(s, [(q, q * 3000, q / 30) for q in range(0, 11)])         # 1..10 counted
        self.assertEqual(s.report_block(1.0)["fraction_lost"], 0)
        feed(s, [(q, q * 3000, q / 30) for q in (11, 12, 15, 16)])      # 4 of 6 arrived
        b = s.report_block(2.0)
        self.assertEqual((b["fraction_lost"], b["cumulative_lost"]), ((2 << 8) // 6, 2))
        self.assertTrue(s.heard_since_report is False)
        b = s.report_block(3.0)                                         # nothing new
        self.assertEqual((b["fraction_lost"], b["cumulative_lost"]), (0, 2))

    def test_jitter_follows_one_late_packet(self):
        # 90 kHz, pictures 3000 units (1/30 s) apart; the fourth arrives 10 ms
        # (900 units) late: |D| is 900 for it and for the next one. In the
        # integer form of the estimator: J = 900 after the first, then
        # 900 + 900 - (900 + 8) / 16 = 1744, reported as 1744 / 16 = 109.
        s = ReceptionStats(SOURCE, 0)
        packets = [(q, q * 3000, q * 3000 / 90000) for q in range(6)]
        packets[3] = (3, 9000, 9000 / 90000 + 0.01)
        feed(s, packets[:4])
        self.assertEqual(s.report_block(1.0)["jitter"], 900 >> 4)
        feed(s, packets[4:5])
        self.assertEqual(s.report_block(1.0)["jitter"], 1744 >> 4)

    def test_last_sender_report_and_delay_since(self):
        s = ReceptionStats(SOURCE, 7)
        feed(s, [(7, 0, 0.0), (8, 3000, 0.1)])
        b = s.report_block(1.0)
        self.assertEqual((b["lsr"], b["dlsr"]), (0, 0))                 # no SR yet
        s.on_sender_report(0x12345678, 0x9ABCDEF0, 10.0)
        b = s.report_block(10.5)
        self.assertEqual((b["lsr"], b["dlsr"]), (0x56789ABC, 32768))  # middle 32 bits; 1/2 s in 1/65536 s


if __name__ == "__main__":
    unittest.main()
