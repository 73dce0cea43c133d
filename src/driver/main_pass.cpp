// The main text pass: line starts (blanks, empty lines, directives, skipped
// lines) and lines of active text, whose macro names are expanded, whose
// numbers and literals are copied by the scanners, and whose other characters
// are written as they come.
//
// Most text needs none of that: words that are no macro names, blanks,
// punctuation, line ends. copy_text_run copies such text in runs straight
// from the buffer of the current frame, and hands everything else to the
// character-by-character loop below it, with the input exactly where that
// loop would have found it.
#include "driver/main_pass.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define MARL_WIDE_RUNS 1
#else
#define MARL_WIDE_RUNS 0
#endif

#include "directives/directive.h"
#include "driver/line_markers.h"
#include "driver/options.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"
#include "macros/symbols.h"
#include "platform/cpu.h"
#include "platform/output.h"
#include "platform/text_stream.h"

namespace marl {

bool wide_text_runs = MARL_WIDE_RUNS && cpu_has_wide_vectors();
bool runs_take_file_lines = true;
bool skipped_lines_by_look = true;

namespace {

void write_line_end() {
    if (tex_mode) {
        out_char('\\');
        out_char('n');
    } else {
        out_char('\n');
    }
}

constexpr int NOTHING_PENDING = -1;

// Where copy_text_run stopped: at a line start (the line end before it
// written) or inside a text line, and the character it has already read and
// left to its caller, if any. Where it stopped before a macro name it has
// looked up, the macro and the end of its name (see expand_found).
struct TextRun {
    bool line_start;
    int pending;
    MacroDef* macro = nullptr;
    const unsigned char* name_end = nullptr;
};

// Properties of a byte for copy_text_run, one table lookup each. RUN_BACK is
// reader_plain with the newline added.
constexpr std::uint8_t RUN_BACK = 1;  // get_char hands it out as it is (a newline
                                      // counted): reading it and stepping back
                                      // over it leaves the input as it was
constexpr std::uint8_t RUN_NAME = 2;  // continues a name (MARK_NOEXPAND aside)

struct RunTable {
    std::uint8_t v[256];
    constexpr RunTable() : v() {
        for (int b = 1; b < 256; ++b) {
            bool plain = b != 0x0B && b != 0x0C && b != MARK_NOEXPAND && b != '/' && b != '\\';
            bool name = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                        (b >= '0' && b <= '9') || b == '_' || b == '$' || b == '\'';
            v[b] = static_cast<std::uint8_t>((plain ? RUN_BACK : 0) | (name ? RUN_NAME : 0));
        }
    }
};
constexpr RunTable run_table;

inline bool reads_back_exactly(unsigned char b) {
    return run_table.v[b] & RUN_BACK;
}
[[maybe_unused]] inline bool is_name_char(unsigned char b) {  // used where SSE2 is not there
    return run_table.v[b] & RUN_NAME;
}

// The end of the name that starts at p, and the sum of its bytes. Every text
// of the reader is followed by SIZE_TEXT_SLACK readable bytes after its NUL,
// which ends any name, so the scan may look at 16 bytes at a time.
inline const unsigned char* scan_name(const unsigned char* p, unsigned* sum) {
#if defined(__SSE2__)
    static_assert(SIZE_TEXT_SLACK >= 15, "a 16-byte look at the NUL stays in the slack");
    alignas(16) static const unsigned char leading[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF};
    auto in_range = [](__m128i x, char lo, char hi) {
        __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(lo));
        return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), t);
    };
    unsigned total = 0;
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i name = _mm_or_si128(in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'),
                                    in_range(v, '0', '9'));
        name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('$')));
        name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        auto ends = static_cast<unsigned>(~_mm_movemask_epi8(name)) & 0xFFFFu;
        unsigned n = ends != 0 ? static_cast<unsigned>(__builtin_ctz(ends)) : 16;
        __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leading + 16 - n));
        __m128i sums = _mm_sad_epu8(_mm_and_si128(v, keep), _mm_setzero_si128());
        total += static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
                 static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        p += n;
        if (n < 16) break;
    }
    *sum = total;
    return p;
#else
    unsigned total = 0;
    while (is_name_char(*p)) total += *p++;
    *sum = total;
    return p;
#endif
}

// The end of the token at p when the text line loop below would write it
// unchanged (an identifier that is no macro name, a decimal number, a full
// stop, punctuation), having read the byte after it and stepped back; p
// itself when the token needs that loop. For a macro name that lies plainly
// in the buffer, *macro is set to its record and *name_end to its end.
inline const unsigned char* plain_token_end(const unsigned char* p, MacroDef** macro,
                                            const unsigned char** name_end) {
    unsigned char b = *p;
    switch (CharClass[b]) {
        case CLASS_LETTER: {
            if (b == MARK_NOEXPAND) return p;
            unsigned sum = 0;
            const unsigned char* q = scan_name(p, &sum);
            if (!reads_back_exactly(*q)) return p;
            auto length = static_cast<std::size_t>(q - p);
            auto hash = static_cast<std::uint16_t>(sum + length);
            if (!hash_may_be_defined(hash)) return q;
            if (!name_may_be_defined(reinterpret_cast<const char*>(p), length)) return q;
            MacroDef* m = find_name(reinterpret_cast<const char*>(p), length, hash);
            if (m == nullptr) return q;
            *macro = m;
            *name_end = q;
            return p;
        }
        case CLASS_DIGIT: {
            // Digits alone, as scan_number copies them; a fraction, an
            // exponent, a suffix or a hexadecimal prefix is left to it.
            const unsigned char* q = p + 1;
            while (CharClass[*q] == CLASS_DIGIT) ++q;
            unsigned char t = *q;
            if (!reads_back_exactly(t) || t == '.' || t == 'e' || t == 'E' || t == 'u' ||
                t == 'U' || t == 'l' || t == 'L' || t == 'x' || t == 'X')
                return p;
            return q;
        }
        case CLASS_DOT:
            // A full stop not followed by a digit stands alone.
            return reads_back_exactly(p[1]) && CharClass[p[1]] != CLASS_DIGIT ? p + 1 : p;
        case CLASS_QUOTE:
            return p;
        default:
            return reader_plain[b] ? p + 1 : p;
    }
}

// Runs of text that are written as they stand without a look at each token:
// no byte of them begins a macro name, and none is one that the reader, the
// literal scanner or the line structure needs to see (control bytes but tab
// and 0x1F, quotes, slashes, backslashes). Every token in such a run, a name,
// a number, punctuation, is copied unchanged by the loops below too.
constexpr int LIMIT_FIRST_BYTES = 16;  // more first bytes: look at each token

struct FirstBytes {
    std::uint32_t version = ~0u;
    int count = -1;  // first bytes of the defined names; -1: too many for runs
#if defined(__SSE2__)
    __m128i bytes[LIMIT_FIRST_BYTES];
#endif
};
FirstBytes first_bytes;

