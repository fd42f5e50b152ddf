#!/usr/bin/env python3
"""The attribute log's Wireshark dissector against `hwepoch log`, record by record.

Each case makes a real capture, turns it into a pcap file with text2pcap (TCP segments of varied
sizes, both directions), decodes it with tshark and the dissector, and compares every record with
what `hwepoch log --json` prints of the same bytes: offset, kind, entity, attribute and its name,
header values, transaction counts and every value with its type (and a number of an
enumeration with its enumerator's name).

  status        the sample chassis's `hwepoch status --stream`, on the default port and, through
                "Decode As", on another
  serve-follow  a `serve`/`follow` exchange over TCP, recorded by a relay between the two: inserts,
                removes, a flag and a string long enough to travel in pieces
  prefdl        a prefdl store with a 64 KiB entry, and a 64 KiB entry announced on its own
  truncated     the status capture cut inside its last record: the records before it, then an
                expert error (the capture is read in two passes)
  corrupted     the status capture with a record's lead byte broken (a frame code no format
                has): the records before it, then an expert error

A good capture must show no expert info at all and no Lua error; a damaged one its expert error
and no Lua error.
"""

import argparse
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER_PORT = 7421
CLIENT_PORT = 40713
SEGMENT_SIZES = [1, 3, 700, 1460, 29, 5000, 64, 2]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(cmd, ok=(0,), **kwargs):
    r = subprocess.run(cmd, capture_output=True, **kwargs)
    if r.returncode not in ok:
        fail("%s exited %d: %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))
    return r


# --- Captures ---------------------------------------------------------------------------------


def segments(data):
    """`data` cut into TCP segments of the sizes in SEGMENT_SIZES, in turn."""
    out, pos, i = [], 0, 0
    while pos < len(data):
        n = SEGMENT_SIZES[i % len(SEGMENT_SIZES)]
        out.append(data[pos:pos + n])
        pos += n
        i += 1
    return out


def to_pcap(chunks, work, name, server_port=SERVER_PORT):
    """A pcap file of the chunks ('S' from the server, 'C' from the client, and the bytes)."""
    lines = []
    for who, data in chunks:
        # text2pcap's outbound packets come from the second address and port.
        lines.append("O" if who == "S" else "I")
        for i in range(0, len(data), 16):
            lines.append("%06x %s" % (i, " ".join("%02x" % b for b in data[i:i + 16])))
    text = os.path.join(work, name + ".txt")
    pcap = os.path.join(work, name + ".pcap")
    with open(text, "w") as f:
        f.write("\n".join(lines) + "\n")
    run(["text2pcap", "-q", "-D", "-T", "%d,%d" % (CLIENT_PORT, server_port), "-4",
         "10.0.0.1,10.0.0.2", text, pcap])
    return pcap


def one_way(data):
    return [("S", s) for s in segments(data)]


def status_capture(args, work):
    path = os.path.join(work, "status.bin")
    # The sample refuses one card on purpose: exit status 1.
    run([args.tool, "status", "--stream", path], ok=(0, 1))
    with open(path, "rb") as f:
        return f.read()


def serve_follow_chunks(args, work):
    """Both directions of a serve/follow exchange, in the order the relay saw them."""
    server = subprocess.Popen([args.tool, "serve", "--listen", "127.0.0.1:0"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    follower = None
    try:
        port = None
        deadline = time.time() + 20
        err = b""
        while port is None and time.time() < deadline:
            ready, _, _ = select.select([server.stderr], [], [], 0.5)
            if ready:
                line = server.stderr.readline()
                err += line
                m = re.search(rb"serving on port (\d+)", line)
                if m:
                    port = int(m.group(1))
        if port is None:
            fail("serve did not start: " + err.decode(errors="replace"))
        threading.Thread(target=lambda: server.stderr.read(), daemon=True).start()
        threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()

        relay = socket.socket()
        relay.bind(("127.0.0.1", 0))
        relay.listen(1)
        follower = subprocess.Popen(
            [args.tool, "follow", "--connect", "127.0.0.1:%d" % relay.getsockname()[1]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        relay.settimeout(20)
        client, _ = relay.accept()
        upstream = socket.create_connection(("127.0.0.1", port), timeout=20)
        chunks = []
        follower_out = []
        threading.Thread(target=lambda: follower_out.append(follower.stdout.read()),
                         daemon=True).start()

        def pump(seconds):
            end = time.time() + seconds
            while time.time() < end:
                ready, _, _ = select.select([client, upstream], [], [], 0.1)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return False
                    if s is upstream:
                        chunks.append(("S", data))
                        client.sendall(data)
                    else:
                        chunks.append(("C", data))
                        upstream.sendall(data)
            return True

        pump(1.0)
        changes = ["remove Linecard2", "insert Linecard2", "insert Linecard3 01.00",
                   "set pdpModeEnabled off", "set swiFlavor " + "F" * 40000, "remove Linecard5",
                   "set swiVariant international"]
        for line in changes:
            server.stdin.write((line + "\n").encode())
            server.stdin.flush()
            pump(0.3)
        pump(1.0)
        client.close()
        upstream.close()
        return chunks
    finally:
        for p in (follower, server):
            if p and p.poll() is None:
                p.kill()
                p.wait()


def prefdl_capture(args, work):
    path = os.path.join(work, "prefdl.bin")
    run([args.prefdl_writer, path])
    with open(path, "rb") as f:
        return f.read()


# --- Decoding ---------------------------------------------------------------------------------


def log_records(args, work, data, name, ok=(0,)):
    path = os.path.join(work, name + ".log.bin")
    with open(path, "wb") as f:
        f.write(data)
    r = run([args.tool, "log", "--json", path], ok=ok)
    return [json.loads(line) for line in r.stdout.decode().splitlines()], r.stderr.decode()


def as_list(x):
    if x is None:
        return []
    return x if isinstance(x, list) else [x]


def experts(node, found):
    """Every expert info under `node`: (message, severity)."""
    if isinstance(node, dict):
        if "_ws.expert.message" in node:
            for m, s in zip(as_list(node["_ws.expert.message"]),
                            as_list(node.get("_ws.expert.severity"))):
                found.append((m, s))
        for v in node.values():
            experts(v, found)
    elif isinstance(node, list):
        for v in node:
            experts(v, found)
    return found


def tshark_records(args, work, pcap, two_pass, server_port=SERVER_PORT, extra=()):
    """The dissector's records per direction ('S', 'C'), the expert infos and the raw output."""
    env = dict(os.environ)
    # A home of its own: no personal plugin (an installed copy of the dissector) is loaded too.
    env["HOME"] = work
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    cmd = ["tshark", "-X", "lua_script:" + args.dissector, "-r", pcap, "-T", "json",
           "--no-duplicate-keys"]
    if two_pass:
        cmd.append("-2")
    cmd += list(extra)
    r = run(cmd, env=env)
    stderr = "\n".join(line for line in r.stderr.decode(errors="replace").splitlines()
                       if "Running as user" not in line and line.strip("-") != "")
    out = r.stdout.decode(errors="replace")
    if "Lua Error" in out or "Lua Error" in stderr or "lua_script" in stderr:
        fail("a Lua error: " + (stderr or out[:2000]))
    if stderr.strip():
        fail("tshark wrote to standard error: " + stderr)
    packets = json.loads(out)
    records = {"S": [], "C": []}
    found = []
    for packet in packets:
        layers = packet["_source"]["layers"]
        who = "S" if layers["tcp"]["tcp.srcport"] == str(server_port) else "C"
        for record in as_list(layers.get("hwepoch")):
            records[who].append(record)
        experts(layers.get("hwepoch"), found)
    return records, found


def escaped(text):
    """The text as `hwepoch log` prints bytes: printable ASCII as it is, the rest as \\xNN."""
    return "".join(c if 0x20 <= ord(c) < 0x7f and c != "\\" else "\\x%02x" % ord(c)
                   for c in text)


def dissected(record):
    """A dissector record in the form of `hwepoch log --json`."""
    r = {"offset": int(record["hwepoch.offset"]), "kind": record["hwepoch.kind"],
         "entity": record["hwepoch.entity"], "attribute": int(record["hwepoch.attribute"]),
         "name": record.get("hwepoch.attribute_name")}
    if r["kind"].startswith("transaction"):
        r["count"] = int(record["hwepoch.count"])
        return r
    if r["kind"] == "refresh":
        # A refresh request carries the header values 0, 0, 0, 0 and no body.
        r["header"] = {"firstFlag": 0, "firstWord": 0, "secondWord": 0, "lastFlag": 0}
        r["values"] = []
        return r
    r["header"] = {k: int(record["hwepoch." + s]) for k, s in
                   (("firstFlag", "first_flag"), ("firstWord", "first_word"),
                    ("secondWord", "second_word"), ("lastFlag", "last_flag"))}
    values = []
    for v in as_list(record.get("hwepoch.value_tree")):
        t = v["hwepoch.value.type"]
        if t == "piece":
            values.append({"type": t, "offset": int(v["hwepoch.piece.offset"]),
                           "total": int(v["hwepoch.piece.total"]),
                           "value": escaped(v.get("hwepoch.piece.bytes", ""))})
        elif t == "bool":
            values.append({"type": t, "value": v["hwepoch.value.bool"] == "1"})
        elif t in ("int", "unsigned", "section", "u16"):
            field = {"int": "int", "unsigned": "unsigned", "section": "section", "u16": "u16"}[t]
            values.append({"type": t, "value": int(v["hwepoch.value." + field])})
            # A number of an enumeration: both name its enumerator.
            if "hwepoch.value.enumerator" in v:
                values[-1]["name"] = v["hwepoch.value.enumerator"]
        else:
            field = {"string": "string", "entity": "entity", "type": "type_name"}[t]
            values.append({"type": t, "value": escaped(v.get("hwepoch.value." + field, ""))})
    r["values"] = values
    return r


def compare(expected, records, what):
    got = [dissected(r) for r in records]
    if len(got) != len(expected):
        fail("%s: %d records dissected, hwepoch log shows %d" % (what, len(got), len(expected)))
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            fail("%s: record %d differs\n  dissector: %s\n  hwepoch log: %s" %
                 (what, i, json.dumps(g)[:3000], json.dumps(e)[:3000]))


def check_good(args, work, name, chunks):
    pcap = to_pcap(chunks, work, name)
    for two_pass in (False, True):
        records, found = tshark_records(args, work, pcap, two_pass)
        if found:
            fail("%s: expert info on a good capture: %s" % (name, found[:5]))
        for who in ("S", "C"):
            data = b"".join(d for w, d in chunks if w == who)
            expected, _ = log_records(args, work, data, name + who)
            compare(expected, records[who], "%s (%s, %s pass)" %
                    (name, "server" if who == "S" else "client", "two" if two_pass else "one"))
            if who == "S" and not expected:
                fail(name + ": nothing from the server")
    return records


def check_damaged(args, work, name, data, expert_abbrev, message):
    expected, log_error = log_records(args, work, data, name, ok=(1,))
    pcap = to_pcap(one_way(data), work, name)
    records, found = tshark_records(args, work, pcap, True)
    sound = [r for r in records["S"] if "hwepoch.kind" in r]
    compare(expected, sound[:len(expected)], name)
    if not any(message in m for m, _ in found):
        fail("%s: no expert info '%s' (found %s; hwepoch log: %s)" %
             (name, message, found, log_error))
    if not any(s == "8388608" or s.lower() == "error" for _, s in found):
        fail("%s: no expert error among %s" % (name, found))
    print("%s: %d records before the damage, expert info %s" % (name, len(expected), found[:2]))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=["status", "serve-follow", "prefdl", "truncated",
                                         "corrupted"])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--prefdl-writer")
    args = parser.parse_args()
    for program in ("tshark", "text2pcap"):
        if subprocess.run(["sh", "-c", "command -v " + program], capture_output=True).returncode:
            fail(program + " is not installed (scripts/install-deps installs it)")
    with tempfile.TemporaryDirectory(prefix="hwepoch-dissector-") as work:
        if args.case == "status":
            data = status_capture(args, work)
            check_good(args, work, "status", one_way(data))
            # On another port the protocol is chosen with "Decode As".
            expected, _ = log_records(args, work, data, "decode-as")
            pcap = to_pcap(one_way(data), work, "decode-as", 5555)
            records, found = tshark_records(args, work, pcap, False, 5555,
                                            ["-d", "tcp.port==5555,hwepoch"])
            compare(expected, records["S"], "status on port 5555, decoded as hwepoch")
            if found:
                fail("decode-as: expert info on a good capture: %s" % found[:5])
        elif args.case == "serve-follow":
            records = check_good(args, work, "serve-follow", serve_follow_chunks(args, work))
            kinds = {r["hwepoch.kind"] for r in records["S"]}
            for kind in ("create", "member add", "delete", "value", "bool value",
                         "transaction open", "transaction close"):
                if kind not in kinds:
                    fail("serve-follow: no %s record in the exchange" % kind)
            pieces = [v for r in records["S"] for v in as_list(r.get("hwepoch.value_tree"))
                      if v.get("hwepoch.piece.total") == "40000"]
            if len(pieces) < 2:
                fail("serve-follow: the long flavor did not travel in pieces")
        elif args.case == "prefdl":
            records = check_good(args, work, "prefdl", one_way(prefdl_capture(args, work)))
            runs = [r for r in records["S"] for v in as_list(r.get("hwepoch.value_tree"))
                    if v.get("hwepoch.piece.total") == "65536"]
            kinds = sorted(r["hwepoch.kind"] for r in runs)
            if kinds.count("member add") < 2 or kinds.count("create") < 2:
                fail("prefdl: the 64 KiB entries did not travel as runs: %s" % kinds)
        elif args.case == "truncated":
            data = status_capture(args, work)
            check_damaged(args, work, "truncated", data[:-3], "hwepoch.truncated",
                          "truncated record at byte offset")
        else:
            data = bytearray(status_capture(args, work))
            expected, _ = log_records(args, work, bytes(data), "whole")
            at = expected[len(expected) // 2]["offset"]
            data[at] = (data[at] & 0xf0) | 0x0a
            check_damaged(args, work, "corrupted", bytes(data), "hwepoch.malformed",
                          "damaged record at byte offset %d: an unknown frame kind" % at)
    print(args.case + ": ok")


if __name__ == "__main__":
    main()
