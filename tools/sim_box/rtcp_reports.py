"""Receiver reports of the simulated box (RFC 3550), written apart from the
client's C++.

Two layers:
  * wire: build_receiver_report, build_sdes_cname (the compound a receiver
    sends: RR first, then SDES with its CNAME) and sender_reports (the
    sender reports found in a received compound);
  * reception statistics of one source (ReceptionStats): sequence-number
    validation and the extended highest sequence number (RFC 3550 A.1),
    expected and lost packets and the fraction lost per interval (A.3), the
    interarrival jitter (A.8), and LSR/DLSR from the source's sender reports.

No sockets, no clocks: callers pass arrival times in seconds.
"""

import struct

RTCP_SR = 200
RTCP_RR = 201
RTCP_SDES = 202
SDES_CNAME = 1

SEQ_MOD = 1 << 16
MAX_DROPOUT = 3000
MAX_MISORDER = 100
MIN_SEQUENTIAL = 2
MAX_REPORT_BLOCKS = 31


def _header(count, packet_type, body_len):
    """First word of an RTCP packet whose body (after this word) is body_len bytes."""
    return struct.pack("!BBH", 0x80 | count, packet_type, body_len // 4)


def build_report_block(block):
    """24 bytes of one reception report block (a dict as ReceptionStats.report_block gives)."""
    lost = block["cumulative_lost"]
    lost = max(-0x800000, min(0x7FFFFF, lost)) & 0xFFFFFF  # 24-bit two's complement
    return struct.pack("!IB3sIIII", block["ssrc"], block["fraction_lost"], lost.to_bytes(3, "big"),
                       block["extended_highest_seq"] & 0xFFFFFFFF, block["jitter"] & 0xFFFFFFFF,
                       block["lsr"] & 0xFFFFFFFF, block["dlsr"] & 0xFFFFFFFF)


def build_receiver_report(ssrc, blocks):
    """An RR packet from `ssrc` with up to 31 report blocks."""
    blocks = blocks[:MAX_REPORT_BLOCKS]
    body = struct.pack("!I", ssrc) + b"".join(build_report_block(b) for b in blocks)
    return _header(len(blocks), RTCP_RR, len(body)) + body


def build_sdes_cname(ssrc, cname):
    """An SDES packet with one chunk: `ssrc` and its CNAME item (at most 255 bytes)."""
    text = cname.encode("utf-8")[:255]
    chunk = struct.pack("!IBB", ssrc, SDES_CNAME, len(text)) + text
    chunk += b"\0" * (4 - len(chunk) % 4)  # item list end: one to four zero bytes
    return _header(1, RTCP_SDES, len(chunk)) + chunk


def sender_reports(datagram):
    """(sender SSRC, NTP seconds, NTP fraction) of each SR in a compound packet;
    stops at the first packet whose length does not fit the datagram."""
    out = []
    pos = 0
    while pos + 4 <= len(datagram):
        first, packet_type, words = struct.unpack_from("!BBH", datagram, pos)
        end = pos + 4 + 4 * words
        if first >> 6 != 2 or end > len(datagram):
            break
        if packet_type == RTCP_SR and end - pos >= 28:
            out.append(struct.unpack_from("!III", datagram, pos + 4))
        pos = end
    return out


def rtp_fields(datagram):
    """(SSRC, sequence number, timestamp) of an RTP datagram, or None."""
    if len(datagram) < 12 or datagram[0] >> 6 != 2:
        return None
    seq, ts, ssrc = struct.unpack_from("!HII", datagram, 2)
    return ssrc, seq, ts


class ReceptionStats:
    """What one receiver knows about one source (RFC 3550 A.1, A.3, A.8).

    Made at the source's first packet (`first_seq`), which is then passed to
    on_rtp like every other; the source counts as valid after MIN_SEQUENTIAL
    packets in sequence. `clock_rate` is the RTP timestamp rate of the
    source's payload (90 kHz for video); arrival times are in seconds of any
    steady clock."""

    def __init__(self, ssrc, first_seq, clock_rate=90000):
        self.ssrc = ssrc
        self.clock_rate = clock_rate
        self._init_seq(first_seq)
        self.max_seq = (first_seq - 1) % SEQ_MOD
        self.probation = MIN_SEQUENTIAL
        self.transit = None
        self.jitter = 0  # scaled by 16 (A.8, integer form)
        self.lsr = 0
        self.sr_arrival = None
        self.heard_since_report = False
        self.last_heard = None

    # A.1
    def _init_seq(self, seq):
        self.base_seq = seq
        self.max_seq = seq
        self.bad_seq = SEQ_MOD + 1
        self.cycles = 0
        self.received = 0
        self.received_prior = 0
        self.expected_prior = 0

    def _update_seq(self, seq):
        """True when the packet counts as received (valid source)."""
        udelta = (seq - self.max_seq) % SEQ_MOD
        if self.probation:
            if seq == (self.max_seq + 1) % SEQ_MOD:
                self.probation -= 1
                self.max_seq = seq
                if self.probation == 0:
                    self._init_seq(seq)
                    self.received += 1
                    return True
            else:
                self.probation = MIN_SEQUENTIAL - 1
                self.max_seq = seq
            return False
        if udelta < MAX_DROPOUT:
            if seq < self.max_seq:
                self.cycles += SEQ_MOD  # wrapped
            self.max_seq = seq
        elif udelta <= SEQ_MOD - MAX_MISORDER:
            if seq == self.bad_seq:
                # Two sequential packets after a large jump: the source restarted.
                self._init_seq(seq)
            else:
                self.bad_seq = (seq + 1) % SEQ_MOD
                return False
        # else: duplicate or reordered packet, counted below
        self.received += 1
        return True

    def on_rtp(self, seq, timestamp, arrival):
        self.last_heard = arrival
        if not self._update_seq(seq):
            return
        self.heard_since_report = True
        # A.8: interarrival jitter in timestamp units.
        arrival_units = int(arrival * self.clock_rate)
        transit = (arrival_units - timestamp) & 0xFFFFFFFF
        if self.transit is not None:
            d = (transit - self.transit) & 0xFFFFFFFF
            if d & 0x80000000:
                d = 0x100000000 - d
            self.jitter += d - ((self.jitter + 8) >> 4)
        self.transit = transit

    def on_sender_report(self, ntp_seconds, ntp_fraction, arrival):
        self.lsr = ((ntp_seconds & 0xFFFF) << 16) | (ntp_fraction >> 16)
        self.sr_arrival = arrival

    def extended_highest_seq(self):
        return self.cycles + self.max_seq

    def report_block(self, now):
        """The report block for a report sent at `now`; starts a new interval."""
        extended_max = self.extended_highest_seq()
        expected = extended_max - self.base_seq + 1
        lost = expected - self.received
        expected_interval = expected - self.expected_prior
        self.expected_prior = expected
        received_interval = self.received - self.received_prior
        self.received_prior = self.received
        lost_interval = expected_interval - received_interval
        if expected_interval == 0 or lost_interval <= 0:
            fraction = 0
        else:
            fraction = min(255, (lost_interval << 8) // expected_interval)
        dlsr = 0
        if self.sr_arrival is not None:
            dlsr = max(0, int((now - self.sr_arrival) * 65536))
        self.heard_since_report = False
        return {"ssrc": self.ssrc, "fraction_lost": fraction, "cumulative_lost": lost,
                "extended_highest_seq": extended_max, "jitter": self.jitter >> 4,
                "lsr": self.lsr if self.sr_arrival is not None else 0, "dlsr": dlsr}
