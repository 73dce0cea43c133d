// Expansion: argument collection, substitution into expansion frames (with
// continuation frames when a text outgrows one buffer), and the recursion
// limit with its recovery.
//
// Two counts guard the expansion besides expansion_depth, which the reader
// lowers for every frame it leaves, continuation frames included, and which
// therefore loses expansions whose text spans several frames. Every
// expansion frame records both (in expansion_nest):
// - its level: one more than the level of the expansion text it was pushed
//   onto, 1 on a file. This is the number of expansions in progress counted
//   from the stack itself, so an expansion nested inside the continuation of
//   a long text still counts.
// - its tail links: how many expansions in a row were started by a name that
//   was the last thing of the text it was read from. That text is used up by
//   the scan of the name, so the new expansion takes its place instead of
//   standing above it: macros that call one another as the last thing of
//   their bodies (X defined as Y, Y as X) never keep more than one expansion
//   in progress, and only this count sees their chain grow.
// The 1000th level, and the 1000th macro of such a chain once it has come
// back to a macro already in it (see the tail chains below), are stopped
// with the same diagnostic and recovery as the 1000th expansion in progress,
// naming the macro of the file that the expansion started from.
#include "macros/expand.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/diagnostics.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "platform/output.h"
#include "platform/text_stream.h"

