#!/usr/bin/env python3
"""Writes a seed corpus for tc_extract_fuzz from real kernel dumps.

Run as root: builds a throwaway namespace with htb, tbf, fifo, ingress,
clsact and u32 filters with an action, dumps queueing disciplines, classes and
filters over rtnetlink and stores each reply payload, prefixed by the
family byte the fuzz target expects (0 qdisc, 1 class, 2 filter).
"""
import os
import socket
import struct
import subprocess
import sys

NS = "qseed%d" % os.getpid()
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "tc_extract_corpus")


def sh(*argv):
    subprocess.run(["ip", "netns", "exec", NS] + list(argv), check=True)


def dump(msg_type, ifindex):
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    s.bind((0, 0))
    body = struct.pack("<IIIII", 0, ifindex, 0, 0, 0)
    s.send(struct.pack("<IHHII", 16 + len(body), msg_type, 0x301, 1, 0) + body)
    payloads = []
    done = False
    while not done:
        data = s.recv(65536)
        off = 0
        while off + 16 <= len(data):
            ln, typ, _flags, _seq, _pid = struct.unpack_from("<IHHII", data, off)
            if typ == 3 or typ == 2:
                done = True
                break
            payloads.append(data[off + 16 : off + ln])
            off += (ln + 3) & ~3
    s.close()
    return payloads


def main():
    subprocess.run(["ip", "netns", "add", NS], check=True)
    try:
        sh("ip", "link", "add", "s0", "type", "veth", "peer", "name", "s1")
        sh("ip", "link", "add", "s2", "type", "veth", "peer", "name", "s3")
        for dev in ("s0", "s1", "s2", "s3"):
            sh("ip", "link", "set", dev, "up")
        sh("tc", "qdisc", "add", "dev", "s0", "root", "handle", "1:", "htb", "default", "10")
        sh("tc", "class", "add", "dev", "s0", "parent", "1:", "classid", "1:1", "htb", "rate", "10mbit")
        sh("tc", "class", "add", "dev", "s0", "parent", "1:1", "classid", "1:10", "htb", "rate", "5mbit")
        sh("tc", "filter", "add", "dev", "s0", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
           "match", "ip", "dport", "80", "0xffff", "flowid", "1:10")
        sh("tc", "qdisc", "add", "dev", "s1", "root", "tbf", "rate", "1mbit", "burst", "15k", "limit", "30k")
        sh("tc", "qdisc", "add", "dev", "s2", "root", "pfifo", "limit", "100")
        sh("tc", "qdisc", "add", "dev", "s3", "root", "bfifo", "limit", "3000")
        sh("tc", "qdisc", "add", "dev", "s0", "ingress")
        sh("tc", "qdisc", "add", "dev", "s2", "clsact")
        sh("tc", "filter", "add", "dev", "s2", "ingress", "protocol", "all", "u32", "match", "u32", "0", "0",
           "action", "mirred", "egress", "redirect", "dev", "s3")
        os.makedirs(OUT, exist_ok=True)
        # the dump runs inside the namespace: re-exec this script there
        n = 0
        for family, msg_type in ((0, 38), (1, 42), (2, 46)):
            out = subprocess.run(["ip", "netns", "exec", NS, sys.executable, __file__, "--dump", str(msg_type)],
                                 check=True, capture_output=True).stdout
            off = 0
            while off < len(out):
                (ln,) = struct.unpack_from("<I", out, off)
                with open(os.path.join(OUT, "seed-%d-%02d" % (family, n)), "wb") as f:
                    f.write(bytes([family]) + out[off + 4 : off + 4 + ln])
                n += 1
                off += 4 + ln
        print("wrote %d seeds to %s" % (n, OUT))
    finally:
        subprocess.run(["ip", "netns", "del", NS])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--dump":
        msg_type = int(sys.argv[2])
        ifaces = [0] if msg_type == 38 else [socket.if_nametoindex(d) for d in ("s0", "s2")]
        for idx in ifaces:
            for p in dump(msg_type, idx):
                sys.stdout.buffer.write(struct.pack("<I", len(p)) + p)
    else:
        main()
