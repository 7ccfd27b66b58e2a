#!/usr/bin/env python3
"""Figures of one callgrind run of a benchmark (scripts/bench.sh).

Reads a callgrind output file that collected only inside the measured
export (--toggle-collect) and prints the library's own instructions per
call and per page, and how often chosen functions were called per call:
the library's instructions are all instructions collected, less what ran
inside the simulator's object (its entries and what they call).

usage: callgrind_figures.py FILE ITERATIONS PAGES SIM_OBJECT_SUBSTRING [NAME=PATTERN ...]
Each NAME=PATTERN counts the calls of every function whose name contains
PATTERN (and, with PATTERN ending in '@sim', only those of the simulator).
"""
import re
import sys


def parse(path, sim_marker):
    names = {}        # ("fn"|"ob"|..., id) -> name
    total = 0         # every instruction collected
    in_sim_calls = 0  # inclusive cost of calls from outside the simulator into it
    calls = {}        # callee name -> (calls, from the simulator's object?)
    ob = fn = cob = cfn = None
    pending_call = None

    def resolve(kind, text):
        m = re.match(r"\((\d+)\)(?:\s+(.*))?$", text.strip())
        if not m:
            return text.strip()
        key = (kind, m.group(1))
        if m.group(2) is not None:
            names[key] = m.group(2)
        return names.get(key, "?")

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            head, _, rest = line.partition("=")
            if head == "ob":
                ob = resolve("ob", rest)
                cob = None
            elif head in ("fl", "fi", "fe"):
                resolve("fl", rest)
            elif head == "fn":
                fn = resolve("fn", rest)
                cob = None
            elif head == "cob":
                cob = resolve("ob", rest)
            elif head in ("cfi", "cfl"):
                resolve("fl", rest)
            elif head == "cfn":
                cfn = resolve("fn", rest)
            elif head == "calls":
                pending_call = int(rest.split()[0])
            elif line[0] in "0123456789+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_call is not None:
                    callee_ob = cob if cob is not None else ob
                    callee_in_sim = sim_marker in (callee_ob or "")
                    caller_in_sim = sim_marker in (ob or "")
                    if callee_in_sim and not caller_in_sim:
                        in_sim_calls += cost
                    n, _ = calls.get(cfn, (0, callee_in_sim))
                    calls[cfn] = (n + pending_call, callee_in_sim)
                    pending_call = None
                    cob = None  # a call's object is named for that call only
                else:
                    total += cost
    return total, in_sim_calls, calls


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    path, iterations, pages, sim_marker = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    total, in_sim, calls = parse(path, sim_marker)
    library = total - in_sim
    print(f"  library instructions per call {library / iterations:10.0f}   per page {library / iterations / pages:8.0f}")
    counted = []
    for counted_call in sys.argv[5:]:
        label, _, pattern = counted_call.partition("=")
        sim_only = pattern.endswith("@sim")
        pattern = pattern[:-4] if sim_only else pattern
        n = sum(c for name, (c, in_sim_object) in calls.items()
                if pattern in name and (in_sim_object or not sim_only))
        counted.append(f"{label} {n / iterations:g}")
    if counted:
        print("  calls per call: " + ", ".join(counted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