namespace marl {

MacroDef* outermost_macro = nullptr;
bool separate_glued_operators = false;

namespace {

int pending_tails = 0;  // tail links leading to the expansion being started
// The level of the text the name being expanded was read from. When its scan
// used up that text and everything below it (a name at the very end of the
// input), the stack no longer holds any level, so the expansion counts from
// this one: a chain that consumes its own pending text (a "/" left in each
// text joins the next one into a // comment) cannot start over at level 1
// without end.
int pending_level = 0;
MacroDef* chain_origin = nullptr;  // the macro expanded last from a file

// The names of outermost_macro and chain_origin. A directive read from an
// expansion's own text (an argument line that begins with "#") may remove
// either macro while its expansion is in progress, and the diagnostic must
// not read a released record: the record's own name is kept until a
// directive comes (keep_expansion_names), and a copy of it from then on.
struct KeptName {
    const char* record = nullptr;  // the record's name, while no directive has come
    char* text = nullptr;          // the copy
    std::size_t cap = 0;
};
KeptName outermost_name;
KeptName origin_name;

void keep_name(KeptName& kept, const char* name) {
    kept.record = name;
}

void copy_name(KeptName& kept) {
    if (kept.record == nullptr) return;
    std::size_t n = std::strlen(kept.record) + 1;
    if (n > kept.cap) {
        kept.text = static_cast<char*>(mem_grow(kept.text, n));
        kept.cap = n;
    }
    std::memcpy(kept.text, kept.record, n);
    kept.record = nullptr;
}

const char* kept_text(const KeptName& kept) {
    if (kept.record != nullptr) return kept.record;
    return kept.text != nullptr ? kept.text : "";
}

void release_name(KeptName& kept) {
    std::free(kept.text);
    kept = KeptName();
}

// The generation of the text the name being expanded was read from: every
// expansion is one generation after the text its name came from, whatever
// became of that text. Pending text can be used up behind a chain's back (a
// "/" left behind each expansion joins the next one into a // comment that
// swallows the frames below), and then neither the level nor the tail links
// grow; the generation still does, so such a chain ends as well. Its limit
// leaves room for several tail links on each of the 999 levels.
int pending_generation = 0;
constexpr int LIMIT_CHAIN_GENERATIONS = 4 * LIMIT_EXPANSION_DEPTH;

// The line of the file where the outermost expansion that holds the name
// being expanded began: the name's own line when it was read from a file.
std::int16_t pending_line = 0;

// The counts of the text a frame holds; none for a file.
ExpansionNest nest_of(const InputFrame* f) {
    return f != nullptr && f->stream == nullptr ? f->expansion_nest : ExpansionNest{};
}

int level_of(const InputFrame* f) {
    return nest_of(f).level;
}

// Tail chains: every expansion that is no tail link starts a chain of its
// own, and a tail link belongs to the chain of the text its name came from.
// A macro is marked with the chain it was expanded in last, so a tail link
// to a macro already marked with its own chain comes back into the chain: from
// there on the chain repeats itself and can never end. Until then it is a
// walk through distinct macros, which ends by itself, however long: such a
// link takes the place of the used-up text and counts no level and no
// generation. Once the chain has come back, its tail links count on to the
// limit as before. A call that collects arguments has taken input from the
// text below, so the chain starts afresh after it.
std::uint32_t chain_count = 0;       // chains started so far
std::uint32_t pending_chain = 0;     // the chain of the expansion being started
bool pending_cycled = false;         // that chain came back to a macro in it
bool pending_distinct_link = false;  // a tail link of a chain that has not come back

std::uint32_t new_chain() {
    if (++chain_count == 0) ++chain_count;  // 0 marks text of no chain
    return chain_count;
}

// Puts m into the chain of the expansion being started.
void join_chain(MacroDef* m, bool tail, const ExpansionNest& from) {
    if (tail && from.chain != 0) {
        pending_chain = from.chain;
        pending_cycled = from.cycled || m->chain_mark == from.chain;
    } else {
        pending_chain = new_chain();
        pending_cycled = false;
    }
    pending_distinct_link = tail && !pending_cycled;
    m->chain_mark = pending_chain;
}

// Marks the frames of an expansion just pushed onto `below`.
void mark_expansion(InputFrame* f, const InputFrame* below) {
    int level = below != nullptr ? level_of(below) + 1 : pending_level + 1;
    int generation = pending_generation + 1;
    if (pending_distinct_link) {
        // In place of the text whose last name it expands.
        if (below == nullptr) level = pending_level;
        generation = pending_generation;
    }
    f->expansion_nest = ExpansionNest{static_cast<std::int16_t>(level),
                                      static_cast<std::int16_t>(pending_tails),
                                      static_cast<std::int16_t>(generation),
                                      pending_line,
                                      pending_chain,
                                      pending_cycled};
}

bool top_is_file() {
    InputFrame* f = top_frame();
    return f != nullptr && f->stream != nullptr;
}

// skip_space, with get_char inline: it runs before every argument.
inline int skip_blanks() {
    int c;
    do c = get_char();
    while (char_class(c) == CLASS_SPACE);
    return c;
}

int skip_space_and_newlines() {
    int c;
    do c = get_char();
    while (char_class(c) == CLASS_SPACE || c == '\n');
    return c;
}

// After a function-like name without "(", the line ends read while looking
// for it are read again, so that the line after the name still starts a line
// (a directive there stays a directive), with the blanks that lead it.
void give_back_line_ends(int newlines) {
    if (newlines == 0) return;
    // At the end of all input the text pushed is the last frame, whose line
    // count stays when it is left: it counts on from the input's.
    bool at_end = current_input == nullptr;
    std::int16_t line = current_line;
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost) {
        while (f->read_pos > f->buffer &&
               char_class(static_cast<unsigned char>(f->read_pos[-1])) == CLASS_SPACE)
            unget_char();
    }
    // Written straight into the frame: nothing is left to release when
    // making it runs out of memory.
    InputFrame* pushed = push_frame(newlines + 1, "");
    std::memset(pushed->buffer, '\n', static_cast<std::size_t>(newlines));
    pushed->buffer[newlines] = '\0';
    if (at_end) current_line = static_cast<std::int16_t>(line - newlines);
}

// Whether C reads the characters a and b, side by side, as one operator.
constexpr bool glues(int a, int b) {
    switch (a) {
        case '+':
        case '&':
        case '|':
            return b == a || b == '=';
        case '-':
            return b == '-' || b == '>' || b == '=';
        case '<':
        case '>':
            return b == a || b == '=';
        case '=':
        case '!':
        case '*':
        case '/':
        case '%':
        case '^':
            return b == '=';
        default:
            return false;
    }
}

// glues as two table looks: the bytes that may follow each byte, as bits of
// the few bytes that can end such an operator.
struct GlueTable {
    std::uint8_t follows[256];  // bits of glue_bit for the bytes b that glue after a
    std::uint8_t bit[256];      // the bit of each byte that can come second
    constexpr GlueTable() : follows(), bit() {
        const char seconds[] = "+&|->=<";
        for (int i = 0; seconds[i] != '\0'; ++i)
            bit[static_cast<unsigned char>(seconds[i])] = static_cast<std::uint8_t>(1u << i);
        for (int a = 0; a < 256; ++a)
            for (int i = 0; seconds[i] != '\0'; ++i)
                if (glues(a, static_cast<unsigned char>(seconds[i])))
                    follows[a] = static_cast<std::uint8_t>(follows[a] | (1u << i));
    }
};
constexpr GlueTable glue_table;

constexpr bool glued(int a, int b) {
    return (glue_table.follows[a & 0xFF] & glue_table.bit[b & 0xFF]) != 0;
}

// Checked a quarter of the rows at a time: the whole table in one constant
// evaluation goes past clang's default step limit.
constexpr bool glue_table_agrees(int first_row, int end_row) {
    for (int a = first_row; a < end_row; ++a)
        for (int b = 0; b < 256; ++b)
            if (glued(a, b) != glues(a, b)) return false;
    return true;
}
static_assert(glue_table_agrees(0, 64));
static_assert(glue_table_agrees(64, 128));
static_assert(glue_table_agrees(128, 192));
static_assert(glue_table_agrees(192, 256));

// The first byte of a text that will be written, MARK_PASTE bytes passed over.
int first_written(const char* p) {
    while (static_cast<unsigned char>(*p) == MARK_PASTE) ++p;
    return static_cast<unsigned char>(*p);
}

// The next byte to be read below frame f, through texts already used up; 0
// where that is not known yet (the end of a file's piece, the end of input).
int next_unread_below(const InputFrame* f) {
    const InputFrame* g = f->below;
    while (g != nullptr && g->stream == nullptr && !g->barrier && *g->read_pos == '\0')
        g = g->below;
    if (g == nullptr || g->barrier) return 0;
    return first_written(g->read_pos);
}

// An expansion of active text written with the character before it or the
// one after it as one operator (-X with X defined as -15) is kept apart from
// it by one space. The text runs from the start of first to end in last.
void separate_edges(InputFrame* first, InputFrame* last, char* end) {
    // A long text fills frames linked below first; its first byte is in first.
    int head = first_written(first->buffer);
    if (head == 0) return;  // an empty expansion adds nothing
    // Only a few bytes can end such an operator, and only a few begin one:
    // the neighbour is looked at for those.
    if (glue_table.bit[head] != 0 && glued(out_last_char(), head)) out_char(' ');
    const char* q = end;
    while (q > last->buffer && static_cast<unsigned char>(q[-1]) == MARK_PASTE) --q;
    if (q == last->buffer) return;
    auto tail = static_cast<unsigned char>(q[-1]);
    if (glue_table.follows[tail] != 0 && glued(tail, next_unread_below(last))) {
        end[0] = ' ';
        end[1] = '\0';
    }
}

// Drops all pending pushed text and goes on in the file. `origin` is the
// name of the macro named as the one that started the recursion.
void recover_from_recursion(MacroDef* m, const char* origin) {
    report_error("Recursive macro definition of \"%s\"", m->name);
    write_stderr("(Defined by \"");
    write_stderr(origin);
    write_stderr("\")\n");
    do get_char();
    while (current_input != nullptr && !top_is_file());
    unget_char();
    expansion_depth = 0;
}

std::size_t stringized_length(const char* text) {
    std::size_t n = 2;
    for (const char* p = text; *p != '\0'; ++p) n += (*p == '"' || *p == '\\') ? 2 : 1;
    return n;
}

char* write_stringized(char* w, const char* text) {
    *w++ = '"';
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') *w++ = '\\';
        *w++ = *p;
    }
    *w++ = '"';
    return w;
}

}  // namespace