void refresh_first_bytes() {
    if (first_bytes.version == symbols_version) return;
    first_bytes.version = symbols_version;
    update_name_filter();
    int n = 0;
    for (int b = 0; b < 256 && n >= 0; ++b) {
        if (names_starting_with[b] == 0) continue;
        if (n == LIMIT_FIRST_BYTES) {
            n = -1;
            break;
        }
#if defined(__SSE2__)
        first_bytes.bytes[n] = _mm_set1_epi8(static_cast<char>(b));
#endif
        ++n;
    }
    first_bytes.count = n;
}

#if defined(__SSE2__)
// Bytes of the text that end a verbatim run: control bytes but tab and 0x1F,
// quotes, slashes and backslashes, as bits of a 16-byte look.
inline unsigned run_stops(__m128i v) {
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1F)));
    __m128i hit = _mm_andnot_si128(blank, control);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The characters of names (letters, digits, "_", "$", "'") as bits.
inline unsigned name_chars(__m128i v) {
    auto in_range = [](__m128i x, char lo, char hi) {
        __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(lo));
        return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), t);
    };
    __m128i name = _mm_or_si128(in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'),
                                in_range(v, '0', '9'));
    name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('$')));
    name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    return static_cast<unsigned>(_mm_movemask_epi8(name));
}

// The end of the name characters that start at p.
inline const unsigned char* name_chars_end(const unsigned char* p) {
    for (;;) {
        unsigned ends = ~name_chars(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) & 0xFFFFu;
        if (ends != 0) return p + __builtin_ctz(ends);
        p += 16;
    }
}

inline unsigned digit_chars(__m128i v) {
    __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t)));
}

// Whether the word of `length` characters at w may be a defined name.
inline std::uint64_t word_may_be_defined(const unsigned char* w, unsigned length) {
    const char* text = reinterpret_cast<const char*>(w);
    return name_filter_holds(name_filter_mix(name_filter_first(text, length), length)) ? 1 : 0;
}

#endif

#if defined(__SSE2__)
// The bits set in a 16-bit mask (without a popcount instruction in the base
// instruction set, the compiler's would be a library call).
inline int bits_in(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

// Where a run over line ends that stopped at k ends: before the token that k
// is inside of, or must be read up against, as in verbatim_run_end. Sets
// *line_start to whether only blanks follow its last line end.
inline const unsigned char* lines_run_end(const unsigned char* p, const unsigned char* k,
                                          bool* line_start) {
    if (is_name_char(*k) || !reads_back_exactly(*k)) {
        while (k > p) {
            unsigned char cls = CharClass[k[-1]];
            if (cls != CLASS_LETTER && cls != CLASS_DIGIT && cls != CLASS_DOT) break;
            --k;
        }
    }
    const unsigned char* b = k;
    while (b > p && CharClass[b[-1]] == CLASS_SPACE) --b;
    *line_start = b > p && b[-1] == '\n';
    return k;
}

inline int bits_in64(std::uint64_t x) {
    return bits_in(static_cast<unsigned>(x & 0xFFFF)) +
           bits_in(static_cast<unsigned>((x >> 16) & 0xFFFF)) +
           bits_in(static_cast<unsigned>((x >> 32) & 0xFFFF)) +
           bits_in(static_cast<unsigned>(x >> 48));
}

// The verbatim run when names begin with too many bytes to look for them:
// every word is asked of the name filter, and only a word that may be a macro
// name, or a number (whose letters the loops below must see), ends the run,
// at its first character. The text is looked at up to 64 bytes at a time, to
// its first stop; the words of a look are asked together, without a branch
// for each. The run starts where a token starts, never inside a word.
// With `across`, the run goes on over line ends on the terms of
// verbatim_lines_end.
inline const unsigned char* verbatim_lines_end_by_words(const unsigned char* p,
                                                        const unsigned char* run, bool across,
                                                        int* lines, bool* line_start) {
    *lines = 0;
    *line_start = false;
    if (name_filter == nullptr) return p;
    const unsigned char* cap = across ? run + out_room() : p;
    const unsigned char* k = p;
    int count = 0;
    for (;;) {
        std::uint64_t stops = 0;
        std::uint64_t ends = 0;
        std::uint64_t names = 0;
        std::uint64_t digits = 0;
        for (int i = 0; i < 4; ++i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 16 * i));
            auto e =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            unsigned s = run_stops(v);
            if (across) {
                s = (s & ~e) |
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
                const unsigned char* at = k + 16 * i;
                if (at + 16 > cap)
                    s |= e & ~((1u << (cap > at ? static_cast<unsigned>(cap - at) : 0)) - 1);
            }
            stops |= std::uint64_t{s} << (16 * i);
            ends |= std::uint64_t{e} << (16 * i);
            names |= std::uint64_t{name_chars(v)} << (16 * i);
            digits |= std::uint64_t{digit_chars(v)} << (16 * i);
            if (s != 0) break;  // nothing after a stop may be read
        }
        unsigned limit = stops != 0 ? static_cast<unsigned>(__builtin_ctzll(stops)) : 64;
        bool at_stop = limit < 64;
        if (at_stop) names &= (std::uint64_t{1} << limit) - 1;
        std::uint64_t starts = names & ~(names << 1);
        if (!at_stop && (names >> 63) != 0) {
            // The last word may run on past the look: it begins the next one.
            unsigned tail = 63 - static_cast<unsigned>(__builtin_clzll(starts));
            if (tail == 0) {
                const unsigned char* e = name_chars_end(k);
                if ((digits & 1) != 0 || word_may_be_defined(k, static_cast<unsigned>(e - k)))
                    break;
                k = e;
                continue;
            }
            limit = tail;
            std::uint64_t below = (std::uint64_t{1} << tail) - 1;
            names &= below;
            starts &= below;
        }
        std::uint64_t lasts = names & ~(names >> 1);
        std::uint64_t hits = starts & digits;
        for (std::uint64_t st = starts & ~digits; st != 0; st &= st - 1) {
            auto at = static_cast<unsigned>(__builtin_ctzll(st));
            auto length = static_cast<unsigned>(__builtin_ctzll(lasts >> at)) + 1;
            hits |= word_may_be_defined(k + at, length) << at;
        }
        if (hits != 0) {
            auto at = static_cast<unsigned>(__builtin_ctzll(hits));
            count += bits_in64(ends & ((std::uint64_t{1} << at) - 1));
            *lines = count;
            // A word that may be a name begins at a token, but a number
            // right after a full stop is a fraction that begins at the full
            // stop: the run ends before it, so that scan_number sees it.
            const unsigned char* w = k + at;
            if (w > p && CharClass[w[-1]] == CLASS_DOT) --w;
            const unsigned char* b = w;
            while (b > p && CharClass[b[-1]] == CLASS_SPACE) --b;
            *line_start = b > p && b[-1] == '\n';
            return w;
        }
        count += bits_in64(limit == 64 ? ends : ends & ((std::uint64_t{1} << limit) - 1));
        k += limit;
        if (at_stop) break;
    }
    *lines = count;
    return lines_run_end(p, k, line_start);
}

