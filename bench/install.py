#!/usr/bin/env python3
"""Installation under Wine: Kelvane against its NSIS peer and the native floor.

    install.py measure WORK ROUNDS RUNS   times every command, writes WORK/install-ROUND.json
    install.py memory WORK                peak memory per command, from those files
    install.py phases WORK RUNS           Kelvane's phase times (KELVANE_PHASE_TIMES=1) at 1x and 16x
    install.py remove WORK ROUNDS RUNS    Morrant /autouninstall against the NSIS uninstaller,
                                          writes WORK/uninstall-ROUND.json

WORK holds what bench/run.sh prepared: Kelvane-S.exe and peer-S.exe for each
scale S, stage-S/ (the extracted payload), files-1.zip, expect-S.json (from
kelvane-nsis-peer), peer-remove.exe (the peer with an NSIS uninstaller) and its
expect-remove.json, the template prefix (template/) and trivial.exe, the
smallest 32-bit program. Every run gets a fresh clone of the template with a
warm wineserver (not timed); the commands alternate within each round, and
their order turns round from one round to the next. After every run of an
installer the prefix is checked: every file in its folder with the payload's
bytes, every registry value with its data. A run that did not install
everything stops the benchmark.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

LOADER32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver"
SCALES = (1, 4, 16)
ENV = dict(os.environ, WINEDEBUG=os.environ.get("KELVANE_WINEDEBUG", "-all"),
           WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))


def server(prefix, *args):
    subprocess.run([WINESERVER, *args], env=dict(ENV, WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fresh_prefix(work, prefix):
    """A clone of the template (hard links, the registry files copied) with a warm server."""
    if os.path.isdir(prefix):
        server(prefix, "-k")
        server(prefix, "-w")
        shutil.rmtree(prefix)
    template = os.path.join(work, "template")
    os.makedirs(prefix)
    subprocess.run(["cp", "-al", template + "/.", prefix + "/"], check=True)
    for reg in ("system.reg", "user.reg", "userdef.reg"):
        os.remove(os.path.join(prefix, reg))
        shutil.copyfile(os.path.join(template, reg), os.path.join(prefix, reg))
    server(prefix, "-p")
    subprocess.run([LOADER32, os.path.join(work, "trivial.exe")], env=dict(ENV, WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(command, prefix, extra_env=None, stderr=subprocess.DEVNULL):
    """Wall time, exit code and peak resident memory (KB) of one command.

    The memory comes from /usr/bin/time, whose small process forks the
    command: a child forked from this script would count the script's own
    memory as its peak."""
    env = dict(ENV, WINEPREFIX=prefix, **(extra_env or {}))
    report = os.path.join(os.path.dirname(prefix), "maxrss.txt")
    start = time.perf_counter()
    code = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report, *command], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr).returncode
    elapsed = time.perf_counter() - start
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return elapsed, code, rss


# --- the check -------------------------------------------------------------

def unescape(text):
    out, i = [], 0
    simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t", "0": "\0", "a": "\a"}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                digits = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:]).group(0)
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
                continue
            out.append(simple.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def quoted(text, start):
    """The escaped text between the quote at `start` and its closing quote, and the index after it."""
    i = start + 1
    while text[i] != '"':
        i += 2 if text[i] == "\\" else 1
    return text[start + 1:i], i + 1


def machine_registry(prefix):
    """{key (lower case): {value name (lower case): (type, data)}} of HKEY_LOCAL_MACHINE."""
    keys, current = {}, None
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                name, _ = quoted('"' + line[1:line.rindex("]")] + '"', 0)
                current = keys.setdefault(unescape(name).lower(), {})
            elif current is not None and (line.startswith('"') or line.startswith("@")):
                if line.startswith("@"):
                    name, after = "", 1
                else:
                    raw, after = quoted(line, 0)
                    name = unescape(raw)
                rest = line[after + 1:]
                if rest.startswith('"'):
                    data, _ = quoted(rest, 0)
                    current[name.lower()] = ("sz", unescape(data))
                else:
                    current[name.lower()] = (rest.split(":", 1)[0], rest)
    return keys


def unix_path(prefix, windows_path):
    """The file under the prefix's drive C for a path C:\\..., matching names without regard to case."""
    path = os.path.join(prefix, "drive_c")
    for part in [p for p in windows_path[3:].split("\\") if p]:
        names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
        path = os.path.join(path, names.get(part.lower(), part))
    return path