namespace {

// The records of the expansion of m about to start, whose name has just been
// read from the text of the frame `from` (none: the end of all input):
// `tail` when that read used up the frame's text.
inline void note_start(MacroDef* m, bool from_file, const ExpansionNest& from_nest, bool tail,
                       bool from_line_set) {
    pending_tails = tail ? std::min(from_nest.tails + 1, INT16_MAX) : 0;
    join_chain(m, tail, from_nest);
    pending_level = from_nest.level;
    pending_generation = from_nest.generation;
    pending_line = from_file || from_line_set ? current_line : from_nest.line;
    if (from_file) {
        chain_origin = m;
        keep_name(origin_name, m->name);
    }
}

// Starts the expansion of m (see note_start).
void begin_expansion(MacroDef* m, bool from_file, const ExpansionNest& from_nest, bool tail,
                     bool from_line_set) {
    note_start(m, from_file, from_nest, tail, from_line_set);
    expand_macro(m);
}

}  // namespace

NameSlot name_cache[NAME_CACHE_SLOTS];

MacroDef* find_and_keep_name(NameSlot& slot, const char* name, std::size_t length,
                             std::uint16_t hash, std::uint64_t head, std::uint64_t tail) {
    prefetch_macro_after(name + length);  // the next name may be one not met lately too
    MacroDef* m = find_macro(name, length, hash);
    slot = NameSlot{head, tail, static_cast<std::uint32_t>(length), symbols_version, m};
    return m;
}

namespace {

// Bytes after a number that the number scanner, reading it back, leaves
// unread (and reading them and stepping back leaves them as they were).
struct NumberEnds {
    bool v[256];
    constexpr NumberEnds() : v() {
        for (int b = 0; b < 256; ++b)
            v[b] = reader_name_bytes.back[b] && !is_name_letter(b) && !is_name_digit(b) && b != '.';
    }
};
constexpr NumberEnds number_ends;

// lookup_macro for the name that c (just read) begins, found in place when
// the rest of it lies plainly in the top frame's buffer and it is defined;
// otherwise scanned into token_buffer by lookup_macro.
MacroDef* lookup_name(int c) {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && c != MARK_NOEXPAND && f->read_pos > f->buffer &&
        static_cast<unsigned char>(f->read_pos[-1]) == c) {
        const auto* start = reinterpret_cast<const unsigned char*>(f->read_pos - 1);
        const unsigned char* q = start + 1;
        auto sum = static_cast<unsigned>(c);
        while (reader_name_bytes.name[*q]) sum += *q++;
        if (reader_name_bytes.back[*q]) {
            auto length = static_cast<std::size_t>(q - start);
            MacroDef* m = find_name(reinterpret_cast<const char*>(start), length,
                                    static_cast<std::uint16_t>(sum + length));
            if (m != nullptr) {
                f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(q));
                return m;
            }
        }
    }
    return lookup_macro(c);
}

// The names that follow one another at the start of expansions, from the
// letter c on.
int expand_names(int c) {
    for (;;) {
        InputFrame* from = top_frame();
        bool from_file = from == nullptr || from->stream != nullptr;
        ExpansionNest from_nest = nest_of(from);
        std::uint32_t serial = from != nullptr ? from->serial : 0;
        // The scan may use up and free the frame the name came from.
        bool from_line_set = !from_file && from->line_set;
        MacroDef* m = lookup_name(c);
        if (m == nullptr) return c;
        // A tail link when the text the name came from was used up by its scan.
        InputFrame* now = top_frame();
        bool tail = !from_file && (now == nullptr || now->serial != serial);
        begin_expansion(m, from_file, from_nest, tail, from_line_set);
        c = get_char();
        if (!is_letter(c)) return c;
    }
}

}  // namespace

int expand_identifier(int c) {
    if (top_is_file()) expansion_depth = 0;
    if (!is_letter(c)) return c;
    return expand_names(c);
}

namespace {

// The length of a body that is a decimal number of at most 15 digits, the
// first of them no 0; 0 for any other body. A body has SIZE_BODY_SLACK
// readable bytes after its NUL, so 16 bytes of it may be looked at.
inline std::size_t number_body_length(const char* body) {
    if (body == nullptr || body[0] < '1' || body[0] > '9') return 0;
#if defined(__SSE2__)
    static_assert(SIZE_BODY_SLACK >= 15, "a 16-byte look at the NUL stays in the slack");
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body));
    __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    auto digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero)));
    auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    if (nul == 0) return 0;
    auto n = static_cast<unsigned>(__builtin_ctz(nul));
    return (~digits & ((1u << n) - 1)) == 0 ? n : 0;
#else
    std::size_t n = 0;
    while (body[n] >= '0' && body[n] <= '9') ++n;
    return body[n] == '\0' && n <= 15 ? n : 0;
#endif
}

}  // namespace

