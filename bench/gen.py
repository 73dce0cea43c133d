#!/usr/bin/env python3
"""Deterministic workload generator for the marl benchmarks.

The same seed and size always give the same bytes, so runs on different days or
machines time the same input. Three kinds of workload:

  prose   documentation text: words, indentation, empty lines; no quotes and no
          apostrophes, so every preprocessor reads it the same way.
  macro   C source that calls a few hundred object-like and function-like macros
          with nested arguments (valid input for every peer).
  help    marl's own kind of input: prose with apostrophes, #ifaspect/#iftopic
          blocks, #ifdef nesting, .ITM and .TEX includes, marker lines, #example
          and #pragma records. The included files are written next to it.

Usage: gen.py KIND SIZE OUTPUT [--seed N]     (SIZE like 30M, 100M, 500K)
"""

import argparse
import os
import random
import sys

POOL_PARAGRAPHS = 4096  # distinct paragraphs per file; the file samples from them

# Words every peer might predefine as macros; never produced.
RESERVED = {"unix", "linux", "i386", "defined", "sizeof", "bitmap", "avi", "sound"}

SYLLABLES = [
    "ba", "be", "bi", "bo", "ca", "ce", "co", "da", "de", "di", "do", "fa", "fe", "fi",
    "ga", "ge", "go", "ha", "he", "hi", "ka", "ke", "la", "le", "li", "lo", "lu", "ma",
    "me", "mi", "mo", "na", "ne", "ni", "no", "pa", "pe", "pi", "po", "ra", "re", "ri",
    "ro", "sa", "se", "si", "so", "ta", "te", "ti", "to", "va", "ve", "vi", "wa", "we",
    "ter", "ment", "tion", "ing", "er", "al", "en", "ous", "ly", "ble", "st", "nd",
]
COMMON = (
    "the of and to in is for on with as by this that from or are be it an at not "
    "which file text page topic window help menu option press key select item list "
    "section chapter index entry user program command line screen dialog field value "
    "example note see also open close save print edit view insert delete format"
).split()


def parse_size(text):
    text = text.strip().upper()
    mult = 1
    if text.endswith("K"):
        mult, text = 1 << 10, text[:-1]
    elif text.endswith("M"):
        mult, text = 1 << 20, text[:-1]
    elif text.endswith("G"):
        mult, text = 1 << 30, text[:-1]
    return int(float(text) * mult)


def vocabulary(rng, count):
    words = set(COMMON)
    while len(words) < count:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))
        if w not in RESERVED:
            words.add(w)
    words = sorted(words)
    rng.shuffle(words)
    return words


def prose_line(rng, words, capital=True, apostrophes=False):
    n = rng.randint(4, 14)
    parts = rng.choices(words, k=n)
    if apostrophes:
        for i in range(n):
            r = rng.random()
            if r < 0.04:
                parts[i] = parts[i] + "'s"
            elif r < 0.06:
                parts[i] = rng.choice(("don't", "isn't", "can't", "it's", "you'll"))
    if capital:
        parts[0] = parts[0].capitalize()
    for i in range(n - 1):
        r = rng.random()
        if r < 0.06:
            parts[i] += ","
        elif r < 0.08:
            parts[i] += ";"
        elif r < 0.09:
            parts[i] = "(" + parts[i] + ")"
    if rng.random() < 0.05:
        parts.insert(rng.randint(0, n), str(rng.randint(1, 2000)))
    end = rng.choice((".", ".", ".", ":", ""))
    return " ".join(parts) + end


def prose_paragraph(rng, words, apostrophes=False):
    indent = rng.choice(("", "", "", "  ", "    ", "\t", "        "))
    lines = [indent + prose_line(rng, words, True, apostrophes) for _ in range(rng.randint(1, 8))]
    return "\n".join(lines) + "\n\n"