// Where a run from p that stopped at k, a byte where a defined name may begin,
// goes on: after the word that holds it, when the name filter knows the word
// is none. Not so a number, whose letters may begin a name the loops below
// would look up, nor a word after a full stop (a fraction or an exponent may
// take its letters). None where the run ends.
inline const unsigned char* word_run_on(const unsigned char* p, const unsigned char* k) {
    if (!is_name_char(*k)) return nullptr;
    const unsigned char* w = k;
    while (w > p && is_name_char(w[-1])) --w;
    if (CharClass[*w] == CLASS_DIGIT || (w != p && w[-1] == '.')) return nullptr;
    const unsigned char* e = name_chars_end(k);
    if (name_may_be_defined(reinterpret_cast<const char*>(w), static_cast<std::size_t>(e - w)))
        return nullptr;
    return e;
}

// A verbatim run that goes on over line ends: the text of several lines in one
// copy, its line ends counted. It is taken where nothing happens at a line end
// but its count (no .TEX line ends, no line markers) and while the text not
// yet written, from `run`, stays within the room left in the output buffer at
// every line end it passes, so no write happens inside it and none would
// have named another line. It stops where verbatim_run_end stops and before
// every "#" (a directive when it begins a line). Sets *lines to the line ends
// in it and *line_start to whether only blanks follow its last one.
//
// Look tells, for Look::WIDTH bytes from k, the bytes where the run stops
// (those named above and the places where a defined name may begin) and the
// line ends, as bits, and counts the bits of a mask.
template <class Look>
[[gnu::always_inline]] inline const unsigned char* lines_run_end_by(const Look& look,
                                                                    const unsigned char* p,
                                                                    const unsigned char* run,
                                                                    bool across, int* lines,
                                                                    bool* line_start) {
    const unsigned char* k = p;
    // Line ends at or past this place must be met one by one.
    const unsigned char* cap = across ? run + out_room() : p;
    int count = 0;
    for (;;) {
        std::uint32_t ends = 0;
        std::uint32_t stops = look.stops(k, across, &ends);
        if (across && k + Look::WIDTH > cap) {
            // Line ends from the cap on stop the run.
            unsigned from = cap > k ? static_cast<unsigned>(cap - k) : 0;
            stops |= ends & ~((std::uint32_t{1} << from) - 1);
        }
        if (stops != 0) {
            auto at = static_cast<unsigned>(__builtin_ctz(stops));
            count += look.bits(ends & ((std::uint32_t{1} << at) - 1));
            k += at;
            const unsigned char* e = word_run_on(p, k);
            if (e == nullptr) break;
            k = e;
            continue;
        }
        count += look.bits(ends);
        k += Look::WIDTH;
    }
    *lines = count;
    return lines_run_end(p, k, line_start);
}

// The stops of the base instruction set: 16 bytes at a time, each compared
// with every first byte of the defined names (at most LIMIT_FIRST_BYTES).
struct FirstByteLook {
    static constexpr unsigned WIDTH = 16;
    std::uint32_t stops(const unsigned char* k, bool across, std::uint32_t* ends) const {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
        __m128i newline = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1F)));
        __m128i passed = across ? _mm_or_si128(blank, newline) : blank;
        __m128i hit = _mm_andnot_si128(passed, control);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        if (across) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
        for (int i = 0; i < first_bytes.count; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, first_bytes.bytes[i]));
        *ends = static_cast<unsigned>(_mm_movemask_epi8(newline));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }
    static int bits(std::uint32_t x) { return bits_in(x); }
};

inline const unsigned char* verbatim_lines_end(const unsigned char* p, const unsigned char* run,
                                               bool across, int* lines, bool* line_start) {
    return lines_run_end_by(FirstByteLook{}, p, run, across, lines, line_start);
}
#endif

#if MARL_WIDE_RUNS
#define MARL_WIDE_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

// The bytes that stop every run (control bytes but tab, the newline of a
// run over line ends and 0x1F; quotes, "#" of a run over line ends,
// slashes, backslashes) in four groups by their high four bits, as bits
// of a table by the low four bits and one by the high four bits.
struct StopTables {
    std::uint8_t low[16];
    std::uint8_t high[16];
};
constexpr StopTables stop_tables(bool across) {
    StopTables t{};
    for (int i = 0; i < 16; ++i) {
        if (i != '\t' && (i != '\n' || !across)) t.low[i] |= 1;
        if (i != 0x0F) t.low[i] |= 2;
        if (i == ('"' & 15) || i == ('/' & 15) || (across && i == ('#' & 15))) t.low[i] |= 4;
        if (i == ('\\' & 15)) t.low[i] |= 8;
    }
    t.high[0] = 1;
    t.high[1] = 2;
    t.high['"' >> 4] = 4;
    t.high['\\' >> 4] = 8;
    return t;
}

constexpr StopTables stops_in_line = stop_tables(false);
constexpr StopTables stops_across = stop_tables(true);

// The stops with the instructions of newer processors, for any set of defined
// names: 32 bytes at a time, and a place where a name may begin is told by
// its byte and the one after it (see name_pairs) with byte shuffles, not by a
// comparison with every first byte. It stops where FirstByteLook stops, or at
// fewer places, and every place it passes begins no defined name, so the text
// a run copies is the text the loops below would copy. Every text has
// SIZE_TEXT_SLACK readable bytes after its NUL, a stop: no look reads past it.
struct NamePairLook {
    static constexpr unsigned WIDTH = 32;
    static constexpr bool markers = false;
    static_assert(SIZE_TEXT_SLACK >= 33, "a 32-byte look one byte past the NUL stays in the slack");

    MARL_WIDE_TARGET std::uint32_t stops(const unsigned char* k, bool across,
                                         std::uint32_t* ends) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        auto look_up = [&](const std::uint8_t* table, __m256i index) MARL_WIDE_TARGET {
            __m256i t = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
            return _mm256_shuffle_epi8(t, _mm256_and_si256(index, nibble));
        };
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
        __m256i v_high = _mm256_srli_epi16(v, 4);
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 1));
        const StopTables& fixed = across ? stops_across : stops_in_line;
        __m256i hit = _mm256_and_si256(look_up(fixed.low, v), look_up(fixed.high, v_high));
        __m256i pair = _mm256_and_si256(look_up(name_pairs.first_low, v),
                                        look_up(name_pairs.first_high, v_high));
        pair = _mm256_and_si256(pair, look_up(name_pairs.second_low, next));
        pair = _mm256_and_si256(pair, look_up(name_pairs.second_high, _mm256_srli_epi16(next, 4)));
        __m256i zero = _mm256_setzero_si256();
        auto none = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(hit, pair), zero)));
        *ends = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
        return ~none;
    }
    MARL_WIDE_TARGET static int bits(std::uint32_t x) { return __builtin_popcount(x); }
    MARL_WIDE_TARGET static std::uint32_t line_ends(const unsigned char* k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
    }
};

