#!/usr/bin/env python3
"""Generates unicode_tables_data.cpp from the Unicode Character Database 6.3.0.

Usage: gen_unicode_tables.py <ucd-6.3.0 dir> <output .cpp>

The layout (row order, trie block sizes, special-case and decomposition
entries) is fixed: tables generated from the same database files come out
byte for byte equal, and the sizes are checked against the declarations in
unicode_tables.h when the output is compiled.
"""
import os
import sys

MAX_CP = 0x110000

CATEGORIES = ["Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp", "Cc",
              "Cf", "Cs", "Co", "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Pc",
              "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"]
DIRECTIONS = ["L", "R", "EN", "ES", "ET", "AN", "CS", "B", "S", "WS", "ON",
              "LRE", "LRO", "AL", "RLE", "RLO", "PDF", "NSM", "BN", "LRI",
              "RLI", "FSI", "PDI"]
JOINING = {"U": 0, "C": 1, "D": 2, "R": 3, "L": 4, "T": 5}
DECOMP_TAGS = {"": 1, "<font>": 2, "<noBreak>": 3, "<initial>": 4,
               "<medial>": 5, "<final>": 6, "<isolated>": 7, "<circle>": 8,
               "<super>": 9, "<sub>": 10, "<vertical>": 11, "<wide>": 12,
               "<narrow>": 13, "<small>": 14, "<square>": 15, "<compat>": 16,
               "<fraction>": 17}
AGES = {"1.1": 1, "2.0": 2, "2.1": 3, "3.0": 4, "3.1": 5, "3.2": 6, "4.0": 7,
        "4.1": 8, "5.0": 9, "5.1": 10, "5.2": 11, "6.0": 12, "6.1": 13,
        "6.2": 14, "6.3": 15}
GRAPHEME = ["Other", "CR", "LF", "Control", "Extend", "Regional_Indicator",
            "Prepend", "SpacingMark", "L", "V", "T", "LV", "LVT"]
WORD = ["Other", "CR", "LF", "Newline", "Extend", "Regional_Indicator",
        "Katakana", "Hebrew_Letter", "ALetter", "Single_Quote", "Double_Quote",
        "MidNumLet", "MidLetter", "MidNum", "Numeric", "ExtendNumLet"]
SENTENCE = ["Other", "CR", "LF", "Sep", "Extend", "Sp", "Lower", "Upper",
            "OLetter", "Numeric", "ATerm", "SContinue", "STerm", "Close"]
LINE = ["OP", "CL", "CP", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO",
        "NU", "AL", "HL", "ID", "IN", "HY", "BA", "BB", "B2", "ZW", "CM", "WJ",
        "H2", "H3", "JL", "JV", "JT", "RI", "CB", "SA", "SG", "SP", "CR", "LF",
        "BK"]
LINE_ALIASES = {"AI": "AL", "XX": "AL", "CJ": "NS", "NL": "BK"}
SCRIPTS = ["Unknown", "Inherited", "Common", "Latin", "Greek", "Cyrillic",
           "Armenian", "Hebrew", "Arabic", "Syriac", "Thaana", "Devanagari",
           "Bengali", "Gurmukhi", "Gujarati", "Oriya", "Tamil", "Telugu",
           "Kannada", "Malayalam", "Sinhala", "Thai", "Lao", "Tibetan",
           "Myanmar", "Georgian", "Hangul", "Ethiopic", "Cherokee",
           "Canadian_Aboriginal", "Ogham", "Runic", "Khmer", "Mongolian",
           "Hiragana", "Katakana", "Bopomofo", "Han", "Yi", "Old_Italic",
           "Gothic", "Deseret", "Tagalog", "Hanunoo", "Buhid", "Tagbanwa",
           "Coptic", "Limbu", "Tai_Le", "Linear_B", "Ugaritic", "Shavian",
           "Osmanya", "Cypriot", "Braille", "Buginese", "New_Tai_Lue",
           "Glagolitic", "Tifinagh", "Syloti_Nagri", "Old_Persian",
           "Kharoshthi", "Balinese", "Cuneiform", "Phoenician", "Phags_Pa",
           "Nko", "Sundanese", "Lepcha", "Ol_Chiki", "Vai", "Saurashtra",
           "Kayah_Li", "Rejang", "Lycian", "Carian", "Lydian", "Cham",
           "Tai_Tham", "Tai_Viet", "Avestan", "Egyptian_Hieroglyphs",
           "Samaritan", "Lisu", "Bamum", "Javanese", "Meetei_Mayek",
           "Imperial_Aramaic", "Old_South_Arabian", "Inscriptional_Parthian",
           "Inscriptional_Pahlavi", "Old_Turkic", "Kaithi", "Batak", "Brahmi",
           "Mandaic", "Chakma", "Meroitic_Cursive", "Meroitic_Hieroglyphs",
           "Miao", "Sharada", "Sora_Sompeng", "Takri"]


