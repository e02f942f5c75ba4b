#!/usr/bin/env python3
"""Checks every UnicodeChar query for every code point against the database.

Usage: check_unicode_data.py <ucd-6.3.0 dir> <unicode_dump binary>

Reads the Unicode Character Database 6.3.0 on its own (it shares no code with
the table generator), runs the dump tool and compares each field. Exit 0 when
all agree, 1 on a difference, 77 (skipped) when the database is missing.
"""
import os
import subprocess
import sys

GC = "Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Lu Ll Lt Lm Lo Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So".split()
BIDI = "L R EN ES ET AN CS B S WS ON LRE LRO AL RLE RLO PDF NSM BN LRI RLI FSI PDI".split()
JT = {"U": 0, "C": 1, "D": 2, "R": 3, "L": 4, "T": 5}
TAGS = ["", "", "font", "noBreak", "initial", "medial", "final", "isolated", "circle", "super", "sub",
        "vertical", "wide", "narrow", "small", "square", "compat", "fraction"]
AGE = ["", "1.1", "2.0", "2.1", "3.0", "3.1", "3.2", "4.0", "4.1", "5.0", "5.1", "5.2", "6.0", "6.1", "6.2", "6.3"]
GB = "Other CR LF Control Extend Regional_Indicator Prepend SpacingMark L V T LV LVT".split()
WB = ("Other CR LF Newline Extend Regional_Indicator Katakana Hebrew_Letter ALetter Single_Quote "
      "Double_Quote MidNumLet MidLetter MidNum Numeric ExtendNumLet").split()
SB = "Other CR LF Sep Extend Sp Lower Upper OLetter Numeric ATerm SContinue STerm Close".split()
LB = ("OP CL CP QU GL NS EX SY IS PR PO NU AL HL ID IN HY BA BB B2 ZW CM WJ H2 H3 JL JV JT RI CB SA SG "
      "SP CR LF BK").split()
SCRIPT = ("Unknown Inherited Common Latin Greek Cyrillic Armenian Hebrew Arabic Syriac Thaana Devanagari "
          "Bengali Gurmukhi Gujarati Oriya Tamil Telugu Kannada Malayalam Sinhala Thai Lao Tibetan Myanmar "
          "Georgian Hangul Ethiopic Cherokee Canadian_Aboriginal Ogham Runic Khmer Mongolian Hiragana "
          "Katakana Bopomofo Han Yi Old_Italic Gothic Deseret Tagalog Hanunoo Buhid Tagbanwa Coptic Limbu "
          "Tai_Le Linear_B Ugaritic Shavian Osmanya Cypriot Braille Buginese New_Tai_Lue Glagolitic Tifinagh "
          "Syloti_Nagri Old_Persian Kharoshthi Balinese Cuneiform Phoenician Phags_Pa Nko Sundanese Lepcha "
          "Ol_Chiki Vai Saurashtra Kayah_Li Rejang Lycian Carian Lydian Cham Tai_Tham Tai_Viet Avestan "
          "Egyptian_Hieroglyphs Samaritan Lisu Bamum Javanese Meetei_Mayek Imperial_Aramaic "
          "Old_South_Arabian Inscriptional_Parthian Inscriptional_Pahlavi Old_Turkic Kaithi Batak Brahmi "
          "Mandaic Chakma Meroitic_Cursive Meroitic_Hieroglyphs Miao Sharada Sora_Sompeng Takri").split()


def records(path):
    for raw in open(path, encoding="utf-8"):
        body = raw.partition("#")[0]
        if body.strip():
            yield [f.strip() for f in body.split(";")]


def ranged(path, field=1):
    """{code point: value of the field} from a file of single points and ranges."""
    out = {}
    for f in records(path):
        lo, _, hi = f[0].partition("..")
        for cp in range(int(lo, 16), int(hi or lo, 16) + 1):
            out[cp] = f[field]
    return out