// NamePairLook, and the line ends before 'a', 'b' and 's', where the marker
// lines "avi", "bitmap" and "sound" begin (a byte shuffle by the low four bits
// of the next byte: the table holds the one of them with those bits), for
// lines of a file the stream has not looked at (see extend_file_text).
struct NamePairMarkerLook : NamePairLook {
    static constexpr bool markers = true;
    MARL_WIDE_TARGET std::uint32_t stops(const unsigned char* k, bool across,
                                         std::uint32_t* ends) const {
        std::uint32_t stops = NamePairLook::stops(k, across, ends);
        const __m256i firsts =
            _mm256_setr_epi8(-128, 'a', 'b', 's', -128, -128, -128, -128, -128, -128, -128, -128,
                             -128, -128, -128, -128, -128, 'a', 'b', 's', -128, -128, -128, -128,
                             -128, -128, -128, -128, -128, -128, -128, -128);
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 1));
        __m256i first = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(firsts, next), next);
        return stops | (*ends & static_cast<std::uint32_t>(_mm256_movemask_epi8(first)));
    }
};

// The characters of names (letters, digits, "_", "$", "'") told by their low
// and their high four bits, for byte shuffles: a byte is one where the two
// entries share a bit.
struct NameNibbles {
    std::uint8_t low[16];
    std::uint8_t high[16];
};
constexpr NameNibbles name_nibbles = [] {
    NameNibbles t{};
    for (int i = 0; i < 16; ++i) {
        if (i == ('$' & 15) || i == ('\'' & 15)) t.low[i] |= 1;  // "$", "'"
        if (i <= 9) t.low[i] |= 2;                               // digits
        if (i >= 1) t.low[i] |= 4;                               // A-O, a-o
        if (i <= 10 || i == ('_' & 15)) t.low[i] |= 8;           // P-Z, "_"
        if (i <= 10) t.low[i] |= 16;                             // p-z
    }
    t.high[2] = 1;
    t.high[3] = 2;
    t.high[4] = 4;
    t.high[5] = 8;
    t.high[6] = 4;
    t.high[7] = 16;
    return t;
}();
constexpr bool name_nibbles_agree() {
    for (int b = 0; b < 256; ++b)
        if (((name_nibbles.low[b & 15] & name_nibbles.high[b >> 4]) != 0) !=
            ((run_table.v[b] & RUN_NAME) != 0))
            return false;
    return true;
}
static_assert(name_nibbles_agree(), "the nibble tables tell the name characters of run_table");

// The end of the name characters that start at w, and the sum of their
// bytes (as scan_name gives them), 16 bytes at a time: every text has
// SIZE_TEXT_SLACK readable bytes after its NUL, which ends any name.
MARL_WIDE_TARGET inline const unsigned char* name_end_wide(const unsigned char* w, unsigned* sum) {
    alignas(16) static const unsigned char leading[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name_nibbles.low));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name_nibbles.high));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    unsigned total = 0;
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
        __m128i kind =
            _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                          _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        auto ends =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kind, _mm_setzero_si128()))) |
            0x10000u;
        auto n = static_cast<unsigned>(__builtin_ctz(ends));
        __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leading + 16 - n));
        __m128i sums = _mm_sad_epu8(_mm_and_si128(v, keep), _mm_setzero_si128());
        total += static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
                 static_cast<unsigned>(_mm_extract_epi16(sums, 4));
        w += n;
        if (n < 16) break;
    }
    *sum = total;
    return w;
}

// The looks of a run over line ends after the look at k, which found no stop
// and ends before the cap, up to the next look that finds one or reaches the
// cap: its place and its stops, and the line ends of the looks before it. A
// function of its own, so that the runs that end in their first look (those
// of most expansion texts) do not pay for its set-up.
struct NextStops {
    const unsigned char* k;
    std::uint32_t stops;
    int lines;
};
template <class Look>
[[gnu::noinline]] MARL_WIDE_TARGET NextStops next_stops_wide(const unsigned char* k,
                                                             const unsigned char* cap,
                                                             std::uint32_t ends) {
    const Look look{};
    std::uint32_t stops = 0;
    int lines = 0;
    do {
        lines += NamePairLook::bits(ends);
        k += NamePairLook::WIDTH;
        stops = look.stops(k, true, &ends);
    } while (stops == 0 && k + NamePairLook::WIDTH <= cap);
    return {k, stops, lines};
}

// The run over line ends of lines_run_end_by with NamePairLook, but a word
// that the name filter lets through is looked up where the run meets it, as
// plain_token_end would look it up where such a run ends: a macro's name ends
// the run before it with *found and *found_end set, and any other word is
// passed over as the loop in copy_text_run passes over it, the run going on
// after it as a run of its own. With NamePairMarkerLook, the run ends at a
// line end before a marker line (stream_marker_line_at), and goes on after
// one before any other line.
template <class Look = NamePairLook>
MARL_WIDE_TARGET inline const unsigned char* lines_across_wide(const unsigned char* p,
                                                               const unsigned char* run, int* lines,
                                                               bool* line_start, MacroDef** found,
                                                               const unsigned char** found_end) {
    const Look look{};
    const unsigned char* k = p;
    // Line ends at or past this place must be met one by one.
    const unsigned char* cap = run + out_room();
    int count = 0;
    for (;;) {
        std::uint32_t ends = 0;
        std::uint32_t stops = look.stops(k, true, &ends);
        if (stops == 0 && k + NamePairLook::WIDTH <= cap) {
            NextStops next = next_stops_wide<Look>(k, cap, ends);
            k = next.k;
            stops = next.stops;
            count += next.lines;
            ends = NamePairLook::line_ends(k);
        }
        if (k + NamePairLook::WIDTH > cap) {
            unsigned from = cap > k ? static_cast<unsigned>(cap - k) : 0;
            stops |= ends & ~((std::uint32_t{1} << from) - 1);
            if (stops == 0) {
                count += NamePairLook::bits(ends);
                k += NamePairLook::WIDTH;
                continue;
            }
        }
        auto at = static_cast<unsigned>(__builtin_ctz(stops));
        count += NamePairLook::bits(ends & ((std::uint32_t{1} << at) - 1));
        k += at;
        if constexpr (Look::markers) {
            if (*k == '\n' && k < cap) {
                if (stream_marker_line_at(reinterpret_cast<const char*>(k + 1))) break;
                ++count;
                ++k;
                continue;
            }
        }
        if (!is_name_char(*k)) break;
        // The word that holds k, unless it is a number or follows a full
        // stop (see word_run_on).
        const unsigned char* w = k;
        while (w > p && is_name_char(w[-1])) --w;
        if (CharClass[*w] == CLASS_DIGIT || (w != p && w[-1] == '.')) break;
        unsigned sum = 0;
        const unsigned char* e = name_end_wide(w, &sum);
        auto length = static_cast<std::size_t>(e - w);
        const char* name = reinterpret_cast<const char*>(w);
        if (!name_may_be_defined(name, length)) {
            k = e;
            continue;
        }
        if (!reads_back_exactly(*e)) break;  // the loops below take the word
        // find_name answers for a hash no defined name has (hash_defined) too.
        MacroDef* m = find_name(name, length, static_cast<std::uint16_t>(sum + length));
        if (m != nullptr) {
            *found = m;
            *found_end = e;
            *lines = count;
            // The run ends where the name begins, as lines_run_end would
            // end it: the byte before it is no name character and no full
            // stop.
            const unsigned char* b = w;
            while (b > p && CharClass[b[-1]] == CLASS_SPACE) --b;
            *line_start = b > p && b[-1] == '\n';
            return w;
        }
        p = e;
        k = e;
    }
    *lines = count;
    return lines_run_end(p, k, line_start);
}