namespace {

// Whether a number found in the text of a frame of this nest may be written
// in place: its expansion would not be stopped by the limits of expand_macro
// (counted with the expansions in progress given).
inline bool within_limits(const ExpansionNest& nest, int in_progress) {
    return in_progress < LIMIT_EXPANSION_DEPTH && nest.level < LIMIT_EXPANSION_DEPTH &&
           nest.generation < LIMIT_CHAIN_GENERATIONS;
}

// The records that begin_expansion and expand_macro keep for the expansion
// of the object-like macro m, found in the text of a frame of this nest (a
// file's, or a text whose numbering #line has set: line_set), where no text
// is pushed for it.
[[gnu::always_inline]] inline void note_written_expansion(MacroDef* m, bool from_file,
                                                          bool line_set,
                                                          const ExpansionNest& nest) {
    note_start(m, from_file, nest, false, line_set);
    if (expansion_depth == 0) {
        outermost_macro = m;
        keep_name(outermost_name, m->name);
    }
    arg_count = 0;
    arg_ptr = arg_area;
}

// Writes bytes of a text with 16 readable bytes from its start on.
inline void write_text_part(const char* text, std::size_t n) {
    if (n <= 16)
        out_write_short(text, n);
    else
        out_write(text, n);
}

// What the look at an object-like macro's text makes of a byte: one the main
// pass writes as it is, a digit or full stop (a name right after one is read
// as part of a number), the first character of a name, and the bytes it
// leaves to the main pass: the NUL, line ends, quotes, slashes, marks and
// other control bytes, "#", and bytes past ASCII.
enum PlainByte : unsigned char { PLAIN_COPY, PLAIN_NUMBER, PLAIN_NAME, PLAIN_STOP };

struct PlainByteTable {
    unsigned char kind[256];
    constexpr PlainByteTable() : kind() {
        for (int b = 0; b < 256; ++b) {
            if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == '$')
                kind[b] = PLAIN_NAME;
            else if ((b >= '0' && b <= '9') || b == '.')
                kind[b] = PLAIN_NUMBER;
            else if ((b >= 0x20 && b < 0x7F && b != '"' && b != '\'' && b != '#' && b != '/' &&
                      b != '\\') ||
                     b == '\t')
                kind[b] = PLAIN_COPY;
            else
                kind[b] = PLAIN_STOP;
        }
    }
};
constexpr PlainByteTable plain_bytes;

// The text of an object-like macro as the main pass reads it back from its
// pushed frame, kept for the state of the symbol table it was looked at in:
// whether the main pass would write it as it is, but for the names of
// macros whose text is a number, which it writes in place (at most
// LIMIT_PLAIN_NUMBERS of them, where they are in the text, their records),
// and without a blank put before or after it (its first and last bytes
// glue to nothing). Texts of more than LIMIT_PLAIN_TEXT bytes are pushed as
// any other: the table stays small (its pages are part of the run's memory).
constexpr int LIMIT_PLAIN_NUMBERS = 4;
constexpr std::size_t LIMIT_PLAIN_TEXT = 63;
constexpr std::size_t PLAIN_TEXT_SLOTS = 256;
//
// A #define of a defined name keeps its record and gives it a new text
// (symbols_version stays), so a plain entry keeps a copy of the text it was
// made from, which the text is compared with before each use; and a number
// in it may have been given another text meanwhile, which its use checks.
struct PlainText {
    const MacroDef* macro;  // none in a slot never used
    const char* body;       // the text it was made from
    std::uint32_t version;
    bool plain;
    std::uint8_t count;
    std::uint8_t length;  // of the text
    std::uint8_t at[LIMIT_PLAIN_NUMBERS];
    std::uint8_t name_length[LIMIT_PLAIN_NUMBERS];
    MacroDef* number[LIMIT_PLAIN_NUMBERS];
    // The text, its NUL and zeros up to a whole number of 16-byte looks.
    alignas(16) char text[LIMIT_PLAIN_TEXT + 1 + 15];
};
PlainText plain_texts[PLAIN_TEXT_SLOTS];

// Whether the text from body on is the one kept in t (its bytes to its NUL).
inline bool same_text(const PlainText& t, const char* body) {
#if defined(__SSE2__)
    // A body has SIZE_BODY_SLACK readable bytes after its NUL.
    for (unsigned i = 0;; i += 16) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(t.text + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + i));
        auto differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
        unsigned rest = t.length - i;  // the place of the NUL in this look, if it is in it
        if (rest < 16) return (differ & ((2u << rest) - 1)) == 0;
        if (differ != 0) return false;
    }
#else
    return std::memcmp(t.text, body, t.length + 1u) == 0;
#endif
}

void look_at_text(PlainText& t, const MacroDef* m) {
    t.macro = m;
    t.body = m->body;
    t.version = symbols_version;
    t.plain = false;
    t.count = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(m->body);
    if (text == nullptr || text[0] == 0) return;
    const unsigned char* p = text;
    for (;;) {
        unsigned char kind = plain_bytes.kind[*p];
        if (kind == PLAIN_COPY || kind == PLAIN_NUMBER) {
            ++p;
            continue;
        }
        if (kind != PLAIN_NAME) {
            if (*p != 0) return;
            break;
        }
        if (p != text && plain_bytes.kind[p[-1]] == PLAIN_NUMBER) return;
        const unsigned char* q = p;
        unsigned sum = 0;
        while (reader_name_bytes.name[*q]) sum += *q++;
        auto length = static_cast<std::size_t>(q - p);
        MacroDef* n = find_macro(reinterpret_cast<const char*>(p), length,
                                 static_cast<std::uint16_t>(sum + length));
        if (n != nullptr) {
            // A number that ends the text is followed by the byte after the
            // name that was expanded, which the caller looks at.
            if (n->param_count != PARAMS_OBJECT_LIKE || t.count == LIMIT_PLAIN_NUMBERS ||
                (*q != 0 && !number_ends.v[*q]) || number_body_length(n->body) == 0 ||
                q - text > static_cast<std::ptrdiff_t>(LIMIT_PLAIN_TEXT))
                return;
            t.at[t.count] = static_cast<std::uint8_t>(p - text);
            t.name_length[t.count] = static_cast<std::uint8_t>(length);
            t.number[t.count] = n;
            ++t.count;
        }
        p = q;
    }
    auto length = static_cast<std::size_t>(p - text);
    if (length > LIMIT_PLAIN_TEXT || glue_table.bit[text[0]] != 0 ||
        glue_table.follows[text[length - 1]] != 0)
        return;
    t.length = static_cast<std::uint8_t>(length);
    std::memset(t.text, 0, sizeof t.text);
    std::memcpy(t.text, text, length + 1);
    t.plain = true;
}

