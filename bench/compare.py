#!/usr/bin/env python3
"""Runs two marl binaries on the same inputs and reports every difference.

A change meant to make marl faster must leave what it writes alone: standard
output, standard error, the exit status and the files of the directory, byte
for byte. This script runs an old and a new binary side by side on

  golden   every case of tests/golden (its files, arguments, environment, input)
  fuzz     the fuzzer's corpus (fuzz/corpus), with the command line and the
           include files the fuzz harness derives from the first three bytes
  real     C headers of the system (/usr/include), with the system's include
           directories, with and without -C
  gen      the benchmark workloads of bench/gen.py, small, several seeds
  random   hostile inputs built from fragments that reach the slow paths:
           comments, continuations, NUL, CR, VT/FF, marks, long lines, marker
           lines, many macros with many first bytes, includes in another case
           across many directories, .ITM/.TEX files, a full output device
  scale    small copies of the scaling workloads of bench/run.py
  pipe     hostile inputs as for random, half with CR-LF line ends, on standard
           input through a pipe written in pieces of 1 byte to 70 KB with short
           pauses, so that CR-LF, Ctrl-Z and the pieces' ends fall across reads
  targeted inputs aimed at the fast paths (bench/targeted.py): block seams, piece
           ends, look offsets, directive-heavy help source, many names, bodies and
           arguments of every length, include files that end in every way

Usage: bench/compare.py OLD NEW [--only KINDS] [--random N] [--jobs N] [--keep]

Exit status 0 when every run agrees. A run that differs is run again: only a
difference that repeats is reported (__TIME__ can change between two runs).
"""

import argparse
import concurrent.futures
import glob
import hashlib
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "golden"))
import gen  # noqa: E402
import run_golden  # noqa: E402
import targeted  # noqa: E402

TIMEOUT = 120
BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C"}


class Job:
    """One run: files to create, a command line (with {marl} and {dir}), input."""

    def __init__(self, label, args, files=(), dirs=(), env=None, stdin=b"", setup=(),
                 stdout_path=None, chunks=None):
        self.label = label
        self.args = args
        self.files = list(files)
        self.dirs = list(dirs)
        self.env = env or {}
        self.stdin = stdin
        self.setup = list(setup)
        self.stdout_path = stdout_path  # e.g. /dev/full instead of a pipe
        self.chunks = chunks  # a seed: stdin is written in pieces it draws


def tree(root):
    """Every file below root with its bytes (symbolic links by their target)."""
    out = {}
    for d, subdirs, names in os.walk(root):
        for n in sorted(names + [s for s in subdirs if os.path.islink(os.path.join(d, s))]):
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = b"-> " + os.readlink(p).encode()
            elif os.path.isfile(p):
                try:
                    with open(p, "rb") as f:
                        out[rel] = f.read()
                except OSError as e:
                    out[rel] = b"<unreadable %d>" % e.errno
    return out


# Standard output and error kept whole up to this size; past it, only their
# first bytes, their length and their digest are kept (some hostile inputs
# write without end until the timeout, and several such runs at once would
# hold gigabytes: a fuzz seed with -C writes 1 GB of output and 1.4 GB of
# diagnostics).
STDOUT_KEPT = 64 << 20


class Capped:
    """The first STDOUT_KEPT bytes of a stream, its length and its digest."""

    def __init__(self):
        self.kept = bytearray()
        self.digest = hashlib.sha256()
        self.total = 0

    def add(self, data):
        self.total += len(data)
        self.digest.update(data)
        if len(self.kept) < STDOUT_KEPT:
            self.kept.extend(data[:STDOUT_KEPT - len(self.kept)])

    def text(self):
        out = bytes(self.kept)
        if self.total > STDOUT_KEPT:
            out += b"<%d bytes, sha256 %s>" % (self.total, self.digest.hexdigest().encode())
        return out


