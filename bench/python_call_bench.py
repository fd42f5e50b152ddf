#!/usr/bin/env python3
"""Per-call cost of `Status.doGetRestrictionMode` from Python, beside the same query in C++.

Run by hand from a release build (the default preset):

    PYTHONPATH=build/default/python python3 bench/python_call_bench.py \
        build/default/bench/RestrictionQueryBench

It times the Python loop (best of several repeats), runs the C++ benchmark program for the same
query, and prints both figures and their ratio. Without the program's path it prints the Python
figure alone.
"""

import json
import subprocess
import sys
import timeit

import hwepoch

RECORD = "000303000ASN24110011040008LC48X-R111000502.0000"


def python_ns_per_call(calls=200_000, repeats=7):
    status = hwepoch.Status("status")
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard3", RECORD)
    status.doInsertCardStatus("Linecard3", "", store)
    query = status.doGetRestrictionMode
    assert query("Linecard3", "oldAclsTcam") is hwepoch.RestrictionStatus.Mode.disabled
    names = {"query": query, "card": "Linecard3", "feature": "oldAclsTcam"}
    best = min(timeit.repeat("query(card, feature)", globals=names, number=calls,
                             repeat=repeats))
    # The loop's own cost, measured the same way, is not the query's.
    empty = min(timeit.repeat("card, feature", globals=names, number=calls, repeat=repeats))
    return (best - empty) / calls * 1e9, best / calls * 1e9


def cpp_ns_per_call(program):
    out = subprocess.run([program, "--benchmark_format=json",
                          "--benchmark_filter=BM_DoGetRestrictionMode"],
                         check=True, capture_output=True, text=True).stdout
    (bench,) = json.loads(out)["benchmarks"]
    assert bench["time_unit"] == "ns"
    return bench["cpu_time"]


def main():
    net, gross = python_ns_per_call()
    print(f"Python  doGetRestrictionMode: {net:8.1f} ns per call "
          f"({gross:.1f} ns with the timing loop)")
    if len(sys.argv) > 1:
        cpp = cpp_ns_per_call(sys.argv[1])
        print(f"C++     doGetRestrictionMode: {cpp:8.1f} ns per call")
        print(f"ratio Python / C++: {net / cpp:.1f}")


if __name__ == "__main__":
    main()