// The entry for m, brought up to date.
inline const PlainText& plain_text_of(const MacroDef* m) {
    auto key = reinterpret_cast<std::uintptr_t>(m);
    PlainText& t = plain_texts[(key >> 4 ^ key >> 13) & (PLAIN_TEXT_SLOTS - 1)];
    if (t.macro != m || t.version != symbols_version || t.body != m->body ||
        (t.plain && !same_text(t, m->body)))
        look_at_text(t, m);
    return t;
}

// The nest of the frame that expand_macro would push for an object-like
// macro found in the text of a frame of nest `from` (see mark_expansion),
// after note_written_expansion.
inline ExpansionNest nest_pushed_on(const ExpansionNest& from) {
    return ExpansionNest{static_cast<std::int16_t>(from.level + 1),
                         0,
                         static_cast<std::int16_t>(from.generation + 1),
                         pending_line,
                         pending_chain,
                         false};
}

// The text of the object-like macro m, found in the top frame's text (of
// nest `nest`) up to `end`, written where its name stood as the main pass
// would write it read back from its pushed frame: where the text is plain
// and the byte at end cannot go on with its last token. Tells whether it
// was written; where it was not, nothing has changed.
bool write_object_text(MacroDef* m, bool from_file, bool line_set, const ExpansionNest& nest,
                       unsigned char after) {
    if (!number_ends.v[after] || !within_limits(nest, expansion_depth)) return false;
    std::size_t length = number_body_length(m->body);
    if (length != 0) {
        note_written_expansion(m, from_file, line_set, nest);
        out_write_short(m->body, length);
        return true;
    }
    const PlainText& t = plain_text_of(m);
    if (!t.plain) return false;
    // The numbers in it are found in a text one level up, with this
    // expansion in progress (the limits read only its level and generation).
    if (t.count != 0 && !within_limits(nest_pushed_on(nest), expansion_depth + 1)) return false;
    // A number in it may have been given another text since.
    std::size_t digits[LIMIT_PLAIN_NUMBERS];
    for (int i = 0; i < t.count; ++i) {
        const MacroDef* n = t.number[i];
        if (n->param_count != PARAMS_OBJECT_LIKE || (digits[i] = number_body_length(n->body)) == 0)
            return false;
    }
    note_written_expansion(m, from_file, line_set, nest);
    const char* text = m->body;
    if (t.count == 0) {
        write_text_part(text, t.length);
        return true;
    }
    const ExpansionNest inner = nest_pushed_on(nest);
    expansion_depth = static_cast<std::int16_t>(expansion_depth + 1);
    const char* w = text;
    for (int i = 0; i < t.count; ++i) {
        MacroDef* n = t.number[i];
        const char* name = text + t.at[i];
        write_text_part(w, static_cast<std::size_t>(name - w));
        note_written_expansion(n, false, false, inner);
        out_write_short(n->body, digits[i]);
        w = name + t.name_length[i];
    }
    write_text_part(w, static_cast<std::size_t>(text + t.length - w));
    expansion_depth = static_cast<std::int16_t>(expansion_depth - 1);
    return true;
}

}  // namespace

std::size_t number_text_length(const MacroDef* m) {
    return m->param_count == PARAMS_OBJECT_LIKE ? number_body_length(m->body) : 0;
}

void note_number_from_file(MacroDef* m) {
    // expand_identifier starts every character read from a file anew.
    expansion_depth = 0;
    note_written_expansion(m, true, false, ExpansionNest{});
}

int expand_found_in_text(MacroDef* m, const char* end) {
    InputFrame* from = current_input;
    bool from_file = from->stream != nullptr;
    if (from_file) expansion_depth = 0;
    from->read_pos = const_cast<char*>(end);
    ExpansionNest nest = nest_of(from);
    if (m->param_count == PARAMS_OBJECT_LIKE &&
        write_object_text(m, from_file, !from_file && from->line_set, nest,
                          static_cast<unsigned char>(*end)))
        return RUNS_GO_ON;
    begin_expansion(m, from_file, nest, false, !from_file && from->line_set);
    // Text that begins with a byte the main pass's run copier writes as it
    // is goes to that copier from its start.
    InputFrame* top = current_input;
    if (top != nullptr && !top->ghost &&
        plain_bytes.kind[static_cast<unsigned char>(*top->read_pos)] == PLAIN_COPY)
        return RUNS_GO_ON;
    int c = get_char();
    if (!is_letter(c)) return c;
    return expand_names(c);
}

int expand_found(MacroDef* m, const char* end) {
    InputFrame* from = current_input;
    bool from_file = from->stream != nullptr;
    if (from_file) expansion_depth = 0;
    from->read_pos = const_cast<char*>(end);
    // The byte at end is still to be read: the text is not used up.
    begin_expansion(m, from_file, nest_of(from), false, !from_file && from->line_set);
    int c = get_char();
    if (!is_letter(c)) return c;
    return expand_names(c);
}