// The run within a line (no run over line ends: .TEX line ends, line markers).
MARL_WIDE_TARGET const unsigned char* verbatim_line_end_wide(const unsigned char* p) {
    int lines = 0;
    bool line_start = false;
    return lines_run_end_by(NamePairLook{}, p, p, false, &lines, &line_start);
}
#endif

#if defined(__SSE2__)
// The run over line ends from p on the terms of verbatim_lines_end, found by
// the scanner that suits the defined names and the processor (Wide: the
// instructions of newer processors; the caller is compiled for them). The
// wide scanner also looks up the word where the run ends, as plain_token_end
// would: where it is a macro's name, *found and *found_end are set as
// plain_token_end sets them.
template <bool Wide>
[[gnu::always_inline]] inline const unsigned char* lines_end(const unsigned char* p,
                                                             const unsigned char* run, int* lines,
                                                             bool* line_start, MacroDef** found,
                                                             const unsigned char** found_end) {
#if MARL_WIDE_RUNS
    if constexpr (Wide) return lines_across_wide(p, run, lines, line_start, found, found_end);
#endif
    return first_bytes.count >= 0 ? verbatim_lines_end(p, run, true, lines, line_start)
                                  : verbatim_lines_end_by_words(p, run, true, lines, line_start);
}
#endif

// The end of the run of such text that starts at p (p itself when there is
// none). Where the run stops in the middle of a name or a number, or before a
// byte that the token before it must be read up against, it ends where that
// token begins instead.
template <bool Wide>
inline const unsigned char* verbatim_run_end(const unsigned char* p) {
#if defined(__SSE2__)
#if MARL_WIDE_RUNS
    if constexpr (Wide) return verbatim_line_end_wide(p);
#endif
    int lines = 0;
    bool line_start = false;
    return first_bytes.count >= 0 ? verbatim_lines_end(p, p, false, &lines, &line_start)
                                  : verbatim_lines_end_by_words(p, p, false, &lines, &line_start);
#else
    return p;
#endif
}

// Writes the bytes from run to p of a frame's text: up to 16 of them with
// out_write_short (every text has SIZE_TEXT_SLACK readable bytes after its
// NUL, and p is at most at the NUL), more through out_write.
inline void write_run(const unsigned char* run, const unsigned char* p) {
    static_assert(SIZE_TEXT_SLACK >= 16, "16 bytes from the NUL on are readable");
    auto n = static_cast<std::size_t>(p - run);
    if (n <= 16)
        out_write_short(reinterpret_cast<const char*>(run), n);
    else
        out_write(reinterpret_cast<const char*>(run), n);
}

#if defined(__SSE2__)
// The run over line ends that goes on from p, the NUL that ends the text of
// file frame f, over the lines after it that the stream hands over without a
// look at their bytes (extend_file_text): the runs stop at every byte the
// stream would have looked for (the wide scanner also before marker lines),
// and the text is settled where one stops. `run` is the start of the bytes
// not yet written, line_start whether p is at a line start. Where the run
// ends, its line ends, whether it ends at a line start, and whether any lines
// were handed over; *found and *found_end as lines_end sets them.
struct UnseenRun {
    const unsigned char* end;
    int lines;
    bool line_start;
    bool taken;
};
template <bool Wide>
[[gnu::noinline]] UnseenRun unseen_lines_run(InputFrame* f, const unsigned char* p,
                                             const unsigned char* run, bool line_start,
                                             MacroDef** found, const unsigned char** found_end) {
    UnseenRun r{p, 0, line_start, false};
    for (;;) {
        char* at = reinterpret_cast<char*>(const_cast<unsigned char*>(r.end));
        char* end = extend_file_text(f, at, Wide);
        if (end == nullptr) return r;
        r.taken = true;
        int lines = 0;
        bool at_line_start = false;
        const unsigned char* q;
#if MARL_WIDE_RUNS
        if constexpr (Wide)
            q = lines_across_wide<NamePairMarkerLook>(r.end, run, &lines, &at_line_start, found,
                                                      found_end);
        else
#endif
            q = lines_end<false>(r.end, run, &lines, &at_line_start, found, found_end);
        // Where only blanks come before q, it is at a line start as p was.
        const unsigned char* b = q;
        while (b > r.end && CharClass[b[-1]] == CLASS_SPACE) --b;
        if (b != r.end) r.line_start = at_line_start;
        r.lines += lines;
        r.end = q;
        // The new lines end in a line end, so a run to their end ends there.
        if (q != reinterpret_cast<unsigned char*>(end)) {
            settle_file_text(f, reinterpret_cast<char*>(const_cast<unsigned char*>(q)));
            return r;
        }
    }
}

#endif

// How copy_text_run goes on at the end of the text of file frame f, at p
// (its NUL): over the lines after it, which its runs over line ends (with
// across) take from the stream without the stream's look where they are
// built, since they stop at every NUL, CR and backslash (and the wide
// scanner before marker lines); else with the next piece, or with the frame
// below at the end of the file. The run may stop before a macro's name
// (found), and a line that starts in the file below is looked at by line
// markers (ended).
struct FileGoesOn {
    bool line_start;
    bool ended = false;
    MacroDef* found = nullptr;
    const unsigned char* found_end = nullptr;
};
template <bool Wide>
[[gnu::noinline]] FileGoesOn file_text_on(InputFrame* f, const unsigned char* p,
                                          [[maybe_unused]] bool across, bool line_start) {
    FileGoesOn on{line_start};
#if defined(__SSE2__)
    bool take_lines = across && runs_take_file_lines;
    if (take_lines) {
        UnseenRun r = unseen_lines_run<Wide>(f, p, p, line_start, &on.found, &on.found_end);
        if (r.taken) {
            current_line = static_cast<std::int16_t>(current_line + r.lines);
            on.line_start = r.line_start;
            expansion_depth = 0;
            write_run(p, r.end);
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(r.end));
            return on;
        }
    }
#else
    bool take_lines = false;
#endif
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p + 1));
    // Where the runs take the lines, the next piece is one line.
    bool more = take_lines ? next_file_line(f) : next_file_piece(f);
    on.ended = !more && opt_line_markers && line_start;
    return on;
}