def scrub(data, name, final):
    """data with name replaced by {dir}, and the bytes held back that may begin
    a name the next data completes (none when final)."""
    out = bytearray()
    i = 0
    limit = len(data) if final else len(data) - (len(name) - 1)
    while True:
        j = data.find(name, i)
        if j < 0 or j >= limit:
            break
        out += data[i:j] + b"{dir}"
        i = j + len(name)
    end = max(i, limit)
    out += data[i:end]
    return bytes(out), data[end:]


def run_capped(argv, cwd, env, stdin, chunks=None):
    """subprocess.run(...) for stdout and stderr pipes, both kept as above,
    the directory's name in them replaced by {dir}."""
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = Capped()

    def feed():
        try:
            if stdin and chunks is not None:
                rng = random.Random(chunks)
                pos = 0
                while pos < len(stdin):
                    n = rng.choice((1, 2, 3, 7, 16, 100, 4095, 8191, 65535, 65536, 70000))
                    p.stdin.write(stdin[pos:pos + n])
                    p.stdin.flush()
                    pos += n
                    if rng.random() < 0.3:
                        time.sleep(0.0005)
            elif stdin:
                p.stdin.write(stdin)
        except (BrokenPipeError, OSError):
            pass
        finally:
            try:
                p.stdin.close()
            except OSError:
                pass

    def drain():
        held = b""
        while True:
            chunk = p.stderr.read(1 << 20)
            if not chunk:
                break
            data, held = scrub(held + chunk, cwd.encode(), False)
            err.add(data)
        err.add(scrub(held, cwd.encode(), True)[0])

    threads = [threading.Thread(target=feed, daemon=True),
               threading.Thread(target=drain, daemon=True)]
    for t in threads:
        t.start()
    timer = threading.Timer(TIMEOUT, p.kill)
    timer.start()
    out = Capped()
    keep = out.add
    name = cwd.encode()
    held = b""

    try:
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            data, held = scrub(held + chunk, name, False)
            keep(data)
        keep(scrub(held, name, True)[0])
        status = p.wait()
        for t in threads:
            t.join()
    finally:
        timed_out = not timer.is_alive()
        timer.cancel()
    if timed_out:
        raise subprocess.TimeoutExpired(argv, TIMEOUT)
    return out.text(), err.text(), status


def run_in(marl, job, tmp):
    run_golden.write_tree(tmp, job.dirs, job.files)
    env = dict(BASE_ENV)
    env.update({k: v.replace("{dir}", tmp) for k, v in job.env.items()})
    for cmd in job.setup:
        subprocess.run(cmd, shell=True, cwd=tmp, env=env, check=True)
    argv = [marl] + [a.replace("{dir}", tmp) for a in job.args]
    stdin = job.stdin
    if isinstance(stdin, str):  # a file of the directory
        with open(os.path.join(tmp, stdin), "rb") as f:
            stdin = f.read()
    out_target = subprocess.PIPE
    sink = None
    if job.stdout_path:
        sink = open(job.stdout_path, "wb")
        out_target = sink
    try:
        if sink:
            p = subprocess.run(argv, cwd=tmp, env=env, input=stdin, stdout=out_target,
                               stderr=subprocess.PIPE, timeout=TIMEOUT)
            result = (p.stdout, p.stderr.replace(tmp.encode(), b"{dir}"), p.returncode)
        else:
            result = run_capped(argv, tmp, env, stdin, job.chunks)
    except subprocess.TimeoutExpired:
        result = (b"", b"<timed out>", -999)
    finally:
        if sink:
            sink.close()
    # Directory names differ between the two runs; what the program wrote does
    # not (run_capped has replaced them already).
    out = result[0]
    if sink and out:
        out = out.replace(tmp.encode(), b"{dir}")
    files = {k: v.replace(tmp.encode(), b"{dir}") for k, v in tree(tmp).items()}
    return out, result[1], result[2], files