void expand_macro(MacroDef* m) {
    std::int16_t before = expansion_depth;
    expansion_depth = static_cast<std::int16_t>(expansion_depth + 1);
    if (before == 0) {
        outermost_macro = m;
        keep_name(outermost_name, m->name);
    }
    if (before >= LIMIT_EXPANSION_DEPTH) {
        recover_from_recursion(m, kept_text(outermost_name));
        return;
    }
    InputFrame* top = top_frame();
    int level = top != nullptr ? level_of(top) : pending_level;
    if (level >= LIMIT_EXPANSION_DEPTH ||
        (pending_cycled && pending_tails >= LIMIT_EXPANSION_DEPTH) ||
        pending_generation >= LIMIT_CHAIN_GENERATIONS) {
        recover_from_recursion(m, kept_text(origin_name));
        return;
    }
    arg_count = 0;
    arg_ptr = arg_area;
    if (m->param_count == PARAMS_SPECIAL) {
        InputFrame* below = top_frame();
        m->handler(m->body != nullptr ? m->body : "");
        InputFrame* pushed = top_frame();
        if (pushed != nullptr && pushed != below && pushed->stream == nullptr)
            mark_expansion(pushed, below);
        return;
    }
    if (m->param_count < PARAMS_SPECIAL) report_fatal("Bug: Illegal __ macro \"%s\"", m->name);
    if (m->param_count >= 0) {
        int newlines = 0;
        int c = skip_blanks();
        while (c == '\n') {
            ++newlines;
            c = skip_blanks();
        }
        if (c != '(') {
            unget_char();
            report_warning("Macro \"%s\" needs arguments", m->name);
            out_str(m->name);
            give_back_line_ends(newlines);
            return;
        }
        collect_arguments();
        // Input taken from below: whatever chain led here starts afresh.
        if (pending_chain != 0) {
            pending_chain = new_chain();
            pending_cycled = false;
            m->chain_mark = pending_chain;
        }
        if (arg_count != m->param_count)
            report_warning("Wrong number of macro arguments for \"%s\"", m->name);
    }
    substitute_body(m);
}

namespace {

// arg_put, inline where the argument collection calls it.
inline void put_arg(int c) {
    if (arg_ptr >= arg_area + SIZE_ARG_AREA) report_fatal("Macro work area overflow");
    *arg_ptr++ = static_cast<char>(c);
}

}  // namespace

void arg_put(int c) {
    put_arg(c);
}

// The next character of an argument, read with get_char_nopaste after the
// characters that need no decision have been copied to arg_area straight from
// the current frame's buffer: all but backslashes, quotes, MARK_PASTE, the
// comma and the closing parenthesis that end the argument, and the bytes that
// get_char looks at. depth follows the parentheses copied.
namespace {

// What the argument copier does with a byte: copy it, stop at it, or follow
// the parentheses with it.
enum ArgByte : unsigned char { ARG_COPY, ARG_STOP, ARG_OPEN, ARG_CLOSE, ARG_COMMA };

struct ArgByteTable {
    unsigned char kind[256];
    constexpr ArgByteTable() : kind() {
        for (int b = 0; b < 256; ++b) {
            if (!is_reader_plain(b) || b == '"' || b == MARK_PASTE)
                kind[b] = ARG_STOP;
            else if (b == '(')
                kind[b] = ARG_OPEN;
            else if (b == ')')
                kind[b] = ARG_CLOSE;
            else if (b == ',')
                kind[b] = ARG_COMMA;
            else
                kind[b] = ARG_COPY;
        }
    }
};
constexpr ArgByteTable arg_bytes;

#if defined(__SSE2__)
// The SSE2 form of the copy loop below, 16 bytes at a time: the bytes before
// the first that stops it are copied, the parentheses among them followed.
// Every text but a ghost's is followed by SIZE_TEXT_SLACK readable bytes
// after its NUL, which stops it, so it may look at 16 bytes at a time; it
// stores 16 bytes at a time while they fit into the argument area, and
// leaves the rest to the byte loop.
static_assert(SIZE_TEXT_SLACK >= 15, "a 16-byte look at the NUL stays in the slack");

inline __m128i bytes_equal(__m128i v, char b) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(b));
}

// The depths summed over a block (from byte 16 on) and a 0 before them.
alignas(16) signed char block_sums[32];

// Whether the copy below stopped at a comma or a closing parenthesis that
// ends the argument (it is left unread).
bool copy_argument_blocks(const char*& p, char*& w, const char* end, int& d) {
    while (end - w >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Control bytes (among them all that are no plain bytes of the reader
        // and MARK_PASTE), quotes, slashes and backslashes.
        __m128i hard = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
        hard = _mm_or_si128(hard, bytes_equal(v, '/'));
        hard = _mm_or_si128(hard, bytes_equal(v, '\\'));
        hard = _mm_or_si128(hard, bytes_equal(v, '"'));
        auto stops = static_cast<unsigned>(_mm_movemask_epi8(hard));
        // The depth after each byte, counted from d: the sums of +1 for
        // every "(" and -1 for every ")" up to it. A comma where it is d
        // down, or a parenthesis where it goes below, ends the argument. A
        // depth above 16 cannot come down to 0 in one block, so the sums are
        // compared with at most 16.
        __m128i step = _mm_sub_epi8(bytes_equal(v, ')'), bytes_equal(v, '('));
        step = _mm_add_epi8(step, _mm_slli_si128(step, 1));
        step = _mm_add_epi8(step, _mm_slli_si128(step, 2));
        step = _mm_add_epi8(step, _mm_slli_si128(step, 4));
        step = _mm_add_epi8(step, _mm_slli_si128(step, 8));
        __m128i down = _mm_set1_epi8(static_cast<char>(-(d < 16 ? d : 16)));
        __m128i ends = _mm_or_si128(_mm_cmplt_epi8(step, down),
                                    _mm_and_si128(bytes_equal(v, ','), _mm_cmpeq_epi8(step, down)));
        auto ending = static_cast<unsigned>(_mm_movemask_epi8(ends));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block_sums + 16), step);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        // The block holds one argument's bytes or more: the ends found by the
        // sums after a comma at the top level are those of the argument
        // after it, whose depth is the sum minus the comma's (d down). Each
        // argument's bytes from `at` on in the block are stored where it goes.
        const char* block = p;
        const int start_depth = d;
        const unsigned marks = stops | ending;
        unsigned at = 0;
        for (;;) {
            unsigned n = static_cast<unsigned>(__builtin_ctz((marks >> at) | (0x10000u >> at)));
            // The sum before byte at + n is the one after the byte before it
            // (none before the first).
            d = start_depth + block_sums[15 + at + n];
            p = block + at + n;
            w += n;
            if (at + n == 16) break;
            if ((ending >> (at + n)) & 1) {
                if (*p != ',') return true;
                // Where the next argument begins, after blanks, in this block
                // and with a byte the copier takes, it is begun here as
                // next_argument_char would begin it.
                const char* q = p + 1;
                while (char_class(static_cast<unsigned char>(*q)) == CLASS_SPACE) ++q;
                auto next = static_cast<unsigned>(q - block);
                unsigned char kind = arg_bytes.kind[static_cast<unsigned char>(*q)];
                if (next >= 16 || (kind != ARG_COPY && kind != ARG_OPEN) ||
                    arg_count == LIMIT_PARAMS || end - w < 17)
                    return true;
                *w++ = '\0';
                arg_list[arg_count++] = w;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
                at = next;
                continue;
            }
            // A control byte that is copied as it is (a tab, a CR), stored
            // with the block, and the copy goes on after it.
            if (arg_bytes.kind[static_cast<unsigned char>(*p)] != ARG_COPY) return false;
            ++p;
            ++w;
            at += n + 1;
            if (at == 16) break;
        }
    }
    return false;
}
#endif

}  // namespace