// Copies plain text from the current frame, starting inside a text line or at
// a line start as line_start says. It stops before anything the loops below
// treat specially: a macro name, a literal, a number it cannot vouch for, a
// slash, a backslash, VT, FF, MARK_NOEXPAND, and, at a line start, anything
// but blanks, line ends and plain text. At the end of a frame's text it reads
// on with get_char; a character that cannot be stepped back over is returned
// as pending.
template <bool Wide>
[[gnu::always_inline]] inline TextRun copy_text_run(bool line_start) {
    refresh_first_bytes();
    // Verbatim runs over line ends, where a line end needs nothing but its count.
    const bool across_lines = !tex_mode && !opt_line_markers;
    for (;;) {
        InputFrame* f = current_input;
        if (f == nullptr || f->ghost) return {line_start, NOTHING_PENDING};
        // expand_identifier resets the count of expansions for every character
        // it is given while a file is being read.
        const bool from_file = f->stream != nullptr;
        const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
        const unsigned char* run = p;  // start of the bytes not yet written
        bool stopped = false;
        MacroDef* found = nullptr;  // the macro name it stopped before, looked up
        const unsigned char* found_end = nullptr;
        // Where the last run over line ends ended: a run from there ends
        // where it begins, so the token there goes to plain_token_end.
        [[maybe_unused]] const unsigned char* run_stop = nullptr;
        for (;;) {
            unsigned char b = *p;
            unsigned char cls = CharClass[b];
            if (cls == CLASS_SPACE) {
                ++p;
                continue;
            }
            if (b == '\n') {
                // The text before a line end goes out before the line end is
                // counted, as it would character by character, whenever it
                // could fill the output buffer: a failed write names its line.
                if (tex_mode || static_cast<std::size_t>(p - run) > out_room()) {
                    out_write(reinterpret_cast<const char*>(run),
                              static_cast<std::size_t>(p - run));
                    run = p;
                }
                current_line = static_cast<std::int16_t>(current_line + 1);
                ++p;
                if (tex_mode) {
                    write_line_end();
                    run = p;
                }
                line_start = true;
                // Line markers look at the start of every line that does not
                // follow on in step.
                if (opt_line_markers) {
                    out_write(reinterpret_cast<const char*>(run),
                              static_cast<std::size_t>(p - run));
                    run = p;
                    if (!from_file || !line_markers_in_step()) {
                        stopped = true;
                        break;
                    }
                }
                continue;
            }
            if (b == 0) break;  // end of the frame's text
            if (line_start && b == '#') {
                stopped = true;
                break;
            }
            if (b == MARK_PASTE) {
                write_run(run, p);
                run = ++p;
            } else {
#if defined(__SSE2__)
                if (across_lines && p != run_stop) {
                    int lines = 0;
                    bool at_line_start = false;
                    const unsigned char* q =
                        lines_end<Wide>(p, run, &lines, &at_line_start, &found, &found_end);
                    if (q != p) {
                        current_line = static_cast<std::int16_t>(current_line + lines);
                        p = q;
                        run_stop = q;
                        line_start = at_line_start;
                        if (from_file) expansion_depth = 0;
                        if (found == nullptr) continue;
                    }
                    if (found != nullptr) {
                        stopped = true;
                        break;
                    }
                }
#endif
                // A run over line ends that ends where it begins ends there
                // within the line too, unless it stopped at a "#".
                const unsigned char* q = across_lines && *p != '#' ? p : verbatim_run_end<Wide>(p);
                if (q == p) q = plain_token_end(p, &found, &found_end);
                if (q == p) {
                    stopped = true;
                    break;
                }
                p = q;
            }
            line_start = false;
            if (from_file) expansion_depth = 0;
        }
        write_run(run, p);
        f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
        if (stopped) return {line_start, NOTHING_PENDING, found, found_end};
        // The frame's text is used up. A file goes on with its next piece, or
        // with the frame below when it has ended, as in get_char.
        if (from_file) {
            FileGoesOn on = file_text_on<Wide>(f, p, across_lines, line_start);
            line_start = on.line_start;
            if (on.found != nullptr) return {line_start, NOTHING_PENDING, on.found, on.found_end};
            if (on.ended) return {line_start, NOTHING_PENDING};
            continue;
        }
        // Pushed text: leave the frame as get_char would, and go on in the
        // frame below where its next byte reads back as it is (or ends
        // another pushed text); else let get_char read on, and go on if the
        // character it gives back can be stepped back over.
        leave_used_text();
        if (InputFrame* g = current_input; g != nullptr && !g->ghost) {
            auto n = static_cast<unsigned char>(*g->read_pos);
            if (reads_back_exactly(n) || (n == 0 && g->stream == nullptr)) continue;
        }
        int c = get_char();
        InputFrame* g = current_input;
        if (c == 0 || g == nullptr || g->ghost ||
            !reads_back_exactly(static_cast<unsigned char>(c)) ||
            static_cast<unsigned char>(g->read_pos[-1]) != c)
            return {line_start, c};
        unget_char();
    }
}

// scan_number for the number that c, just read, begins. The digits of a
// decimal number that lie plainly in the top frame after c are written in one
// piece; where they end the text (a macro's number), scan_number goes on
// from the character that follows them, as it would have after reading them.
void copy_number(int c) {
    InputFrame* f = current_input;
    if (c >= '1' && c <= '9' && f != nullptr && !f->ghost && f->read_pos > f->buffer &&
        static_cast<unsigned char>(f->read_pos[-1]) == c) {
        const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
        const unsigned char* q = p;
        while (CharClass[*q] == CLASS_DIGIT) ++q;
        unsigned char t = *q;
        write_run(p - 1, q);
        f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(q));
        // A byte that ends the number and reads back as it is stays unread.
        if (reads_back_exactly(t) && CharClass[t] != CLASS_LETTER && t != '.') return;
        if (t == 0) {
            // The number ends the frame's text (a macro's number): the texts
            // used up there are left as get_char would leave them, and a
            // byte after them that cannot go on the number stays unread.
            for (InputFrame* g = current_input;
                 g != nullptr && !g->ghost && g->stream == nullptr && *g->read_pos == '\0';
                 g = current_input)
                leave_used_text();
            if (InputFrame* g = current_input; g != nullptr && !g->ghost) {
                auto n = static_cast<unsigned char>(*g->read_pos);
                unsigned char cls = CharClass[n];
                if (reads_back_exactly(n) && cls != CLASS_LETTER && cls != CLASS_DIGIT && n != '.')
                    return;
            }
        }
        scan_number_after_digits(get_char(), output_char);
        return;
    }
    scan_number(c, output_char);
}

// One line of active text, from its first non-blank character, and the line
// ends and plain lines that copy_text_run takes along after it. Returns the
// first character of the line start that follows, already read, or 0 at the
// end of the input.
template <bool Wide>
[[gnu::always_inline]] inline int text_line_by() {
    struct Separating {
        Separating() { separate_glued_operators = true; }
        ~Separating() { separate_glued_operators = false; }
    } separating;
    for (;;) {
        TextRun r = copy_text_run<Wide>(false);
        int c;
        if (r.macro != nullptr && !r.line_start) {
            // The name the run stopped before is expanded without a second
            // look (at a line start the main pass takes the line first).
            c = expand_found_in_text(r.macro, reinterpret_cast<const char*>(r.name_end));
            if (c == RUNS_GO_ON) continue;
        } else {
            if (r.line_start) return r.pending != NOTHING_PENDING ? r.pending : get_char();
            c = r.pending != NOTHING_PENDING ? r.pending : get_char();
            unsigned char cls = char_class(c);
            if (cls == CLASS_SPACE) {
                out_char(c);
                continue;
            }
            if (c == 0) return 0;
            if (c != '\n') c = expand_identifier(c);
        }
        if (c == 0) return 0;
        if (c == '\n') {
            write_line_end();
            return get_char();
        }
        switch (char_class(c)) {
            case CLASS_DIGIT:
                copy_number(c);
                break;
            case CLASS_DOT:
                scan_number(c, output_char);
                break;
            case CLASS_LETTER:
                out_str(token_buffer);
                break;
            case CLASS_QUOTE:
                scan_string(c, output_char);
                break;
            default:
                if (c != MARK_PASTE) out_char(c);
                break;
        }
    }
}

