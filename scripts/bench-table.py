#!/usr/bin/env python3
"""Reads the Google Benchmark JSON files of scripts/bench (<dir>/<Program>.<run>.json) and prints
the table of measures: ours, the peer, the ratio and the target, each cell the range over the runs.

usage: bench-table.py DIR RUNS MACHINE
"""
import json
import os
import sys

# Each row: the measure; the program; our benchmark and what is read from it; the peer's
# benchmark (or None) and what is read from it; the target: ("ratio<=", x), ("ratio>=", x) or
# ("ours<=", value) for a measure that has no peer to be a ratio of, or None for a row shown for
# information. What is read: "time" (the real time per iteration, in ns), "cpu" (the CPU time of
# the benchmark's thread per iteration, in ns), "rate" (items per second) or a counter's name.
ROWS = [
    ("full announce, 16-card Status: time", "AdapterBench",
     "BM_AdapterAnnounceStatus16Cards", "time",
     "BM_ProtobufEncodeStatus16CardsIdiomatic", "time", ("ratio<=", 3.0)),
    ("full announce, 16-card Status: bytes", "AdapterBench",
     "BM_AdapterAnnounceStatus16Cards", "bytes",
     "BM_ProtobufEncodeStatus16CardsIdiomatic", "bytes", ("ratio<=", 4.0)),
    ("10,000 changes, in-memory pair: throughput", "AttrLogReplicationBench",
     "modeChanges/Memory", "rate", "protobufModeChanges/Memory", "rate", ("ratio>=", 1.0)),
    ("10,000 changes, in-memory pair: p50 latency", "AttrLogReplicationBench",
     "modeChanges/Memory", "p50_ns", "protobufModeChanges/Memory", "p50_ns", None),
    ("10,000 changes, Unix socket pair: throughput", "AttrLogReplicationBench",
     "modeChanges/UnixSocket", "rate", "protobufModeChanges/UnixSocket", "rate",
     ("ratio>=", 1.0)),
    ("setter, 1 reactor (peer: std::function loop)", "EntityBench",
     "BM_SetterChanging/1", "time", "BM_StdFunctionLoop/1", "time", ("ratio<=", 2.0)),
    ("setter, 8 reactors", "EntityBench",
     "BM_SetterChanging/8", "time", "BM_StdFunctionLoop/8", "time", ("ratio<=", 1.5)),
    ("setter, 64 reactors", "EntityBench",
     "BM_SetterChanging/64", "time", "BM_StdFunctionLoop/64", "time", ("ratio<=", 1.5)),
    ("generic bool read by id (peer: Reflection::GetBool)", "GenericIfBench",
     "BM_GenericReadBool", "time", "BM_ProtobufReflectionReadBool", "time", ("ratio<=", 1.0)),
    ("generic doGetRestrictionMode (peer: the typed call)", "GenericIfBench",
     "BM_GenericCallGetRestrictionMode", "time", "BM_TypedCallGetRestrictionMode", "time",
     ("ratio<=", 2.0)),
    ("registration at load (peer: the load without initializers)", "RegistrationLoadBench",
     "registrationAtLoad/Lazy", "registration_us:us", "registrationAtLoad/Lazy", "without_us:us",
     ("ours<=", 60e3)),
    ("building a Status of 100,000 cards", "InsertionBench",
     "BM_BuildStatus/100000", "time", None, None, ("ours<=", 0.5e9)),
    ("1,000 announces of the 16-card Status: time, last tenth / first", "AdapterBench",
     "BM_RepeatedAnnounce/16/1000", "time_growth:x", None, None, ("ours<=", 1.1)),
    ("1,000 announces of the 16-card Status: RSS, last tenth / first", "AdapterBench",
     "BM_RepeatedAnnounce/16/1000", "rss_growth:x", None, None, ("ours<=", 1.1)),
    ("1,000 announces of the 16-card Status: bytes, last / first", "AdapterBench",
     "BM_RepeatedAnnounce/16/1000", "bytes_growth:x", None, None, ("ours<=", 1.0)),
    ("20 announces of the 100,000-card Status: time, last tenth / first", "AdapterBench",
     "BM_RepeatedAnnounce/100000/20", "time_growth:x", None, None, ("ours<=", 1.1)),
    ("20 announces of the 100,000-card Status: RSS, last tenth / first", "AdapterBench",
     "BM_RepeatedAnnounce/100000/20", "rss_growth:x", None, None, ("ours<=", 1.1)),
    ("insertion from the store, probe answered, at 10,000 cards", "InsertionBench",
     "BM_InsertAmongCards/10000", "time", None, None, None),
    ("insertion from the store, with the probe", "InsertionBench",
     "BM_InsertFromStore", "time", None, None, None),
    ("boot-loader probe (peer: its command, spawned and waited for)", "InsertionBench",
     "BM_BootLoaderProbe/0", "time", "BM_ProbeCommandFloor/0", "time", None),
    ("boot-loader probe: CPU time in the caller", "InsertionBench",
     "BM_BootLoaderProbe/0", "cpu", "BM_ProbeCommandFloor/0", "cpu", None),
    ("boot-loader probe from a caller holding 512 MiB", "InsertionBench",
     "BM_BootLoaderProbe/512", "time", "BM_ProbeCommandFloor/512", "time", None),
    ("hardware read, fake tool (peer: its three commands, spawned and waited for)", "PrefdlBench",
     "BM_HardwareRead/0", "time", "BM_HardwareReadFloor/0", "time", None),
    ("hardware read: CPU time in the caller", "PrefdlBench",
     "BM_HardwareRead/0", "cpu", "BM_HardwareReadFloor/0", "cpu", None),
    ("hardware read from a caller holding 512 MiB", "PrefdlBench",
     "BM_HardwareRead/512", "time", "BM_HardwareReadFloor/512", "time", None),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(directory, runs):
    results = []  # per run: {program: {name: benchmark}}
    for run in range(1, runs + 1):
        programs = {}
        for entry in os.listdir(directory):
            program, number, _ = entry.split(".")
            if int(number) != run:
                continue
            with open(os.path.join(directory, entry)) as f:
                programs[program] = json.load(f)["benchmarks"]
        results.append(programs)
    return results


def find(benchmarks, name):
    for b in benchmarks:
        full = b.get("run_name", b["name"])
        if b.get("run_type", "iteration") != "iteration":
            continue
        if full == name or full.startswith(name + "/"):
            return b
    return None


def value(benchmark, what):
    """The value and its kind ("ns", "rate", "B", "x", or a counter's own unit)."""
    if benchmark is None or benchmark.get("error_occurred"):
        return None, None
    if what == "time":
        return benchmark["real_time"] * UNIT_NS[benchmark["time_unit"]], "ns"
    if what == "cpu":
        return benchmark["cpu_time"] * UNIT_NS[benchmark["time_unit"]], "ns"
    if what == "rate":
        return benchmark.get("items_per_second"), "rate"
    name, _, unit = what.partition(":")
    v = benchmark.get(name)
    if v is None:
        return None, None
    if unit == "us":
        return v * 1e3, "ns"
    if name.endswith("_ns"):
        return v, "ns"
    if name == "bytes":
        return v, "B"
    return v, unit or "x"


def show(v, kind):
    if v is None:
        return "?"
    if kind == "ns":
        for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
            if v >= scale:
                return f"{v / scale:.3g} {unit}"
        return f"{v:.3g} ns"
    if kind == "rate":
        return f"{v / 1e6:.3g} M/s"
    if kind == "B":
        return f"{v:,.0f} B"
    return f"{v:.3g}x"


def span(values, kind):
    values = [v for v in values if v is not None]
    if not values:
        return "?"
    lo, hi = min(values), max(values)
    return show(lo, kind) if show(lo, kind) == show(hi, kind) else f"{show(lo, kind)}–{show(hi, kind)}"


def main():
    directory, runs, machine = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    results = load(directory, runs)
    lines = [f"Machine: {machine}. {runs} runs; each cell is the range over the runs.", "",
             "| measure | ours | peer | ratio | target | met |", "|---|---|---|---|---|---|"]
    for measure, program, ours_name, ours_what, peer_name, peer_what, target in ROWS:
        ours, peers, ratios, kind = [], [], [], None
        for programs in results:
            benchmarks = programs.get(program, [])
            o, kind_o = value(find(benchmarks, ours_name), ours_what)
            kind = kind or kind_o
            ours.append(o)
            if peer_name:
                p, _ = value(find(benchmarks, peer_name), peer_what)
                peers.append(p)
                ratios.append(o / p if o is not None and p else None)
        target_text, met = "—", ""
        # A target on our figure alone (the peer shown for scale) has no ratio to show.
        target_is_ratio = not target or target[0] != "ours<="
        if target:
            how, limit = target
            if how == "ratio<=":
                target_text = f"≤{limit:g}x"
                got = [r for r in ratios if r is not None]
                met = "yes" if got and len(got) == len(ratios) and max(got) <= limit else "no"
            elif how == "ratio>=":
                target_text = f"≥{limit:g}x"
                got = [r for r in ratios if r is not None]
                met = "yes" if got and len(got) == len(ratios) and min(got) >= limit else "no"
            else:
                target_text = "≤" + show(limit, kind)
                got = [v for v in ours if v is not None]
                met = "yes" if got and len(got) == len(ours) and max(got) <= limit else "no"
        lines.append("| {} | {} | {} | {} | {} | {} |".format(
            measure, span(ours, kind), span(peers, kind) if peer_name else "—",
            span(ratios, "x") if peer_name and target_is_ratio else "—", target_text, met))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
