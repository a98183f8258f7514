#!/usr/bin/env python3
"""Installation and removal under Wine: Kelvane and Morrant against peers that
do the same job: NSIS installers in three forms (the toughest one, which
writes the day as fixed text and is the peer of every headline ratio; the same
asking the clock through a System plug-in call; a typical one) and a Windows
Installer package.

    install.py install WORK ROUNDS RUNS   times every installer, checks every run, prints the
                                          table, the ratios and the peak memory
    install.py phases WORK RUNS           Kelvane's phase times (KELVANE_PHASE_TIMES=1) at 1x and 16x
    install.py remove WORK ROUNDS RUNS    Morrant /autouninstall against both NSIS uninstallers
                                          and msiexec /x, checks every run, prints the table and
                                          each remover's own work (less its libraries' floor)
    install.py remove-phases WORK RUNS    Morrant's phase times (KELVANE_PHASE_TIMES=1)

WORK holds what bench/run.sh prepared: programs.json (which programs are timed:
the shipped 32-bit ones or the 64-bit twin with 64-bit peers, and the loader),
Kelvane-S.exe, peer-fixed-S.exe, peer-fastest-S.exe and peer-typical-S.exe (NSIS) and
peer-S.msi for each scale S, stage-S/ (the extracted payload), files-S.zip,
expect-S.json (from kelvane-nsis-peer), peer-remove-fastest.exe and
peer-remove-typical.exe (the NSIS peers with an uninstaller) and
expect-remove.json, the template prefix (template/), trivial.exe, the
smallest program of the same kind, trivial-linked.exe, which links
Kelvane's libraries and does nothing else, and desktop.exe, which brings up
the prefix's desktop. Every run gets a fresh clone of the template with a warm
wineserver and desktop (not timed); the commands alternate within each round, and who
goes first turns from one run to the next. After every run of an installer
the prefix is checked: every file in its folder with the payload's bytes,
every registry value with its data, in the registry's 32-bit view and the
32-bit program-files folder, where the 32-bit Kelvane lands on 64-bit
Windows. A run that did not install everything stops the benchmark.
"""
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import summarise