// What next_argument_char returns where the argument ends at a comma or a
// closing parenthesis that it has taken straight from the buffer.
constexpr int ARGUMENT_ENDS_AT_COMMA = -1;
constexpr int ARGUMENT_ENDS_AT_CLOSE = -2;
// The same for a comma whose argument's end is written already, the blanks
// after it read.
constexpr int ARGUMENT_ENDED_AT_COMMA = -3;

static int next_argument_char(int* depth) {
    if (InputFrame* f = current_input) {
        const char* p = f->read_pos;
        char* w = arg_ptr;
        const char* end = arg_area + SIZE_ARG_AREA;
        int d = *depth;
        for (;;) {
            bool ended = false;  // at the comma or parenthesis that ends the argument
#if defined(__SSE2__)
            ended = !f->ghost && copy_argument_blocks(p, w, end, d);
#endif
            for (; !ended && w < end; ++p) {
                auto b = static_cast<unsigned char>(*p);
                unsigned char kind = arg_bytes.kind[b];
                if (kind != ARG_COPY) {
                    if (kind == ARG_OPEN) {
                        ++d;
                    } else if (kind == ARG_CLOSE && d != 0) {
                        --d;
                    } else if (kind != ARG_COMMA || d == 0) {
                        break;
                    }
                }
                *w++ = static_cast<char>(b);
            }
            if (d != 0 || *p != ',' || w >= end) break;
            // A comma at the top level ends the argument. Where the next one
            // begins, after blanks, with a byte the copier takes, it is
            // begun here as collect_arguments would begin it.
            *w++ = '\0';
            const char* q = p + 1;
            while (char_class(static_cast<unsigned char>(*q)) == CLASS_SPACE) ++q;
            unsigned char next = arg_bytes.kind[static_cast<unsigned char>(*q)];
            if ((next != ARG_COPY && next != ARG_OPEN) || arg_count == LIMIT_PARAMS) {
                f->read_pos = const_cast<char*>(q);
                arg_ptr = w;
                *depth = 0;
                return ARGUMENT_ENDED_AT_COMMA;
            }
            arg_list[arg_count++] = w;
            p = q;
        }
        arg_ptr = w;
        *depth = d;
        // A comma or a closing parenthesis at the top level ends the
        // argument; the parenthesis ends the call too (get_char hands both
        // out as they are).
        if (d == 0 && (*p == ',' || *p == ')')) {
            f->read_pos = const_cast<char*>(p + 1);
            return *p == ',' ? ARGUMENT_ENDS_AT_COMMA : ARGUMENT_ENDS_AT_CLOSE;
        }
        f->read_pos = const_cast<char*>(p);
    }
    int c;
    do c = get_char();
    while (c == MARK_PASTE);
    return c;
}

void collect_arguments() {
    for (;;) {
        int c = skip_space_and_newlines();
        if (c == ')') return;
        if (arg_count == LIMIT_PARAMS) report_fatal("Too many arguments in macro expansion");
        arg_list[arg_count++] = arg_ptr;
        int depth = 0;
        for (;;) {
            if (c == 0) report_fatal("end of file within macro argument");
            if (c == '\\') {
                put_arg(c);
                if (!slash_follows()) put_arg(get_char_nopaste());
            } else if (char_class(c) == CLASS_QUOTE) {
                scan_string(c, arg_put);
            } else if (c == '(') {
                ++depth;
                put_arg(c);
            } else if (c == ')') {
                if (depth == 0) {
                    unget_char();
                    put_arg(0);
                    break;
                }
                --depth;
                put_arg(c);
            } else if (c == ',' && depth == 0) {
                put_arg(0);
                break;
            } else {
                put_arg(c);
            }
            c = next_argument_char(&depth);
            if (c < 0) {
                if (c == ARGUMENT_ENDED_AT_COMMA) break;
                put_arg(0);
                if (c == ARGUMENT_ENDS_AT_CLOSE) return;
                break;
            }
        }
    }
}