def run_pair(old, new, job, keep):
    results = []
    for marl in (old, new):
        tmp = tempfile.mkdtemp(prefix="marl-cmp-")
        try:
            results.append(run_in(marl, job, tmp))
        finally:
            if not keep:
                shutil.rmtree(tmp, ignore_errors=True)
    return results


def describe(a, b):
    names = ("stdout", "stderr", "status", "files")
    for name, x, y in zip(names, a, b):
        if x == y:
            continue
        if name == "status":
            return f"status {x} vs {y}"
        if name == "files":
            keys = sorted(set(x) | set(y))
            bad = [k for k in keys if x.get(k) != y.get(k)]
            return f"files differ: {', '.join(bad[:5])}"
        i = 0
        while i < min(len(x), len(y)) and x[i] == y[i]:
            i += 1
        return (f"{name} differs at byte {i} (lengths {len(x)} and {len(y)}): "
                f"old {x[max(0, i - 30):i + 50]!r} new {y[max(0, i - 30):i + 50]!r}")
    return None


def check(old, new, job, keep):
    for attempt in range(3):
        a, b = run_pair(old, new, job, keep)
        diff = describe(a, b)
        if diff is None:
            return None
    return diff


# --- the inputs ------------------------------------------------------------------

def golden_jobs():
    jobs = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "golden", "**", "*.case"),
                                 recursive=True)):
        for case in run_golden.parse(path):
            stdin = case.stdin_from if case.stdin_from else case.stdin
            jobs.append(Job(f"golden {case.name} ({os.path.relpath(case.origin, ROOT)})",
                            case.args, case.files, case.dirs, case.env, stdin, case.setup))
    return jobs


# The fuzz harness's fixed include files and its command line (fuzz_marl.cpp).
FUZZ_FILES = [
    ("a.h", b'#define A_H 1\n#define TWICE(x) ((x)+(x))\n#include "b.ITM"\nA_H TWICE(A_H)\n'),
    ("b.ITM", b"item text don't\nbitmap\n#ifaspect A_H\naspect\n#endif\n"),
    ("c.TEX", b'first line\n\nsecond "quoted" line\n#include "a.h"\nlast'),
    ("d.h", b'd\n#include "d.h"\n'),
    ("e.h", b"#define E_H(a,b) a##b #a\nE_H(x,y) /"),
    ("LONGFILE.H", b"long name found\n"),
    ("sub/f.h", b"#if sizeof(int) == 2 && defined(A_H)\nf16\n#else\nf\n#endif\n"),
    ("sub/g.tex", b"tex\n#include <f.h>\nend\n"),
]


def fuzz_command(opt):
    a, b, c = opt[0], opt[1], opt[2]
    variant = c >> 5
    args = []
    if a & 1:
        args.append("-C")
    if a & 2:
        args += [["-DFOO=bar", "-DX", "-DF=F+1", "-DA_H=", "-DMSDOS=0", "-Dx(a)=a a", "-DE=a=b",
                  "-DFOO"][variant], "-DBAR=FOO"]
    if a & 4:
        args += ["-UFOO", "-UMSDOS"]
    if a & 8:
        args.append(["-S1,2,2,4,4,8", "-S*4,4,4,4,4,4,4,4", "-S1", "-S9 9 9 9 9 9 9", "-S*",
                     "-S65535,-1,32768", "-Sx", "-S*2,2,2,2,2,2,2,2,2"][variant])
    if a & 16:
        args.append("-X%d" % (b & 3))
    if a & 32:
        args.append("-N")
    if b & 4:
        args.append("-n")
    if a & 64:
        args.append(["-MS", "-ml", "-MC", "-MX"][(b >> 3) & 3])
    if a & 128:
        args.append("-A")
    if c & 1:
        args.append("-E")
    if c & 4:
        args.append("-I{dir}\\sub")
    if c & 16:
        args.append("-Q")
    args.append("-I{dir}")
    names = ["in.c", "in.cpp", "TOPICS.def", "-"]
    which = (b >> 5) & 3
    input_name = "in.c" if which == 3 else names[which]
    args.append("-" if which == 3 else "{dir}/" + input_name)
    if c & 8:
        args.append("{dir}/in.c" if which == 3 else "{dir}//" + input_name)
    elif b & 128:
        args.append("{dir}/out.txt")
    env = {"INCLUDE": "{dir}\\sub;;{dir}"} if c & 2 else {}
    return args, input_name, which == 3, env