# Figures of the 6.3.0 layout; other database versions do not fit it.
EXPECTED = {"rows": 2010, "property_trie": 34192, "blocks32": 489, "blocks256": 48,
            "special": 317, "decomposition_trie": 10988, "d16": 238, "d256": 22,
            "decomposition_map": 14360, "decompositions": 5708,
            "ligature_trie": 2039, "l32": 20, "l256": 3, "ligature_map": 1932}


def data_lines(path):
    """Yields the ';'-separated, stripped fields of every data line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def cp_range(text):
    if ".." in text:
        a, b = text.split("..")
        return range(int(a, 16), int(b, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def fill_from(path, table, mapping, field=1):
    for fields in data_lines(path):
        value = mapping(fields[field])
        for cp in cp_range(fields[0]):
            table[cp] = value


def utf16(cps):
    out = []
    for cp in cps:
        if cp >= 0x10000:
            out.append((cp >> 10) + 0xD7C0)
            out.append((cp & 0x3FF) + 0xDC00)
        else:
            out.append(cp)
    return out


class Ucd:
    def __init__(self, root):
        self.root = root
        n = MAX_CP
        self.category = [CATEGORIES.index("Cn")] * n
        self.direction = [None] * n
        self.ccc = [0] * n
        self.digit = [-1] * n
        self.decomp = {}      # cp -> (tag, [cps])
        self.upper = {}
        self.lower = {}
        self.title = {}
        self.read_unicode_data()

    def path(self, name):
        return os.path.join(self.root, name)

    def read_unicode_data(self):
        first = None
        for f in data_lines(self.path("UnicodeData.txt")):
            cp = int(f[0], 16)
            if f[1].endswith(", First>"):
                first = cp
                continue
            cps = range(first, cp + 1) if f[1].endswith(", Last>") else [cp]
            first = None
            for c in cps:
                self.category[c] = CATEGORIES.index(f[2])
                self.ccc[c] = int(f[3])
                self.direction[c] = DIRECTIONS.index(f[4])
                if f[7]:
                    self.digit[c] = int(f[7])
                if f[5]:
                    parts = f[5].split()
                    tag = ""
                    if parts[0].startswith("<"):
                        tag = parts.pop(0)
                    self.decomp[c] = (DECOMP_TAGS[tag], [int(x, 16) for x in parts])
                if f[12]:
                    self.upper[c] = int(f[12], 16)
                if f[13]:
                    self.lower[c] = int(f[13], 16)
                if f[14]:
                    self.title[c] = int(f[14], 16)
                elif f[12]:
                    self.title[c] = int(f[12], 16)


class SpecialCaseMap:
    def __init__(self):
        self.units = [0]

    def index_of(self, seq):
        """Index of an entry holding exactly seq, appended when missing."""
        i = 0
        while i < len(self.units):
            n = self.units[i]
            if n == len(seq) and self.units[i + 1:i + 1 + n] == seq:
                return i
            i += n + 1
        self.units.append(len(seq))
        self.units.extend(seq)
        return i


def build_trie(values, split, small, big, end, default):
    """Two-level trie: index entries then distinct blocks in order of first use."""
    index = []
    blocks = []
    block_pos = {}
    n_small = split // small
    n_big = (end - split) // big
    header = n_small + n_big
    pos = header

    def add(block):
        nonlocal pos
        key = tuple(block)
        if key not in block_pos:
            block_pos[key] = pos
            blocks.append(key)
            pos += len(key)
        return block_pos[key]

    for b in range(n_small):
        index.append(add(values[b * small:(b + 1) * small]))
    n_small_blocks = len(blocks)
    for b in range(n_big):
        start = split + b * big
        index.append(add([values[c] if c < len(values) else default
                          for c in range(start, start + big)]))
    trie = index + [v for blk in blocks for v in blk]
    return trie, n_small_blocks, len(blocks) - n_small_blocks


def generate(root):
    u = Ucd(root)
    n = MAX_CP

    # Bidi: unassigned code points take the defaults DerivedBidiClass lists.
    derived = [None] * n
    long_names = {"Left_To_Right": "L"}
    for f in data_lines(u.path("extracted/DerivedBidiClass.txt")):
        for cp in cp_range(f[0]):
            derived[cp] = DIRECTIONS.index(long_names.get(f[1], f[1]))
    direction = [u.direction[c] if u.direction[c] is not None
                 else (derived[c] if derived[c] is not None else 0)
                 for c in range(n)]

    joining = [0] * n
    listed_joining = {}
    for f in data_lines(u.path("ArabicShaping.txt")):
        listed_joining[int(f[0], 16)] = JOINING[f[2]]
    transparent_cats = {CATEGORIES.index(x) for x in ("Mn", "Me", "Cf")}
    for c in range(n):
        jt = listed_joining.get(c, 0)
        if jt == 0 and u.category[c] in transparent_cats:
            jt = JOINING["T"]
        joining[c] = jt

    mirror = [0] * n
    for f in data_lines(u.path("BidiMirroring.txt")):
        a, b = int(f[0], 16), int(f[1], 16)
        mirror[a] = b - a

    age = [0] * n
    fill_from(u.path("DerivedAge.txt"), age, lambda v: AGES[v])

    nfqc = [0] * n
    shifts = {"NFD_QC": 0, "NFC_QC": 2, "NFKD_QC": 4, "NFKC_QC": 6}
    qc_values = {"Y": 0, "N": 1, "M": 3}
    full_excl = set()
    for f in data_lines(u.path("DerivedNormalizationProps.txt")):
        if f[1] in shifts:
            for cp in cp_range(f[0]):
                nfqc[cp] |= qc_values[f[2]] << shifts[f[1]]
        elif f[1] == "Full_Composition_Exclusion":
            full_excl.update(cp_range(f[0]))

    gb = [0] * n
    fill_from(u.path("auxiliary/GraphemeBreakProperty.txt"), gb, GRAPHEME.index)
    # Format has no class of its own here; the segmentation rules treat it as Extend.
    wb = [0] * n
    fill_from(u.path("auxiliary/WordBreakProperty.txt"), wb,
              lambda v: WORD.index("Extend" if v == "Format" else v))
    wb[0x2E] = WORD.index("MidNum")
    wb[0x3A] = WORD.index("Other")
    sb = [0] * n
    fill_from(u.path("auxiliary/SentenceBreakProperty.txt"), sb,
              lambda v: SENTENCE.index("Extend" if v == "Format" else v))
    lb = [LINE.index("AL")] * n
    fill_from(u.path("LineBreak.txt"), lb, lambda v: LINE.index(LINE_ALIASES.get(v, v)))
    script = [0] * n
    fill_from(u.path("Scripts.txt"), script, SCRIPTS.index)

    # Case mappings: UnicodeData, overridden by unconditional SpecialCasing lines.
    special = SpecialCaseMap()
    lower = {c: [m] for c, m in u.lower.items()}
    upper = {c: [m] for c, m in u.upper.items()}
    title = {c: [m] for c, m in u.title.items()}
    for c in sorted(set(u.lower) | set(u.upper) | set(u.title)):
        for table in (u.lower, u.upper, u.title):
            if c in table and not -0x8000 <= table[c] - c <= 0x7FFF:
                special.index_of(utf16([table[c]]))
    special_lines = []
    for f in data_lines(u.path("SpecialCasing.txt")):
        if len(f) > 4 and f[4]:
            continue  # conditional mapping
        special_lines.append(f)
    for f in special_lines:
        c = int(f[0], 16)
        seqs = [[int(x, 16) for x in f[i].split()] for i in (1, 2, 3)]
        for seq in seqs:
            if len(seq) > 1:
                special.index_of(utf16(seq))
        lower[c], title[c], upper[c] = seqs
    fold = {}
    for f in data_lines(u.path("CaseFolding.txt")):
        if f[1] in ("C", "S"):
            fold[int(f[0], 16)] = [int(f[2], 16)]

    def case_field(table, c):
        seq = table.get(c)
        if seq is None:
            return 0, 0
        if len(seq) == 1 and -0x8000 <= seq[0] - c <= 0x7FFF:
            return seq[0] - c, 0
        return special.index_of(utf16(seq)), 1

    rows = []
    row_index = {}
    row_of = [0] * n
    for c in range(n):
        lo, los = case_field(lower, c)
        up, ups = case_field(upper, c)
        ti, tis = case_field(title, c)
        fo, fos = case_field(fold, c)
        row = (u.category[c], direction[c], u.ccc[c], joining[c], u.digit[c],
               mirror[c], lo, up, ti, fo, los, ups, tis, fos, age[c], nfqc[c],
               gb[c], wb[c], sb[c], lb[c], script[c])
        idx = row_index.get(row)
        if idx is None:
            idx = row_index[row] = len(rows)
            rows.append(row)
        row_of[c] = idx
    prop_trie, p32, p256 = build_trie(row_of, 0x11000, 32, 256, MAX_CP, 0)

    # Decompositions (Hangul syllables are computed, not stored).
    decomp_map = []
    decomp_index = [0xFFFF] * 0x30000
    for c in sorted(u.decomp):
        if c >= 0x30000:
            continue
        tag, cps = u.decomp[c]
        units = utf16(cps)
        decomp_index[c] = len(decomp_map)
        decomp_map.append((len(units) << 8) | tag)
        decomp_map.extend(units)
    decomp_trie, d16, d256 = build_trie(decomp_index, 0x3400, 16, 256, 0x30000, 0xFFFF)

    # Primary composites, grouped by their second character.
    pairs = {}
    for c, (tag, cps) in u.decomp.items():
        if tag == 1 and len(cps) == 2 and c not in full_excl:
            pairs.setdefault(cps[1], []).append((cps[0], c))
    lig_map = []
    lig_index = [0xFFFF] * 0x12000
    for second in sorted(pairs):
        items = sorted(pairs[second])
        lig_index[second] = len(lig_map)
        lig_map.append(len(items))
        for first, comp in items:
            if first < 0x10000 and comp < 0x10000:
                lig_map.extend([first, comp])
            else:
                lig_map.extend(utf16([first]) + utf16([comp]))
    lig_trie, l32, l256 = build_trie(lig_index, 0x3100, 32, 256, 0x12000, 0xFFFF)

    corrections = []
    for f in data_lines(u.path("NormalizationCorrections.txt")):
        version = AGES[".".join(f[3].split(".")[:2])]
        corrections.append((int(f[0], 16), int(f[1], 16), version))

    stats = {"rows": len(rows), "property_trie": len(prop_trie),
             "blocks32": p32, "blocks256": p256, "special": len(special.units),
             "decomposition_trie": len(decomp_trie), "d16": d16, "d256": d256,
             "decomposition_map": len(decomp_map),
             "decompositions": sum(1 for c in u.decomp if c < 0x30000),
             "ligature_trie": len(lig_trie), "l32": l32, "l256": l256,
             "ligature_map": len(lig_map)}
    return {"rows": rows, "prop_trie": prop_trie, "special": special.units,
            "decomp_trie": decomp_trie, "decomp_map": decomp_map,
            "lig_trie": lig_trie, "lig_map": lig_map,
            "corrections": corrections, "stats": stats}


def emit_array(out, decl, values, per_line=12, fmt="0x{:x}"):
    out.append("%s = {" % decl)
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append("")


def write(tables, dest):
    out = ["// Generated by gen_unicode_tables.py from the Unicode Character Database",
           "// 6.3.0. Do not edit; regenerate instead.",
           "// clang-format off",
           '#include "common/unicode/unicode_tables.h"',
           "",
           "namespace VKX {",
           "namespace UnicodeTables {",
           ""]
    out.append("const Properties uc_properties[%d] = {" % len(tables["rows"]))
    for r in tables["rows"]:
        out.append("    {" + ", ".join(str(v) for v in r) + "},")
    out.append("};")
    out.append("")
    emit_array(out, "const unsigned short uc_property_trie[%d]" % len(tables["prop_trie"]),
               tables["prop_trie"], fmt="{}")
    emit_array(out, "const unsigned short specialCaseMap[%d]" % len(tables["special"]),
               tables["special"])
    emit_array(out, "const unsigned short uc_decomposition_trie[%d]" % len(tables["decomp_trie"]),
               tables["decomp_trie"])
    emit_array(out, "const unsigned short uc_decomposition_map[%d]" % len(tables["decomp_map"]),
               tables["decomp_map"])
    emit_array(out, "const unsigned short uc_ligature_trie[%d]" % len(tables["lig_trie"]),
               tables["lig_trie"])
    emit_array(out, "const unsigned short uc_ligature_map[%d]" % len(tables["lig_map"]),
               tables["lig_map"])
    out.append("const NormalizationCorrection uc_normalization_corrections[%d] = {"
               % len(tables["corrections"]))
    for cp, orig, ver in tables["corrections"]:
        out.append("    {0x%x, 0x%x, %d}," % (cp, orig, ver))
    out.append("};")
    out.append("")
    out.append("}  // namespace UnicodeTables")
    out.append("}  // namespace VKX")
    with open(dest, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    tables = generate(sys.argv[1])
    stats = tables["stats"]
    wrong = {k: (stats[k], v) for k, v in EXPECTED.items() if stats[k] != v}
    if wrong:
        sys.stderr.write("table figures differ from the 6.3.0 layout (got, want): %r\n" % wrong)
        return 1
    write(tables, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