namespace {

// Bytes of a body that end a run copied as it is: its end and the marks.
struct BodyStopTable {
    bool stop[256];
    constexpr BodyStopTable() : stop() {
        stop[0] = true;
        for (int b = MARK_PARAM; b <= MARK_STRINGIZE; ++b) stop[b] = true;
    }
};
constexpr BodyStopTable body_stops;
constexpr const bool* body_stop = body_stops.stop;

#if defined(__SSE2__)
static_assert(MARK_STRINGIZE - MARK_PARAM == 0x20, "the marks are one range of 33 bytes");

// The copy of a body's plain bytes below, 16 at a time: the bytes before the
// first that stops it (the body's NUL or a mark) are copied, as far as the
// frame's fill limit. A body has SIZE_BODY_SLACK readable bytes after its
// NUL, and the frame's buffer room for 16 bytes stored at the limit.
static_assert(SIZE_BODY_SLACK >= 15, "a 16-byte look at the NUL stays in the slack");
static_assert(SIZE_EXPANSION_MARGIN >= 16, "16 bytes stored at the limit stay in the buffer");

inline void copy_body_run(const unsigned char*& b, char*& w, const char* limit) {
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        __m128i from_mark = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(MARK_PARAM)));
        __m128i marks = _mm_cmpeq_epi8(_mm_min_epu8(from_mark, _mm_set1_epi8(0x20)), from_mark);
        __m128i stop = _mm_or_si128(marks, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        std::ptrdiff_t n = stops != 0 ? __builtin_ctz(stops) : 16;
        std::ptrdiff_t room = limit - w;
        if (n > room) n = room;
        b += n;
        w += n;
        if (n < 16) return;
    }
}

// An argument in the argument area (which has slack for a 16-byte look at
// its last NUL), copied 16 bytes at a time, its length told by where its NUL
// is, as long as the stores stay below the frame's fill limit and its
// margin. Tells whether it was copied; where it was not, w is as it was.
inline bool copy_argument(const char* arg, char*& w, const char* limit) {
    std::ptrdiff_t room = limit - w - (16 + SIZE_EXPANSION_MARGIN);
    for (std::ptrdiff_t i = 0; i < room; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(arg + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), v);
        auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if (nul != 0) {
            w += i + __builtin_ctz(nul);
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

void substitute_body(MacroDef* m) {
    InputFrame* below = top_frame();
    InputFrame* frame = push_expansion_frame(SIZE_EXPANSION_FRAME, m->name);
    InputFrame* first = frame;
    mark_expansion(frame, below);
    char* w = frame->buffer;
    char* limit = w + SIZE_EXPANSION_FILL;
    if (m->body == nullptr) {
        *w = '\0';
        return;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(m->body);
    for (;;) {
        // The bytes up to the next mark, the end of the body or the end of
        // the frame's fill are copied as they are.
#if defined(__SSE2__)
        copy_body_run(b, w, limit);
        unsigned head = *b;
        // Most marks are references to an argument, which is copied here
        // when it fits below the limit; all else is left to the general
        // path below.
        if (head - MARK_PARAM < static_cast<unsigned>(LIMIT_PARAMS) && w < limit) {
            int n = static_cast<int>(head) - MARK_PARAM;
            if (n >= arg_count) {
                ++b;  // a reference without an argument
                continue;
            }
            const char* arg = arg_list[n];
            if (arg >= arg_area && copy_argument(arg, w, limit)) {
                ++b;
                continue;
            }
        }
#else
        unsigned head = *b;
        while (!body_stop[head] && w < limit) {
            *w++ = static_cast<char>(head);
            head = *++b;
        }
#endif
        if (head == 0) break;
        if (w >= limit) {
            // Continue in a frame linked directly below the one being filled.
            InputFrame* next = detached_expansion_frame(SIZE_EXPANSION_FRAME, m->name);
            next->expansion_nest = frame->expansion_nest;
            next->below = frame->below;
            frame->below = next;
            *w = '\0';
            frame = next;
            w = frame->buffer;
            limit = w + SIZE_EXPANSION_FILL;
        }
        const unsigned char* ref_start = b;
        unsigned byte = *b;
        if (!body_stop[byte]) continue;  // a frame was begun before a plain byte
        if (byte == MARK_TEXT) {
            if (b[1] == 0) break;
            *w++ = static_cast<char>(b[1]);
            b += 2;
            continue;
        }
        bool stringize = byte == MARK_STRINGIZE;
        if (stringize) {
            ++b;
            if (*b == 0) break;
            byte = *b;
        }
        ++b;
        int n = static_cast<int>(byte) - MARK_PARAM;
        const char* arg = (n >= 0 && n < arg_count) ? arg_list[n] : nullptr;
        if (arg == nullptr && !stringize) continue;
        // A stringized reference without an argument gives an empty literal.
        if (arg == nullptr) arg = "";
        std::size_t len = stringize ? stringized_length(arg) : std::strlen(arg);
        if (len >= static_cast<std::size_t>(SIZE_EXPANSION_FILL - SIZE_EXPANSION_MARGIN))
            report_fatal("Out of memory");
        if (w + len + SIZE_EXPANSION_MARGIN >= limit) {
            limit = w;
            b = ref_start;
            continue;
        }
        if (stringize) {
            w = write_stringized(w, arg);
        } else {
            std::memcpy(w, arg, len);
            w += len;
        }
    }
    *w = '\0';
    if (separate_glued_operators) separate_edges(first, frame, w);
}

void keep_expansion_names() {
    copy_name(outermost_name);
    copy_name(origin_name);
}

std::int16_t expansion_start_line() {
    return pending_line;
}

void reset_expand() {
    outermost_macro = nullptr;
    for (PlainText& t : plain_texts) {
        t.macro = nullptr;
        t.body = nullptr;
    }
    pending_line = 0;
    pending_tails = 0;
    chain_count = 0;
    pending_chain = 0;
    pending_cycled = false;
    pending_distinct_link = false;
    pending_level = 0;
    pending_generation = 0;
    chain_origin = nullptr;
    release_name(outermost_name);
    release_name(origin_name);
}

}  // namespace marl