def fuzz_jobs():
    jobs = []
    for path in sorted(glob.glob(os.path.join(ROOT, "fuzz", "corpus", "*"))):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < 3:
            continue
        args, input_name, from_stdin, env = fuzz_command(data[:3])
        files = FUZZ_FILES + [(input_name, data[3:])]
        jobs.append(Job("fuzz " + os.path.basename(path), args, files, env=env,
                        stdin=input_name if from_stdin else b""))
    return jobs


def real_jobs(limit):
    heads = sorted(glob.glob("/usr/include/*.h")) + sorted(glob.glob("/usr/include/*/*.h"))
    inc = ["-I/usr/include", "-I/usr/include/x86_64-linux-gnu"]
    if os.path.isdir("/usr/lib/gcc/x86_64-linux-gnu"):
        for d in sorted(glob.glob("/usr/lib/gcc/x86_64-linux-gnu/*/include"))[:1]:
            inc.append("-I" + d)
    jobs = []
    for i, h in enumerate(heads[:limit]):
        extra = ["-C"] if i % 3 == 0 else []
        jobs.append(Job("real " + h, extra + inc + [h]))
    return jobs


def gen_jobs():
    jobs = []
    with tempfile.TemporaryDirectory() as tmp:
        for kind, ext in (("prose", "txt"), ("macro", "c"), ("help", "txt")):
            for seed in (1, 2, 3):
                d = os.path.join(tmp, f"{kind}{seed}")
                os.makedirs(d)
                main = os.path.join(d, f"w.{ext}")
                gen.generate(kind, 300_000, main, seed)
                files = []
                for n in sorted(os.listdir(d)):
                    with open(os.path.join(d, n), "rb") as f:
                        files.append((n, f.read()))
                jobs.append(Job(f"gen {kind} seed {seed}", [f"w.{ext}"], files))
                jobs.append(Job(f"gen {kind} seed {seed} -C", ["-C", f"w.{ext}"], files))
    return jobs


# Fragments of hostile text; each random input is a draw of them.
FRAGMENTS = [
    b"/*", b"*/", b"//", b"/", b"*", b"\\\n", b"\\", b"\r\n", b"\r", b"\0", b"\x1d", b"\x1e",
    b"\x0b", b"\x0c", b"\x1f", b"\x1a", b"\t", b" ", b"  ", b"\n", b"\n\n", b'"', b"'", b"don't",
    b"(", b")", b",", b"#", b"##", b"\n#", b"\n# ", b"0x1F", b"1.5e3", b"10UL", b"08", b".5",
    b"1..2", b"\x80\xff", b"bitmap\n", b"\nbitmap\n", b"\navi\n", b"\nsound\n",
    b"#define A(x) x##1 #x\n", b"#define B A(B)\n", b"#define C 1\n", b"#define D() D\n",
    b"#define E(a,b) a/**/b\n", b"#define Q \"q\\\"\"\n", b"#undef A\n", b"#undef C\n",
    b"A(", b"A(1)", b"B", b"C", b"D()", b"E(x,y)", b"Q", b"__LINE__", b"__FILE__",
    b"#if 1\n", b"#if C > 0\n", b"#ifdef A\n", b"#ifndef B\n", b"#else\n", b"#elif 1\n",
    b"#endif\n", b"#ifaspect A\n", b"#endaspect\n", b"#iftopic C\n", b"#example x.bmp 3\n",
    b"#pragma topic C\n", b"#line 7 \"f.c\"\n", b"#error oops\n", b"#assert 1\n",
    b'#include "x.h"\n', b'#include "X.H"\n', b"#include <y.itm>\n", b'#include "Z.TEX"\n',
    b'#include "sub\\w.h"\n', b'#include "nothere.h"\n', b"#include\n",
    b"word ", b"Word ", b"zeta ", b"_under ", b"$dollar ", b"K0_1 ", b"F0_1(a, b) ",
]