def write_sampled(out, rng, pool, size, head=""):
    """Writes head, then items drawn from pool until size bytes are reached.

    Items are never cut, so every block that opens a conditional closes it."""
    out.write(head)
    written = len(head)
    while written < size:
        for item in rng.choices(pool, k=4096):
            out.write(item)
            written += len(item)
            if written >= size:
                break


def gen_prose(rng, size, out_path):
    words = vocabulary(rng, 3000)
    pool = [prose_paragraph(rng, words) for _ in range(POOL_PARAGRAPHS)]
    with open(out_path, "w", encoding="latin-1", newline="\n") as out:
        write_sampled(out, rng, pool, size)


# --- macro-heavy C -------------------------------------------------------------

N_OBJECT = 150     # object-like macros per level (two levels)
N_FUNC = 80        # function-like macros per level (three levels)


def macro_definitions(rng):
    lines = ["/* Generated macro-heavy C workload. */"]
    for i in range(N_OBJECT):
        lines.append(f"#define K0_{i} {rng.randint(1, 9999)}")
    for i in range(N_OBJECT):
        j = rng.randrange(N_OBJECT)
        lines.append(f"#define K1_{i} (K0_{j} + {rng.randint(1, 99)})")
    ops = ("+", "-", "*", "^", "|", "&")
    for i in range(N_FUNC):
        a, b = rng.sample(ops, 2)
        lines.append(f"#define F0_{i}(a, b) ((a) {a} (b) {b} {rng.randint(1, 255)})")
    arity = {f"F0_{i}": 2 for i in range(N_FUNC)}
    for lvl in (1, 2):
        for i in range(N_FUNC):
            callee = f"F{lvl - 1}_{rng.randrange(N_FUNC)}"
            k = rng.randrange(N_OBJECT)
            extra = ", (x)" if arity[callee] == 3 else ""
            if rng.random() < 0.5:
                lines.append(f"#define F{lvl}_{i}(x, y) ({callee}((x), K0_{k}{extra}) + (y))")
                arity[f"F{lvl}_{i}"] = 2
            else:
                lines.append(f"#define F{lvl}_{i}(x, y, z) {callee}(x, (y) * (z){extra})")
                arity[f"F{lvl}_{i}"] = 3
    lines.append("#define GET(s, f) ((s)->f)")
    lines.append("#define MAX(a, b) ((a) > (b) ? (a) : (b))")
    lines.append("#define CALL(f, args) f args")
    return "\n".join(lines) + "\n\n"


def gen_macro(rng, size, out_path):
    head = macro_definitions(rng)
    # Each function macro's arity, read back from its definition.
    arity = {}
    for line in head.splitlines():
        if line.startswith("#define F"):
            name, rest = line[8:].split("(", 1)
            arity[name] = rest.split(")", 1)[0].count(",") + 1
    funcs = sorted(arity)
    idents = [f"v{i}" for i in range(200)] + ["p->x", "q.y", "buf[i]", "n"]

    def expr(depth):
        r = rng.random()
        if depth <= 0 or r < 0.35:
            t = rng.random()
            if t < 0.4:
                return rng.choice(idents)
            if t < 0.7:
                return f"K{rng.randint(0, 1)}_{rng.randrange(N_OBJECT)}"
            return str(rng.randint(0, 65535))
        if r < 0.8:
            f = rng.choice(funcs)
            args = ", ".join(expr(depth - 1) for _ in range(arity[f]))
            return f"{f}({args})"
        if r < 0.9:
            return f"MAX({expr(depth - 1)}, {expr(depth - 1)})"
        return f"GET({rng.choice(idents[:200])}, field{rng.randrange(20)})"

    def statement():
        kind = rng.random()
        if kind < 0.6:
            return f"    {rng.choice(idents[:200])} = {expr(3)};"
        if kind < 0.8:
            return f"    if ({expr(2)} > K1_{rng.randrange(N_OBJECT)}) {{ {rng.choice(idents[:200])} += {expr(2)}; }}"
        if kind < 0.9:
            return f"    CALL(report, ({expr(2)}, {expr(1)}));"
        return f"    /* step {rng.randrange(1000)}: {expr(1)} */"

    def function(i):
        body = "\n".join(statement() for _ in range(rng.randint(4, 20)))
        return f"int fn_{i}(int n)\n{{\n{body}\n    return n;\n}}\n\n"

    pool = [function(i) for i in range(POOL_PARAGRAPHS)]
    with open(out_path, "w", encoding="latin-1", newline="\n") as out:
        write_sampled(out, rng, pool, size, head)