def same_bytes(a, b):
    if not os.path.isfile(a) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def check_installation(work, prefix, scale):
    """Problems with what an installer left behind; empty when it installed everything."""
    server(prefix, "-k")  # the server writes the registry to disk as it ends
    server(prefix, "-w")
    expect = json.load(open(os.path.join(work, f"expect-{scale}.json")))
    stage = os.path.join(work, f"stage-{scale}")
    registry = machine_registry(prefix)
    # A 32-bit program on 64-bit Windows sees the 32-bit view and SysWOW64.
    wow64 = any(k.startswith("software\\wow6432node\\") for k in registry)
    view = "software\\wow6432node\\" if wow64 else "software\\"
    system = "C:\\windows\\syswow64" if view.endswith("wow6432node\\") else "C:\\windows\\system32"
    program_files = registry[view + "microsoft\\windows\\currentversion"]["programfilesdir"][1]
    install = program_files + "\\" + "".join(expect["levels"])
    # The day the installer ran: the prefix's clock is this machine's.
    folders = {"{install}": install, "{windows}": "C:\\windows", "{date}": time.strftime("%Y%m%d")}
    problems = []

    install_dir = unix_path(prefix, install)
    present = {n.lower() for n in os.listdir(install_dir)} if os.path.isdir(install_dir) else set()
    wanted = {n.lower() for n in expect["install"]}
    if present != wanted:
        problems.append(f"install directory: missing {sorted(wanted - present)}, extra {sorted(present - wanted)}")
    for name in expect["install"]:
        if name.lower() in present and not same_bytes(unix_path(prefix, install + name), os.path.join(stage, name)):
            problems.append(f"{name}: not the payload's bytes")
    for entry, folder, target in expect["placed"]:
        where = (system if folder == "system" else "C:\\windows") + "\\" + target
        if not same_bytes(unix_path(prefix, where), os.path.join(stage, entry)):
            problems.append(f"{where}: missing or not the payload's bytes")

    def key(path):
        return registry.get(view + path[len("Software\\"):].lower())

    for path, name, data, kind in expect["values"]:
        for placeholder, folder in folders.items():
            data = data.replace(placeholder, folder)
        wanted = ("dword", f"dword:{int(data):08x}") if kind == "dword" else ("sz", data)
        got = (key(path) or {}).get(name.lower())
        if got != wanted:
            problems.append(f"{path}\\{name}: {got!r}, not {wanted!r}")
    for path in expect["keys"]:
        if key(path) is None:
            problems.append(f"{path}: key missing")
    return problems


# --- the commands ----------------------------------------------------------

def commands(work):
    """(name, command, scale to check or None), in the order of one round."""
    cases = []
    for scale in SCALES:
        cases.append((f"Kelvane /autoinstall {scale}x", [LOADER32, os.path.join(work, f"Kelvane-{scale}.exe"),
                                                         "/autoinstall"], scale))
        cases.append((f"NSIS /S {scale}x", [LOADER32, os.path.join(work, f"peer-{scale}.exe"), "/S"], scale))
    trivial = os.path.join(work, "trivial.exe")
    floor = (f"WINEPREFIX=\"$WINEPREFIX\" {LOADER32} {trivial} && cp {work}/Kelvane-1.exe \"$WINEPREFIX/drive_c/copy.exe\""
             f" && unzip -o -qq {work}/files-1.zip -d \"$WINEPREFIX/drive_c/floor\"")
    cases.append(("floor 1x: start + copy + unzip", ["sh", "-c", floor], None))
    cases.append(("trivial program start", [LOADER32, trivial], None))
    return cases


def measure(work, rounds, runs):
    prefix = os.path.join(work, "prefix")
    cases = commands(work)
    for round_number in range(1, rounds + 1):
        results = {name: {"command": name, "times": [], "max_rss_kb": []} for name, _, _ in cases}
        for run in range(runs):
            # Kelvane and its peer take turns at going first.
            order = list(cases)
            if (round_number + run) % 2 == 0:
                for i in range(0, 2 * len(SCALES), 2):
                    order[i], order[i + 1] = order[i + 1], order[i]
            for name, command, scale in order:
                fresh_prefix(work, prefix)
                elapsed, code, rss = timed(command, prefix)
                if code != 0:
                    sys.exit(f"bench: {name} ended with exit code {code}")
                if scale is not None:
                    problems = check_installation(work, prefix, scale)
                    if problems:
                        sys.exit(f"bench: {name} did not install everything:\n  " + "\n  ".join(problems[:10]))
                results[name]["times"].append(elapsed)
                results[name]["max_rss_kb"].append(rss)
        with open(os.path.join(work, f"install-{round_number}.json"), "w") as f:
            json.dump({"results": list(results.values())}, f)
    server(prefix, "-k")
    shutil.rmtree(prefix, ignore_errors=True)