// The blanks at a line start from c, just read and a blank, written out: as
// far as they lie in the top frame's buffer (not a ghost's) at once, the
// blanks that get_char hands out as they are (a tab, a space, 0x1F), and the
// rest by the main pass one at a time.
[[gnu::always_inline]] inline void write_leading_blanks(int c) {
    InputFrame* f = current_input;
    if (f == nullptr || f->ghost || f->read_pos <= f->buffer ||
        static_cast<unsigned char>(f->read_pos[-1]) != c) {
        out_char(c);
        return;
    }
    const auto* start = reinterpret_cast<const unsigned char*>(f->read_pos - 1);
    const unsigned char* q = start;
#if defined(__SSE2__)
    // Every text but a ghost's has SIZE_TEXT_SLACK readable bytes after its
    // NUL, which ends the run; a run shorter than a look (most are) is
    // written with one copy of the look.
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1F))));
        auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blank));
        auto n = static_cast<unsigned>(__builtin_ctz(others));
        if (q == start && n < 16) {
            out_write_short(reinterpret_cast<const char*>(start), n);
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(start + n));
            return;
        }
        q += n;
        if (n < 16) break;
    }
#else
    ++q;
    while (*q == ' ' || *q == '\t' || *q == 0x1F) ++q;
#endif
    out_write(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(q));
}

#if MARL_WIDE_RUNS
// Skipped lines seen up to 64 bytes at a time with the instructions of newer
// processors (elsewhere they are taken line by line), across their line
// ends: each
// look of 32 bytes gives the line ends, the blanks (tab, space, 0x1F), the
// "#" and the bytes that get_char does not hand out as they are (but the
// newline) as bits, and the leading blanks of the lines that start in it and
// the first byte after them follow from those by one addition: a line
// start's carry runs through its blanks. The bytes of a skipped line are
// never written, only the leading blanks of each line, as the main pass
// writes them.
struct SkipMasks {
    std::uint32_t ends;    // newlines
    std::uint32_t stops;   // NUL, VT, FF, MARK_NOEXPAND, slash, backslash
    std::uint32_t blanks;  // tab, space, 0x1F
    std::uint32_t hashes;  // "#"
};

// Where a run over skipped lines ended: before a byte at a line start (after
// its leading blanks, written) that the main pass must read, "#" or a stop;
// at a stop inside a line, which skip_line must read; or, where the output
// buffer has no room left for another look's blanks, at the start of a look,
// inside a line or at a line start (maybe inside its leading blanks, of which
// those before the look are written).
enum class SkipEnd { LINE_START_STOP, LINE_STOP, ROOM_IN_LINE, ROOM_AT_LINE_START };
struct SkippedRun {
    const unsigned char* end;
    int line_ends;  // passed, each counted in current_line by the caller
    SkipEnd how;
};

// Two looks of 32 bytes are taken together where the first finds no stop
// (so no NUL either, and the second stays in the text's slack). They write
// at most their 64 bytes, each run of blanks with copies of 32 bytes: with
// this much room no write fills the buffer.
constexpr std::size_t ROOM_SKIP_LOOK = 128;

// The kinds of byte by their low and their high four bits, for byte shuffles:
// the stops in bits 0-3 (by the high four bits 0, 1, 2, 5), the blanks in
// bits 4-6 (0, 1, 2), and "#" in bit 7.
struct SkipNibbles {
    std::uint8_t low[16];
    std::uint8_t high[16];
};
constexpr SkipNibbles skip_nibbles = [] {
    SkipNibbles t{};
    t.high[0] = 1 | 16;
    t.high[1] = 2 | 32;
    t.high[2] = 4 | 64 | 128;
    t.high[5] = 8;
    t.low[0] = 1 | 64;    // NUL, space
    t.low[0x3] = 128;     // "#"
    t.low[0x9] = 16;      // tab
    t.low[0xB] = 1;       // VT
    t.low[0xC] = 1 | 8;   // FF, backslash
    t.low[0xD] = 2;       // MARK_NOEXPAND
    t.low[0xF] = 4 | 32;  // slash, 0x1F
    return t;
}();
constexpr bool skip_nibbles_agree() {
    for (int b = 0; b < 256; ++b) {
        unsigned t = skip_nibbles.low[b & 15] & skip_nibbles.high[b >> 4];
        bool stop = b == 0 || b == 0x0B || b == 0x0C || b == MARK_NOEXPAND || b == '/' || b == '\\';
        bool blank = b == ' ' || b == '\t' || b == 0x1F;
        if (((t & 15) != 0) != stop || ((t & 0x70) != 0) != blank || ((t & 128) != 0) != (b == '#'))
            return false;
    }
    return true;
}
static_assert(skip_nibbles_agree(), "the nibble tables tell the stops, blanks and \"#\"");

struct SkipLookWide {
    MARL_WIDE_TARGET SkipMasks masks(const unsigned char* k) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i low = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(skip_nibbles.low)));
        const __m256i high = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(skip_nibbles.high)));
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
        __m256i kind = _mm256_and_si256(
            _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        __m256i zero = _mm256_setzero_si256();
        auto none = [&](int bits) MARL_WIDE_TARGET {
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_and_si256(kind, _mm256_set1_epi8(static_cast<char>(bits))), zero)));
        };
        SkipMasks m;
        m.ends = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
        m.stops = ~none(0x0F);
        m.blanks = ~none(0x70);
        m.hashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(kind));
        return m;
    }
    MARL_WIDE_TARGET static int bits(std::uint64_t x) { return __builtin_popcountll(x); }
    MARL_WIDE_TARGET static unsigned trailing_zeros(std::uint64_t x) {
        return static_cast<unsigned>(_tzcnt_u64(x));
    }
};

