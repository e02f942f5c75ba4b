#!/usr/bin/env python3
"""Checks the signalling schema with a second protobuf implementation.

Runs the shared wire vectors (testdata/kzp_wire_vectors.txt) through the
pure-Python protobuf runtime on classes generated from the same schema
files, so a mistake in a schema file cannot hide behind our own C++
generated code.

usage: kzp_schema_crosscheck.py <generated python dir> <vectors file>
"""

import os
import sys

# Must be set before google.protobuf is imported.
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"

SCHEMA_MODULES = [
    "kzp_base_pb2", "kzp_error_code_pb2", "kzp_c2ds_pb2", "kzp_c2mcs_pb2",
    "kzp_c2mrs_pb2", "kzp_c2gk_pb2", "kzp_c2cs_pb2", "kzp_c2c_pb2",
    "kzp_c2ps_pb2", "kzp_s2gk_pb2",
]


def load_vectors(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            rows.append((lineno, [c.strip() for c in line.split("|")]))
    return rows


def unhex(text):
    return bytes.fromhex(text.replace(" ", ""))


class Checker:
    def __init__(self):
        self.failures = []
        self.checks = 0

    def expect(self, cond, what):
        self.checks += 1
        if not cond:
            self.failures.append(what)


def parse_ok(cls, data):
    """Parse as the C++ ParseFromString does: well-formed and complete."""
    from google.protobuf.message import DecodeError
    msg = cls()
    try:
        msg.ParseFromString(data)
    except DecodeError:
        return None
    return msg if msg.IsInitialized() else None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sys.path.insert(0, sys.argv[1])

    from google.protobuf import text_format
    from google.protobuf.internal import api_implementation
    if api_implementation.Type() != "python":
        print("pure-Python protobuf runtime not in use: %s" % api_implementation.Type(),
              file=sys.stderr)
        return 1

    modules = [__import__(name) for name in SCHEMA_MODULES]
    classes = {}
    files = {}
    for mod in modules:
        files[mod.DESCRIPTOR.name] = mod.DESCRIPTOR
        for name in mod.DESCRIPTOR.message_types_by_name:
            cls = getattr(mod, name)
            classes[cls.DESCRIPTOR.full_name] = cls
    base = modules[0]
    errors = modules[1]

    c = Checker()
    msgtypes, errorcodes = [], []
    for lineno, row in load_vectors(sys.argv[2]):
        kind = row[0]
        where = "line %d" % lineno
        if kind == "vec":
            _, name, type_name, result, wire, content, reser, flags = row
            flags = flags.split()
            where = "%s (%s)" % (name, where)
            if "cpp_only" in flags:
                continue
            cls = classes.get(type_name)
            c.expect(cls is not None, "%s: no message %s" % (where, type_name))
            if cls is None:
                continue
            data = unhex(wire)
            msg = parse_ok(cls, data)
            c.expect((msg is not None) == (result == "ok"),
                     "%s: parse %s, expected %s" % (where, "ok" if msg else "fail", result))
            if result != "ok" or msg is None:
                continue
            expected = text_format.Parse(content, cls())
            known = cls()
            known.CopyFrom(msg)
            known.DiscardUnknownFields()
            c.expect(known.SerializePartialToString() == expected.SerializePartialToString(),
                     "%s: parsed content %r, expected %r" % (where, str(known), content))
            again = unhex(reser) if reser != "-" else data
            c.expect(msg.SerializeToString() == again,
                     "%s: re-serialised %s, expected %s" % (
                         where, msg.SerializeToString().hex(), again.hex()))
            if "build" in flags:
                c.expect(expected.SerializeToString() == data,
                         "%s: built %s, expected %s" % (
                             where, expected.SerializeToString().hex(), data.hex()))
        elif kind == "empty_ok":
            allowed = set(row[1].split())
            for full_name, cls in sorted(classes.items()):
                ok = parse_ok(cls, b"") is not None
                c.expect(ok == (full_name in allowed),
                         "%s: empty body parses=%s for %s" % (where, ok, full_name))
        elif kind == "msgtype":
            msgtypes.append((int(row[1]), row[2]))
        elif kind == "errorcode":
            errorcodes.append((int(row[1]), row[2]))
        elif kind == "default":
            _, type_name, field, value = row
            cls = classes[type_name]
            msg = cls()
            fd = cls.DESCRIPTOR.fields_by_name.get(field)
            c.expect(fd is not None, "%s: no field %s.%s" % (where, type_name, field))
            if fd is None:
                continue
            got = getattr(msg, field)
            if fd.enum_type is not None:
                got = fd.enum_type.values_by_number[got].name
            c.expect(str(got) == value and not msg.HasField(field),
                     "%s: %s.%s reads %s, expected %s (unset)" % (where, type_name, field, got, value))
        elif kind == "file":
            _, fname, imports, messages, enums = row
            fd = files.get(fname)
            c.expect(fd is not None, "%s: no schema file %s" % (where, fname))
            if fd is None:
                continue
            want = lambda s: [] if s == "-" else s.split()
            c.expect(fd.package == "kzp", "%s: package %s" % (where, fd.package))
            c.expect([d.name for d in fd.dependencies] == want(imports),
                     "%s: imports %s" % (where, [d.name for d in fd.dependencies]))
            c.expect(list(fd.message_types_by_name) == want(messages),
                     "%s: messages %s" % (where, list(fd.message_types_by_name)))
            c.expect(list(fd.enum_types_by_name) == want(enums),
                     "%s: enums %s" % (where, list(fd.enum_types_by_name)))
        else:
            c.expect(False, "%s: unknown line kind %s" % (where, kind))

    declared = [(v.number, v.name) for v in base.DESCRIPTOR.enum_types_by_name["MsgType"].values]
    c.expect(len(declared) == 92, "MsgType has %d values" % len(declared))
    c.expect(declared == msgtypes, "MsgType differs from the table: %s" % declared)
    declared = [(v.number, v.name) for v in errors.DESCRIPTOR.enum_types_by_name["ErrorCode"].values]
    c.expect(declared == errorcodes and [n for n, _ in declared] == list(range(41)),
             "ErrorCode differs from the table: %s" % declared)

    for failure in c.failures:
        print("FAIL: " + failure)
    print("%d checks, %d failed" % (c.checks, len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
