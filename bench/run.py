#!/usr/bin/env python3
"""Times marl against the preprocessors a user could run instead, on the same files.

Writes the workloads with gen.py (once; they are kept under bench/out/ and remade
when the generator changes), then runs marl and every installed peer on each one,
several rounds, and prints a Markdown table: median wall time, MB/s of input,
the ratio of each program's time to marl's, peak memory (max RSS, from the
kernel's rusage of the child) and the size of the output. A size sweep then
shows how marl's time and memory follow the size of the input.

It installs nothing; a missing peer is named and left out of the table.
Every program writes to /dev/null and reads its input from the page cache (one
untimed warm-up run per program and file).

Small inputs (a 100-byte file, 10 KB of prose, 100 KB of macro C and a small
help project with includes) are run many times in turn, each run its own
process, and their table gives the time of one run (mostly start-up) of marl,
every peer and cat.

Usage: bench/run.py [--marl PATH] [--rounds N] [--quick] [--no-sweep] [--no-scaling] [--no-small]
                    [--hyperfine] [--only KINDS] [--markdown FILE]
"""

import argparse
import hashlib
import os
import re
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import gen  # noqa: E402

MB = 1 << 20

# Workloads of the main table: kind, size in MB, file name, and which peers run.
WORKLOADS = [
    ("prose", 100, "prose-100.txt", ("cpp", "clang", "tcc", "cat")),
    ("macro", 30, "macro-30.c", ("cpp", "clang", "tcc", "cat")),
    ("help", 50, "help-50.txt", ("cat",)),
]
SWEEP_SIZES = (10, 30, 100)

# Scaling workloads: costs that a table or a search could make grow with the
# square of the input. Each is (name, builder); the builder writes the files
# into a directory and returns (file, marl's extra arguments, the peers'
# command line file and extra arguments or None when they cannot run it).
SCALING = ("defines-100k", "defines-1M", "case-includes-30k", "include-misses-30k",
           "prose-17-names", "prose-100k-names")
EXT = {"prose": "txt", "macro": "c", "help": "txt"}

# How each program is run on a file; {f} is the file name.
PEERS = {
    "cpp": ["cpp", "-P", "-undef", "{f}"],
    "clang": ["clang", "-E", "-P", "-x", "c", "{f}"],
    "tcc": ["tcc", "-E", "-P", "-x", "c", "{f}"],
    "cat": ["cat", "{f}"],
}
PEER_LABEL = {
    "marl": "marl",
    "cpp": "GCC cpp -P -undef",
    "clang": "clang -E -P",
    "tcc": "tcc -E -P",
    "cat": "cat",
}
INSTALL_HINT = {"cpp": "cpp", "clang": "clang", "tcc": "tcc", "cat": "coreutils"}

GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
SLOW_RUN = 5.0  # seconds: programs slower than this get at most 3 rounds
NAMES_ROUNDS = 21  # rounds in turn for the check of prose after many names
SMALL_ROUNDS = 200  # runs in turn of every program on each small input (--quick: 50)


def find_marl(given):
    if given:
        return os.path.abspath(given)
    for rel in ("build/release/marl", "build/marl"):
        p = os.path.join(ROOT, rel)
        if os.access(p, os.X_OK):
            return p
    return None