# --- help source ---------------------------------------------------------------

ASPECTS = ["WINDOWS", "DOS", "NETWORK", "PRINTER", "MOUSE", "COLOR"]
TOPICS = ["SETUP", "EDITING", "FILES", "SEARCH", "MACROS", "KEYBOARD", "FONTS", "EXPORT"]


def help_include_files(rng, words, directory):
    """Writes the small included files and returns their names."""
    names = []
    for i in range(8):
        name = f"item{i}.itm"
        with open(os.path.join(directory, name), "w", encoding="latin-1", newline="\n") as f:
            f.write(f"Item {i} heading\n")
            for _ in range(rng.randint(3, 10)):
                f.write(prose_line(rng, words, True, True) + "\n")
        names.append(name)
    for i in range(4):
        name = f"form{i}.tex"
        with open(os.path.join(directory, name), "w", encoding="latin-1", newline="\n") as f:
            for _ in range(rng.randint(2, 6)):
                f.write(prose_line(rng, words, True, True) + "\n")
            f.write("\n")
        names.append(name)
    return names


def help_block(rng, words, includes, depth=0):
    r = rng.random()
    ind = "    " * depth
    if r < 0.35 or depth >= 3:
        return prose_paragraph(rng, words, apostrophes=True)
    if r < 0.5:
        aspect = rng.choice(ASPECTS)
        inner = "".join(help_block(rng, words, includes, depth + 1) for _ in range(rng.randint(1, 3)))
        return f"#ifaspect {aspect}\n{inner}#endaspect\n"
    if r < 0.62:
        topic = rng.choice(TOPICS)
        inner = "".join(help_block(rng, words, includes, depth + 1) for _ in range(rng.randint(1, 3)))
        other = prose_paragraph(rng, words, apostrophes=True)
        return f"#iftopic {topic}\n{inner}#else\n{other}#endif\n"
    if r < 0.72:
        name = rng.choice(TOPICS + ASPECTS + ["NOT_DEFINED", "OLD_STYLE"])
        inner = "".join(help_block(rng, words, includes, depth + 1) for _ in range(rng.randint(1, 2)))
        neg = rng.choice(("ifdef", "ifndef"))
        return f"{ind}#{neg} {name}\n{inner}{ind}#endif\n"
    if r < 0.78:
        marker = rng.choice(("bitmap", "avi", "sound"))
        return f"{marker}\n{prose_line(rng, words, True, True)}\n"
    if r < 0.86:
        return (f"#example {rng.choice(words)}{rng.randrange(100)}.bmp {rng.randrange(1, 99)}\n"
                f"{prose_line(rng, words, True, True)}\n")
    if r < 0.93:
        return (f"#pragma topic {rng.choice(words)} PRODUCT\n"
                f"Use PRODUCT to {prose_line(rng, words, False, True)}\n")
    if r < 0.97:
        return f"#include \"{rng.choice(includes)}\"\n"
    return f"#if VERSION > {rng.randint(1, 5)}\n{prose_paragraph(rng, words, True)}#endif\n"


def gen_help(rng, size, out_path):
    words = vocabulary(rng, 3000)
    directory = os.path.dirname(os.path.abspath(out_path))
    includes = help_include_files(rng, words, directory)
    head = "".join(f"#define {a}\n" for a in ASPECTS[:3]) + "".join(
        f"#define {t} 1\n" for t in TOPICS[::2]) + "#define PRODUCT Marl Writer\n#define VERSION 4\n\n"
    pool = [help_block(rng, words, includes) for _ in range(POOL_PARAGRAPHS)]
    with open(out_path, "w", encoding="latin-1", newline="\n") as out:
        write_sampled(out, rng, pool, size, head)


