#!/usr/bin/env python3
"""Prints one benchmark table from hyperfine JSON files of several rounds.

    summarise.py TITLE JSON... [--ratio A B ...] [--ratio-fastest A B C ...] [--own-ratio A A0 B B0 ...]
                 [--per-mb NAME=MB ...]

Each command's time is the median over every run of every round; min and max
show the machine's noise. Commands are named by hyperfine's --command-name.
A result may say where each run of its command landed ("landed", one text a
run): under the table, every place with the commands that landed there.
--ratio prints A's median over B's, and their maxima compared; --ratio-fastest
compares A with the faster of B and C; --own-ratio compares the programs' own
work: A's median less A0's (a trivial program linking exactly A's libraries)
over B's less B0's.
"""
import json
import statistics
import sys


def main(argv):
    title, files, ratios, fastest, own, per_mb = argv[0], [], [], [], [], {}
    i = 1
    while i < len(argv):
        if argv[i] == "--ratio":
            ratios.append((argv[i + 1], argv[i + 2]))
            i += 3
        elif argv[i] == "--ratio-fastest":
            fastest.append((argv[i + 1], argv[i + 2], argv[i + 3]))
            i += 4
        elif argv[i] == "--own-ratio":
            own.append(tuple(argv[i + 1:i + 5]))
            i += 5
        elif argv[i] == "--per-mb":
            name, mb = argv[i + 1].split("=")
            per_mb[name] = float(mb)
            i += 2
        else:
            files.append(argv[i])
            i += 1

    times, landed = {}, {}
    order = []
    for path in files:
        with open(path) as f:
            for result in json.load(f)["results"]:
                name = result["command"]
                if name not in times:
                    times[name] = []
                    order.append(name)
                times[name].extend(result["times"])
                for place in result.get("landed", []):
                    landed.setdefault(name, [])
                    if place not in landed[name]:
                        landed[name].append(place)

    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"\n{title}")
    print(f"  {'command':<44} {'median s':>9} {'min s':>8} {'max s':>8} {'runs':>5}")
    for name in order:
        values = times[name]
        print(f"  {name:<44} {median[name]:>9.3f} {min(values):>8.3f} {max(values):>8.3f} {len(values):>5}")
    by_place = {}
    for name, places in landed.items():
        for place in places:
            by_place.setdefault(place, []).append(name)
    for place, names in by_place.items():
        print(f"  landed in the {place}: {', '.join(names)}")
    for a, b in ratios:
        print(f"  ratio {a!r} / {b!r}: {median[a] / median[b]:.2f} (max {max(times[a]):.3f} s"
              f" against {max(times[b]):.3f} s)")
    for a, b, c in fastest:
        best = b if median[b] <= median[c] else c
        print(f"  ratio {a!r} / the faster of {b!r} and {c!r} ({best!r}): {median[a] / median[best]:.2f}")
    for a, a0, b, b0 in own:
        mine, theirs = median[a] - median[a0], median[b] - median[b0]
        print(f"  own work {a!r} ({mine * 1000:.1f} ms over {a0!r}) / {b!r} ({theirs * 1000:.1f} ms over {b0!r}):"
              f" {mine / theirs:.2f}")
    for name, mb in per_mb.items():
        print(f"  {name}: {median[name] / mb * 1000:.1f} ms per MB ({mb:.1f} MB)")
    # The cost of each further megabyte, between successive sizes: fixed costs
    # (process start, registry, engine probe) drop out.
    sized = list(per_mb.items())
    for (small, small_mb), (large, large_mb) in zip(sized, sized[1:]):
        slope = (median[large] - median[small]) / (large_mb - small_mb) * 1000
        print(f"  each further MB from {small_mb:.1f} to {large_mb:.1f} MB: {slope:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