def generator_digest():
    with open(os.path.join(HERE, "gen.py"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def ensure_workload(out_dir, kind, size_mb, name, seed):
    """Generates the file unless an up-to-date copy is there."""
    path = os.path.join(out_dir, name)
    stamp = path + ".stamp"
    want = f"{kind} {size_mb} {seed} {generator_digest()}\n"
    if os.path.exists(path) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == want:
                return path
    print(f"  generating {name} ({size_mb} MB)...", file=sys.stderr, flush=True)
    gen.generate(kind, size_mb * MB, path, seed)
    with open(stamp, "w") as f:
        f.write(want)
    return path


def ensure_scaling(out_dir, name, scale):
    """Writes a scaling workload (once per generator version) into its own
    directory; returns (directory, file, extra arguments, peers' file)."""
    d = os.path.join(out_dir, "scale-" + name + ("" if scale == 1.0 else "-quick"))
    stamp = os.path.join(d, ".stamp")
    want = f"{name} {scale} {generator_digest()}\n"
    fresh = os.path.exists(stamp) and open(stamp).read() == want
    n = lambda count: max(1, int(count * scale))  # noqa: E731
    extra, peer_file = [], None
    if name.startswith("defines"):
        count = n(100_000 if name == "defines-100k" else 1_000_000)
        f = "defines.c"
        if not fresh:
            os.makedirs(d, exist_ok=True)
            print(f"  generating {name}...", file=sys.stderr, flush=True)
            gen.gen_defines(count, os.path.join(d, f))
        peer_file = f
    elif name == "case-includes-30k":
        f = "main.c"
        if not fresh:
            print(f"  generating {name}...", file=sys.stderr, flush=True)
            gen.gen_case_includes(n(30_000), d)
            # The peers look names up in their own case only: they read a copy
            # that names the files as they are.
            with open(os.path.join(d, "main.c")) as src, open(os.path.join(d, "same.c"), "w") as dst:
                dst.write(src.read().replace(".H\"", ".h\"").replace('"F', '"f'))
        peer_file = "same.c"
    elif name == "include-misses-30k":
        f = "main.c"
        extra = ["-Id%02d" % i for i in range(15)]
        if not fresh:
            print(f"  generating {name}...", file=sys.stderr, flush=True)
            gen.gen_include_misses(n(30_000), d)
        peer_file = f
    else:
        count = 17 if name == "prose-17-names" else n(100_000)
        f = "prose.txt"
        if not fresh or not os.path.exists(os.path.join(d, "plain.txt")):
            os.makedirs(d, exist_ok=True)
            print(f"  generating {name}...", file=sys.stderr, flush=True)
            gen.gen_prose_names(count, int(100 * MB * scale), os.path.join(d, f))
            # The definitions alone and the prose alone (the same bytes after
            # them), to tell what the names cost the prose.
            with open(os.path.join(d, f), encoding="latin-1") as src, \
                    open(os.path.join(d, "names.txt"), "w", encoding="latin-1") as head, \
                    open(os.path.join(d, "plain.txt"), "w", encoding="latin-1") as tail:
                for line in src:
                    (head if line.startswith("#define") else tail).write(line)
            fresh = False
        peer_file = f
    if not fresh:
        with open(stamp, "w") as s:
            s.write(want)
    return d, f, extra, peer_file


def ensure_small(out_dir, seed):
    """Writes the small inputs into out_dir/small (once per generator version):
    the first 99 bytes of generated prose and a newline, 10 KB of
    prose, 100 KB of macro C, and a help source of 20 KB with its .ITM and .TEX
    files in small/help. Returns (label, directory, file, peers) for each."""
    d = os.path.join(out_dir, "small")
    help_dir = os.path.join(d, "help")
    stamp = os.path.join(d, ".stamp")
    want = f"small {seed} {generator_digest()}\n"
    if not (os.path.exists(stamp) and open(stamp).read() == want):
        print("  generating the small inputs...", file=sys.stderr, flush=True)
        os.makedirs(help_dir, exist_ok=True)
        gen.generate("prose", 10 * 1024, os.path.join(d, "prose-10k.txt"), seed)
        with open(os.path.join(d, "prose-10k.txt"), encoding="latin-1") as f:
            lines = f.read().splitlines(keepends=True)
        tiny = "".join(lines)[:99] + "\n"
        with open(os.path.join(d, "tiny.txt"), "w", encoding="latin-1", newline="\n") as f:
            f.write(tiny)
        gen.generate("macro", 100 * 1024, os.path.join(d, "macro-100k.c"), seed)
        gen.generate("help", 20 * 1024, os.path.join(help_dir, "help.txt"), seed)
        with open(stamp, "w") as f:
            f.write(want)
    c_peers = ("cpp", "clang", "tcc", "cat")
    with open(os.path.join(help_dir, "help.txt"), "rb") as f:
        includes = f.read().count(b"#include")
    sizes = {n: os.path.getsize(os.path.join(d, n)) for n in ("tiny.txt", "prose-10k.txt", "macro-100k.c")}
    return [
        (f"prose {sizes['tiny.txt']} B", d, "tiny.txt", c_peers),
        (f"prose {sizes['prose-10k.txt'] / 1024:.0f} KB", d, "prose-10k.txt", c_peers),
        (f"macro C {sizes['macro-100k.c'] / 1024:.0f} KB", d, "macro-100k.c", c_peers),
        (f"help {os.path.getsize(os.path.join(help_dir, 'help.txt')) / 1024:.0f} KB, "
         f"{includes} includes", help_dir, "help.txt", ("cat",)),
    ]


def spawn_times(commands, cwd, rounds):
    """Times of single short runs: each program is started with posix_spawn
    (which copies nothing of this Python process), with /dev/null as its
    input and outputs, and waited for with wait4; one untimed warm-up run
    each, then `rounds` rounds in turn. Returns per program its sorted wall
    times, its CPU times (user and system, from the child's rusage) and the
    first non-zero exit status."""
    paths = [shutil.which(argv[0]) or argv[0] for argv in commands]
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2)]
    results = [{"times": [], "cpu": [], "status": 0} for _ in commands]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        for r in range(rounds + 1):
            for path, argv, res in zip(paths, commands, results):
                t0 = time.perf_counter()
                pid = os.posix_spawn(path, argv, os.environ, file_actions=actions)
                _, status, usage = os.wait4(pid, 0)
                t1 = time.perf_counter()
                res["status"] = res["status"] or os.waitstatus_to_exitcode(status)
                if r > 0:
                    res["times"].append(t1 - t0)
                    res["cpu"].append(usage.ru_utime + usage.ru_stime)
    finally:
        os.chdir(here)
        os.close(null)
    for res in results:
        res["times"].sort()
        res["cpu"].sort()
    return results