def memory(work):
    peaks = {}
    for name in sorted(os.listdir(work)):
        if re.fullmatch(r"install-\d+\.json", name):
            for result in json.load(open(os.path.join(work, name)))["results"]:
                peaks.setdefault(result["command"], []).extend(result["max_rss_kb"])
    print("  peak memory (maximum resident set of the process, median of all runs):")
    for name, values in peaks.items():
        if name.startswith("Kelvane") or name.startswith("NSIS"):
            print(f"    {name:<30} {statistics.median(values) / 1024:6.1f} MB"
                  f"  (min {min(values) / 1024:.1f}, max {max(values) / 1024:.1f})")
    for who in ("Kelvane /autoinstall", "NSIS /S"):
        small, large = peaks.get(f"{who} 1x"), peaks.get(f"{who} 16x")
        if small and large:
            print(f"    {who}: growth from 1x to 16x "
                  f"{(statistics.median(large) - statistics.median(small)) / 1024:.1f} MB")


PHASE_LINE = re.compile(r"^phase (.+?)\s+(-?[0-9.]+) ms\s*$")


def phases(work, runs):
    """Median time of each phase over `runs` runs, at 1x and at 16x."""
    prefix = os.path.join(work, "prefix")
    table, walls, order = {}, {}, []
    for _ in range(runs):
        for scale in (1, 16):
            fresh_prefix(work, prefix)
            log = os.path.join(work, "phases.txt")
            with open(log, "w") as err:
                elapsed, code, _ = timed([LOADER32, os.path.join(work, f"Kelvane-{scale}.exe"), "/autoinstall"],
                                         prefix, {"KELVANE_PHASE_TIMES": "1"}, stderr=err)
            if code != 0:
                sys.exit(f"bench: Kelvane {scale}x with phase times ended with exit code {code}")
            walls.setdefault(scale, []).append(elapsed * 1000)
            entries = []
            for line in open(log):
                m = PHASE_LINE.match(line.strip())
                if not m:
                    continue
                name, ms = m.group(1), float(m.group(2))
                if name.startswith("extract "):
                    entries.append(ms)
                    continue
                if name not in order:
                    order.append(name)
                table.setdefault((name, scale), []).append(ms)
            table.setdefault(("extraction, 28 entries", scale), []).append(sum(entries))
            table.setdefault(("extraction, slowest entry", scale), []).append(max(entries, default=0.0))
    server(prefix, "-k")
    shutil.rmtree(prefix, ignore_errors=True)
    at = order.index("extraction end") if "extraction end" in order else len(order)
    order[at:at] = ["extraction, 28 entries", "extraction, slowest entry"]
    print(f"\nKelvane's phases (KELVANE_PHASE_TIMES=1, win32 under Wine, median ms of {runs} runs)")
    print(f"  {'phase':<34} {'1x':>8} {'16x':>8}")
    for name in order:
        if name == "(sum)":
            continue
        cells = [statistics.median(table[(name, s)]) if (name, s) in table else float("nan") for s in (1, 16)]
        print(f"  {name:<34} {cells[0]:>8.1f} {cells[1]:>8.1f}")
    sums = [statistics.median(table[("(sum)", s)]) for s in (1, 16)]
    wall = [statistics.median(walls[s]) for s in (1, 16)]
    print(f"  {'sum of the phases':<34} {sums[0]:>8.1f} {sums[1]:>8.1f}")
    print(f"  {'wall time of the run':<34} {wall[0]:>8.1f} {wall[1]:>8.1f}")
    print(f"  {'outside the phases (loader, exit)':<34} {wall[0] - sums[0]:>8.1f} {wall[1] - sums[1]:>8.1f}")


# --- the removal ------------------------------------------------------------

NSIS_UNINSTALLER = "bde-nsis-uninstall.exe"


