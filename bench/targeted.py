"""Inputs aimed at the fast paths of marl, for bench/compare.py's kind `targeted`.

Each generator draws one input from a random.Random and returns its file name and
bytes (and, for includes, the extra files). They put the things that end or break a
fast path where the fast path is most likely to meet them: at 64 KB block seams and
at 8191/8192-byte piece ends, at every offset of a 16-, 32- or 64-byte look, in
names that share their first bytes or their sum, in bodies and arguments of every
length, in directive lines of every form among short text lines, in include files
that end in every way.

  tok      token soup of names, numbers, suffixes and fillers (marks, NUL, CR, quotes)
  seam     specials (CR-LF, Ctrl-Z, NUL, continuations, comments, marker lines,
           directives, includes) at block seams and piece ends
  long     lines of 4095 to 16384 characters with every ending
  macro    bodies of 0 to 4095 bytes, arguments of 0 to 16383 bytes, nested calls, # and ##
  dir      conditionals with odd lines in skipped groups, includes in many spellings
  bytes    random bytes, up to 70 KB
  edge     expansion texts that end in every way, followed by every kind of byte
  args     arguments with parentheses nested 0 to 40 deep, commas and ends everywhere
  inc      include files of 0 to 256 KB ending in CR, Ctrl-Z, a backslash, an open
           comment or NUL, taken many times in other spellings and directories
  dname    directives that take a name, with blanks, comments and continuations
           around and inside it, names across a piece end
  names    anagram names (the same sum of bytes), defined and not, at every place
  cond     conditional lines in their plainest form and others, past the stack's limit
  marker   bitmap, avi, sound and near misses after lines of every length
  help     help source: directive lines among short text lines at every offset and
           across block seams, CR-LF, long lines before directive lines
  defs     #define/#undef/redefinition loops over up to 6000 names
  argseam  macro calls whose name, arguments or end lie across a block seam
  redef    calls whose arguments hold #define and #undef of the macros in play
  look     line ends at chosen offsets of a 64-byte look and around 4096 and 8192
           bytes, lines that end as marker lines and continued lines do
  big      files of 9 KB to 1.1 MB of help source with specials placed at 64 KB * k
           plus or minus 0 to 32768 bytes and at random places, a Ctrl-Z in some,
           big includes (twice, nested, one that includes itself to the limit)
  huge     files above the size the stream reads ahead on a second thread (4 MB after
           the first block), specials at the seams near its start, around 4 MB and at
           its end; huge includes, one inside another
  hugelook such files with line ends at chosen offsets of the 64-byte looks and long
           stretches the main pass takes fast
  pragma   #pragma lines whose words are macros of plain and other texts, redefined
           between uses, among many names and their near misses
  ifexpr   #if/#elif of one or two operands: numbers of every size and form, names of
           no macro and of macros whose text is a number or not, defined, every operator
  skipblank skipped groups of lines with 0 to 140 leading blanks, which are written,
           enough to fill the output buffer many times; stops inside and at line starts
  incagain files included again and again, kept and too big to keep, in other
           directories and spellings, guards, #line between, a file including itself
"""

import random

INCS = [
    ("x.h", b"in x C B\n#define X_H 1\n"),
    ("y.ITM", b"item y\nbitmap\n"),
    ("z.tex", b"tex one\ntex two \"q\"\n\n#define ZT 3\nZT\n"),
    ("sub/W.H", b"w here /* open"),
    ("sub/v.h", b"#ifndef V_H\n#define V_H\nv body V_H\n#endif\n"),
    ("n.h", b"no newline at end"),
    ("cr.h", b"cr line\r\n#define CRM 7\r\nCRM\r\n"),
    ("z.h", b"before\x1aafter\n"),
    ("oc.h", b"#x/*"),
    ("oc2.h", b"#define OC 1 /*"),
    ("oc3.h", b"text /*"),
]

NAMES = ["a", "b", "A", "B", "ab", "abc", "x1", "_u", "$d", "U", "L", "e", "F", "x",
         "N16_abcdefghijkl", "N16_abcdefghijkm", "N17_abcdefghijklm", "N15_abcdefghijk",
         "LONGNAME_0123456789_abcdefghij", "don't", "it's", "bitmap", "avi", "sound",
         "__LINE__", "__FILE__", "defined", "sizeof"]


def r_name(rng):
    if rng.random() < 0.7:
        return rng.choice(NAMES[:20])
    n = rng.choice((1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33))
    return rng.choice("abcXYZ_q$") + "".join(rng.choice("abcxyz019_'") for _ in range(n - 1))


def r_number(rng):
    return rng.choice(["0", "1", "08", "0x1F", "0X1fUL", "1.5", ".5", ".5U", "5.", "1e3",
                       "1.5e+3", "1E-3F", "10UL", "10ul", "3L", "1..2", "0.", "00", "123456789",
                       "65536", "0x", "1.5.5", ".e", "7U", "0b101", "1_2", "9'9"])


def r_space(rng):
    return rng.choice([" ", "  ", "\t", " \t ", "\x0b", "\x0c", "\x1f", ""])


FILL = [b"/*", b"*/", b"/* c */", b"//x\n", b"\\\n", b"\\", b"\r\n", b"\r", b"\0", b"\x1d",
        b"\x1e", b"\x7f", b"\x9f", b"\x1a", b"\n", b"\n\n", b'"', b"'", b"\"s\\\"t\"", b"'c'",
        b"(", b")", b",", b"#", b"##", b"\n#", b"\n  #  ", b"\x80\xff", b"\nbitmap\n",
        b"\navi\n", b"\nsound\n", b"\nbitmap\r\n", b"/**/", b"*", b"/", b".", b"...", b"->"]


def r_frag(rng, names):
    r = rng.random()
    if r < 0.3:
        return rng.choice(names).encode()
    if r < 0.45:
        return r_number(rng).encode()
    if r < 0.6:
        return r_space(rng).encode()
    if r < 0.95:
        return rng.choice(FILL)
    return bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))


def defines(rng, names, k):
    out = []
    for _ in range(k):
        n = rng.choice(names)
        if "'" in n or n in ("defined", "sizeof", "__LINE__", "__FILE__"):
            continue
        r = rng.random()
        if r < 0.3:
            out.append(b"#define %s %s\n" % (n.encode(), rng.choice(names).encode()))
        elif r < 0.5:
            out.append(b"#define %s(p) [p %s p]\n" % (n.encode(), rng.choice(names).encode()))
        elif r < 0.6:
            out.append(b"#define %s(p,q) p##q #p q\n" % n.encode())
        elif r < 0.7:
            out.append(b"#define %s %s\n" % (n.encode(), r_number(rng).encode()))
        elif r < 0.8:
            out.append(b"#undef %s\n" % n.encode())
        elif r < 0.9:
            out.append(b"#define %s\n" % n.encode())
        else:
            body = b"".join(r_frag(rng, names) for _ in range(rng.randint(0, 12)))
            body = body.replace(b"\n", b" ").replace(b"\0", b"").replace(b"\r", b"")
            out.append(b"#define %s %s\n" % (n.encode(), body))
    return b"".join(out)


def many_first_bytes(rng):
    return b"".join(b"#define %s%d_m %d\n" % (c.encode(), i, i)
                    for i, c in enumerate(rng.sample("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$",
                                                     rng.randint(10, 54))))


# --- generators ------------------------------------------------------------------------

def gen_tok(rng):
    names = [r_name(rng) for _ in range(12)]
    parts = []
    if rng.random() < 0.5:
        parts.append(many_first_bytes(rng))
    parts.append(defines(rng, names, rng.randint(0, 15)))
    n = rng.randint(10, 600)
    for _ in range(n):
        parts.append(r_frag(rng, names))
        if rng.random() < 0.03:
            parts.append(b"\n" + defines(rng, names, 2))
        if rng.random() < 0.01:
            parts.append(rng.choice([b'\n#include "oc.h"\n', b'\n#include "oc2.h"\n', b'\n#include "oc3.h"\n']))
    return "in." + rng.choice(("c", "c", "txt", "TEX", "ITM", "cpp")), b"".join(parts)