# --- scaling workloads -----------------------------------------------------------
# Each of these checks that a cost stays linear where a naive table or search
# would make it grow with the square of the input: many names, many includes,
# many first bytes. They are valid input for every peer.


def scale_name(i):
    """A distinct macro name for i: letters and digits, first bytes of every kind."""
    first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
    return "%s%x_" % (first[i % len(first)], i)


def gen_defines(count, out_path, seed=1):
    """count distinct #defines in a shuffled order, then a use of every name."""
    rng = random.Random("defines:%d" % seed)
    order = list(range(count))
    rng.shuffle(order)
    with open(out_path, "w", encoding="latin-1", newline="\n") as out:
        for i in order:
            out.write("#define %s %d\n" % (scale_name(i), i))
        rng.shuffle(order)
        line = []
        for i in order:
            line.append(scale_name(i))
            if len(line) == 12:
                out.write(" ".join(line) + "\n")
                line = []
        out.write(" ".join(line) + "\n")


def gen_case_includes(count, out_dir, files=100, seed=1):
    """count #include lines naming files in another case than they have (F1.H
    for f1.h, in one directory); returns the main file's name."""
    rng = random.Random("case:%d" % seed)
    os.makedirs(out_dir, exist_ok=True)
    for k in range(files):
        with open(os.path.join(out_dir, "f%d.h" % k), "w", newline="\n") as f:
            f.write("int f%d;\n" % k)
    main = os.path.join(out_dir, "main.c")
    with open(main, "w", newline="\n") as out:
        for _ in range(count):
            out.write('#include "F%d.H"\n' % rng.randrange(files))
    return "main.c"


def gen_include_misses(count, out_dir, dirs=15, files=1000, seed=1):
    """count #include lines of files that lie in the last of `dirs` include
    directories of `files` files each, so every include misses in all the
    others first; returns the main file's name and the -I options."""
    rng = random.Random("miss:%d" % seed)
    for d in range(dirs):
        sub = os.path.join(out_dir, "d%02d" % d)
        os.makedirs(sub, exist_ok=True)
        for k in range(files):
            with open(os.path.join(sub, "d%dh%d.h" % (d, k)), "w", newline="\n") as f:
                f.write("int d%dh%d;\n" % (d, k))
    main = os.path.join(out_dir, "main.c")
    with open(main, "w", newline="\n") as out:
        for _ in range(count):
            out.write("#include <d%dh%d.h>\n" % (dirs - 1, rng.randrange(files)))
    return "main.c", ["-Id%02d" % d for d in range(dirs)]


def gen_prose_names(count, size, out_path, seed=1):
    """Prose of `size` bytes after `count` #defines of names that never occur in
    it, beginning with every letter (no fast copy can rely on few first bytes)."""
    rng = random.Random("prose:%d" % seed)
    words = vocabulary(rng, 3000)
    pool = [prose_paragraph(rng, words) for _ in range(POOL_PARAGRAPHS)]
    head = "".join("#define %sq%d 1\n" % (scale_name(i)[0], i) for i in range(count))
    with open(out_path, "w", encoding="latin-1", newline="\n") as out:
        write_sampled(out, rng, pool, size + len(head), head)


KINDS = {"prose": gen_prose, "macro": gen_macro, "help": gen_help}


def generate(kind, size, out_path, seed=1):
    rng = random.Random(f"{kind}:{seed}")
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    tmp = out_path + ".part"
    KINDS[kind](rng, size, tmp)
    os.replace(tmp, out_path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kind", choices=sorted(KINDS))
    ap.add_argument("size", help="target size, e.g. 30M")
    ap.add_argument("output")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    generate(args.kind, parse_size(args.size), args.output, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