def check_removal(work, prefix, leftover):
    """What a removal left behind of the installation; empty when it removed everything.

    Morrant's executable and batch file go after its process has ended (the
    batch file deletes them): they are waited for, up to ten seconds, before
    the server is stopped, which would end the batch file too."""
    expect = json.load(open(os.path.join(work, "expect-remove.json")))
    registry = machine_registry(prefix)
    wow64 = any(k.startswith("software\\wow6432node\\") for k in registry)
    view = "software\\wow6432node\\" if wow64 else "software\\"
    system = "C:\\windows\\syswow64" if wow64 else "C:\\windows\\system32"
    program_files = registry[view + "microsoft\\windows\\currentversion"]["programfilesdir"][1]
    engine = program_files + "\\" + "".join(expect["levels"]).rstrip("\\")
    files = [(system if folder == "system" else "C:\\windows") + "\\" + target
             for _, folder, target in expect["placed"]]
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(unix_path(prefix, f)) for f in files):
        time.sleep(0.05)
    server(prefix, "-k")  # the server writes the registry to disk as it ends
    server(prefix, "-w")
    registry = machine_registry(prefix)
    problems = [f"{path}: still there" for path in [engine, *files] if os.path.exists(unix_path(prefix, path))]
    for key in expect["removed_keys"]:
        path = view + key[len("Software\\"):].lower()
        if any(k == path or k.startswith(path + "\\") for k in registry):
            problems.append(f"{key}: key still there")
    # What the removal must not take: the folder above the engine folder.
    parent = engine.rsplit("\\", 1)[0]
    if not os.path.isdir(unix_path(prefix, parent)):
        problems.append(f"{parent}: removed")
    if leftover and not os.path.exists(unix_path(prefix, leftover)):
        problems.append(f"{leftover}: missing")
    return problems


def remove(work, rounds, runs):
    """Both removers, each run on a fresh copy of one installation made by the peer."""
    installed = os.path.join(work, "installed")
    fresh_prefix(work, installed)
    elapsed, code, _ = timed([LOADER32, os.path.join(work, "peer-remove.exe"), "/S"], installed)
    if code != 0:
        sys.exit(f"bench: the installation to remove ended with exit code {code}")
    problems = check_installation(work, installed, 1)
    if problems:
        sys.exit("bench: the installation to remove is incomplete:\n  " + "\n  ".join(problems[:10]))
    # The copies come from the installed prefix as the others from the template.
    template = os.path.join(work, "template")
    os.rename(template, template + "-empty")
    os.symlink(installed, template)
    uninstaller = "C:\\windows\\" + NSIS_UNINSTALLER
    cases = [
        ("Morrant /autouninstall", [LOADER32, "C:\\windows\\Morrant.exe", "/autouninstall"], None),
        # Run in place (_?=), an NSIS uninstaller's process lasts until it is
        # done, and cannot delete its own file.
        ("NSIS uninstaller /S", [LOADER32, uninstaller, "/S", "_?=C:\\windows"], uninstaller),
    ]
    prefix = os.path.join(work, "prefix")
    try:
        for round_number in range(1, rounds + 1):
            results = {name: {"command": name, "times": []} for name, _, _ in cases}
            for run in range(runs):
                order = cases if (round_number + run) % 2 else cases[::-1]
                for name, command, leftover in order:
                    fresh_prefix(work, prefix)
                    elapsed, code, _ = timed(command, prefix)
                    if code != 0:
                        sys.exit(f"bench: {name} ended with exit code {code}")
                    problems = check_removal(work, prefix, leftover)
                    if problems:
                        sys.exit(f"bench: {name} did not remove everything:\n  " + "\n  ".join(problems[:10]))
                    results[name]["times"].append(elapsed)
            with open(os.path.join(work, f"uninstall-{round_number}.json"), "w") as f:
                json.dump({"results": list(results.values())}, f)
    finally:
        os.remove(template)
        os.rename(template + "-empty", template)
        server(prefix, "-k")
        shutil.rmtree(prefix, ignore_errors=True)
        server(installed, "-k")
        shutil.rmtree(installed, ignore_errors=True)


def main(argv):
    if len(argv) >= 4 and argv[0] == "measure":
        measure(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 2 and argv[0] == "memory":
        memory(argv[1])
    elif len(argv) == 4 and argv[0] == "remove":
        remove(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 3 and argv[0] == "phases":
        phases(argv[1], int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