def main():
    ucd, dump = sys.argv[1], sys.argv[2]
    if not os.path.isfile(os.path.join(ucd, "UnicodeData.txt")):
        print("Unicode Character Database not found at %s: skipped" % ucd)
        return 77
    p = lambda name: os.path.join(ucd, name)

    data = {}
    pending_first = None
    for f in records(p("UnicodeData.txt")):
        cp = int(f[0], 16)
        if "First>" in f[1]:
            pending_first = cp
            continue
        start = pending_first if "Last>" in f[1] else cp
        pending_first = None
        for c in range(start, cp + 1):
            data[c] = f
    bidi_default = ranged(p("extracted/DerivedBidiClass.txt"))
    bidi_long = {"Left_To_Right": "L"}
    shaping = {int(f[0], 16): f[2] for f in records(p("ArabicShaping.txt"))}
    mirror = {int(f[0], 16): int(f[1], 16) for f in records(p("BidiMirroring.txt"))}
    scripts = ranged(p("Scripts.txt"))
    ages = ranged(p("DerivedAge.txt"))
    special = {}
    for f in records(p("SpecialCasing.txt")):
        if len(f) < 5 or not f[4]:
            special[int(f[0], 16)] = [[int(x, 16) for x in f[i].split()] for i in (1, 2, 3)]
    folding = {int(f[0], 16): int(f[2], 16) for f in records(p("CaseFolding.txt")) if f[1] in ("C", "S")}
    gb = ranged(p("auxiliary/GraphemeBreakProperty.txt"))
    wb = ranged(p("auxiliary/WordBreakProperty.txt"))
    sb = ranged(p("auxiliary/SentenceBreakProperty.txt"))
    lb = ranged(p("LineBreak.txt"))

    def expected(cp):
        f = data.get(cp)
        gc = f[2] if f else "Cn"
        bidi = f[4] if f else bidi_long.get(bidi_default.get(cp, "L"), bidi_default.get(cp, "L"))
        jt = JT[shaping.get(cp, "U")]
        if jt == 0 and gc in ("Mn", "Me", "Cf"):
            jt = JT["T"]
        digit = int(f[7]) if f and f[7] else -1

        def one(seq):
            return seq[0] if len(seq) == 1 else cp
        lower = int(f[13], 16) if f and f[13] else cp
        upper = int(f[12], 16) if f and f[12] else cp
        title = int(f[14], 16) if f and f[14] else upper
        if cp in special:
            lower, title, upper = (one(s) for s in special[cp])
        fold = folding.get(cp, cp)

        if 0xAC00 <= cp <= 0xD7A3:
            s = cp - 0xAC00
            units = [0x1100 + s // 588, 0x1161 + (s % 588) // 28] + ([0x11A7 + s % 28] if s % 28 else [])
            tag, dec = 1, ".".join("%X" % u for u in units)
        elif f and f[5] and cp < 0x30000:
            parts = f[5].split()
            tag = TAGS.index(parts.pop(0)[1:-1]) if parts[0].startswith("<") else 1
            units = []
            for x in parts:
                v = int(x, 16)
                units += [(v >> 10) + 0xD7C0, (v & 0x3FF) + 0xDC00] if v > 0xFFFF else [v]
            dec = ".".join("%X" % u for u in units)
        else:
            tag, dec = 0, "-"

        w = wb.get(cp, "Other")
        w = {"Format": "Extend"}.get(w, w)
        if cp == 0x2E:
            w = "MidNum"
        if cp == 0x3A:
            w = "Other"
        s_ = sb.get(cp, "Other")
        s_ = {"Format": "Extend"}.get(s_, s_)
        l = lb.get(cp, "XX")
        l = {"AI": "AL", "XX": "AL", "CJ": "NS", "NL": "BK"}.get(l, l)

        g = GC.index(gc)
        space = cp in (0x20, 0x85, 0xA0) or 9 <= cp <= 13 or (cp >= 128 and gc in ("Zs", "Zl", "Zp"))
        flags = [gc not in ("Cc", "Cf", "Cs", "Co", "Cn"), space, gc[0] == "L", gc[0] == "N", gc[0] == "M",
                 gc[0] == "P", gc[0] == "S"]
        return ["%X" % cp, str(g), str(BIDI.index(bidi)), f[3] if f else "0", str(jt), str(digit),
                "%X" % mirror.get(cp, cp), str(SCRIPT.index(scripts.get(cp, "Unknown"))),
                str(AGE.index(ages[cp]) if cp in ages else 0), "%X" % lower, "%X" % upper, "%X" % title,
                "%X" % fold, str(tag), dec, str(GB.index(gb.get(cp, "Other"))), str(WB.index(w)),
                str(SB.index(s_)), str(LB.index(l)), "".join("1" if x else "0" for x in flags)]

    names = ["cp", "category", "direction", "combiningClass", "joiningType", "digitValue", "mirroredChar",
             "script", "unicodeVersion", "toLower", "toUpper", "toTitleCase", "toCaseFolded",
             "decompositionTag", "decomposition", "graphemeBreak", "wordBreak", "sentenceBreak", "lineBreak",
             "classes"]
    out = subprocess.run([dump], check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout.splitlines()
    if len(out) != 0x110001:
        print("dump has %d lines, want %d" % (len(out), 0x110001))
        return 1
    wrong = {}
    for cp in range(0x110000):
        got = out[cp].split()
        want = expected(cp)
        for i, (a, b) in enumerate(zip(got, want)):
            if a != b:
                wrong.setdefault(names[i], []).append("U+%04X: got %s want %s" % (cp, a, b))
    if out[0x110000] != "beyond 13 0 0 0 -1 110000 0 0 110000 0 1":
        wrong["beyond"] = [out[0x110000]]
    for name, items in sorted(wrong.items()):
        print("%s: %d differences, first: %s" % (name, len(items), "; ".join(items[:5])))
    if wrong:
        return 1
    print("all %d code points agree" % 0x110000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
