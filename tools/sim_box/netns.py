#!/usr/bin/python3
"""Private network namespaces for end-to-end tests of the signalling client.

    netns.py up TAG      create the lab (removing a stale one of the same TAG)
    netns.py down TAG    remove every namespace of the lab
    netns.py names TAG   print "role namespace" lines
    netns.py path TAG BOX down|up
                         the path between the client and BOX (box1..box3):
                         down, the bridge drops every frame both ways (the
                         links stay up: nothing is refused, reset or told);
                         up, it forwards them again

Roles and addresses (one Linux bridge inside the client namespace; no link to
the host's own namespace, no route out, so no traffic leaves the lab):

    client   10.0.0.1/24 and 30.0.0.1/24 on br0
    box1     10.0.0.2/24
    box2     10.0.0.3/24
    box3     30.0.0.2/24
    lip1     veth links 192.168.1.20/24 and 10.8.0.3/24   (own-address rule)
    lip2     veth link 169.254.3.4/16 only

Namespaces are named "kzp<TAG>-<role>". Needs root (CAP_NET_ADMIN). As a
module: `with Lab("t1") as lab: lab.ns("box1")` always removes what it made.
"""

import os
import shutil
import subprocess
import sys

IP = shutil.which("ip") or next((p for p in ("/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip") if os.path.exists(p)), "ip")
BRIDGE = shutil.which("bridge") or next(
    (p for p in ("/usr/sbin/bridge", "/sbin/bridge", "/usr/bin/bridge") if os.path.exists(p)), "bridge")

ROLES = ("client", "box1", "box2", "box3", "lip1", "lip2")
BOXES = {"box1": "10.0.0.2/24", "box2": "10.0.0.3/24", "box3": "30.0.0.2/24"}


def _ip(*args, ns=None, check=True):
    cmd = [IP] + (["-n", ns] if ns else []) + list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), r.stderr.strip()))
    return r


class Lab:
    def __init__(self, tag):
        if not tag.isalnum() or len(tag) > 8:
            raise ValueError("TAG: up to 8 letters or digits")
        self.tag = tag

    def ns(self, role):
        return "kzp%s-%s" % (self.tag, role)

    def _veth(self, short):
        # Interface names live briefly in the host namespace: keep them unique
        # per lab and within 15 characters.
        return "kz%s%s" % (self.tag, short)

    def up(self):
        self.down()
        try:
            for role in ROLES:
                _ip("netns", "add", self.ns(role))
                _ip("link", "set", "lo", "up", ns=self.ns(role))
            client = self.ns("client")
            _ip("link", "add", "br0", "type", "bridge", ns=client)
            _ip("addr", "add", "10.0.0.1/24", "dev", "br0", ns=client)
            _ip("addr", "add", "30.0.0.1/24", "dev", "br0", ns=client)
            _ip("link", "set", "br0", "up", ns=client)
            for i, (role, addr) in enumerate(sorted(BOXES.items())):
                a, b = self._veth("a%d" % i), self._veth("b%d" % i)
                _ip("link", "add", a, "type", "veth", "peer", "name", b)
                _ip("link", "set", a, "netns", client)
                _ip("link", "set", b, "netns", self.ns(role))
                _ip("link", "set", a, "master", "br0", "up", ns=client)
                _ip("link", "set", b, "name", "eth0", ns=self.ns(role))
                _ip("addr", "add", addr, "dev", "eth0", ns=self.ns(role))
                _ip("link", "set", "eth0", "up", ns=self.ns(role))
            self._pair("lip1", ["192.168.1.20/24", "10.8.0.3/24"])
            self._pair("lip2", ["169.254.3.4/16"])
        except Exception:
            self.down()
            raise
        return self

    def path(self, box, up):
        """Lets the bridge forward (up) or drop (down) the frames of `box`'s
        link, both ways; the link itself stays up."""
        i = sorted(BOXES).index(box)
        cmd = [BRIDGE, "-n", self.ns("client"), "link", "set", "dev", self._veth("a%d" % i),
               "state", "3" if up else "0"]
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(cmd), r.stderr.strip()))

    def _pair(self, role, addrs):
        """veth links inside one namespace, one address each."""
        ns = self.ns(role)
        for i, addr in enumerate(addrs):
            a, b = "en%d" % i, "peer%d" % i
            _ip("link", "add", a, "type", "veth", "peer", "name", b, ns=ns)
            _ip("addr", "add", addr, "dev", a, ns=ns)
            _ip("link", "set", a, "up", ns=ns)
            _ip("link", "set", b, "up", ns=ns)

    def down(self):
        for role in ROLES:
            _ip("netns", "del", self.ns(role), check=False)
        for i in range(len(BOXES)):
            _ip("link", "del", self._veth("a%d" % i), check=False)

    def __enter__(self):
        return self.up()

    def __exit__(self, *exc):
        self.down()


def main(argv):
    if len(argv) == 5 and argv[1] == "path" and argv[3] in BOXES and argv[4] in ("up", "down"):
        Lab(argv[2]).path(argv[3], argv[4] == "up")
        return 0
    if len(argv) != 3 or argv[1] not in ("up", "down", "names"):
        sys.stderr.write(__doc__)
        return 2
    lab = Lab(argv[2])
    if argv[1] == "up":
        lab.up()
    elif argv[1] == "down":
        lab.down()
    for role in ROLES:
        if argv[1] != "down":
            print(role, lab.ns(role))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