def pad_to(rng, buf, target, filler):
    """Appends filler text so that buf reaches target bytes exactly (lines of text)."""
    while len(buf) < target:
        k = target - len(buf)
        if k > 90:
            w = rng.randint(20, 80)
            line = (filler * (w // len(filler) + 1))[:w] + b"\n"
            buf += line
        else:
            buf += (filler * (k // len(filler) + 1))[:k]
    return buf


def gen_seam(rng):
    """Special things at 64 KB block seams and 8191/8192-byte piece limits."""
    names = [r_name(rng) for _ in range(8)]
    buf = bytearray()
    if rng.random() < 0.4:
        buf += many_first_bytes(rng)
    buf += defines(rng, names, rng.randint(0, 8))
    blocks = rng.randint(1, 3)
    filler = rng.choice([b"word ", b"x", b"the quick brown fox ", b"a b c ", b"don't ",
                         b"N16_abcdefghijkl ", b"1.5 ", b"\t"])
    for k in range(1, blocks + 1):
        seam = 65536 * k + rng.choice((0, 0, 0, -1, 1, -2, 2, -8191, -8192, 8191, 8192, -16, 16, -32, -64))
        special = rng.choice([
            b"\r\n", b"\r\r\n", b"\x1a", b"\0", b"\\\n", b"\\\r\n", b"/*x*/", b"//c\n", b"\nbitmap\n",
            b"\nbitmap\r\n", b"\n#define S%d 1\n" % k, b"\n#if 0\nno\n#endif\n", b"\n#include \"x.h\"\n",
            b"\"str\"", b"\"unterminated\n", b"S1", b"\n", b"\n\n\n", b"\x1d", b"0x1F", b".5U",
            b"\n#ifdef S1\nyes\n#else\nno\n#endif\n", b"\n#include \"z.tex\"\n", b"*/",
            rng.choice(names).encode()])
        off = rng.randint(-len(special), 0)
        target = seam + off
        if target < len(buf):
            continue
        buf = pad_to(rng, buf, target, filler)
        buf += special
        if rng.random() < 0.3:
            # a long line (piece limits) right at the seam
            buf += filler * rng.randint(1600, 1700) + b"\n"
        if rng.random() < 0.05 and special == b"\x1a":
            break
    buf = pad_to(rng, buf, len(buf) + rng.randint(0, 3000), filler)
    return "in." + rng.choice(("c", "txt", "TEX", "ITM")), bytes(buf)


def gen_long(rng):
    """Lines of 8190 to 8193 characters and around, ending in various ways."""
    parts = []
    names = [r_name(rng) for _ in range(6)]
    parts.append(defines(rng, names, 5))
    for _ in range(rng.randint(1, 6)):
        L = rng.choice((8189, 8190, 8191, 8192, 8193, 16382, 16383, 16384, 4095, 4096))
        body = bytearray(rng.choice([b"x", b"ab ", b"N16_abcdefghijkl ", b"don't "]) * (L // 2))[:L - 1]
        tail = rng.choice([b"\n", b"\r\n", b"\\\n", b"bitmap\n", b"\0\n", b"/*", b"*/\n", b"\x1a"])
        parts.append(bytes(body) + tail)
        if rng.random() < 0.5:
            parts.append(rng.choice([b"bitmap\n", b"avi\r\n", b"#define Q 1\n", b"Q\n", b"#if 0\n", b"#endif\n"]))
    return "in." + rng.choice(("c", "txt", "TEX", "ITM")), b"".join(parts)


def gen_macro(rng):
    """Bodies of every length near 16-byte multiples, arguments crossing block ends,
    nested and recursive expansions, # and ##."""
    parts = []
    nm = ["M%d" % i for i in range(8)] + ["F", "G", "H"]
    for n in nm:
        L = rng.choice((0, 1, 14, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 255, 256, 1000, 4090, 4095))
        kind = rng.random()
        body = bytearray()
        while len(body) < L:
            body += rng.choice([b"x", b"p", b"q", b" ", b"#p", b"p##q", b"##", b"(", b")", b",", b"\"s\"",
                                b"'c'", b"/**/", rng.choice(nm).encode(), b"1.5", b"\\"])
        body = bytes(body[:L]).replace(b"\\", b"\\\\")
        if kind < 0.5:
            parts.append(b"#define %s(p,q) %s\n" % (n.encode(), body))
        elif kind < 0.7:
            parts.append(b"#define %s(p) %s\n" % (n.encode(), body.replace(b"q", b"p")))
        elif kind < 0.8:
            parts.append(b"#define %s() %s\n" % (n.encode(), body.replace(b"q", b"").replace(b"p", b"")))
        else:
            parts.append(b"#define %s %s\n" % (n.encode(), body.replace(b"#", b"").replace(b"q", b"").replace(b"p", b"")))
    for _ in range(rng.randint(1, 40)):
        r = rng.random()
        n = rng.choice(nm).encode()
        if r < 0.5:
            alen = rng.choice((0, 1, 15, 16, 17, 100, 4000, 8100, 8180, 8191, 8192, 8200, 16000, 16383))
            arg = bytearray()
            while len(arg) < alen:
                arg += rng.choice([b"a", b"b ", b"(x,y)", b"\n", b"/* c */", b"\"q,\"", b"M1", b"F(1,2)",
                                   b"\t", b"\\\n", b"'", b"\x1d", b"  "])
            arg = bytes(arg[:alen])
            parts.append(n + b"(" + arg + b"," + arg[: rng.randint(0, 50)] + b")\n")
        elif r < 0.7:
            parts.append(b"%s(%s(1,2),%s(3,4))\n" % (n, rng.choice(nm).encode(), rng.choice(nm).encode()))
        elif r < 0.8:
            parts.append(b"%s\n%s(\n#define %s 9\n1,2)\n" % (n, n, rng.choice(nm).encode()))
        elif r < 0.9:
            parts.append(n + b" ( a , b ) " + n + b"\n")
        else:
            parts.append(b"#undef %s\n" % n)
    if rng.random() < 0.3:
        parts.append(b"x" * rng.randint(60000, 70000) + b"\n")
        parts.append(b"M1(M2(1,2),3) F(a,b)\n")
    return "in." + rng.choice(("c", "c", "txt")), b"".join(parts)


def odd_line(rng):
    return rng.choice([b"'", b"\"", b"\"unterminated", b"don't", b"/* open", b"*/", b"// c",
                       b"\\", b"x\\", b"\r", b"\0", b"\x1a", b"#", b"# garbage", b"#bogus x",
                       b"#define", b"#if", b"#elif", b"#else junk", b"#endif junk", b"##",
                       b"bitmap", b"  \t ", b"", b"x" * 8200, b"#include <nothere.h>",
                       b"#ifaspect A", b"#endaspect", b"#iftopic T", b"#example a.bmp 3",
                       b"#pragma topic x", b"#line 5", b"#error no", b"\x80\xff", b"#  if 1",
                       b"#\tifdef X", b"  #  endif", b"#if 1 /*\n*/", b"#if 0 //\n"])


def gen_dir(rng):
    """Conditionals with odd lines in inactive groups, directives everywhere, includes
    taken many times."""
    parts = [b"#define ONE 1\n#define ZERO 0\n"]
    depth = 0
    for _ in range(rng.randint(10, 300)):
        r = rng.random()
        if r < 0.12:
            parts.append(rng.choice([b"#if 0\n", b"#if ONE\n", b"#ifdef ONE\n", b"#ifndef ONE\n",
                                     b"#if ZERO || !defined(ONE)\n", b"#ifaspect ONE\n", b"#iftopic T\n",
                                     b"  #  if 0\n", b"#if 1 /* c \n */\n", b"#ifdef /*x*/ ONE\n"]))
            depth += 1
        elif r < 0.19 and depth:
            parts.append(rng.choice([b"#else\n", b"#elif 1\n", b"#elif 0\n", b"#elif ONE\n"]))
        elif r < 0.34 and depth:
            parts.append(rng.choice([b"#endif\n", b"#endaspect\n", b"  # endif // x\n"]))
            depth -= 1
        elif r < 0.5:
            parts.append(odd_line(rng) + rng.choice([b"\n", b"\r\n", b"\\\n"]))
        elif r < 0.6:
            parts.append(rng.choice([b'#include "x.h"\n', b'#include "X.H"\n', b'#include <y.itm>\n',
                                     b'#include "Z.TEX"\n', b'#include "sub\\w.h"\n', b'#include "v.h"\n',
                                     b'#include "n.h"\n', b'#include "cr.h"\n', b'#include "z.h"\n',
                                     b'#include ".\\x.h"\n', b'#include "sub\\..\\x.h"\n',
                                     b'#include "oc.h"\n', b'#include "oc2.h"\n']))
        elif r < 0.7:
            parts.append(rng.choice([b"#define D%d %d\n" % (rng.randint(0, 5), rng.randint(0, 9)),
                                     b"#undef D%d\n" % rng.randint(0, 5), b"#define ONE 1\n",
                                     b"#line %d\n" % rng.randint(0, 40000), b"#pragma x D1\n",
                                     b"#example e.bmp 9\n", b"#error e D1\n", b"#assert D1\n",
                                     b"# \n", b"#\n", b"#   define  SP  sp  \n"]))
        else:
            parts.append(rng.choice([b"text D1 D2 ONE\n", b"  indented\n", b"\n", b"bitmap\n",
                                     b"don't stop\n", b"a /* b */ c\n", b"q // r\n"]))
    parts.append(b"#endif\n" * rng.randint(0, depth))
    return "in." + rng.choice(("c", "txt", "TEX", "ITM")), b"".join(parts)


def gen_bytes(rng):
    n = rng.choice((10, 100, 1000, 20000, 70000))
    alpha = rng.choice([bytes(range(256)), b"ab \n\r\0\x1a\\/*\"'#()1.", b"#\n \t/\\*\r"])
    return "in." + rng.choice(("c", "txt", "TEX")), bytes(rng.choice(alpha) for _ in range(n))


EDGE_DEFS = b"""#define N 12
#define D 1.
#define E 1e
#define X 0x
#define NAME abc
#define EMPTY
#define SP x 
#define SL a/
#define ST a*
#define BS a\\
#define QU a"
#define PA a##
#define F() 12
#define G(x) x
#define H(x) x x
#define FN G
#define FN2 G(
#define CL )
#define CO ,
#define HASH #
#define STR(x) #x
#define CAT(a,b) a##b
#define DOT .
#define U u
#define L l
#define N1 7
#define N15 123456789012345
#define N16 1234567890123456
#define Z0 0
#define NN N N
#define NP N+N1
#define NR N1 NR
#define NC N/**/N
"""

EDGE_CALLS = [b"N", b"D", b"E", b"X", b"NAME", b"EMPTY", b"SP", b"SL", b"ST", b"BS", b"QU", b"PA",
              b"F()", b"G(1)", b"G(12)", b"G(a)", b"G()", b"H(1)", b"FN", b"FN2", b"CL", b"CO", b"HASH",
              b"STR(x)", b"CAT(1,2)", b"CAT(x,y)", b"CAT(,)", b"DOT", b"G(N)", b"G(G(N))", b"H(N)",
              b"G(.5)", b"G(1.)", b"G(/)", b"G(/*c*/)", b"G(\"s\")", b"N N", b"G(EMPTY)", b"G(D)", b"U", b"L",
              b"N1", b"N15", b"N16", b"Z0", b"NN", b"NP", b"NR", b"NC", b"N1N1", b"N1 N1", b"G(N1)N1",
              b"MSDOS", b"I8086", b"ASCII", b"SPTR", b"LPTR", b"__STDC__", b"M_I86LM", b"__QMV__", b"__LINE__"]

EDGE_AFTER = [b"", b"34", b"5", b"U", b"UL", b"L", b".5", b".", b"..", b"e5", b"e+5", b"E-1", b"x", b"abc",
              b"_", b"'", b"don't", b"/", b"//c", b"/*c*/", b"/**/x", b"*", b"*/", b"\\", b"\\\n", b"\\\nx",
              b"\"s\"", b"\"", b" ", b"\t", b"(", b"(1)", b"(1,2)", b")", b",", b"#", b"##", b"\x1d",
              b"\x1e", b"\x7f", b"\x9f", b"\r", b"\r\n", b"\x0b", b"\x0c", b"\x80", b"N", b"F()", b"G(1)",
              b"EMPTY", b"NAME", b"0x1F", b"\n", b"\n#define Z 1\n", b"\n#if 0\n#endif\n"]


def gen_edge(rng):
    """Expansion texts that end in every way, followed by every kind of byte."""
    parts = [EDGE_DEFS]
    if rng.random() < 0.3:
        parts.append(many_first_bytes(rng))
    for _ in range(rng.randint(20, 400)):
        r = rng.random()
        if r < 0.8:
            parts.append(rng.choice(EDGE_CALLS) + rng.choice(EDGE_AFTER))
            if rng.random() < 0.3:
                parts.append(rng.choice(EDGE_AFTER))
        elif r < 0.9:
            parts.append(rng.choice([b" ", b"\n", b"  ", b"\t"]))
        else:
            parts.append(rng.choice([b'#include "n.h"\n', b'\n#include "x.h"\n', b"\n#include \"z.tex\"\n",
                                     b'\n#include "oc.h"\n', b'\n#include "oc3.h"\n',
                                     b"\nbitmap\n", b"\n  text\n"]))
    if rng.random() < 0.3:
        parts.append(rng.choice(EDGE_CALLS))  # at the end of the input
    return "in." + rng.choice(("c", "c", "txt", "TEX")), b"".join(parts)


def paren_arg(rng, depth_max):
    out = bytearray()
    d = 0
    n = rng.choice((0, 1, 5, 15, 16, 17, 31, 32, 33, 64, 200, 1000, 8160, 8170, 8200, 16380))
    while len(out) < n:
        r = rng.random()
        if r < 0.25 and d < depth_max:
            out += b"("
            d += 1
        elif r < 0.45 and d > 0:
            out += b")"
            d -= 1
        elif r < 0.55 and (d > 0 or rng.random() < 0.02):
            out += b","
        else:
            out += rng.choice([b"a", b"bc", b" ", b"1", b"\t", b"x", b"\n", b"/*)*/", b"\"(\"", b"')'", b"\r",
                               b"\\\n", b"_", b"\x1d", b"\x0b"]) if rng.random() < 0.3 else rng.choice([b"a", b"b", b"c"]) * rng.randint(1, 20)
    out += b")" * d
    return bytes(out)


def gen_args(rng):
    """Calls whose arguments nest parentheses to every depth, with commas and ends
    at every place of a 16-byte block."""
    parts = [b"#define F(a,b) [a|b]\n#define G(a) <a>\n#define H(a,b,c) a b c\n#define V(a) a a\n"
             b"#define S(a) #a\n#define P(a,b) a##b\n#define Z() z\n"]
    for _ in range(rng.randint(5, 80)):
        m = rng.choice([b"F", b"G", b"H", b"V", b"S", b"P", b"Z"])
        nargs = rng.randint(0, 4)
        dm = rng.choice((0, 1, 2, 15, 16, 17, 18, 30, 40))
        args = b",".join(paren_arg(rng, dm) for _ in range(nargs))
        pad = b"x" * rng.randint(0, 40)
        parts.append(pad + b" " + m + rng.choice([b"(", b" (", b"\n(", b"/**/("]) + args + b")" +
                     rng.choice([b"\n", b" ", b")", b"(", b""]))
    return "in." + rng.choice(("c", "c", "txt")), b"".join(parts)


def inc_text(rng, size):
    out = bytearray()
    while len(out) < size:
        r = rng.random()
        if r < 0.05:
            out += b"#define K%d %d\n" % (rng.randint(0, 9), rng.randint(0, 99))
        elif r < 0.08:
            out += b"#ifdef K1\nk1 K2\n#else\nnk1\n#endif\n"
        elif r < 0.1:
            out += rng.choice([b"bitmap\n", b"avi\r\n", b"sound\n"])
        elif r < 0.12:
            out += b"#ifaspect K3\naspect line\n#endaspect\n"
        else:
            w = rng.randint(0, 100)
            out += (b"text K1 K2 don't " * 8)[:w] + rng.choice([b"\n", b"\r\n", b"\n\n"])
    out = out[:size]
    tail = rng.choice([b"", b"\n", b"\r", b"\r\n", b"\x1a", b"\x1azz", b"\\", b"/*", b"\0x\n", b"K1"])
    return bytes(out[: max(0, size - len(tail))]) + tail


def gen_inc(rng):
    """Include files of sizes about one read block, taken many times, in many spellings."""
    files = []
    names = []
    for k in range(rng.randint(1, 5)):
        size = rng.choice((0, 1, 100, 8191, 8192, 65535, 65536, 65537, 65534, 131072, 131073, 70000, 262144))
        size += rng.choice((0, 0, -1, 1, -16, 16))
        size = max(0, size)
        ext = rng.choice(("h", "h", "ITM", "TEX", "H"))
        d = rng.choice(("", "sub/", "sub2/"))
        n = "i%d.%s" % (k, ext)
        files.append((d + n, inc_text(rng, size)))
        names.append(n)
    parts = [b"#define K1 one\n"]
    for _ in range(rng.randint(1, 40)):
        n = rng.choice(names)
        sp = rng.choice([n, n.upper(), n.lower(), ".\\" + n, "sub\\..\\" + n])
        q = rng.choice(['"%s"', "<%s>"]) % sp
        parts.append(b"#include " + q.encode() + b"\n")
        if rng.random() < 0.3:
            parts.append(rng.choice([b"#undef K1\n", b"#define K2 two\n", b"line K1\n", b"#if 0\n#include \"i0.h\"\n#endif\n"]))
    return "in." + rng.choice(("c", "txt")), b"".join(parts), files


def split_name(rng, name):
    """A name with continuations or nothing put in at random places."""
    if rng.random() < 0.7 or len(name) < 2:
        return name
    out = bytearray()
    for ch in name:
        if rng.random() < 0.15:
            out += rng.choice([b"\\\n", b"\\\r\n"])
        out.append(ch)
    return bytes(out)


def dir_name(rng):
    L = rng.choice((1, 2, 3, 7, 8, 9, 14, 15, 16, 17, 18, 31, 32, 33, 40, 49, 50, 51, 100))
    base = rng.choice([b"ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789abcdefghijklmnopqrstuvwxyz" * 2,
                       b"don't_it's_" * 10, b"$$$abc$" * 15, b"NAME_" * 20])
    st = rng.randrange(0, 20)
    n = base[st: st + L]
    if not n or n[:1].isdigit():
        n = b"N" + n
    return n


def gen_dname(rng):
    """Directives that take a name: blanks, comments and continuations around it, names
    of every length, ends of the line of every kind, and directives across piece ends."""
    pool = [dir_name(rng) for _ in range(10)]
    parts = []
    for n in pool[:5]:
        parts.append(b"#define " + n + b" " + n[:3] + b"_v\n")
    for _ in range(rng.randint(10, 200)):
        d = rng.choice([b"ifdef", b"ifndef", b"iftopic", b"ifaspect", b"undef", b"define", b"if",
                        b"elif", b"include", b"line", b"pragma", b"example", b"error", b"assert"])
        n = rng.choice(pool)
        pre = rng.choice([b"#", b"  #", b"#  ", b"# /*c*/ ", b"#\t", b"\t# \x0b", b"#\\\n"])
        gap = rng.choice([b" ", b"  ", b"\t", b"/**/", b" /* c */ ", b"\\\n ", b" \x0c", b"", b" \x1f"])
        after = rng.choice([b"", b" ", b" junk", b"/*c*/", b" // c", b"\r", b" \r", b"\\", b"(x)", b"=1",
                            b" 1", b"\x1d", b"\x80", b"'", b"\"", b"\0tail", b"\x1a"])
        if d == b"include":
            spell = rng.choice([b'"x.h"', b"<x.h>", b'"X.H"', b'"sub\\\\v.h"', b'"sub\\v.h"', b'"x\\\n.h"',
                                b'"x.h', b"<x.h", b'"/*x*/.h"', b'"a//b.h"', b'"' + n + b'.h"', b'"x.h"junk',
                                b'"' + b"p" * rng.choice((100, 4090, 4095, 4096, 8180)) + b'.h"', b'""', b"<>",
                                b'"y.itm"', b'"z.TEX"', b"x.h", b'"n.h"'])
            parts.append(pre + d + gap + spell + after + b"\n")
        elif d in (b"if", b"elif", b"assert"):
            parts.append(pre + d + gap + rng.choice([b"defined(" + n + b")", b"defined " + n, n, b"!" + n,
                                                     n + b" == 1", b"defined(" + split_name(rng, n)])
                         + after + b"\n")
        elif d == b"line":
            parts.append(pre + d + gap + rng.choice([b"12", b"0", b"32767", b"40000", b"7 \"f.c\"", n]) + after + b"\n")
        else:
            parts.append(pre + d + gap + split_name(rng, n) + after + b"\n")
        if d in (b"ifdef", b"ifndef", b"iftopic", b"ifaspect", b"if") and rng.random() < 0.9:
            parts.append(rng.choice([b"in ", b"", b"bitmap\n", b"  x\n"]) + rng.choice(pool) + b"\n")
            if rng.random() < 0.4:
                parts.append(b"#else\n" + rng.choice(pool) + b" else\n")
            parts.append(rng.choice([b"#endif\n", b"#endaspect\n", b"#endif " + n + b"\n", b"  #  endif\n"]))
        if rng.random() < 0.05:
            # a directive line whose name lies across the end of a piece
            k = rng.choice((8191, 8190, 8192, 8184, 8176)) - rng.randint(0, 20)
            line = b"#" + d + b" " * max(1, k - len(d) - 1)
            parts.append(line + n + b"\n")
        if rng.random() < 0.05:
            parts.append(b"text " + b" ".join(rng.choice(pool) for _ in range(5)) + b"\n")
        if rng.random() < 0.04:
            parts.append(rng.choice([b'#include "oc.h"\n', b'#include "oc2.h"\n', b'#include "oc3.h"\n']))
    if rng.random() < 0.3:
        parts.append(b"#ifdef " + rng.choice(pool))  # the input's end in the name
    return "in." + rng.choice(("c", "txt", "ITM", "TEX")), b"".join(parts)


def gen_names(rng):
    """Names that share their bytes' sum (anagrams), their first bytes or their length,
    defined and not, met at every place of a 16-byte look and at frame ends."""
    base = rng.choice(["abcdefgh", "name_x", "ab", "abcdefghijklmnopq", "Q1", "x'y", "a$b"])
    names = set()
    for _ in range(rng.randint(5, 60)):
        L = list(base)
        rng.shuffle(L)
        n = "".join(L)
        if rng.random() < 0.3:
            n = n + rng.choice(["", "_", "0", "'", "z" * rng.randint(1, 20)])
        if n[0].isdigit() or n[0] == "'":
            n = "_" + n
        names.add(n)
    names = sorted(names)
    parts = []
    for n in names:
        if rng.random() < 0.5:
            parts.append(b"#define %s <%s>\n" % (n.encode(), n[::-1].encode()))
    if rng.random() < 0.3:
        parts.append(many_first_bytes(rng))
    for _ in range(rng.randint(20, 600)):
        r = rng.random()
        n = rng.choice(names).encode()
        if r < 0.6:
            parts.append(b" " * rng.randint(0, 17) + n)
        elif r < 0.7:
            parts.append(rng.choice([b"\n", b"\r\n", b".", b"(", b"1", b"\t", b"/**/", b"\\\n", b"'", b"$", b"\x1d"]))
        elif r < 0.8:
            parts.append(b"\n#undef " + n + b"\n")
        elif r < 0.9:
            parts.append(b"\n#define " + n + b" " + rng.choice(names).encode() + b"\n")
        else:
            parts.append(b"\n#ifdef " + n + b"\nyes " + n + b"\n#endif\n")
    return "in." + rng.choice(("c", "txt")), b"".join(parts)


def gen_cond(rng):
    """Conditional lines in their plainest form (a directive, one blank, a name, the line
    end) and in others, at every depth up to past the stack's limit, in active and
    inactive groups, stray #else, #endif and #endaspect, and line ends of every kind."""
    names = [b"ONE", b"ZERO", b"UNDEF", b"abcdefghijklmnopq", b"don't", b"T"]
    parts = [b"#define ONE 1\n#define ZERO 0\n#define abcdefghijklmnopq 1\n#define don't 1\n"]
    depth = 0
    for _ in range(rng.randint(10, 400)):
        r = rng.random()
        end = rng.choice([b"\n", b"\n", b"\n", b"\r\n", b"\r", b" \n", b"\t\n", b"/**/\n", b" //c\n", b"\\\n\n", b""])
        if r < 0.3 and depth < 40:
            d = rng.choice([b"ifdef", b"ifndef", b"iftopic", b"ifaspect", b"if"])
            sep = rng.choice([b" ", b" ", b" ", b"  ", b"\t", b""])
            parts.append(b"#" + d + sep + rng.choice(names) + end)
            depth += 1
        elif r < 0.45:
            parts.append(b"#" + rng.choice([b"else", b"elif ONE", b"elif ZERO"]) + end)
        elif r < 0.65:
            parts.append(b"#" + rng.choice([b"endif", b"endif", b"endaspect"]) + end)
            depth = max(0, depth - 1)
        elif r < 0.75:
            parts.append(rng.choice([b"#define T 1\n", b"#undef T\n", b"#undef ONE\n", b"#define ONE 1\n",
                                     b"#example e.bmp 2\n", b"#pragma ONE x\n", b"#line 9\n", b"# ifdef ONE\n",
                                     b"#ifdef\n", b"#ifdef ONE junk\n", b"#endif junk\n", b"#else junk\n",
                                     b"#elif\n", b"#ifdef 1\n"]))
        else:
            parts.append(rng.choice([b"text ONE\n", b"  lead\n", b"\n", b"bitmap\n", b"'q\n", b"\"s\n", b"/* c\n*/\n",
                                     b"x\\\n", b"\0nul\n", b"\x1a"]) if rng.random() < 0.9 else b"")
    parts.append(b"#endif\n" * rng.randint(0, depth))
    return "in." + rng.choice(("c", "txt", "ITM", "TEX")), b"".join(parts)


def gen_marker(rng):
    """Marker lines (bitmap, avi, sound) and near misses after lines of every length, the
    rest of a line longer than a piece that is a marker text, CR-LF, at block seams."""
    words = [b"bitmap", b"avi", b"sound", b"bitma", b"Bitmap", b"avis", b"sounds", b"b", b"a", b"s",
             b"bitmap ", b" bitmap", b"ab", b"bb", b"sb"]
    parts = []
    if rng.random() < 0.3:
        parts.append(b"#define bitmap BM\n#define a A\n#define s S\n")
    if rng.random() < 0.3:
        parts.append(many_first_bytes(rng))
    size = 0
    target = rng.choice((2000, 20000, 70000, 140000))
    while size < target:
        r = rng.random()
        if r < 0.4:
            p = rng.choice(words) + rng.choice([b"\n", b"\n", b"\r\n", b"\r", b"\0\n", b"\\\n", b""])
        elif r < 0.5:
            L = rng.choice((8191, 8190, 8192, 8185, 16382, 8184))
            p = rng.choice([b"x", b"ab ", b"don't "]) * (L // 2)
            p = p[:L] + rng.choice(words) + b"\n"
        elif r < 0.6:
            p = b"#if 0\n" + rng.choice(words) + b"\n#endif\n" + rng.choice(words) + b"\n"
        elif r < 0.7:
            p = b"/* " + rng.choice(words) + b"\n" + rng.choice(words) + b"\n*/\n"
        elif r < 0.75:
            p = b'#include "y.ITM"\n'
        else:
            w = rng.randint(0, 90)
            p = (b"text a b s bitmap avi " * 5)[:w] + rng.choice([b"\n", b"\r\n"])
        parts.append(p)
        size += len(p)
    return "in." + rng.choice(("c", "txt", "ITM", "TEX")), b"".join(parts)


GENS = {"tok": gen_tok, "seam": gen_seam, "long": gen_long, "macro": gen_macro,
        "dir": gen_dir, "bytes": gen_bytes, "edge": gen_edge, "args": gen_args, "inc": gen_inc, "dname": gen_dname, "names": gen_names, "cond": gen_cond, "marker": gen_marker}


# --- round 4: help source, many defines, seams for directives and arguments --------

H_ASP = [b"WINDOWS", b"DOS", b"WINDOWS", b"DOS", b"NETWORK", b"NOPE", b"don't", b"A"]
H_TOP = [b"SETUP", b"EDITING", b"SETUP", b"EDITING", b"FILES", b"UNSET", b"T"]
H_WORDS = [b"the", b"a", b"bitmap", b"avi", b"sound", b"PRODUCT", b"VERSION", b"don't", b"it's",
           b"WINDOWS", b"x", b"endif", b"else", b"#", b"'", b"\"", b"/*", b"*/", b"//", b"\\"]


def h_dirline(rng):
    """One directive line of a help source, plain or odd."""
    r = rng.random()
    pre = rng.choice([b"#"] * 8 + [b"  #", b"#  ", b"\t#", b"# ", b"#/**/"])
    if r < 0.15:
        return pre + b"ifaspect " + rng.choice(H_ASP)
    if r < 0.3:
        return pre + rng.choice([b"endaspect", b"endif", b"endaspectx", b"endif junk", b"endif // c",
                                 b"endaspect ", b"endif\t", b"endif/**/"])
    if r < 0.42:
        return pre + b"iftopic " + rng.choice(H_TOP)
    if r < 0.52:
        return pre + rng.choice([b"else", b"else junk", b"else // x", b"elif 1", b"elif 0", b"elif VERSION > 3"])
    if r < 0.62:
        return pre + b"example " + rng.choice([b"p1.bmp 12", b"", b"x \"q\" PRODUCT", b"a\\b.bmp 3", b"/*c*/ 4",
                                              b"e.bmp " + b"9" * rng.randint(1, 300), b"\0x", b"'"])
    if r < 0.72:
        return pre + b"pragma " + rng.choice([b"topic t PRODUCT", b"", b"once", b"x \"PRODUCT\" 1PRODUCT",
                                             b"VERSION##VERSION", b"a /* c */ b", b"PRODUCT(", b"'q"])
    if r < 0.78:
        return pre + b"include " + rng.choice([b'"x.h"', b'"y.ITM"', b'"z.tex"', b'"n.h"', b'"oc3.h"', b'"cr.h"',
                                              b"<x.h>"])
    if r < 0.86:
        return pre + rng.choice([b"ifdef ", b"ifndef ", b"if "]) + rng.choice(H_TOP + H_ASP + [b"VERSION > 2", b"1", b""])
    if r < 0.9:
        return pre + rng.choice([b"define ", b"undef "]) + rng.choice(H_TOP + H_ASP) + rng.choice([b"", b" 1", b" x y"])
    if r < 0.94:
        return pre + rng.choice([b"line 40", b"error e", b"assert 1", b"", b"bogus", b"IFDEF X", b"ifdeff X"])
    return rng.choice([b"x#endif", b" text #else", b"##endif", b"#\\\nendif", b"#end\\\nif", b"#ifaspect\\\n DOS"])


def h_textline(rng):
    r = rng.random()
    if r < 0.1:
        return rng.choice([b"bitmap", b"avi", b"sound", b"bitmap ", b"bitma", b"sounds"])
    if r < 0.15:
        return b""
    n = rng.choice((1, 2, 3, 5, 8, 12, 20, 40, 2000))
    line = b" ".join(rng.choice(H_WORDS[:10]) for _ in range(rng.randint(1, n)))
    if rng.random() < 0.1:
        line = rng.choice([b"  ", b"\t", b"\x0c"]) + line
    if rng.random() < 0.05:
        line += rng.choice(H_WORDS[10:])
    return line


def gen_help(rng):
    """Help source: many directive lines among short text lines, directive lines
    started at every offset of a 16/32/64-byte look and at block seams, CR-LF,
    Ctrl-Z, NUL, long lines before directive lines."""
    parts = [b"#define WINDOWS\n#define DOS\n#define SETUP 1\n#define EDITING 1\n#define PRODUCT Marl W\n#define VERSION 4\n"]
    if rng.random() < 0.3:
        parts.append(many_first_bytes(rng))
    crlf = rng.random()
    size = len(parts[0])
    target = rng.choice((500, 3000, 20000, 66000, 140000))
    seams = [65536 * k for k in range(1, 4)]
    depth = 0
    while size < target:
        r = rng.random()
        if seams and size > seams[0] - 300 and rng.random() < 0.5:
            # put the next directive line so that a chosen byte of it sits at the seam
            s = seams.pop(0)
            d = h_dirline(rng)
            k = s - size - rng.randint(0, len(d) + 1)
            if k > 1:
                pad = bytearray(b"w" * (k - 1) + b"\n")
                for j in range(0, k - 1, rng.randint(8, 90)):
                    pad[j] = 0x0a
                parts.append(bytes(pad)); size += k
            line = d
        elif r < 0.45:
            line = h_dirline(rng)
            opens = b"#if" in line[:6] and b"#iff" not in line
            closes = b"endif" in line[:10] or b"endaspect" in line[:14]
            if opens and depth > 6:
                line = b"#endif"
                opens, closes = False, True
            if opens:
                depth += 1
            elif closes:
                if depth == 0 and rng.random() < 0.8:
                    line = b"#ifaspect WINDOWS"
                    depth += 1
                else:
                    depth = max(0, depth - 1)
            elif depth > 0 and rng.random() < 0.3:
                line = rng.choice([b"#endif", b"#endaspect"])
                depth -= 1
        elif r < 0.5:
            # a long line ending right before the next directive line, near a piece end
            L = rng.choice((8190, 8191, 8192, 8176, 8160, 4095, 16383)) - rng.randint(0, 3)
            line = (b"ab " * (L // 3 + 1))[:L]
        else:
            line = h_textline(rng)
        col = rng.random()
        if col < 0.2:
            # start the next line at a chosen offset of a 64-byte look
            off = (size + len(line) + 1) % 64
            want = rng.choice((0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63))
            line += b" " * ((want - off) % 64)
        end = b"\r\n" if (crlf < 0.3 or (crlf < 0.5 and rng.random() < 0.5)) else b"\n"
        if rng.random() < 0.01:
            end = rng.choice([b"\r", b"\\\n", b"\0\n", b"\x1a\n", b"\n\x1a", b" \\\r\n"])
        parts.append(line + end)
        size += len(line) + len(end)
    if rng.random() < 0.5:
        parts.append(b"#endif\n" * depth)
    if rng.random() < 0.2:
        parts[-1] = parts[-1].rstrip(b"\r\n")
    return "in." + rng.choice(("txt", "TEX", "ITM", "c")), b"".join(parts)


def gen_defs(rng):
    """Many #define/#undef of names that share first bytes, sums and lengths,
    redefinitions with equal and other bodies, bodies of every length, uses
    in text and in conditionals after each change."""
    n = rng.choice((20, 100, 500, 2000, 6000))
    style = rng.random()
    names = []
    for i in range(n):
        if style < 0.25:
            nm = "p%d" % i
        elif style < 0.5:
            nm = "".join(rng.sample("abcdefgh", rng.randint(2, 8)))
        elif style < 0.75:
            nm = "N_" + "x" * rng.randint(0, 40) + str(i % 7)
        else:
            nm = rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$") + "%x" % i
        names.append(nm.encode())
    names = list(dict.fromkeys(names))
    def body(rng):
        L = rng.choice((0, 1, 2, 14, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 256, 1000, 4000))
        b = bytearray()
        while len(b) < L:
            b += rng.choice([b"x", b" ", b"1", b"(", b")", b"\"s\"", b"'c'", b"/* c */", b"\\\n", b"##", b"#",
                             rng.choice(names), b"  \t", b"//"])
        return bytes(b[:L])
    parts = []
    for _ in range(rng.randint(n // 2, n * 3)):
        r = rng.random()
        nm = rng.choice(names)
        if r < 0.4:
            form = rng.random()
            if form < 0.6:
                parts.append(b"#define " + nm + b" " + body(rng) + b"\n")
            elif form < 0.8:
                parts.append(b"#define " + nm + b"(a,b) a " + body(rng) + b" b\n")
            elif form < 0.9:
                parts.append(b"#define " + nm + b"\n")
            else:
                parts.append(b"#  define\t" + nm + b"  " + body(rng) + rng.choice([b"  ", b"\r", b"/* x */", b""]) + b"\n")
        elif r < 0.55:
            parts.append(b"#undef " + nm + rng.choice([b"", b" ", b" junk", b"/**/"]) + b"\n")
        elif r < 0.65:
            parts.append(b"#ifdef " + nm + b"\nD " + nm + b"\n#else\nU " + nm + b"\n#endif\n")
        elif r < 0.7:
            parts.append(b"#if defined(" + nm + b") && " + nm + b" + 0\nI\n#endif\n")
        elif r < 0.9:
            parts.append(b" ".join(rng.choice(names) for _ in range(rng.randint(1, 12))) + b"\n")
        else:
            parts.append(nm + b"(1,2) " + nm + b"(" + rng.choice(names) + b"," + rng.choice(names) + b")\n")
    return "in." + rng.choice(("c", "c", "txt")), b"".join(parts)


def gen_argseam(rng):
    """Macro calls whose name, parenthesis, arguments or end lie across a 64 KB
    block seam or a piece end, with newlines, comments and CR-LF in them."""
    parts = [b"#define F(a,b) [a|b]\n#define G(a) <a>\n#define H G\n#define E()\n#define O obj\n"]
    size = len(parts[0])
    for s in (65536, 131072, 8192, 16384):
        if s < size:
            continue
        call = rng.choice([b"F(x,y)", b"F(\nx\n,\r\ny)", b"G(/* c */q)", b"H(F(1,2))", b"F((a,b),c)", b"E()",
                           b"G\n\n(z)", b"O", b"G(\"s,)\")", b"F(" + b"a" * rng.randint(1, 9000) + b",b)",
                           b"G(G(G(1)))", b"F(x,\\\ny)", b"G(a\x1a)", b"G (1)"])
        k = s - size - rng.randint(0, len(call))
        if k > 1:
            w = rng.choice([b"ab ", b"x", b"N16_abcdefghijkl "])
            pad = bytearray((w * (k // len(w) + 1))[:k])
            for j in range(rng.randint(40, 90), k - 1, rng.randint(40, 90)):
                pad[j] = 0x0a
            if rng.random() < 0.5:
                pad[-1] = 0x20
            parts.append(bytes(pad)); size += k
        parts.append(call); size += len(call)
    parts.append(b" tail\n")
    text = b"".join(parts)
    if rng.random() < 0.3:
        text = text.replace(b"\n", b"\r\n")
    return "in." + rng.choice(("c", "txt")), text


GENS.update({"help": gen_help, "defs": gen_defs, "argseam": gen_argseam})


def gen_redef(rng):
    """Calls whose arguments span lines holding #define and #undef of the macro
    being called, of the macros of its body and of its arguments, of names of
    the same size (whose records and bodies take the same room), and includes
    that redefine them, nested; the macros used after each change."""
    names = [b"F", b"G", b"H", b"K", b"Fx", b"Gx", b"FF", b"ab", b"ba"]
    parts = [b"#define F(a,b) [a|b] G(a)\n#define G(a) <a K>\n#define H(a) F(a,a)\n#define K k\n"
             b"#define Fx F\n#define ab ba\n#define ba 1\n"]
    def body(rng):
        L = rng.choice((0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 100, 1000, 8180, 8200))
        b = bytearray()
        while len(b) < L:
            b += rng.choice([b"x", b" ", rng.choice(names), b"(", b")", b"a", b"#a", b"a##b", b"1"])
        return bytes(b[:L])
    def directive(rng):
        n = rng.choice(names)
        r = rng.random()
        if r < 0.35:
            return b"#define " + n + rng.choice([b"(a,b) ", b"(a) ", b" ", b"() "]) + body(rng) + b"\n"
        if r < 0.6:
            return b"#undef " + n + b"\n"
        if r < 0.7:
            return b'#include "x.h"\n'
        if r < 0.8:
            return b"#ifdef " + n + b"\n#undef " + n + b"\n#else\n#define " + n + b" re\n#endif\n"
        return b"#define " + n + b" " + n + b"\n"
    for _ in range(rng.randint(5, 80)):
        m = rng.choice(names)
        r = rng.random()
        if r < 0.5:
            call = m + b"(" + rng.choice([b"", b"\n"]) + directive(rng) + rng.choice(names) + b"," + \
                (directive(rng) if rng.random() < 0.5 else b"") + rng.choice(names) + b"(1,2))"
        elif r < 0.7:
            call = m + b"\n" + directive(rng) + b"(" + rng.choice(names) + b")"
        elif r < 0.85:
            call = b"H(F(" + directive(rng) + b"G(1),\n" + directive(rng) + b"K))"
        else:
            call = directive(rng) + m
        parts.append(call + rng.choice([b"\n", b" ", b" x\n"]))
    return "in." + rng.choice(("c", "c", "txt")), b"".join(parts)


GENS["redef"] = gen_redef


def gen_look(rng):
    """Lines whose ends fall at chosen offsets of a 64-byte look and around
    half a piece (4096) and a piece (8192): lines that end in i, d, p or a
    backslash (as marker lines and continued lines do) without being either,
    marker lines, CR, NUL and backslashes at the first and last byte of a look,
    lines of 4095 to 8193 characters among short ones."""
    ends = [b"i", b"d", b"p", b"\\", b"x", b" ", b"avi", b"sound", b"bitmap", b"hid", b"map", b"\r",
            b"bitmap\\", b"\\\\", b"ip", b"\x1a", b"\0"]
    parts = []
    if rng.random() < 0.3:
        parts.append(b"#define bitmap BM\n#define avi AV\n#define p P\n")
    pos = sum(len(x) for x in parts)
    target = rng.choice((3000, 20000, 70000, 140000))
    while pos < target:
        r = rng.random()
        if r < 0.08:
            line = rng.choice([b"bitmap", b"avi", b"sound"])
        elif r < 0.2:
            L = rng.choice((4094, 4095, 4096, 4097, 4031, 4032, 4033, 8189, 8190, 8191, 8192, 8193, 12288))
            line = (rng.choice([b"w ", b"ab", b"xyz "]) * (L // 2 + 1))[:L - 1] + rng.choice(ends)[-1:]
        else:
            # a line whose end falls at a chosen offset of the look
            want = rng.choice((0, 1, 2, 31, 32, 33, 61, 62, 63))
            end = rng.choice(ends)
            k = (want - (pos + len(end)) % 64) % 64 + 64 * rng.randint(0, 2)
            line = (b"t " * (k // 2 + 1))[:k] + end
        nl = rng.choice([b"\n"] * 12 + [b"\r\n", b"\\\n", b"\n\n"])
        parts.append(line + nl)
        pos += len(line) + len(nl)
        if rng.random() < 0.03:
            parts.append(rng.choice([b"#if 0\n", b"#endif\n", b"#ifdef p\n", b"#else\n", b'#include "x.h"\n']))
    return "in." + rng.choice(("txt", "c", "TEX", "ITM")), b"".join(parts)


GENS["look"] = gen_look


BIG_SIZES = (9000, 60000, 65536, 70000, 131000, 131072, 140000, 200000, 262144, 270000, 420000,
             600000, 1100000)


def big_unit(rng, crlf):
    """A few lines of help source or C: text, balanced groups, inactive groups with odd lines."""
    r = rng.random()
    nl = b"\r\n" if crlf == 2 or (crlf == 1 and rng.random() < 0.5) else b"\n"
    if r < 0.55:
        lines = [h_textline(rng) for _ in range(rng.randint(1, 6))]
    elif r < 0.65:
        lines = [b"#ifaspect " + rng.choice(H_ASP)] + [h_textline(rng) for _ in range(rng.randint(0, 3))] + [b"#endaspect"]
    elif r < 0.73:
        lines = [b"#iftopic " + rng.choice(H_TOP), h_textline(rng), b"#else", h_textline(rng), b"#endif"]
    elif r < 0.8:
        lines = [rng.choice([b"#if 0", b"#ifdef NOPE", b"#ifndef DOS", b"#if VERSION > 9"])]
        for _ in range(rng.randint(1, 5)):
            lines.append(rng.choice([h_textline(rng), b"/* #endif */", b"'#endif", b"\"#else", b"#bogus",
                                     b"  #  elif", b"#if 1", b"#endif", b"#\\", b"x \\", b"\x0c#pragma x",
                                     b"bitmap", b"//#endif \\"]))
            if lines[-1] == b"#if 1":
                lines.append(b"#endif")
        lines.append(b"#endif")
    elif r < 0.86:
        lines = [rng.choice([b"#pragma topic t PRODUCT", b"#example p1.bmp 12", b"#pragma once", b"#line 4000",
                             b"#include \"x.h\"", b"#include \"y.ITM\"", b"#include \"z.tex\"", b"#define Q%d %d" % (rng.randint(0, 9), rng.randint(0, 99)),
                             b"#undef Q3", b"#pragma a /* c */ b", b"#example e.bmp 9 PRODUCT"])]
    elif r < 0.9:
        lines = [rng.choice([b"bitmap", b"avi", b"sound"]), h_textline(rng)]
    elif r < 0.95:
        names = ["PRODUCT", "VERSION", "Q3", "M"]
        lines = [b"".join(r_frag(rng, names) for _ in range(rng.randint(1, 30))).replace(b"\x1a", b"z")]
    else:
        L = rng.choice((200, 1000, 4095, 8190, 8192, 8193, 16383, 16385))
        lines = [(rng.choice([b"ab ", b"w", b"PRODUCT ", b"t\t"]) * (L // 2 + 1))[:L]]
    return nl.join(l.replace(b"\x1a", b"z") for l in lines) + nl


SEAM_SPECIALS = [b"\r\n", b"\r\r\n", b"\0", b"\\\n", b"\\\r\n", b"/*x*/", b"/* long\n comment */", b"//c\n",
                 b"\nbitmap\n", b"\nbitmap\r\n", b"\navi\n", b"\n#ifaspect NOPE\nhid\n#endaspect\n",
                 b"\n#if 0\n/* x\n#endif */\n#endif\n", b"\n#ifaspect DOS\nseen\n#endaspect\n", b"\n#include \"x.h\"\n",
                 b"\n#include \"z.tex\"\n", b"\n#pragma topic t PRODUCT\n", b"\n#example p.bmp 3\n", b"\"str\"",
                 b"PRODUCT", b"VERSION", b"\n#define M(a) [a]\nM(\n1 , 2\n)\n", b"M(x)", b"\n\n\n", b"\r", b"\x0c",
                 b"\n#iftopic SETUP\nt\n#else\ne\n#endif\n", b"\n  #  endif\n", b"\n#\\\nendif\n", b"\x80\xff",
                 b"\n#ifdef DOS\nd\n#endif\n", b"\n#if VERSION > 2\nv\n#endif\n", b"\n#include \"nope.h\"\n",
                 b"\n#error stop here\n", b"\n#include \"n.h\"\n", b"\n#include \"oc.h\"\n"]


def fill_with_specials(rng, buf, spots, eof_at, target, unit):
    """buf filled with the units unit() draws up to each of the spots, where a
    special is put so that a chosen byte of it sits there (a Ctrl-Z at eof_at,
    which ends the text), then up to target bytes."""
    for s in spots:
        if s == eof_at:
            special = b"\x1a"
        else:
            special = rng.choice(SEAM_SPECIALS)
            if rng.random() < 0.08:
                L = rng.choice((8190, 8191, 8192, 12000, 16383, 16390))
                special = (b"wx " * (L // 3 + 1))[:L] + b"\n"
        start = s - rng.randint(0, len(special))
        if start < len(buf):
            continue
        while len(buf) < start:
            u = unit()
            if len(buf) + len(u) > start:
                k = start - len(buf)
                u = (b"f" * (k - 1) + b"\n") if k > 0 else b""
            buf += u
        buf += special
        if special == b"\x1a":
            buf += b"after ctrl-z\n" * rng.randint(0, 3) + b"\x1a more"
            return bytes(buf)
    while len(buf) < target:
        buf += unit()
    return bytes(buf)


def big_text(rng, target, allow_eof=True):
    crlf = rng.choice((0, 0, 1, 2))
    buf = bytearray(b"#define WINDOWS\n#define DOS\n#define SETUP 1\n#define EDITING 1\n"
                    b"#define PRODUCT Marl W\n#define VERSION 4\n#define M(a) [a]\n")
    # places where something special sits: block seams, their neighbours, random offsets
    spots = []
    for k in range(1, target // 65536 + 2):
        s = 65536 * k
        for _ in range(rng.randint(1, 3)):
            spots.append(s + rng.choice((0, 0, 0, -1, 1, -2, 2, -3, 3, -64, 64, -4096, 4096, -8192, 8192,
                                         -16384, 16384, -32768, -65, -63)))
    for _ in range(rng.randint(0, 6)):
        spots.append(rng.randrange(100, max(101, target)))
    spots = sorted(set(x for x in spots if 0 < x < target + 200))
    eof_at = None
    if allow_eof and rng.random() < 0.2 and spots:
        eof_at = rng.choice(spots)
    return fill_with_specials(rng, buf, spots, eof_at, target, lambda: big_unit(rng, crlf))

def gen_big(rng):
    """Files above and below the read-ahead threshold, specials at 64 KB seams, big includes."""
    size = rng.choice(BIG_SIZES)
    r = rng.random()
    if r < 0.6:
        return "in." + rng.choice(("txt", "TEX", "ITM", "c")), big_text(rng, size)
    # a big include (once, twice, nested) from a small or big main file
    inc = big_text(rng, size)
    if rng.random() < 0.12:
        # a big file that includes itself: nested to the limit, each level open at once
        k = rng.randrange(len(inc) + 1) if rng.random() < 0.5 else 0
        k = inc.rfind(b"\n", 0, k) + 1
        inc = inc[:k] + b'#include "big.h"\n' + inc[k:]
    main = [b"#define PRODUCT Main\nbefore\n"]
    extra = [("big.h", inc)]
    main.append(rng.choice([b'#include "big.h"\n', b'#include "sub/big2.h"\n', b'#include <big.h>\n']))
    for _ in range(rng.randint(0, 3)):
        main.append(rng.choice([b'#include "big.h"\n', b'#include "sub/big2.h"\n', b"text between\n",
                                b'#include "x.h"\n', b"#ifaspect NOPE\n#include \"big.h\"\n#endaspect\n"]))
    if rng.random() < 0.5:
        extra.append(("sub/big2.h", big_text(rng, rng.choice(BIG_SIZES)) + b'\n#include "x.h"\n'))
    else:
        extra.append(("sub/big2.h", b'in big2\n#include "big.h"\nafter\n'))
    if rng.random() < 0.3:
        main.append(big_text(rng, rng.choice(BIG_SIZES), allow_eof=False))
    return "in." + rng.choice(("txt", "c")), b"".join(main), extra


PR_BODIES = [b"", b"x", b"Marl W", b"4", b"0x1F", b"a+b", b"a + b", b"-1", b"(x)", b"\"str\"", b"'c'",
             b"P2", b"P3 P2", b"P1", b"LONGWORD_abcdefghijklmnopqrstuvwxyz_0123456789", b"x ## y", b"# x",
             b"F(1)", b"F", b"a /* c */ b", b"a // c", b"\\", b"don't", b"$x", b"1.5e+3", b"==", b"...", b"->",
             b"it's here", b"VERSION", b"__LINE__", b"__FILE__", b"defined", b"  lead", b"trail  ", b"\t",
             b"w " * 40, b"z" * 70, b"P4", b"Q"]


def gen_pragma(rng):
    """#pragma lines whose words are macros of plain and other texts, redefined
    between uses, chains, function-like names, comments and continuations."""
    names = [b"P1", b"P2", b"P3", b"P4", b"Q", b"PRODUCT", b"VERSION", b"F", b"x", b"y", b"LONG_NAME_OF_MACRO_17"]
    parts = []
    if rng.random() < 0.4:
        # many names (the name filter, the name cache's slots), and near misses of them in the lines
        stem = rng.choice([b"nm", b"Name_", b"a", b"LONGPREFIX_abcdefgh_", b"x$", b"q'"])
        many = [stem + b"%d" % i for i in range(rng.choice((50, 500, 3000)))]
        for n in many:
            parts.append(b"#define " + n + b" " + rng.choice([b"w", b"1", b"", b"P1", b"(x)", n]) + b"\n")
        for n in rng.sample(many, min(len(many), 40)):
            if rng.random() < 0.3:
                parts.append(b"#undef " + n + b"\n")
        names = names + rng.sample(many, min(len(many), 60)) + [n + b"x" for n in many[:20]] + [n[:-1] for n in many[:20]]
    nl = b"\r\n" if rng.random() < 0.2 else b"\n"
    def define():
        n = rng.choice(names)
        if rng.random() < 0.15:
            return b"#define " + n + b"(a) [a]" + rng.choice(PR_BODIES)
        if rng.random() < 0.1:
            return b"#undef " + n
        return b"#define " + n + rng.choice([b" ", b"\t", b" /* c */ "]) + rng.choice(PR_BODIES)
    for _ in range(rng.randint(2, 10)):
        parts.append(define() + nl)
    for _ in range(rng.randint(5, 200)):
        r = rng.random()
        if r < 0.5:
            words = []
            for _ in range(rng.randint(0, 8)):
                w = rng.random()
                if w < 0.6:
                    words.append(rng.choice(names))
                elif w < 0.75:
                    words.append(rng.choice([b"topic", b"t", b"once", b"1PRODUCT", b"PRODUCT(", b"F(P1)", b"F (x)",
                                             b"\"P1\"", b"'P2'", b"P1##P2", b"#P1", b"/*P1*/", b"//P1", b"\\\n", b"P1\\\nP2"]))
                else:
                    words.append(rng.choice(PR_BODIES))
            sep = rng.choice([b" ", b"", b"\t", b"  ", b",", b"+"])
            line = rng.choice([b"#pragma ", b"#pragma\t", b"  #  pragma ", b"#pragma"]) + sep.join(words)
            if rng.random() < 0.05:
                line += b" " * rng.choice((4000, 8150, 8180, 8190, 16370))
            if rng.random() < 0.05:
                # names across a piece end of the line
                k = rng.choice((8170, 8180, 8185, 8188, 8190, 8191, 8192, 16375)) - rng.randint(0, 12)
                line = line[:8] + b" " * k + line[8:]
            parts.append(line + nl)
        elif r < 0.7:
            parts.append(define() + nl)
        elif r < 0.8:
            parts.append(b" ".join(rng.choice(names) for _ in range(rng.randint(1, 6))) + nl)
        elif r < 0.87:
            parts.append(rng.choice([b"#example e.bmp P1 PRODUCT", b"#ifaspect P1", b"#endif", b"#if P1",
                                     b"#ifdef P2", b"#else", b"#aspect P1", b"#line 100", b"#item P2"]) + nl)
        else:
            parts.append(h_textline(rng) + nl)
    r = rng.random()
    extra = []
    if r < 0.3:
        # the text ends right after a name of the pragma line, no newline
        parts.append(b"#pragma x " + rng.choice(names) + rng.choice([b"", b" ", b"\\", b" P1", b"/*"]))
    elif r < 0.5:
        # an include whose last line is such a pragma line
        extra = [("pe.h", b"#pragma in " + rng.choice(names) + rng.choice([b"", b" ", b" P2", b"\r"]))]
        parts.insert(rng.randrange(len(parts) + 1), b'#include "pe.h"' + nl)
    return "in." + rng.choice(("txt", "TEX", "ITM", "c")), b"".join(parts), extra


IF_NUMS = [b"0", b"1", b"2", b"7", b"9", b"10", b"00", b"01", b"08", b"0x10", b"0X1f", b"1U", b"1L", b"1u",
           b"32767", b"32768", b"32769", b"65535", b"65536", b"65537", b"40000", b"99999", b"100000",
           b"4294967295", b"4294967296", b"123456789012345", b"1234567890123456", b"99999999999999999999",
           b"'a'", b"'\\0'", b"1.5", b"-1", b"- 1", b"+1", b"~0", b"(1)", b"1e3", b"1_0", b"9x"]
IF_BODIES = [b"0", b"1", b"2", b"10", b"00", b"01", b"32767", b"32768", b"65535", b"65536", b"40000", b"99999",
             b"123456789012345", b"1234567890123456", b"-1", b"(2)", b"1+1", b"", b"x", b"ZERO", b"ONE", b"0x20",
             b"1L", b"3U", b"'c'", b"1 ", b" 1", b"1 /* c */", b"defined", b"N1", b"4 4", b"12abc"]
IF_NAMES = [b"ZERO", b"ONE", b"N1", b"N2", b"N3", b"BIG", b"NEG", b"UNDEF", b"F", b"E", b"__LINE__", b"__FILE__",
            b"__DATE__", b"defined", b"sizeof", b"don't", b"a$b", b"VERSION", b"WINDOWS", b"_x", b"LONG_NAME_12345678"]


def if_operand(rng):
    r = rng.random()
    neg = rng.choice([b"", b"", b"", b"!", b"! ", b"!!", b"-", b"~"])
    if r < 0.35:
        o = rng.choice(IF_NUMS)
    elif r < 0.7:
        o = rng.choice(IF_NAMES)
    else:
        n = rng.choice(IF_NAMES)
        o = rng.choice([b"defined " + n, b"defined(" + n + b")", b"defined ( " + n + b" )", b"defined(" + n,
                        b"defined", b"defined()", b"defined " + n + b" " + n, b"defined\t" + n])
    return neg + o


def gen_ifexpr(rng):
    """#if and #elif lines of one or two operands (numbers of every size and form,
    names of no macro, macros whose text is a number or not, defined), the
    comparisons, && and ||, blanks, and lines the expression reader must take
    (three operands, parentheses, comments, continuations, trailing text)."""
    parts = []
    nl = b"\r\n" if rng.random() < 0.15 else b"\n"
    def define():
        n = rng.choice(IF_NAMES[:10] + [b"VERSION", b"WINDOWS"])
        if rng.random() < 0.1:
            return b"#undef " + n
        if rng.random() < 0.08:
            return b"#define " + n + b"(a) a"
        return b"#define " + n + b" " + rng.choice(IF_BODIES)
    for _ in range(rng.randint(3, 12)):
        parts.append(define() + nl)
    ops = [b"==", b"!=", b"<", b">", b"<=", b">=", b"&&", b"||", b"=", b"<<", b">>", b"&", b"|", b"+", b"-",
           b"*", b"/", b"%", b"^", b"? 1 :", b"=<", b"!", b"==="]
    weights = [6, 6, 5, 5, 5, 5, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]
    stack = []  # per open group: has it had its #else
    k = 0
    sp = lambda: rng.choice([b" ", b" ", b"", b"  ", b"\t", b" \t"])
    for _ in range(rng.randint(10, 250)):
        r = rng.random()
        if r < 0.5 or not stack:
            e = if_operand(rng)
            if rng.random() < 0.75:
                e = e + sp() + rng.choices(ops, weights)[0] + sp() + if_operand(rng)
            if rng.random() < 0.1:
                e = e + sp() + rng.choice(ops[:8]) + sp() + if_operand(rng)
            if rng.random() < 0.08:
                e = rng.choice([b"(" + e + b")", e + b" /* c */", e + b" // c", e + b"\\" + nl + b"1", e + b" junk",
                                e + b"\x0c", e + b"\x0b", b"/**/" + e, e + b"\r"])
            if rng.random() < 0.04:
                # the condition across a piece end of a long line
                e = b" " * (rng.choice((8170, 8180, 8185, 8188, 8190, 8192, 16380)) - rng.randint(0, 10)) + e
            if stack and not stack[-1] and rng.random() < 0.4:
                parts.append(rng.choice([b"#elif ", b"#elif\t", b"# elif "]) + e + nl)
            elif len(stack) < 8:
                parts.append(rng.choice([b"#if ", b"#if ", b"#if\t", b"  #  if ", b"#if"]) + e + nl)
                stack.append(False)
            else:
                parts.append(b"#endif" + nl)
                stack.pop()
                continue
            k += 1
            parts.append(b"T%d __LINE__" % k + nl)
        elif r < 0.62:
            if not stack[-1]:
                parts.append(b"#else" + nl + b"E%d" % k + nl)
                stack[-1] = True
        elif r < 0.85:
            parts.append(b"#endif" + nl)
            stack.pop()
        elif r < 0.93:
            parts.append(define() + nl)
        else:
            parts.append(rng.choice([b"text ONE ZERO N1", b"#line 32767", b"#line 1", b"BIG NEG"]) + nl)
    depth = len(stack)
    parts.append(b"#endif" * 0 + (b"#endif" + nl) * max(0, depth))
    if rng.random() < 0.15:
        parts.append(b"#if " + if_operand(rng) + rng.choice([b"", b" == 1", b" && ONE"]))  # no newline at the end
    return "in." + rng.choice(("c", "txt", "TEX")), b"".join(parts)


def gen_skipblank(rng):
    """Skipped groups of many lines with leading blanks (space, tab, 0x1F) of 0
    to 140 bytes, whose blanks the main pass writes: enough of them to fill the
    output buffer several times; stops (slash, backslash, NUL, VT, FF, 0x1D)
    inside and at line starts, nested groups, lines at every offset of a look."""
    nl = b"\r\n" if rng.random() < 0.2 else b"\n"
    parts = [b"#define X 1" + nl]
    target = rng.choice((3000, 30000, 70000, 140000, 300000))
    size = 0
    blanks = rng.choice([b" ", b"\t", b" \t", b"\x1f", b" \t\x1f", b"        "])
    while size < target:
        parts.append(rng.choice([b"#if 0", b"#ifdef NOPE", b"#if X\nact\n#else", b"  #  if 0", b"#ifndef X"]) + nl)
        depth = 0
        for _ in range(rng.randint(1, 400)):
            r = rng.random()
            lead = bytes(rng.choice(blanks) for _ in range(rng.choice((0, 0, 1, 2, 3, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 140))))
            if r < 0.6:
                body = rng.choice([b"w", b"text here", b"a b c", b"", b"x" * rng.randint(1, 70), b"don't", b"\"q\"",
                                   b"ab/cd", b"a\\", b"a /* c */ b", b"// c", b"\x00", b"a\x0bb", b"\x0c", b"\x1dz",
                                   b"#", b"# x", b"bitmap", b"x#endif"])
            elif r < 0.75:
                body = rng.choice([b"#if 1", b"#ifdef X", b"#ifaspect DOS", b"#iftopic SETUP"])
                depth += 1
            elif r < 0.88 and depth > 0:
                body = rng.choice([b"#endif", b"#endaspect", b"#else", b"#elif 1"])
                if body in (b"#endif", b"#endaspect"):
                    depth -= 1
            else:
                body = rng.choice([b"#define Q 1", b"#pragma x", b"#include \"nope.h\"", b"#error e", b"#bogus", b"#"])
            parts.append(lead + body + nl)
            size += len(lead) + len(body) + 2
        parts.append(nl.join([b"#endif"] * depth) + (nl if depth else b""))
        parts.append(rng.choice([b"#endif", b"#else\nelse text\n#endif", b"#elif 1\nel\n#endif"]) + nl)
        parts.append(rng.choice([b"active X", b"", b"   lead", b"\tt"]) + nl)
    return "in." + rng.choice(("c", "txt", "TEX")), b"".join(parts)


def gen_incagain(rng):
    """Files included again and again: small (kept) and large (not kept), from the
    main file and from each other, the same name found in other directories,
    in other spellings (case, backslashes, ./, sub/..), with guards, including
    themselves, .ITM/.TEX records, #line between, macros as names, comments and
    blanks before the name, a missing file at the end."""
    files = {}
    def body(name, k):
        t = [b"in %s %d __FILE__ __LINE__\n" % (name.encode(), k)]
        if rng.random() < 0.3:
            t.append(b"#define G_%d %d\n" % (k, k))
        if rng.random() < 0.2:
            t.append(rng.choice([b"/* open", b"no newline", b"\x1aafter", b"", b"#pragma p\n", b"bitmap\n"]))
        return b"".join(t)
    for n in ("a.h", "b.h", "sub/a.h", "sub2/a.h", "c.ITM", "d.TEX", "sub/e.tex", "big.h"):
        files[n] = body(n, len(files))
    files["big.h"] = b"big start\n" + b"".join(b"big line %d\n" % i for i in range(rng.choice((3000, 8000, 20000)))) + b"big end\n"
    files["g.h"] = b"#ifndef G_H\n#define G_H\nguarded\n#include \"g.h\"\n#endif\n"
    files["self.h"] = (b"self __LINE__\n#ifndef S1\n#define S1\n#include \"self.h\"\n#elif !defined(S2)\n#define S2\n"
                       b"#include \"self.h\"\n#elif !defined(S3)\n#define S3\n#include \"SELF.H\"\n#endif\n")
    files["sub/inc.h"] = b"sub inc\n#include \"a.h\"\n#include <a.h>\n"
    names = [b'"a.h"', b'"A.H"', b'"b.h"', b'<a.h>', b'"sub/a.h"', b'"sub\\a.h"', b'"./a.h"', b'"sub/../a.h"',
             b'"c.ITM"', b'"c.itm"', b'"d.TEX"', b'"sub/e.tex"', b'"big.h"', b'"g.h"', b'"self.h"', b'"sub/inc.h"',
             b'"sub2/a.h"', b"NAME", b"QN", b'"a.h" junk', b'"a.h" /* c */', b'"nope.h"']
    parts = [b'#define NAME "a.h"\n#define QN <b.h>\n']
    for _ in range(rng.randint(2, 60)):
        r = rng.random()
        if r < 0.7:
            nm = rng.choice(names[:-1] if rng.random() < 0.98 else names)
            parts.append(rng.choice([b"#include ", b"#include\t", b"#  include  ", b"#include/**/", b"#include \t "]) + nm + b"\n")
        elif r < 0.8:
            parts.append(rng.choice([b'#line 10 "sub/x.c"\n', b"#line 5\n", b'#line 1 "in.c"\n']))
        elif r < 0.9:
            parts.append(b"text __LINE__\n")
        else:
            parts.append(rng.choice([b"#ifdef G_H\n#include \"a.h\"\n#endif\n", b"#if 0\n#include \"nope.h\"\n#endif\n",
                                     b"#undef NAME\n#define NAME \"b.h\"\n"]))
    extra = list(files.items())
    return "in." + rng.choice(("c", "txt")), b"".join(parts), extra


# Above the size from which the stream reads a file ahead on a second thread (4 MB
# after the first block).
HUGE_SIZES = (4 * 2**20 + 65536 + 1, 4 * 2**20 + 2 * 65536, 4400000, 5000000)


def huge_text(rng, target, allow_eof=True):
    """A file above the read-ahead threshold (4 MB after the first block): units
    drawn from a pool, with specials at many 64 KB seams (all of them near the
    start, the threshold and the end, some between) and random offsets."""
    crlf = rng.choice((0, 0, 1, 2))
    pool = [big_unit(rng, crlf) for _ in range(3000)]
    buf = bytearray(b"#define WINDOWS\n#define DOS\n#define SETUP 1\n#define EDITING 1\n"
                    b"#define PRODUCT Marl W\n#define VERSION 4\n#define M(a) [a]\n")
    nblocks = target // 65536 + 1
    ks = set(range(1, 8)) | set(range(62, 70)) | set(range(nblocks - 4, nblocks + 1))
    ks |= set(rng.sample(range(1, nblocks + 1), min(nblocks, rng.randint(5, 40))))
    spots = []
    for k in sorted(ks):
        for _ in range(rng.randint(1, 2)):
            spots.append(65536 * k + rng.choice((0, 0, 0, -1, 1, -2, 2, -3, 3, -64, 64, -4096, 4096,
                                                 -8192, 8192, -8191, -8190, -16384)))
    for _ in range(rng.randint(0, 10)):
        spots.append(rng.randrange(100, target))
    spots = sorted(set(x for x in spots if 0 < x < target + 200))
    eof_at = None
    if allow_eof and rng.random() < 0.2 and spots:
        eof_at = rng.choice(spots[len(spots) // 3:])
    return fill_with_specials(rng, buf, spots, eof_at, target, lambda: rng.choice(pool))

def gen_huge(rng):
    """Files above the read-ahead threshold: the main input, or includes (once,
    twice, nested two deep, from a small or huge main file)."""
    size = rng.choice(HUGE_SIZES)
    r = rng.random()
    if r < 0.5:
        return "in." + rng.choice(("txt", "TEX", "ITM", "c")), huge_text(rng, size)
    inc = huge_text(rng, size)
    extra = [("big.h", inc)]
    main = [b"#define PRODUCT Main\nbefore\n",
            rng.choice([b'#include "big.h"\n', b'#include "sub/big2.h"\n', b'#include <big.h>\n'])]
    for _ in range(rng.randint(0, 3)):
        main.append(rng.choice([b'#include "big.h"\n', b'#include "sub/big2.h"\n', b"text between\n",
                                b'#include "x.h"\n', b"#ifaspect NOPE\n#include \"big.h\"\n#endaspect\n"]))
    if rng.random() < 0.3:
        # a huge include that includes another huge file part way
        t = huge_text(rng, rng.choice(HUGE_SIZES), allow_eof=False)
        k = t.find(b"\n", rng.randrange(len(t))) + 1
        extra.append(("sub/big2.h", t[:k] + b'#include "big.h"\n' + t[k:]))
    else:
        extra.append(("sub/big2.h", b'in big2\n#include "big.h"\nafter\n'))
    if rng.random() < 0.2:
        main.append(huge_text(rng, rng.choice(HUGE_SIZES), allow_eof=False))
    return "in." + rng.choice(("txt", "c")), b"".join(main), extra


def gen_hugelook(rng):
    """A file above the read-ahead threshold whose lines end at chosen offsets of
    the 64-byte looks (file offsets: the blocks start at multiples of 64 KB), in
    i, d, p, a backslash, CR, NUL or as marker lines; stretches of long skipped
    groups and of plain text, which the main pass takes fast (the reader may
    retire), between them."""
    ends = [b"i", b"d", b"p", b"\\", b"x", b" ", b"avi", b"sound", b"bitmap", b"hid", b"map", b"\r",
            b"bitmap\\", b"\\\\", b"ip", b"\0", b"bitmap\r"]
    target = rng.choice((4 * 2**20 + 70000, 4500000, 5200000))
    crlf = rng.random() < 0.2
    parts = [b"#define bitmap BM\n" if rng.random() < 0.3 else b""]
    pos = len(parts[0])
    plain = [b"plain text of a line here\n" * 40, b"w " * 2000 + b"\n", (b"x" * 63 + b"\n") * 30]
    while pos < target:
        r = rng.random()
        if r < 0.02:
            # a long stretch the main pass takes fast
            k = rng.randint(20, 400)
            body = b"".join(rng.choice(plain) for _ in range(k))
            chunk = rng.choice([b"#if 0\n" + body + b"#endif\n", body])
        elif r < 0.1:
            chunk = rng.choice([b"bitmap", b"avi", b"sound"]) + (b"\r\n" if crlf else b"\n")
        elif r < 0.15:
            L = rng.choice((4095, 4096, 8189, 8190, 8191, 8192, 8193, 12288))
            chunk = (rng.choice([b"w ", b"ab"]) * (L // 2 + 1))[:L - 1] + rng.choice(ends)[-1:] + b"\n"
        else:
            want = rng.choice((0, 1, 2, 31, 32, 33, 61, 62, 63))
            end = rng.choice(ends)
            nl = rng.choice([b"\n"] * 12 + [b"\r\n", b"\\\n", b"\n\n"])
            k = (want - (pos + len(end)) % 64) % 64 + 64 * rng.randint(0, 3)
            chunk = (b"t " * (k // 2 + 1))[:k] + end + nl
        parts.append(chunk)
        pos += len(chunk)
        if rng.random() < 0.01:
            c = rng.choice([b"#if 0\n", b"#endif\n", b"#ifdef p\n", b"#else\n", b'#include "x.h"\n'])
            parts.append(c)
            pos += len(c)
    return "in." + rng.choice(("txt", "c", "TEX", "ITM")), b"".join(parts)


GENS.update({"big": gen_big, "pragma": gen_pragma, "ifexpr": gen_ifexpr, "skipblank": gen_skipblank,
             "incagain": gen_incagain, "huge": gen_huge, "hugelook": gen_hugelook})


def options(rng):
    a = []
    if rng.random() < 0.35:
        a.append("-C")
    if rng.random() < 0.2:
        a.append("-X%d" % rng.randint(1, 3))
    if rng.random() < 0.1:
        a.append("--line-markers")
    if rng.random() < 0.1:
        a.append("-DU=u_def")
    if rng.random() < 0.05:
        a.append("-N")
    if rng.random() < 0.1:
        a.append("-A")
    if rng.random() < 0.1:
        a.append("-M" + rng.choice("SMCLl"))
    if rng.random() < 0.1:
        a.append("--deps=deps.mk")
    return a + ["-Isub", "-I."]


def draw(gen, seed, i):
    """Input i of generator gen for a seed: (label, args, files, stdin)."""
    rng = random.Random("%s-%d-%d" % (gen, seed, i))
    got = GENS[gen](rng)
    name, text = got[0], got[1]
    extra = got[2] if len(got) > 2 else []
    args = options(rng)
    if extra:
        args = args[:-2] + ["-Isub", "-Isub2", "-I."]
    stdin = b""
    if rng.random() < 0.15:
        stdin = text
        args = args + ["-"]
        files = INCS + extra
    else:
        args = args + [name]
        files = INCS + extra + [(name, text)]
    if rng.random() < 0.1:
        args = args + ["out.txt"]
    return "targeted %s %d:%d" % (gen, seed, i), args, files, stdin


def jobs(count, seed):
    """count inputs, the generators taken in turn."""
    kinds = sorted(GENS)
    return [draw(kinds[i % len(kinds)], seed, i) for i in range(count)]