WINESERVER = "/usr/lib/wine/wineserver"
SCALES = (1, 4, 16)
ENV = dict(os.environ, WINEDEBUG=os.environ.get("KELVANE_WINEDEBUG", "-all"),
           WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
NSIS_UNINSTALLER = "bde-nsis-uninstall.exe"
KELVANE_FLOOR = "trivial program start, Kelvane's libraries"
MORRANT_FLOOR = "trivial program start, Morrant's libraries"
NSIS_FLOOR = "trivial program start, the NSIS stub's libraries"
VIEW32, VIEW64 = "software\\wow6432node\\", "software\\"


def programs(work):
    """What bench/run.sh chose: bits (32: the shipped programs, 64: the twin), the loader of
    Kelvane, Morrant and NSIS, the loader of msiexec (always Wine's 64-bit one, as on 64-bit
    Windows), the prefix's kind, and a text for each program."""
    with open(os.path.join(work, "programs.json")) as f:
        return json.load(f)


def server(prefix, *args):
    subprocess.run([WINESERVER, *args], env=dict(ENV, WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fresh_prefix(work, prefix, template=None):
    """A clone of the template (hard links, the registry files copied) with a warm server and
    its desktop: Windows always has one, and Wine would start its desktop process for the
    first program that asks for it (most installers do; Kelvane and Morrant without a
    window do not), charging that program about 0.2 s that no Windows charges."""
    if os.path.isdir(prefix):
        server(prefix, "-k")
        server(prefix, "-w")
        shutil.rmtree(prefix)
    template = template or os.path.join(work, "template")
    os.makedirs(prefix)
    subprocess.run(["cp", "-al", template + "/.", prefix + "/"], check=True)
    for reg in ("system.reg", "user.reg", "userdef.reg"):
        os.remove(os.path.join(prefix, reg))
        shutil.copyfile(os.path.join(template, reg), os.path.join(prefix, reg))
    server(prefix, "-p")
    desktop = subprocess.run([programs(work)["loader"], os.path.join(work, "desktop.exe")],
                             env=dict(ENV, WINEPREFIX=prefix), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if desktop.returncode != 0:
        sys.exit(f"bench: no desktop in {prefix} (exit code {desktop.returncode})")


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


def windows_path(path):
    """A Unix path as Wine's drive Z: names it (msiexec reads "/..." as a switch)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def megabytes(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(info.file_size for info in z.infolist()) / 1048576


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


def landing(work, registry, expect):
    """Where an installation landed: (view, program-files folder, system folder, text).

    Every peer must land where the 32-bit Kelvane lands on 64-bit Windows: the
    registry's 32-bit view (Wow6432Node) and the 32-bit program-files folder;
    the 64-bit twin lands there too. The system folder is the installer's own:
    system32 for a 64-bit program, SysWOW64 for a 32-bit one."""
    bits = programs(work)["bits"]
    uninstall = [k for k in expect["removed_keys"] if "\\uninstall\\" in k.lower()]
    views = (VIEW32,)
    view = next((v for v in views if all(v + k[len("Software\\"):].lower() in registry for k in uninstall)), None)
    if view is None:
        return None
    system = "C:\\windows\\system32" if bits == 64 else "C:\\windows\\syswow64"
    # The 64-bit view names both program-files folders; a prefix that never
    # ran a 32-bit program may have no 32-bit view of that key.
    folders = registry["software\\microsoft\\windows\\currentversion"]
    program_files = folders["programfilesdir (x86)" if view == VIEW32 else "programfilesdir"][1]
    text = f"{'32' if view == VIEW32 else '64'}-bit registry view, {program_files}, {system}"
    return view, program_files, system, text


def check_installation(work, prefix, scale, twin=False):
    """(problems, where it landed) of what an installer left behind; no problems when it installed everything."""
    server(prefix, "-k")  # the server writes the registry to disk as it ends
    server(prefix, "-w")
    expect = json.load(open(os.path.join(work, f"expect-{scale}.json")))
    stage = os.path.join(work, f"stage-{scale}")
    registry = machine_registry(prefix)
    landed = landing(work, registry, expect)
    if landed is None:
        return ["no uninstall entry in the registry's 32-bit view"], None
    view, program_files, system, _ = landed
    install = program_files + "\\" + "".join(expect["levels"])
    # The day the installer ran: the prefix's clock is this machine's.
    folders = {"{install}": install, "{windows}": "C:\\windows", "{date}": time.strftime("%Y%m%d")}
    # The fixed-date peer writes the day its script was made.
    built_day = programs(work).get("day", folders["{date}"])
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

    for path, name, data, kind, rule in expect["values"]:
        for placeholder, folder in folders.items():
            data = data.replace(placeholder, folder)
        wanted = ("dword", f"dword:{int(data):08x}") if kind == "dword" else ("sz", data)
        got = (key(path) or {}).get(name.lower())
        # Where the table writes empty text, a value that holds data stays (the
        # prefix's own SHAREDMEMLOCATION, say).
        if rule == "kept" and got is not None and got[0] == "sz" and got[1] != "":
            continue
        if got == ("sz", built_day) and wanted == ("sz", folders["{date}"]):
            continue
        if got != wanted:
            problems.append(f"{path}\\{name}: {got!r}, not {wanted!r}")
    for path in expect["keys"]:
        if key(path) is None:
            problems.append(f"{path}: key missing")
    return problems, landed


def checked_installation(work, prefix, scale, name, twin=False):
    """Where the installation landed; stops the benchmark when it is incomplete."""
    problems, landed = check_installation(work, prefix, scale, twin)
    if problems:
        sys.exit(f"bench: {name} did not install everything:\n  " + "\n  ".join(problems[:10]))
    return landed


# --- the installation --------------------------------------------------------

PEERS = ("NSIS fixed date", "NSIS fastest", "NSIS typical /S", "MSI msiexec /i")


def installers(work, scale):
    """(name, command, whether it is Kelvane) of the four installers at one scale:
    Kelvane, then the peers in the order of PEERS."""
    config = programs(work)
    loader = config["loader"]
    return [
        (f"Kelvane /autoinstall {scale}x", [loader, os.path.join(work, f"Kelvane-{scale}.exe"), "/autoinstall"], True),
        # Silent by themselves: no switch. The first peer is the headline's.
        (f"NSIS fixed date {scale}x", [loader, os.path.join(work, f"peer-fixed-{scale}.exe")], False),
        (f"NSIS fastest {scale}x", [loader, os.path.join(work, f"peer-fastest-{scale}.exe")], False),
        (f"NSIS typical /S {scale}x", [loader, os.path.join(work, f"peer-typical-{scale}.exe"), "/S"], False),
        (f"MSI msiexec /i {scale}x",
         [config["msiexec"], "msiexec", "/i", windows_path(os.path.join(work, f"peer-{scale}.msi")), "/qn"], False),
    ]


def floor_name(scale):
    return f"floor {scale}x: start + copy + unzip"


def install(work, rounds, runs):
    config = programs(work)
    loader = config["loader"]
    prefix = os.path.join(work, "prefix")
    trivial = os.path.join(work, "trivial.exe")

    # The native floor at each size: a trivial program's start under Wine, a
    # copy of the image and Info-ZIP's unzip of the payload.
    def floor(scale):
        return ["sh", "-c", f"WINEPREFIX=\"$WINEPREFIX\" {loader} {trivial}"
                f" && cp {work}/Kelvane-{scale}.exe \"$WINEPREFIX/drive_c/copy.exe\""
                f" && unzip -o -qq {work}/files-{scale}.zip -d \"$WINEPREFIX/drive_c/floor\""]

    others = [(floor_name(scale), floor(scale)) for scale in SCALES]
    others += [("trivial program start", [loader, trivial]),
               (KELVANE_FLOOR, [loader, os.path.join(work, "trivial-linked.exe")]),
               (NSIS_FLOOR, [loader, os.path.join(work, "trivial-nsis.exe")])]
    names = [name for scale in SCALES for name, _, _ in installers(work, scale)] + [name for name, _ in others]
    for round_number in range(1, rounds + 1):
        results = {name: {"command": name, "times": [], "max_rss_kb": [], "landed": []} for name in names}
        for run in range(runs):
            for scale in SCALES:
                # Who goes first turns from one run to the next.
                cases = installers(work, scale)
                turn = (round_number + run) % len(cases)
                for name, command, twin in cases[turn:] + cases[:turn]:
                    fresh_prefix(work, prefix)
                    elapsed, code, rss = timed(command, prefix)
                    if code != 0:
                        sys.exit(f"bench: {name} ended with exit code {code}")
                    landed = checked_installation(work, prefix, scale, name, twin)
                    results[name]["times"].append(elapsed)
                    results[name]["max_rss_kb"].append(rss)
                    results[name]["landed"].append(landed[3])
            for name, command in others:
                fresh_prefix(work, prefix)
                elapsed, code, rss = timed(command, prefix)
                if code != 0:
                    sys.exit(f"bench: {name} ended with exit code {code}")
                results[name]["times"].append(elapsed)
                results[name]["max_rss_kb"].append(rss)
        with open(os.path.join(work, f"install-{round_number}.json"), "w") as f:
            json.dump({"results": list(results.values())}, f)
    server(prefix, "-k")
    shutil.rmtree(prefix, ignore_errors=True)

    files = [os.path.join(work, f"install-{r}.json") for r in range(1, rounds + 1)]
    ratios = []
    for scale in SCALES:
        # Against the toughest peer only, and the floor; the other peers are rows.
        kelvane, fixed, fastest, *_ = (name for name, _, _ in installers(work, scale))
        ratios += ["--ratio", kelvane, fixed, "--ratio", kelvane, fastest, "--ratio", kelvane, floor_name(scale)]
    for scale in SCALES:
        ratios += ["--per-mb", f"Kelvane /autoinstall {scale}x={megabytes(os.path.join(work, f'files-{scale}.zip')):.1f}"]
    # Each program's own work: its time less that of a trivial program linking exactly its libraries.
    ratios += ["--own-work", "Kelvane /autoinstall 1x", KELVANE_FLOOR, "NSIS fixed date 1x", NSIS_FLOOR]
    summarise.main([f"Installation under Wine, in a fresh {config['prefix']} each run, checked after each run\n"
                    f"  Kelvane: {config['kelvane']}\n"
                    f"  NSIS fixed date (the peer of the headline, doing slightly less): {config['nsis_fixed']}\n"
                    f"  NSIS fastest: {config['nsis']}\n"
                    f"  NSIS typical: {config['nsis_typical']}\n  MSI: {config['msi']}",
                    *files, *ratios])
    memory(files)


def memory(files):
    peaks = {}
    for path in files:
        for result in json.load(open(path))["results"]:
            peaks.setdefault(result["command"], []).extend(result["max_rss_kb"])
    print("  peak memory (maximum resident set of the process, median of all runs):")
    for name, values in peaks.items():
        if name.split()[0] in ("Kelvane", "NSIS", "MSI"):
            print(f"    {name:<30} {statistics.median(values) / 1024:6.1f} MB"
                  f"  (min {min(values) / 1024:.1f}, max {max(values) / 1024:.1f})")
    for who in ("Kelvane /autoinstall", *PEERS):
        small, large = peaks.get(f"{who} 1x"), peaks.get(f"{who} 16x")
        if small and large:
            print(f"    {who}: growth from 1x to 16x "
                  f"{(statistics.median(large) - statistics.median(small)) / 1024:.1f} MB")


PHASE_LINE = re.compile(r"^phase (.+?)\s+(-?[0-9.]+) ms\s*$")


def startup_of_floor(work, prefix):
    """The start-up phase (ms) of the trivial program that links Kelvane's libraries, in a fresh prefix."""
    fresh_prefix(work, prefix)
    log = os.path.join(work, "phases.txt")
    with open(log, "w") as err:
        _, code, _ = timed([programs(work)["loader"], os.path.join(work, "trivial-linked.exe")], prefix,
                           {"KELVANE_PHASE_TIMES": "1"}, stderr=err)
    if code != 0:
        sys.exit(f"bench: the trivial program with Kelvane's libraries ended with exit code {code}")
    for line in open(log):
        m = PHASE_LINE.match(line.strip())
        if m and m.group(1) == "start-up":
            return float(m.group(2))
    sys.exit("bench: the trivial program with Kelvane's libraries reported no start-up")


def phases(work, runs):
    """Median time of each phase over `runs` runs, at 1x and at 16x, and the start-up of a
    trivial program that links the same libraries."""
    config = programs(work)
    prefix = os.path.join(work, "prefix")
    table, walls, order, floor = {}, {}, [], []
    for _ in range(runs):
        floor.append(startup_of_floor(work, prefix))
        for scale in (1, 16):
            fresh_prefix(work, prefix)
            log = os.path.join(work, "phases.txt")
            with open(log, "w") as err:
                elapsed, code, _ = timed([config["loader"], os.path.join(work, f"Kelvane-{scale}.exe"), "/autoinstall"],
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
    print(f"\nKelvane's phases (KELVANE_PHASE_TIMES=1, {config['kelvane']}, median ms of {runs} runs)")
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
    startup = statistics.median(floor)
    print(f"  start-up of a trivial program with Kelvane's libraries: {startup:.1f} ms"
          f" (median of {len(floor)}; Kelvane's start-up at 1x is"
          f" {statistics.median(table[('start-up', 1)]) - startup:+.1f} ms from it)")


# --- the removal ------------------------------------------------------------

def check_removal(work, prefix, landed, leftover, keeps_parent):
    """What a removal left behind of the installation; empty when it removed everything.

    Morrant's executable and batch file go after its process has ended (the
    batch file deletes them): they are waited for, up to ten seconds, before
    the server is stopped, which would end the batch file too."""
    expect = json.load(open(os.path.join(work, "expect-remove.json")))
    view, program_files, system, _ = landed
    engine = program_files + "\\" + "".join(expect["levels"]).rstrip("\\")
    files = [(system if folder == "system" else "C:\\windows") + "\\" + target
             for _, folder, target in expect["placed"]]
    # Morrant moves both into a clean-up folder of their own first
    # (C:\windows\~Morrant-XXXXXXXX), where the batch file deletes them.
    def left():
        moved = glob.glob(os.path.join(unix_path(prefix, "C:\\windows"), "~Morrant-*", "Morrant.exe"))
        return moved + [f for f in files if os.path.exists(unix_path(prefix, f))]
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and left():
        time.sleep(0.05)
    server(prefix, "-k")  # the server writes the registry to disk as it ends
    server(prefix, "-w")
    registry = machine_registry(prefix)
    problems = [f"{path}: still there" for path in [engine, *files] if os.path.exists(unix_path(prefix, path))]
    problems += [f"{path}: still there" for path in left() if path not in files]
    for key in expect["removed_keys"]:
        path = view + key[len("Software\\"):].lower()
        if any(k == path or k.startswith(path + "\\") for k in registry):
            problems.append(f"{key}: key still there")
    # What the removal must not take: the folder above the engine folder
    # (Windows Installer removes the folders its package created once they
    # are empty, as it should).
    parent = engine.rsplit("\\", 1)[0]
    if keeps_parent and not os.path.isdir(unix_path(prefix, parent)):
        problems.append(f"{parent}: removed")
    if leftover and not os.path.exists(unix_path(prefix, leftover)):
        problems.append(f"{leftover}: missing")
    return problems


def remove(work, rounds, runs):
    """Each remover, every run on a fresh copy of an installation made by its own installer."""
    config = programs(work)
    loader = config["loader"]
    uninstaller = "C:\\windows\\" + NSIS_UNINSTALLER
    msi = windows_path(os.path.join(work, "peer-1.msi"))
    # (name, installer, whether it is Kelvane, remover, file the removal leaves, whether the parent folder stays)
    cases = [
        ("Morrant /autouninstall", [loader, os.path.join(work, "Kelvane-1.exe"), "/autoinstall"], True,
         [loader, "C:\\windows\\Morrant.exe", "/autouninstall"], None, True),
        # Run in place (_?=), an NSIS uninstaller's process lasts until it is
        # done, and cannot delete its own file. The fastest form is silent by itself.
        ("NSIS fastest uninstaller", [loader, os.path.join(work, "peer-remove-fastest.exe")], False,
         [loader, uninstaller, "_?=C:\\windows"], uninstaller, True),
        ("NSIS typical uninstaller /S", [loader, os.path.join(work, "peer-remove-typical.exe"), "/S"], False,
         [loader, uninstaller, "/S", "_?=C:\\windows"], uninstaller, True),
        ("MSI msiexec /x", [config["msiexec"], "msiexec", "/i", msi, "/qn"], False,
         [config["msiexec"], "msiexec", "/x", msi, "/qn"], None, False),
    ]
    # What a remover's own work is measured against: a trivial program that
    # links exactly its libraries (Morrant links Kelvane's).
    floors = [(MORRANT_FLOOR, [loader, os.path.join(work, "trivial-linked.exe")]),
              (NSIS_FLOOR, [loader, os.path.join(work, "trivial-nsis.exe")])]
    installed, landed = {}, {}
    prefix = os.path.join(work, "prefix")
    try:
        for name, installer, twin, _, _, _ in cases:
            installed[name] = os.path.join(work, f"installed-{len(installed)}")
            fresh_prefix(work, installed[name])
            _, code, _ = timed(installer, installed[name])
            if code != 0:
                sys.exit(f"bench: the installation for {name} ended with exit code {code}")
            landed[name] = checked_installation(work, installed[name], 1, f"the installation for {name}", twin)
        for round_number in range(1, rounds + 1):
            results = {name: {"command": name, "times": [], "landed": []} for name, *_ in cases}
            results.update({name: {"command": name, "times": []} for name, _ in floors})
            for run in range(runs):
                turn = (round_number + run) % len(cases)
                for name, _, _, command, leftover, keeps_parent in cases[turn:] + cases[:turn]:
                    fresh_prefix(work, prefix, installed[name])
                    elapsed, code, _ = timed(command, prefix)
                    if code != 0:
                        sys.exit(f"bench: {name} ended with exit code {code}")
                    problems = check_removal(work, prefix, landed[name], leftover, keeps_parent)
                    if problems:
                        sys.exit(f"bench: {name} did not remove everything:\n  " + "\n  ".join(problems[:10]))
                    results[name]["times"].append(elapsed)
                    results[name]["landed"].append(landed[name][3])
                # The floors in the same kind of prefix, between the removers' runs.
                for name, command in floors:
                    fresh_prefix(work, prefix, installed[cases[0][0]])
                    elapsed, code, _ = timed(command, prefix)
                    if code != 0:
                        sys.exit(f"bench: {name} ended with exit code {code}")
                    results[name]["times"].append(elapsed)
            with open(os.path.join(work, f"uninstall-{round_number}.json"), "w") as f:
                json.dump({"results": list(results.values())}, f)
    finally:
        for path in [prefix, *installed.values()]:
            server(path, "-k")
            shutil.rmtree(path, ignore_errors=True)
    files = [os.path.join(work, f"uninstall-{r}.json") for r in range(1, rounds + 1)]
    summarise.main([f"Removal under Wine, each run on a fresh copy of an installation made by the remover's own"
                    f" installer, checked after each run\n  Morrant: {config['morrant']}\n"
                    f"  NSIS fastest: {config['nsis']} (its uninstaller)\n"
                    f"  NSIS typical: {config['nsis_typical']} (its uninstaller)\n  MSI: {config['msi']}",
                    *files, "--ratio", "Morrant /autouninstall", "NSIS fastest uninstaller",
                    "--own-work", "Morrant /autouninstall", MORRANT_FLOOR, "NSIS fastest uninstaller", NSIS_FLOOR])


def remove_phases(work, runs):
    """Morrant's phase times (KELVANE_PHASE_TIMES=1), median of `runs` removals, each on a fresh
    copy of an installation by Kelvane, beside the start-up phase of the trivial program that
    links the same libraries."""
    config = programs(work)
    installed = os.path.join(work, "installed-phases")
    prefix = os.path.join(work, "prefix")
    table, walls, order, floor = {}, [], [], []
    try:
        fresh_prefix(work, installed)
        _, code, _ = timed([config["loader"], os.path.join(work, "Kelvane-1.exe"), "/autoinstall"], installed)
        if code != 0:
            sys.exit(f"bench: the installation for Morrant's phases ended with exit code {code}")
        checked_installation(work, installed, 1, "the installation for Morrant's phases")
        for _ in range(runs):
            floor.append(startup_of_floor(work, prefix))
            fresh_prefix(work, prefix, installed)
            log = os.path.join(work, "phases.txt")
            with open(log, "w") as err:
                elapsed, code, _ = timed([config["loader"], "C:\\windows\\Morrant.exe", "/autouninstall"], prefix,
                                         {"KELVANE_PHASE_TIMES": "1"}, stderr=err)
            if code != 0:
                sys.exit(f"bench: Morrant with phase times ended with exit code {code}")
            walls.append(elapsed * 1000)
            for line in open(log):
                m = PHASE_LINE.match(line.strip())
                if m:
                    if m.group(1) not in order:
                        order.append(m.group(1))
                    table.setdefault(m.group(1), []).append(float(m.group(2)))
    finally:
        for path in (prefix, installed):
            server(path, "-k")
            shutil.rmtree(path, ignore_errors=True)
    print(f"\nMorrant's phases (KELVANE_PHASE_TIMES=1, {config['morrant']}, median ms of {runs} runs)")
    for name in order:
        if name != "(sum)":
            print(f"  {name:<34} {statistics.median(table[name]):>8.1f}")
    total, wall = statistics.median(table["(sum)"]), statistics.median(walls)
    print(f"  {'sum of the phases':<34} {total:>8.1f}")
    print(f"  {'wall time of the run':<34} {wall:>8.1f}")
    print(f"  {'outside the phases (loader, exit)':<34} {wall - total:>8.1f}")
    startup = statistics.median(floor)
    print(f"  start-up of a trivial program with Morrant's libraries: {startup:.1f} ms"
          f" (median of {len(floor)}; Morrant's start-up is"
          f" {statistics.median(table['start-up']) - startup:+.1f} ms from it)")


def main(argv):
    if len(argv) == 4 and argv[0] == "install":
        install(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 4 and argv[0] == "remove":
        remove(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 3 and argv[0] == "phases":
        phases(argv[1], int(argv[2]))
    elif len(argv) == 3 and argv[0] == "remove-phases":
        remove_phases(argv[1], int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