// The run over skipped lines from k, inside a line or at a line start as
// line_start says. Every text but a ghost's has SIZE_TEXT_SLACK readable bytes
// after its NUL, a stop: no look reads past them, nor any copy of blanks.
[[gnu::noinline]] MARL_WIDE_TARGET SkippedRun skipped_lines_wide(const unsigned char* k,
                                                                 bool line_start) {
    static_assert(SIZE_TEXT_SLACK >= 32, "a 32-byte look at the NUL stays in the slack");
    const SkipLookWide look{};
    char* const room_end = output_buffer + SIZE_OUTPUT_BUFFER - ROOM_SKIP_LOOK;
    // The output position is kept here while the looks write (the copies
    // might write to it, for all the compiler knows) and set where they end.
    char* out = output_pos;
    std::uint64_t carry = line_start ? 1 : 0;  // k is at a line start or in its blanks
    int line_ends = 0;
    for (;;) {
        if (out > room_end) {
            output_pos = out;
            return {k, line_ends, carry != 0 ? SkipEnd::ROOM_AT_LINE_START : SkipEnd::ROOM_IN_LINE};
        }
        SkipMasks m = look.masks(k);
        std::uint64_t ends = m.ends;
        std::uint64_t stops = m.stops;
        std::uint64_t blanks = m.blanks;
        std::uint64_t hashes = m.hashes;
        if (stops == 0) {
            SkipMasks n = look.masks(k + 32);
            ends |= std::uint64_t{n.ends} << 32;
            stops = std::uint64_t{n.stops} << 32;
            blanks |= std::uint64_t{n.blanks} << 32;
            hashes |= std::uint64_t{n.hashes} << 32;
        }
        // The first byte after the leading blanks of each line that starts
        // here, and those blanks: a line start's carry runs through them.
        std::uint64_t sum = 0;
        bool over = __builtin_add_overflow(blanks, (ends << 1) | carry, &sum);
        std::uint64_t firsts = sum & ~blanks;
        std::uint64_t leading = (sum ^ blanks) & blanks;
        stops |= firsts & hashes;
        if (stops != 0) {
            std::uint64_t below = (stops & (0 - stops)) - 1;
            ends &= below;
            leading &= below;
        }
        line_ends += look.bits(ends);
        // The first run of leading blanks is written without a test whether
        // there is one (most looks have none or one): none gives a length of
        // 0 at the look's start.
        for (std::uint64_t r = leading;;) {
            unsigned at = look.trailing_zeros(r) & 63;
            unsigned length = look.trailing_zeros(~(r >> at));
            std::memcpy(out, k + at, 32);
            if (length > 32) std::memcpy(out + 32, k + at + 32, 32);
            out += length;
            r &= r + (r & (0 - r));
            if (r == 0) break;
        }
        if (stops != 0) {
            output_pos = out;
            auto at = static_cast<unsigned>(__builtin_ctzll(stops));
            return {k + at, line_ends,
                    (firsts >> at) & 1 ? SkipEnd::LINE_START_STOP : SkipEnd::LINE_STOP};
        }
        carry = (over ? 1 : 0) | (ends >> 63);
        k += 64;
    }
}

#endif

// The lines of a skipped group one by one, from f, the top frame, inside a
// line or at a line start as line_start says, `lines` counted so far: the
// rest of the line as skip_line passes it, then, as far as they lie in the
// top frame's buffer (not a ghost's), an empty line and a line that begins,
// after leading blanks, which are written as the main pass writes them, with
// a byte that get_char hands out as it is, other than "#". The next line
// start of any other kind is left to the main pass, with its leading blanks
// written. Returns the lines passed, each of which the main pass would have
// counted as unwritten.
[[gnu::always_inline]] inline int skip_lines_one_by_one(InputFrame* f, int lines, bool line_start) {
    for (;;) {
        if (!line_start) {
            // The rest of the line, as skip_line passes it.
            if (f == nullptr || f->ghost) {
                skip_line();
                return lines;
            }
            if (!pass_plain_line(f)) {
                if (skip_line() != '\n') return lines;
                f = current_input;
                if (f == nullptr || f->ghost) return lines;
            }
        }
        line_start = false;
        // Line starts.
        for (;;) {
            auto b = static_cast<unsigned char>(*f->read_pos);
            if (char_class(b) == CLASS_SPACE) {
                ++f->read_pos;
                write_leading_blanks(b);
                b = static_cast<unsigned char>(*f->read_pos);
            }
            if (b != '\n') {
                if (!reader_plain[b] || b == '#') return lines;
                ++f->read_pos;
                ++lines;
                break;
            }
            ++f->read_pos;
            current_line = static_cast<std::int16_t>(current_line + 1);
            ++lines;
        }
    }
}

#if MARL_WIDE_RUNS
// skip_lines_one_by_one from inside a line, its first character read by the
// main pass, with the looks over many lines where they can be taken.
[[gnu::always_inline]] inline int skip_lines_by_looks() {
    InputFrame* f = current_input;
    // The line ends passed, and whether the line reached has been started
    // (it is counted too).
    int line_ends = 0;
    bool line_start = false;
    while (f != nullptr && !f->ghost) {
        const auto* k = reinterpret_cast<const unsigned char*>(f->read_pos);
        SkippedRun r = skipped_lines_wide(k, line_start);
        f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(r.end));
        current_line = static_cast<std::int16_t>(current_line + r.line_ends);
        line_ends += r.line_ends;
        if (r.how == SkipEnd::LINE_START_STOP) return line_ends;
        if (r.how != SkipEnd::LINE_STOP) {
            line_start = r.how == SkipEnd::ROOM_AT_LINE_START;
            break;
        }
        // The rest of the line through get_char.
        if (skip_line() != '\n') return line_ends + 1;
        ++line_ends;
        line_start = true;
        f = current_input;
        if (f == nullptr || f->ghost) return line_ends;
    }
    return skip_lines_one_by_one(f, line_ends + (line_start ? 0 : 1), line_start);
}
#endif

// The lines of a skipped group from inside a line, its first character read
// by the main pass (see skip_lines_one_by_one).
int skip_group_lines() {
#if MARL_WIDE_RUNS
    if (wide_skip && skipped_lines_by_look) return skip_lines_by_looks();
#endif
    return skip_lines_one_by_one(current_input, 1, false);
}

// text_line with each scanner, the wide one compiled for the processors that
// have its instructions, so that its looks and the loops around them are
// one function.
int text_line_base() {
    return text_line_by<false>();
}
#if MARL_WIDE_RUNS
[[gnu::flatten]] MARL_WIDE_TARGET int text_line_wide() {
    return text_line_by<true>();
}
#endif

int text_line() {
#if MARL_WIDE_RUNS
    if (wide_text_runs) return text_line_wide();
#endif
    return text_line_base();
}

}  // namespace

void output_char(int c) {
    if (c != MARK_PASTE) out_char(c);
}

void main_pass() {
    create_token_buffer();
    std::int16_t unwritten_lines = 0;
    int c = get_char();
    for (;;) {
        if (c == '#') {
            keep_comments = false;
            if (opt_line_markers) before_directive_output();
            if (group_line_in_place())
                unwritten_lines = static_cast<std::int16_t>(unwritten_lines + 1);
            else
                unwritten_lines = handle_directive(unwritten_lines);
            if (opt_line_markers) after_directive_output();
            keep_comments = opt_keep_comments && active;
        } else if (char_class(c) == CLASS_SPACE) {
            write_leading_blanks(c);
        } else if (c == '\n') {
            if (active)
                write_line_end();
            else
                unwritten_lines = static_cast<std::int16_t>(unwritten_lines + 1);
        } else if (c == 0) {
            return;
        } else if (!active) {
            unwritten_lines = static_cast<std::int16_t>(unwritten_lines + skip_group_lines());
        } else {
            if (opt_line_markers) mark_source_line();
            unget_char();
            c = text_line();
            unwritten_lines = 0;
            continue;
        }
        c = get_char();
    }
}

}  // namespace marl