INCLUDE_FILES = [
    ("x.h", b"in x C B\n#define X_H 1\n"),
    ("y.ITM", b"item y\nbitmap\n"),
    ("z.tex", b"tex one\ntex two \"q\"\n"),
    ("sub/W.H", b"w here /* open"),
]


def random_text(rng):
    parts = []
    n = rng.randint(1, 200)
    for _ in range(n):
        r = rng.random()
        if r < 0.02:
            parts.append(b"x" * rng.choice((8190, 8191, 8192, 9000, 16383)) + b"\n")
        elif r < 0.05:
            # defines whose names begin with many different bytes
            for i in range(rng.randint(1, 40)):
                first = rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$")
                parts.append(b"#define %s%d %d\n" % (first.encode(), i, i))
        elif r < 0.10:
            parts.append(bytes(rng.choice(b"abcdeXYZ_ \n\t/*\\\"'()0123.,#\x1d\x1e\r")
                               for _ in range(rng.randint(1, 60))))
        else:
            parts.append(rng.choice(FRAGMENTS))
    return b"".join(parts)


def random_jobs(count, seed):
    rng = random.Random(seed)
    jobs = []
    for i in range(count):
        text = random_text(rng)
        args = []
        r = rng.random()
        if r < 0.3:
            args.append("-C")
        if rng.random() < 0.2:
            args.append("-DC=2")
        if rng.random() < 0.2:
            args.append("-X3")
        args += ["-Isub", "-I."]
        stdout_path = "/dev/full" if rng.random() < 0.03 else None
        name = rng.choice(("in.c", "in.txt", "IN.TEX", "in.cpp"))
        jobs.append(Job(f"random {seed}:{i}", args + [name], INCLUDE_FILES + [(name, text)],
                        stdout_path=stdout_path))
    return jobs


def pipe_jobs(count, seed):
    rng = random.Random(seed)
    jobs = []
    for i in range(count):
        text = random_text(rng)
        if rng.random() < 0.5:
            text = text.replace(b"\n", b"\r\n")
        args = ["-C"] if rng.random() < 0.3 else []
        args += ["-Isub", "-I.", "-"]
        jobs.append(Job(f"pipe {seed}:{i}", args, INCLUDE_FILES, stdin=text,
                        chunks=rng.randrange(1 << 30)))
    return jobs


def targeted_jobs(count, seed):
    return [Job(label, args, files, stdin=stdin)
            for label, args, files, stdin in targeted.jobs(count, seed)]