def quantile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def syscalls_per_include(marl, cwd, argv_tail):
    """System calls per #include carried out: the calls that name a file of
    the directory other than the input (strace -y shows the file of each
    descriptor), divided by the includes that the -X1 trace reports. Files
    included again may cost none. None without strace."""
    if shutil.which("strace") is None:
        return None
    trace = subprocess.run([marl, "-X1"] + argv_tail, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    includes = sum(1 for line in trace.stderr.decode("latin-1").splitlines()
                   if "#include " in line)
    if includes == 0:
        return None
    here = os.path.realpath(cwd)
    inputs = {os.path.join(here, a) for a in argv_tail if not a.startswith("-")}
    with tempfile.NamedTemporaryFile("r") as log:
        subprocess.run(["strace", "-f", "-y", "-o", log.name] + [marl] + argv_tail, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        calls = 0
        for line in log.read().splitlines():
            call = re.match(r"\d+\s+(\w+)\(", line)
            if call is None:
                continue
            # Descriptors show their file in <...>; a call that names a path
            # has it in quotes (elsewhere quotes hold the data read).
            named = re.findall(r"<([^<>]*)>", line)
            if call.group(1) in ("open", "openat", "stat", "lstat", "newfstatat", "access",
                                 "faccessat", "faccessat2", "readlink", "readlinkat"):
                named += re.findall(r'"([^"]*)"', line)
            if any(os.path.join(here, n).startswith(here + os.sep) and
                   os.path.join(here, n) not in inputs for n in named):
                calls += 1
    return calls / includes


def run_once(argv, cwd, count_output=False):
    """Runs argv once; returns (seconds, max RSS in KB, output bytes or None, status, stderr)."""
    with tempfile.TemporaryFile() as err, open(os.devnull, "rb") as nul_in:
        if count_output:
            out_target = subprocess.PIPE
        else:
            out_target = open(os.devnull, "wb")
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, cwd=cwd, stdin=nul_in, stdout=out_target, stderr=err)
        out_bytes = None
        if count_output:
            out_bytes = 0
            while True:
                chunk = p.stdout.read(1 << 20)
                if not chunk:
                    break
                out_bytes += len(chunk)
            p.stdout.close()
        _, status, usage = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
        p.returncode = os.waitstatus_to_exitcode(status)
        if not count_output:
            out_target.close()
        err.seek(0)
        return t1 - t0, usage.ru_maxrss, out_bytes, p.returncode, err.read()


def peak_rss_run(argv, cwd):
    """Runs argv under GNU time; returns (seconds, max RSS in KB, output bytes, status, stderr).

    The rusage of a child started from this (large) Python process would count
    the parent's pages that the child held before its exec; GNU time is a small
    C program, so its figure is the program's own (plus under 1 MB of time)."""
    with tempfile.NamedTemporaryFile("r") as rss_file:
        t, rss, out_bytes, status, err = run_once(
            [GNU_TIME, "-f", "%M", "-o", rss_file.name] + argv, cwd, count_output=True)
        text = rss_file.read().strip().splitlines()
    try:
        rss = int(text[-1])
    except (IndexError, ValueError):
        pass
    return t, rss, out_bytes, status, err


def measure_all(commands, cwd, rounds):
    """Times several programs on the same file side by side.

    Each program has one warm-up run (which counts its output and takes its
    peak memory); then the timed runs go round the programs in turn, so that a
    change in the machine's load falls on all of them alike. A program slower
    than SLOW_RUN gets at most 3 rounds."""
    results = []
    for argv in commands:
        if GNU_TIME:
            warm_t, rss_kb, out_bytes, status, err = peak_rss_run(argv, cwd)
        else:
            warm_t, rss_kb, out_bytes, status, err = run_once(argv, cwd, count_output=True)
        results.append({
            "times": [], "rss_kb": rss_kb, "out_bytes": out_bytes, "status": status,
            "stderr_lines": err.count(b"\n"),
            "rounds": min(rounds, 3) if warm_t > SLOW_RUN else rounds,
        })
    for r in range(rounds):
        for argv, res in zip(commands, results):
            if r < res["rounds"]:
                t, _, _, st, _ = run_once(argv, cwd)
                res["times"].append(t)
                res["status"] = res["status"] or st
    for res in results:
        res["median"] = statistics.median(res["times"])
        res["min"] = min(res["times"])
    return results


def machine_description():
    model, cores = platform.processor() or platform.machine(), os.cpu_count()
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return f"{model}, {cores} cores, Linux {platform.release()}"


def fmt_mb(n):
    return f"{n / MB:.1f}"


def print_table(rows, out):
    out.write("| workload | program | median s | MB/s | time / marl | max RSS MB | output MB |\n")
    out.write("|---|---|---:|---:|---:|---:|---:|\n")
    for r in rows:
        ratio = r["median"] / r["marl_median"] if r["marl_median"] else float("nan")
        note = "" if r["status"] == 0 else f" (exit {r['status']})"
        out.write(
            f"| {r['workload']} | {PEER_LABEL[r['prog']]}{note} | {r['median']:.3f} | "
            f"{r['mb'] / r['median']:.0f} | {ratio:.2f} | {r['rss_kb'] / 1024:.1f} | "
            f"{fmt_mb(r['out_bytes']) if r['out_bytes'] is not None else '-'} |\n"
        )


def check_targets(rows, out):
    def get(workload, prog):
        for r in rows:
            if r["workload"].startswith(workload) and r["prog"] == prog:
                return r
        return None

    checks = []
    prose_m, prose_clang, prose_cat = get("prose", "marl"), get("prose", "clang"), get("prose", "cat")
    if prose_m and prose_clang:
        x = prose_clang["median"] / prose_m["median"]
        checks.append((x >= 20, f"prose: marl is {x:.1f}x faster than clang -E -P (target >= 20x)"))
    if prose_m and prose_cat:
        x = prose_m["median"] / prose_cat["median"]
        checks.append((x <= 3, f"prose: marl takes {x:.1f}x the time of cat (target <= 3x)"))
    macro_m, macro_tcc = get("macro", "marl"), get("macro", "tcc")
    if macro_m and macro_tcc:
        x = macro_tcc["median"] / macro_m["median"]
        checks.append((x >= 8, f"macro C: marl is {x:.1f}x faster than tcc -E -P (target >= 8x)"))
    help_m, help_cat = get("help", "marl"), get("help", "cat")
    if help_m and help_cat:
        x = help_m["median"] / help_cat["median"]
        checks.append((x <= 4, f"help source: marl takes {x:.1f}x the time of cat (target <= 4x)"))
    peak = max((r["rss_kb"] for r in rows if r["prog"] == "marl"), default=0) / 1024
    if peak:
        checks.append((peak <= 4, f"marl peak RSS {peak:.1f} MB (target <= 4 MB)"))
    for ok, text in checks:
        out.write(f"- {'met' if ok else 'MISSED'}: {text}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--marl", help="the marl binary (default: build/release/marl)")
    ap.add_argument("--rounds", type=int, default=5, help="timed rounds per program and file")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="directory of the workloads")
    ap.add_argument("--quick", action="store_true", help="a tenth of every size, 3 rounds")
    ap.add_argument("--no-sweep", action="store_true", help="skip the size sweep")
    ap.add_argument("--no-scaling", action="store_true", help="skip the scaling workloads")
    ap.add_argument("--no-small", action="store_true", help="skip the small inputs")
    ap.add_argument("--only", help="comma-separated workload kinds to run (prose,macro,help,small)")
    ap.add_argument("--markdown", help="also write the report to this file")
    ap.add_argument("--hyperfine", action="store_true",
                    help="also time each workload's programs with hyperfine and add its tables")
    args = ap.parse_args()

    marl = find_marl(args.marl)
    if marl is None:
        print("marl binary not found: build it (cmake --preset release && "
              "cmake --build build/release -j) or pass --marl PATH", file=sys.stderr)
        return 2
    available, missing = {}, []
    for name, argv in PEERS.items():
        if shutil.which(argv[0]):
            available[name] = argv
        else:
            missing.append(name)
    if GNU_TIME is None:
        print("GNU time (/usr/bin/time, Debian package time) is missing: max RSS is then "
              "taken from rusage and includes pages of this Python process", file=sys.stderr)
    if missing:
        pkgs = " ".join(INSTALL_HINT[m] for m in missing)
        print(f"missing peers (left out): {', '.join(missing)}; "
              f"on Debian: sudo apt-get install {pkgs}", file=sys.stderr)

    rounds = 3 if args.quick else args.rounds
    scale = 0.1 if args.quick else 1.0
    only = set(args.only.split(",")) if args.only else None
    os.makedirs(args.out, exist_ok=True)

    report = []
    w = report.append
    w(f"Machine: {machine_description()}\n\n")
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    w(f"marl: {marl}; {rounds} timed rounds after one warm-up, taken in turn across the "
      f"programs of a file, median shown; output to /dev/null; max RSS from GNU time in the "
      f"warm-up run. Load average at the start: {load:.1f}.\n\n")

    rows = []
    for kind, size_mb, name, peers in WORKLOADS:
        if only and kind not in only:
            continue
        size = max(1, int(size_mb * scale))
        fname = name if scale == 1.0 else f"{kind}-{size}.{EXT[kind]}"
        path = ensure_workload(args.out, kind, size, fname, args.seed)
        real_mb = os.path.getsize(path) / MB
        progs = [("marl", [marl, "{f}"])] + [(p, available[p]) for p in peers if p in available]
        print(f"  {kind} {size} MB: {', '.join(p for p, _ in progs)}...", file=sys.stderr, flush=True)
        cmds = [[a.replace("{f}", fname) for a in argv] for _, argv in progs]
        results = measure_all(cmds, args.out, rounds)
        marl_median = results[0]["median"]
        for (prog, _), res in zip(progs, results):
            res.update(workload=f"{kind} {size} MB", prog=prog, mb=real_mb, marl_median=marl_median)
            rows.append(res)

    class Sink:
        def write(self, s):
            report.append(s)

    sink = Sink()
    if rows:
        w("## Side by side\n\n")
        print_table(rows, sink)
        w("\n## Targets\n\n")
        check_targets(rows, sink)

    if not args.no_small and (not only or "small" in only):
        small_rounds = 50 if args.quick else SMALL_ROUNDS
        w("\n## Small inputs\n\n")
        w(f"Each program run {small_rounds} times per file, in turn with the others (one run "
          f"of each, then the next round), after one warm-up run; each run is a process "
          f"started with posix_spawn, output to /dev/null. Wall time of one run: minimum, "
          f"lower quartile and median; CPU is user and system time of the run (median).\n\n")
        w("| small input | program | min ms | p25 ms | median ms | CPU ms | median / marl |\n")
        w("|---|---|---:|---:|---:|---:|---:|\n")
        behind = []
        compared = 0
        for label, d, f, peers in ensure_small(args.out, args.seed):
            progs = [("marl", [marl, f])] + [
                (p, [a.replace("{f}", f) for a in available[p]]) for p in peers if p in available]
            print(f"  small {label}: {', '.join(p for p, _ in progs)}...", file=sys.stderr,
                  flush=True)
            res = spawn_times([argv for _, argv in progs], d, small_rounds)
            marl_med = statistics.median(res[0]["times"])
            for (prog, _), r in zip(progs, res):
                med = statistics.median(r["times"])
                note = "" if r["status"] == 0 else f" (exit {r['status']})"
                w(f"| {label} | {PEER_LABEL[prog]}{note} | {r['times'][0] * 1e3:.2f} | "
                  f"{quantile(r['times'], 0.25) * 1e3:.2f} | {med * 1e3:.2f} | "
                  f"{statistics.median(r['cpu']) * 1e3:.2f} | {med / marl_med:.2f} |\n")
                if prog not in ("marl", "cat"):
                    compared += 1
                    if not (med > marl_med and r["status"] == 0):
                        behind.append(f"{PEER_LABEL[prog]} on {label}")
        w("\n")
        if compared:
            ok = not behind and res[0]["status"] == 0
            detail = ("median of every run of marl below every peer's on every small input"
                      if not behind else "not ahead of " + ", ".join(behind))
            w(f"- {'met' if ok else 'MISSED'}: small inputs: marl ahead of every peer ({detail})\n")

    if not args.no_scaling and not only:
        w("\n## Scaling workloads\n\n")
        w("| workload | program | median s | time / marl | max RSS MB |\n")
        w("|---|---|---:|---:|---:|\n")
        scaling = {}
        for name in SCALING:
            d, f, extra, peer_file = ensure_scaling(args.out, name, scale)
            progs = [("marl", [marl] + extra + [f])]
            if peer_file is not None:
                for p in ("cpp", "clang", "tcc"):
                    if p in available:
                        argv = [a.replace("{f}", peer_file) for a in available[p]]
                        progs.append((p, argv[:-1] + extra + argv[-1:]))
            print(f"  scaling {name}: {', '.join(p for p, _ in progs)}...", file=sys.stderr,
                  flush=True)
            res = measure_all([argv for _, argv in progs], d, min(rounds, 3))
            scaling[name] = dict(zip((p for p, _ in progs), res))
            for (prog, _), r in zip(progs, res):
                note = "" if r["status"] == 0 else f" (exit {r['status']})"
                w(f"| {name} | {PEER_LABEL[prog]}{note} | {r['median']:.3f} | "
                  f"{r['median'] / res[0]['median']:.2f} | {r['rss_kb'] / 1024:.1f} |\n")
        w("\n")
        checks = []
        m1 = scaling["defines-1M"]
        peers = [v for k, v in m1.items() if k != "marl" and v["status"] == 0]
        checks.append((m1["marl"]["median"] < 2.0 and all(m1["marl"]["median"] < p["median"] for p in peers),
                       f"1 M #defines: {m1['marl']['median']:.2f} s (target < 2 s and ahead of every peer)"))
        best_rss = min((p["rss_kb"] for p in peers), default=None)
        if best_rss:
            checks.append((m1["marl"]["rss_kb"] <= best_rss,
                           f"1 M #defines: {m1['marl']['rss_kb'] / 1024:.0f} MB "
                           f"(target: no more than the peers' best, {best_rss / 1024:.0f} MB)"))
        for name in ("case-includes-30k", "include-misses-30k"):
            d, f, extra, _ = ensure_scaling(args.out, name, scale)
            with open(os.path.join(d, f), "rb") as fh:
                includes = fh.read().count(b"#include")
            us = scaling[name]["marl"]["median"] / includes * 1e6
            checks.append((us < 10, f"{name}: {us:.1f} us per include (target < 10 us)"))
        # The prose with the names, the names alone and the same prose without
        # them, run in turn (one round goes through all three), so that a change
        # of the machine's load falls on all three alike; medians of many rounds.
        names_rounds = max(rounds, NAMES_ROUNDS)
        for name in ("prose-17-names", "prose-100k-names"):
            d, _, _, _ = ensure_scaling(args.out, name, scale)
            print(f"  scaling {name}: with names, names alone, without names "
                  f"({names_rounds} rounds)...", file=sys.stderr, flush=True)
            both, defs, plain = (r["median"] for r in measure_all(
                [[marl, "prose.txt"], [marl, "names.txt"], [marl, "plain.txt"]], d, names_rounds))
            x = (both - defs) / plain
            checks.append((x <= 1.3, f"{name}: {x:.2f}x the time of the same prose without names "
                                      f"({both:.3f} s with the names, less the {defs:.3f} s of "
                                      f"the #defines alone, against {plain:.3f} s; medians of "
                                      f"{names_rounds} rounds in turn) (target <= 1.3x)"))
        help_dir = args.out
        help_file = "help-50.txt" if scale == 1.0 else f"help-{max(1, int(50 * scale))}.txt"
        if os.path.exists(os.path.join(help_dir, help_file)):
            per = syscalls_per_include(marl, help_dir, [help_file])
            if per is not None:
                checks.append((per <= 4, f"help source: {per:.2f} system calls per include "
                                         "(target: at most open, fstat, read, close)"))
        for ok, text in checks:
            w(f"- {'met' if ok else 'MISSED'}: {text}\n")

    if not args.no_sweep:
        w("\n## Size sweep (marl, and cat as the floor)\n\n")
        w("| workload | size MB | marl s | marl MB/s | marl max RSS MB | cat s | marl / cat |\n")
        w("|---|---:|---:|---:|---:|---:|---:|\n")
        for kind in ("prose", "macro", "help"):
            if only and kind not in only:
                continue
            for size_mb in SWEEP_SIZES:
                size = max(1, int(size_mb * scale))
                fname = f"{kind}-{size}.{EXT[kind]}"
                path = ensure_workload(args.out, kind, size, fname, args.seed)
                real_mb = os.path.getsize(path) / MB
                print(f"  sweep {kind} {size} MB...", file=sys.stderr, flush=True)
                cmds = [[marl, fname]] + ([["cat", fname]] if "cat" in available else [])
                both = measure_all(cmds, args.out, rounds)
                m, c = both[0], (both[1] if len(both) > 1 else None)
                cat_s = f"{c['median']:.3f}" if c else "-"
                ratio = f"{m['median'] / c['median']:.2f}" if c else "-"
                w(f"| {kind} | {real_mb:.0f} | {m['median']:.3f} | {real_mb / m['median']:.0f} | "
                  f"{m['rss_kb'] / 1024:.1f} | {cat_s} | {ratio} |\n")

    if args.hyperfine:
        if shutil.which("hyperfine") is None:
            print("hyperfine is missing (Debian package hyperfine); its tables are left out",
                  file=sys.stderr)
        else:
            w("\n## hyperfine\n")
            for kind, size_mb, name, peers in WORKLOADS:
                if only and kind not in only:
                    continue
                size = max(1, int(size_mb * scale))
                fname = name if scale == 1.0 else f"{kind}-{size}.{EXT[kind]}"
                progs = [[marl, "{f}"]] + [available[p] for p in peers if p in available]
                cmds = [" ".join(a.replace("{f}", fname) for a in argv) for argv in progs]
                print(f"  hyperfine {kind}...", file=sys.stderr, flush=True)
                with tempfile.NamedTemporaryFile("r", suffix=".md") as md:
                    subprocess.run(["hyperfine", "-N", "--warmup", "1", "--runs", str(rounds),
                                    "--export-markdown", md.name] + cmds,
                                   cwd=args.out, stdout=subprocess.DEVNULL, check=False)
                    w(f"\n{kind} {size} MB:\n\n" + md.read())

    text = "".join(report)
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