def scale_jobs():
    """Small copies of the scaling workloads (bench/run.py)."""
    jobs = []
    rng = random.Random(7)
    # Many distinct names, defined in every order, redefined, removed, used.
    names = [("%s%d" % (rng.choice("abcdefgXYZ_q"), i)) for i in range(3000)]
    order = names[:]
    rng.shuffle(order)
    text = b"".join(b"#define %s %d\n" % (n.encode(), i) for i, n in enumerate(order))
    text += b"".join(b"#undef %s\n" % n.encode() for n in order[::7])
    text += b"".join(b"#define %s(x) x+%d\n" % (n.encode(), i) for i, n in enumerate(order[::5]))
    text += b" ".join(n.encode() + b"(1)" for n in names) + b"\n"
    jobs.append(Job("scale defines", ["in.c"], [("in.c", text)]))
    # Names that are anagrams of one another share their hash.
    anagrams = sorted({"".join(rng.sample("abcdefg", 7)) for _ in range(2000)})
    rng.shuffle(anagrams)
    text = b"".join(b"#define %s %d\n" % (n.encode(), i) for i, n in enumerate(anagrams))
    text += b" ".join(n.encode() for n in sorted(anagrams)) + b" abcdefh\n"
    jobs.append(Job("scale anagrams", ["in.c"], [("in.c", text)]))
    # Includes in another case and misses, across several directories.
    files, dirs = [], []
    for d in range(15):
        dirs.append("d%d" % d)
        for k in range(40):
            files.append(("d%d/f%d_%d.h" % (d, d, k), b"f%d_%d\n" % (d, k)))
    files.append(("d3/Mixed.Itm", b"mixed item\n"))
    files.append(("d3/mixed.itm", b"twin\n"))
    files.append(("d4/Only.Tex", b"only\n"))
    inc = []
    for k in range(300):
        d = rng.randrange(15)
        name = "f%d_%d.h" % (d, rng.randrange(40))
        inc.append(b'#include "%s"\n' % rng.choice((name, name.upper(), name.capitalize())).encode())
    inc.append(b'#include "ONLY.TEX"\n#include <d4\\only.tex>\n#include "D4/ONLY.TEX"\n')
    inc.append(b'#include "mixed.itm"\n')
    args = ["-Id%d" % d for d in range(15)] + ["in.c"]
    jobs.append(Job("scale includes", args, files + [("in.c", b"".join(inc))], dirs=dirs))
    jobs.append(Job("scale includes miss", args,
                    files + [("in.c", b"".join(inc) + b'#include "MIXED.ITM"\n')], dirs=dirs))
    # Prose with many first bytes defined.
    d = tempfile.mkdtemp()
    try:
        gen.generate("prose", 200_000, os.path.join(d, "p.txt"), 4)
        with open(os.path.join(d, "p.txt"), "rb") as f:
            prose = f.read()
    finally:
        shutil.rmtree(d)
    defs = b"".join(b"#define %s%s_%d u%d\n" % (bytes([c]), b"zz", c, c)
                    for c in b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
    defs += b"#define the THE\n#define page x(\n#define x(a) [a]\n"
    jobs.append(Job("scale prose names", ["in.txt"], [("in.txt", defs + prose)]))
    jobs.append(Job("scale prose names -C", ["-C", "in.txt"], [("in.txt", defs + prose)]))
    return jobs


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--only",
                    help="comma-separated kinds: golden,fuzz,real,gen,random,scale,pipe,targeted")
    ap.add_argument("--random", type=int, default=2000, help="number of random inputs")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--real", type=int, default=400, help="number of system headers")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--keep", action="store_true", help="keep the directories of the runs")
    args = ap.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    kinds = set((args.only or "golden,fuzz,real,gen,random,scale,pipe,targeted").split(","))
    jobs = []
    if "golden" in kinds:
        jobs += golden_jobs()
    if "fuzz" in kinds:
        jobs += fuzz_jobs()
    if "real" in kinds:
        jobs += real_jobs(args.real)
    if "gen" in kinds:
        jobs += gen_jobs()
    if "pipe" in kinds:
        jobs += pipe_jobs(max(1, args.random // 4), args.seed)
    if "random" in kinds:
        jobs += random_jobs(args.random, args.seed)
    if "scale" in kinds:
        jobs += scale_jobs()
    if "targeted" in kinds:
        jobs += targeted_jobs(max(1, args.random // 2), args.seed)
    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(check, old, new, j, args.keep): j for j in jobs}
        for fut in concurrent.futures.as_completed(futures):
            job = futures[fut]
            diff = fut.result()
            if diff:
                differ += 1
                print(f"DIFF {job.label}\n  args: {shlex.join(job.args)}\n  {diff}", flush=True)
    print(f"{len(jobs) - differ} of {len(jobs)} runs agree")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
