// Directive dispatch: the code of a name is t[0] + 2 * t[2], one table entry
// per code names the directive expected, and one comparison confirms it.
#include "directives/directive.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/diagnostics.h"
#include "base/settings.h"
#include "directives/include.h"
#include "expr/eval.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "macros/expand.h"
#include "macros/symbols.h"
#include "platform/output.h"

namespace marl {

std::uint8_t CondStack[LIMIT_COND_DEPTH + 1] = {1};
int cond_top = 0;
std::uint8_t& active = CondStack[0];
void (*pragma_record_hook)() = nullptr;

namespace {

enum DirectiveCode : int {
    CODE_NONE = 0,
    CODE_IF = 105,
    CODE_EXAMPLE = 295,
    CODE_IFASPECT = 299,
    CODE_ENDIF = 301,
    CODE_INCLUDE = 303,
    CODE_DEFINE = 304,
    CODE_IFDEF = 305,
    CODE_PRAGMA = 306,
    CODE_ELIF = 311,
    CODE_UNDEF = 317,
    CODE_IFNDEF = 325,
    CODE_ASSERT = 327,
    CODE_LINE = 328,
    CODE_ERROR = 329,
    CODE_ELSE = 331,
    CODE_IFTOPIC = 337,
};

struct DirectiveName {
    int code;
    const char* name;
};

constexpr std::size_t SIZE_LONGEST_NAME = 9;  // "endaspect"
static_assert(SIZE_LONGEST_NAME < 16);

constexpr DirectiveName directive_names[] = {
    {CODE_IF, "if"},           {CODE_EXAMPLE, "example"}, {CODE_IFASPECT, "ifaspect"},
    {CODE_ENDIF, "endif"},     {CODE_INCLUDE, "include"}, {CODE_DEFINE, "define"},
    {CODE_IFDEF, "ifdef"},     {CODE_PRAGMA, "pragma"},   {CODE_ELIF, "elif"},
    {CODE_UNDEF, "undef"},     {CODE_IFNDEF, "ifndef"},   {CODE_ASSERT, "assert"},
    {CODE_LINE, "line"},       {CODE_ERROR, "error"},     {CODE_ELSE, "else"},
    {CODE_IFTOPIC, "iftopic"},
};

constexpr int CODE_LOWEST = CODE_IF;
constexpr int CODE_HIGHEST = CODE_IFTOPIC;

// The expected name of every code from CODE_LOWEST to CODE_HIGHEST, the
// empty name where a code stands for no directive, padded with NULs to 16
// bytes so that two 8-byte words compare it.
struct NameByCode {
    char name[CODE_HIGHEST - CODE_LOWEST + 1][16];
    constexpr NameByCode() : name() {
        for (const DirectiveName& d : directive_names)
            for (std::size_t i = 0; d.name[i] != '\0'; ++i)
                name[d.code - CODE_LOWEST][i] = d.name[i];
    }
};
constexpr NameByCode name_by_code;
constexpr char endaspect_name[16] = "endaspect";

bool same_padded_name(const char* a, const char* b) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The code that a name of n characters, t0 its first and t2 its third (0
// for a name of two), may stand for, and in *expected the one name it must
// then be, padded with NULs to 16 bytes; CODE_NONE and none where there is
// no such code.
int candidate_code(int t0, int t2, std::size_t n, const char** expected) {
    *expected = nullptr;
    if (n < 2 || n > SIZE_LONGEST_NAME) return CODE_NONE;
    int code = static_cast<signed char>(t0) + 2 * static_cast<signed char>(t2);
    if (code < CODE_LOWEST || code > CODE_HIGHEST) return CODE_NONE;
    *expected =
        code == CODE_ENDIF && n == 9 ? endaspect_name : name_by_code.name[code - CODE_LOWEST];
    return code;
}

// The code of the name t of n characters: t holds 16 bytes, the name and
// NULs after it, where n is at most SIZE_LONGEST_NAME.
int directive_code(const char* t, std::size_t n) {
    const char* expected;
    int code = candidate_code(t[0], t[2], n, &expected);
    return expected != nullptr && same_padded_name(t, expected) ? code : CODE_NONE;
}

// Letters, digits and the underscore: what a directive's name is made of (a
// dollar sign or an apostrophe, which go on with a name too, are left to
// scan_identifier).
struct NameBytes {
    bool v[256];
    constexpr NameBytes() : v() {
        for (int c = 0; c < 256; ++c)
            v[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
    }
};
constexpr NameBytes name_bytes;

// For a directive's name read in place: the bytes it may begin with (a
// letter that goes on with a name), and those that may follow it (a byte that
// ends any name and reads back as it is). Names read in place elsewhere use
// the reader's reader_name_bytes.
struct InPlaceBytes {
    bool directive_first[256];
    bool directive_after[256];
    constexpr InPlaceBytes() : directive_first(), directive_after() {
        for (int b = 0; b < 256; ++b) {
            directive_first[b] = b != MARK_NOEXPAND && is_name_letter(b) && name_bytes.v[b];
            directive_after[b] = !name_bytes.v[b] && reader_name_bytes.back[b] &&
                                 !is_name_letter(b) && !is_name_digit(b);
        }
    }
};
constexpr InPlaceBytes in_place;

// The code of the directive name that c begins, read by scan_identifier
// (kept out of line: the common path reads the name in place).
[[gnu::noinline]] int scanned_directive_code(int c) {
    scan_identifier(c);
    std::size_t n = std::strlen(token_buffer);
    if (n > SIZE_LONGEST_NAME) return CODE_NONE;
    char padded[16] = {};
    std::memcpy(padded, token_buffer, n);
    return directive_code(padded, n);
}

// Reads the name of a directive that begins with c, as scan_identifier does,
// into token_buffer, and returns its code. Where the rest of the name is a
// run of lower-case letters in the frame's buffer, no longer than a
// directive's name can be, up to a byte that get_char would hand out
// unchanged or a newline, it is copied from there: scan_identifier would
// read the byte after it and step back, which changes nothing there.
int read_directive_name(int c) {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && token_buffer != nullptr && token_cap >= 17 &&
        in_place.directive_first[c & 0xFF]) {
        const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
#if defined(__SSE2__)
        // The name's length is found among 16 bytes at once (every text but
        // a ghost's has SIZE_TEXT_SLACK readable bytes after its NUL, which
        // ends the run): the run of lower-case letters, which all names are
        // made of; a name that goes on with another byte of a name is read
        // by scan_identifier.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i from_a = _mm_sub_epi8(v, _mm_set1_epi8('a'));
        __m128i lower = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
        auto n = static_cast<std::size_t>(
            __builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(lower))));
#else
        std::size_t n = 0;
        while (n < 16 && p[n] >= 'a' && p[n] <= 'z') ++n;
#endif
        if (n < SIZE_LONGEST_NAME && in_place.directive_after[p[n]]) {
            f->read_pos += n;
#if defined(__SSE2__)
            // The name, c and the n bytes after it, and NULs for the rest of
            // the 16, is formed, stored and compared in a register: read
            // back from the buffer just written, it would wait for the
            // stores.
            const __m128i index =
                _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            __m128i in_name = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), index);
            __m128i name = _mm_or_si128(_mm_slli_si128(_mm_and_si128(v, in_name), 1),
                                        _mm_cvtsi32_si128(c & 0xFF));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(token_buffer), name);
            const char* expected;
            int code = candidate_code(c, n >= 2 ? p[1] : 0, n + 1, &expected);
            if (expected == nullptr) return CODE_NONE;
            __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(expected));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(name, wanted)) == 0xFFFF ? code : CODE_NONE;
#else
            std::memset(token_buffer, 0, 16);
            token_buffer[0] = static_cast<char>(c);
            std::memcpy(token_buffer + 1, p, n);
            return directive_code(token_buffer, n + 1);
#endif
        }
    }
    return scanned_directive_code(c);
}

#if defined(__SSE2__)
// The bytes among the 16 at p that go on with a name read in place (see
// reader_name_bytes.name: letters, digits, '_', '$' and '\''), one bit each,
// and in *digits those that are digits.
inline unsigned name_bytes_at(const unsigned char* p, unsigned* digits) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i folded = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(folded, _mm_set1_epi8(25)), folded);
    __m128i from_0 = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_0, _mm_set1_epi8(9)), from_0);
    __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('$')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    *digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, other), digit)));
}

// The sum of the first n bytes of the 16 at p (n at most 16).
inline unsigned sum_of_bytes(const unsigned char* p, unsigned n) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i kept = _mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), index));
    __m128i sums = _mm_sad_epu8(kept, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
#endif

// out_str(token_buffer): a name shorter than 16 characters is measured in
// one look and written with one copy (token_buffer has room for
// token_cap + 1 bytes, and its first 17 are always set).
inline void out_token() {
#if defined(__SSE2__)
    if (token_cap >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(token_buffer));
        auto ends =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if (ends != 0) {
            out_write_short(token_buffer, static_cast<std::size_t>(__builtin_ctz(ends)));
            return;
        }
    }
#endif
    out_str(token_buffer);
}

// The end of the name whose first byte is at p in a buffer of the reader
// (not a ghost's: 16 bytes at p are readable); none where the byte after it
// is one that get_char would change or step over, so that scan_identifier
// must read it. A name shorter than 16 characters is measured in one look.
inline const unsigned char* name_end_in_place(const unsigned char* p) {
    const unsigned char* q;
#if defined(__SSE2__)
    unsigned digits;
    unsigned ends = ~name_bytes_at(p, &digits) & 0xFFFEu;
    if (ends != 0) {
        q = p + __builtin_ctz(ends);
    } else
#endif
    {
        q = p + 1;
        while (reader_name_bytes.name[*q]) ++q;
    }
    return reader_name_bytes.back[*q] ? q : nullptr;
}

// The hash of the name of n characters at p, which has 16 readable bytes:
// the sum of its bytes and its length (a name shorter than 16 characters
// summed in one look).
inline std::uint16_t name_hash_at(const unsigned char* p, std::size_t n) {
    unsigned sum = 0;
#if defined(__SSE2__)
    if (n < 16) {
        sum = sum_of_bytes(p, static_cast<unsigned>(n));
    } else
#endif
    {
        for (std::size_t i = 0; i < n; ++i) sum += p[i];
    }
    return static_cast<std::uint16_t>(sum + n);
}

// find_name for the name of n characters at p (16 readable bytes), its hash
// formed only where the name cache does not know it.
inline MacroDef* find_name_at(const unsigned char* p, std::size_t n) {
    return find_name_by(reinterpret_cast<const char*>(p), n, [p, n] { return name_hash_at(p, n); });
}

// Stores the name of n characters at p, which has 16 readable bytes, in
// token_buffer (n is at most token_cap): a name shorter than 16 characters
// with one copy of 16 bytes.
inline void store_token(const unsigned char* p, std::size_t n) {
    if (n < 16 && token_cap >= 16)
        std::memcpy(token_buffer, p, 16);
    else
        std::memcpy(token_buffer, p, n);
    token_buffer[n] = '\0';
}

// lookup_macro for the name that c, just read, begins: found in place when
// the name lies plainly in the top frame's buffer (not a ghost's, which has
// no slack after its text for find_name's look) and stored in token_buffer
// as lookup_macro would.
MacroDef* lookup_condition_name(int c) {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && c != MARK_NOEXPAND && f->read_pos > f->buffer &&
        static_cast<unsigned char>(f->read_pos[-1]) == c) {
        const auto* start = reinterpret_cast<const unsigned char*>(f->read_pos - 1);
        const unsigned char* end = name_end_in_place(start);
        auto n = static_cast<std::size_t>(end - start);
        if (end != nullptr && n <= token_cap) {
            store_token(start, n);
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(end));
            return find_name_at(start, n);
        }
    }
    return lookup_macro(c);
}

// The name after the blanks that a conditional tests, read and looked up as
// skip_blanks and lookup_condition_name would: where the blanks and the name
// lie plainly in the top frame's buffer (not a ghost's), followed by a byte
// that reads back as it is. False, with nothing read, where they do not.
bool tested_name_in_place(MacroDef** found) {
    InputFrame* f = current_input;
    if (f == nullptr || f->ghost) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
    while (*p == ' ' || *p == '\t' || *p == 0x1F) ++p;
    if (CharClass[*p] != CLASS_LETTER || !reader_plain[*p]) return false;
    const unsigned char* end = name_end_in_place(p);
    auto n = static_cast<std::size_t>(end - p);
    if (end == nullptr || n > token_cap) return false;
    store_token(p, n);
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(end));
    *found = find_name_at(p, n);
    return true;
}

// skip_space, inline: the first character that is no blank.
inline int skip_blanks() {
    int c = get_char();
    while (char_class(c) == CLASS_SPACE) c = get_char();
    return c;
}

// skip_line, with a line whose rest is its newline alone in the top frame's
// buffer (most #endif and #else lines) taken here.
inline void skip_rest_of_line() {
    InputFrame* f = current_input;
    if (f != nullptr && *f->read_pos == '\n') {
        ++f->read_pos;
        current_line = static_cast<std::int16_t>(current_line + 1);
        return;
    }
    skip_line();
}

std::uint8_t& cond_entry() {
    return CondStack[cond_top];
}

void open_level(std::uint8_t bits) {
    if (cond_top == LIMIT_COND_DEPTH) report_fatal("Too many nested #%s statements", token_buffer);
    CondStack[++cond_top] = bits;
}

bool at_line_end(int c) {
    return c == '\n' || c == 0;
}

void end_of_line_check() {
    // The newline that most directive lines end with right here, as get_char
    // would take it.
    InputFrame* f = current_input;
    if (f != nullptr && *f->read_pos == '\n') {
        ++f->read_pos;
        current_line = static_cast<std::int16_t>(current_line + 1);
        return;
    }
    int c = skip_blanks();
    if (!at_line_end(c)) {
        report_warning("Unexpected text in #control line ignored");
        skip_line();
    }
}

void missing_argument() {
    report_error("#if, #ifdef, or #ifndef without an argument");
    skip_line();
    unget_char();
}

// Tests the argument of #if, #ifdef, #ifndef, #iftopic and #elif.
void set_tested(bool result, int code) {
    if (result == (code == CODE_IFDEF)) {
        active = 1;
        cond_entry() |= COND_TRUE_SEEN;
    } else {
        active = 0;
    }
}

// The conditions of #if and #elif lines read where they lie, when the rest
// of the line is, in a file's buffer and in bytes that get_char hands out as
// they are: an operand, or two with a comparison, "&&" or "||" between
// them, blanks around them, and the line end. An operand is a decimal
// number, or a name: of no macro (0), or of a macro whose text is a decimal
// number written in place (see number_text_length), or "defined" and a name
// with or without parentheses; a "!" may come before it. Such a line has
// one value and no diagnostic; eval_expression reads the rest.
struct InPlaceCondition {
    const unsigned char* p;
    MacroDef* noted[2];
    int noted_count = 0;
};

inline bool is_line_blank(unsigned char b) {
    return (b == ' ' || b == '\t') && reader_plain[b];
}

inline const unsigned char* after_blanks(const unsigned char* p) {
    while (is_line_blank(*p)) ++p;
    return p;
}

// The bytes that may end an operand read in place: a blank, the line end or
// the first byte of an operator taken here.
inline bool ends_operand(unsigned char b) {
    return is_line_blank(b) || b == '\n' || b == '=' || b == '!' || b == '<' || b == '>' ||
           b == '&' || b == '|';
}

// A name in place: its end, and the macro it names.
inline const unsigned char* name_in_place(const unsigned char* p, MacroDef** m) {
    if (CharClass[*p] != CLASS_LETTER || !reader_plain[*p] || *p == MARK_NOEXPAND) return nullptr;
    const unsigned char* end = name_end_in_place(p);
    if (end == nullptr) return nullptr;
    *m = find_name_at(p, static_cast<std::size_t>(end - p));
    return end;
}

// The value of the n decimal digits at p, as read_expr_number takes it.
inline std::int16_t decimal_value(const char* p, std::size_t n) {
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = static_cast<std::uint16_t>(value * 10 + (p[i] - '0'));
    return static_cast<std::int16_t>(value);
}

bool operand_in_place(InPlaceCondition& r, std::int16_t* value) {
    const unsigned char* p = after_blanks(r.p);
    bool negated = *p == '!' && p[1] != '=';
    if (negated) p = after_blanks(p + 1);
    if (*p >= '0' && *p <= '9') {
        const unsigned char* q = p;
        while (*q >= '0' && *q <= '9') ++q;
        if (!ends_operand(*q) || (*p == '0' && q != p + 1)) return false;
        *value = decimal_value(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        p = q;
    } else {
        MacroDef* m;
        const unsigned char* q = name_in_place(p, &m);
        if (q == nullptr) return false;
        auto n = static_cast<std::size_t>(q - p);
        if (n == 7 && std::memcmp(p, "defined", 7) == 0) {
            if (m != nullptr) return false;
            p = after_blanks(q);
            bool parenthesised = *p == '(';
            if (parenthesised) p = after_blanks(p + 1);
            MacroDef* tested;
            q = name_in_place(p, &tested);
            if (q == nullptr) return false;
            if (parenthesised) {
                q = after_blanks(q);
                if (*q != ')') return false;
                ++q;
            }
            if (!ends_operand(*q)) return false;
            *value = tested != nullptr ? 1 : 0;
        } else if (m == nullptr) {
            if (n == 6 && std::memcmp(p, "sizeof", 6) == 0) return false;
            if (!ends_operand(*q)) return false;
            *value = 0;
        } else {
            std::size_t digits = number_text_length(m);
            if (digits == 0 || !ends_operand(*q)) return false;
            *value = decimal_value(m->body, digits);
            r.noted[r.noted_count++] = m;
        }
        p = q;
    }
    if (negated) *value = *value == 0 ? 1 : 0;
    r.p = after_blanks(p);
    return true;
}

// The operator at p among those taken here (its code as apply_operator
// knows it), and in *length its length; 0 for any other.
inline int operator_in_place(const unsigned char* p, int* length) {
    *length = 2;
    switch (p[0]) {
        case '=':
            return p[1] == '=' ? 13 : 0;
        case '!':
            return p[1] == '=' ? 14 : 0;
        case '<':
            if (p[1] == '=') return 16;
            *length = 1;
            return p[1] == '<' ? 0 : 15;
        case '>':
            if (p[1] == '=') return 17;
            *length = 1;
            return p[1] == '>' ? 0 : 18;
        case '&':
            return p[1] == '&' ? 19 : 0;
        case '|':
            return p[1] == '|' ? 20 : 0;
        default:
            return 0;
    }
}

bool condition_in_place(std::int16_t* value) {
    InputFrame* f = current_input;
    if (f == nullptr || f->ghost || f->stream == nullptr) return false;
    InPlaceCondition r{reinterpret_cast<const unsigned char*>(f->read_pos), {}, 0};
    std::int16_t v[2];
    if (!operand_in_place(r, &v[0])) return false;
    if (*r.p != '\n') {
        int length;
        int code = operator_in_place(r.p, &length);
        if (code == 0) return false;
        r.p += length;
        if (!operand_in_place(r, &v[1]) || *r.p != '\n') return false;
        apply_operator(&v[1], code, 0);
    }
    for (int i = 0; i < r.noted_count; ++i) note_number_from_file(r.noted[i]);
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(r.p));
    *value = v[0];
    return true;
}

void test_if_condition(int code) {
    MacroDef* m;
    if (code != CODE_IF && tested_name_in_place(&m)) {
        set_tested(m != nullptr, code);
        return;
    }
    std::int16_t value;
    if (code == CODE_IF && condition_in_place(&value)) {
        set_tested(value != 0, CODE_IFDEF);
        return;
    }
    int c = skip_blanks();
    if (at_line_end(c)) {
        unget_char();
        missing_argument();
        return;
    }
    bool result;
    if (code == CODE_IF) {
        unget_char();
        result = eval_expression() != 0;
        code = CODE_IFDEF;
    } else {
        if (!is_letter(c)) {
            missing_argument();
            return;
        }
        result = lookup_condition_name(c) != nullptr;
    }
    set_tested(result, code);
}

void test_aspect() {
    MacroDef* m;
    if (!tested_name_in_place(&m)) {
        int c = skip_blanks();
        if (at_line_end(c)) {
            unget_char();
            missing_argument();
            return;
        }
        if (!is_letter(c)) {
            missing_argument();
            return;
        }
        m = lookup_condition_name(c);
    }
    if (m != nullptr) {
        active = 1;
        cond_entry() |= COND_TRUE_SEEN;
        out_literal("#aspect ");
        out_token();
        out_char('\n');
    } else {
        active = 0;
    }
}

// #elif, #else, #endif and #endaspect. Returns false when the path has
// already ended its line.
bool conditional_transition(int code) {
    if (cond_top == 0) {
        report_error("#%s must be in an #if", token_buffer);
        skip_rest_of_line();
        return false;
    }
    std::uint8_t& e = cond_entry();
    if (code == CODE_ENDIF) {
        active = (e & COND_WAS_ACTIVE) ? 1 : 0;
        --cond_top;
        skip_rest_of_line();
        return false;
    }
    if (e & COND_ELSE_SEEN) {
        report_error("#%s may not follow #else", token_buffer);
        skip_rest_of_line();
        return false;
    }
    if (code == CODE_ELSE) {
        e |= COND_ELSE_SEEN;
        if (e & COND_WAS_ACTIVE) active = (active == 0 && !(e & COND_TRUE_SEEN)) ? 1 : 0;
        skip_rest_of_line();
        return false;
    }
    // #elif
    if ((e & COND_WAS_ACTIVE) && !(e & COND_TRUE_SEEN)) {
        test_if_condition(CODE_IF);
        return true;
    }
    active = 0;
    skip_line();
    return false;
}

// Reads the rest of the line into work_buffer, leaving its end unread.
void collect_line_text(int c) {
    work_ptr = work_buffer;
    while (!at_line_end(c)) {
        work_put(c);
        c = get_char();
    }
    unget_char();
    work_put(0);
}

// The leading integer as the standard conversion reads it, taken to 16 bits.
std::int16_t leading_integer(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

std::int16_t line_directive(std::int16_t n) {
    collect_line_text(skip_blanks());
    // The file that held the directive has ended: there is nothing left to
    // number, and the including file keeps its own numbering.
    if (file_end_reached()) return n;
    current_line = leading_integer(work_buffer);
    char* p = work_buffer;
    while ((*p >= '0' && *p <= '9') || char_class(*p) == CLASS_SPACE) ++p;
    if (*p != '\0') {
        char* name = p;
        char* last_quote = std::strrchr(p, '"');
        if (*p == '"' && last_quote != p) {
            name = p + 1;
            *last_quote = '\0';
        }
        set_line_name(name);
    }
    InputFrame* f = top_frame();
    if (f == nullptr) return n;
    if (f->stream == nullptr) {
        f->line_set = true;  // __LINE__ in this text counts from here
        out_str("#line ");
        out_decimal(current_line);
        out_str(" \"");
        out_str(f->line_name != nullptr ? f->line_name : f->source_name);
        out_str("\"\n");
        return static_cast<std::int16_t>(n - 1);
    }
    current_line = static_cast<std::int16_t>(current_line - 1);
    return n;
}

// find_name_at for a name of n characters at p in the words of a #pragma
// line: most of them are no macro, which the name filter tells without the
// look at the name's slot of the cache (which the many words of such lines
// keep out of the processor's caches). The filter must be up to date
// (update_name_filter).
inline MacroDef* find_word_name(const unsigned char* p, std::size_t n) {
    if (!name_may_be_defined(reinterpret_cast<const char*>(p), n)) return nullptr;
    return find_name_at(p, n);
}

// expand_identifier(c) for the c just read, with the name it begins found
// in place where it lies plainly in the top frame's buffer (not a ghost's).
int expand_identifier_in_place(int c) {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && is_letter(c) && c != MARK_NOEXPAND &&
        f->read_pos > f->buffer && static_cast<unsigned char>(f->read_pos[-1]) == c) {
        const auto* start = reinterpret_cast<const unsigned char*>(f->read_pos - 1);
        const unsigned char* end = name_end_in_place(start);
        auto n = static_cast<std::size_t>(end - start);
        if (end != nullptr && n <= token_cap) {
            if (f->stream != nullptr) expansion_depth = 0;
            MacroDef* m = find_name_at(start, n);
            if (m != nullptr) {
                f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(start));
                return expand_found(m, reinterpret_cast<const char*>(end));
            }
            store_token(start, n);
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(end));
            return c;
        }
    }
    return expand_identifier(c);
}

// expand_identifier(get_char()) in the loop of the #pragma line, with what
// that loop would write on the way written at once: the text that follows
// plainly in the top frame's buffer (not a ghost's) is written as it is, the
// paste mark dropped and names that are no macros included, up to a macro's
// name, which is expanded from there, or to a byte that needs get_char. An
// object-like macro whose text the loop would write as it is, name by name
// and byte by byte, is written where its name stood, as in active text (the
// line writes its expansions as the main pass does, with no blank put
// between operators: such texts are pushed), and the loop goes on after it;
// so does it where the text pushed begins with a byte it writes as it is.
// At the line end in a file it returns LINE_END_UNREAD with the line end
// still to be read.
constexpr int LINE_END_UNREAD = -2;

int next_pragma_char() {
    update_name_filter();
    for (;;) {
        InputFrame* f = current_input;
        if (f == nullptr || f->ghost) break;
        const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
        const unsigned char* start = p;
        MacroDef* m = nullptr;
        const unsigned char* name_end = nullptr;
        for (;;) {
            unsigned char b = *p;
            if (!reader_plain[b]) break;
            if (CharClass[b] == CLASS_LETTER) {
                const unsigned char* q = name_end_in_place(p);
                if (q == nullptr) break;
                auto n = static_cast<std::size_t>(q - p);
                m = find_word_name(p, n);
                if (m != nullptr) {
                    name_end = q;
                    break;
                }
                if (n <= 16)
                    out_write_short(reinterpret_cast<const char*>(p), n);
                else
                    out_write(reinterpret_cast<const char*>(p), n);
                p = q;
                continue;
            }
            if (b != MARK_PASTE) out_char(b);
            ++p;
        }
        f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
        // expand_identifier starts every character read from a file anew.
        if (p != start && f->stream != nullptr) expansion_depth = 0;
        if (m == nullptr) {
            // The line's end in the file, read and stepped back over by the
            // line's loop: left where it is.
            if (*p != '\n' || f->stream == nullptr) break;
            expansion_depth = 0;
            return LINE_END_UNREAD;
        }
        int c = expand_found_in_text(m, reinterpret_cast<const char*>(name_end));
        if (c != RUNS_GO_ON) return c;
    }
    return expand_identifier(get_char());
}

void pragma_directive() {
    int c = expand_identifier_in_place(skip_blanks());
    if (pragma_record_hook != nullptr) pragma_record_hook();
    out_literal("#pragma ");
    while (c != LINE_END_UNREAD && !at_line_end(c)) {
        if (is_letter(c))
            out_token();
        else if (c != MARK_PASTE)
            out_char(c);
        c = next_pragma_char();
    }
    out_char('\n');
    if (c != LINE_END_UNREAD) unget_char();
}

void error_directive() {
    collect_line_text(skip_blanks());
    report_error("%s", work_buffer);
}

void copy_line_out() {
    // The bytes that get_char would hand out as they are go out in one piece,
    // and a newline right after them is taken as get_char would take it.
    if (InputFrame* f = current_input) {
        const char* start = f->read_pos;
        skip_plain_bytes();
        out_write(start, static_cast<std::size_t>(f->read_pos - start));
        if (*f->read_pos == '\n') {
            ++f->read_pos;
            current_line = static_cast<std::int16_t>(current_line + 1);
            out_char('\n');
            return;
        }
    }
    for (;;) {
        int c = get_char();
        if (c == 0) return;
        out_char(c);
        if (c == '\n') return;
    }
}

void debug_echo() {
    InputFrame* f = current_input;
    out_str("\n//#");
    if (f == nullptr) return;
    for (const char* p = f->read_pos; *p != '\0' && *p != '\n'; ++p)
        if (static_cast<unsigned char>(*p) != MARK_PASTE) out_char(*p);
}

bool opens_level(int code) {
    return code == CODE_IF || code == CODE_IFASPECT || code == CODE_IFDEF || code == CODE_IFNDEF ||
           code == CODE_IFTOPIC;
}

// #define and #undef may remove a macro whose expansion is in progress: the
// frames and the diagnostics that are named by its record's name take copies
// first. No other directive removes a record.
void keep_expansion_names_of_records() {
    keep_frame_names();
    keep_expansion_names();
}

// The end of the file that holds a directive ends the directive; the
// including file goes on when the directive is done.
struct DirectiveLine {
    DirectiveLine() { hold_file_end(); }
    ~DirectiveLine() { release_file_end(); }
    DirectiveLine(const DirectiveLine&) = delete;
    DirectiveLine& operator=(const DirectiveLine&) = delete;
};

}  // namespace

std::int16_t handle_directive(std::int16_t n) {
    DirectiveLine line;
    if ((debug_flags & 2) && active && opt_keep_comments) debug_echo();
    auto result = [&n]() { return static_cast<std::int16_t>(n + 1); };
    int c = skip_blanks();
    if (at_line_end(c)) return result();
    int code;
    if (char_class(c) == CLASS_DIGIT) {
        unget_char();
        std::strcpy(token_buffer, "line");
        code = CODE_LINE;
    } else {
        code = read_directive_name(c);
    }
    if (!active) {
        if (opens_level(code)) {
            open_level(0);
            skip_rest_of_line();
            return result();
        }
        if (code != CODE_ENDIF && code != CODE_ELIF && code != CODE_ELSE) {
            skip_rest_of_line();
            return result();
        }
    }
    if ((code == CODE_LINE || code == CODE_PRAGMA) && n > 0) {
        out_char('\n');
        n = static_cast<std::int16_t>(n - 1);
    }
    switch (code) {
        case CODE_IF:
        case CODE_IFDEF:
        case CODE_IFNDEF:
            open_level(COND_WAS_ACTIVE);
            test_if_condition(code);
            break;
        case CODE_IFTOPIC:
            open_level(COND_WAS_ACTIVE);
            test_if_condition(CODE_IFDEF);
            break;
        case CODE_IFASPECT:
            open_level(COND_WAS_ACTIVE);
            test_aspect();
            break;
        case CODE_ELIF:
        case CODE_ELSE:
        case CODE_ENDIF:
            if (!conditional_transition(code)) return result();
            break;
        case CODE_EXAMPLE:
            out_literal("#example");
            copy_line_out();
            return result();
        case CODE_INCLUDE:
            handle_include();
            return result();
        case CODE_DEFINE:
            keep_expansion_names_of_records();
            handle_define();
            break;
        case CODE_UNDEF:
            keep_expansion_names_of_records();
            handle_undef();
            break;
        case CODE_PRAGMA:
            pragma_directive();
            break;
        case CODE_ASSERT:
            if (eval_expression() == 0) report_error("Preprocessor assertion failure");
            break;
        case CODE_LINE:
            n = line_directive(n);
            break;
        case CODE_ERROR:
            error_directive();
            break;
        default:
            report_error("Illegal # command \"%s\"", token_buffer);
            break;
    }
    end_of_line_check();
    return result();
}

namespace {

// The lines the main pass carries out in place: the text of a directive's
// name and the byte after it (a line end for those that end or turn a group,
// a blank for those that open one), found in a table by the name's first
// and fourth bytes and compared in two 8-byte words. Each kind is carried
// out by a function of its own, so that the test saves no registers. They
// leave token_buffer as it was: every reader of it reads a name into it
// first (the diagnostics that name a directive read the directive's name).
enum class GroupKind : std::uint8_t { NONE, CLOSE, OPEN, EXAMPLE };

struct alignas(64) GroupForm {
    char text[16] = {};          // the name and the byte after it, NULs after them
    std::uint64_t mask[2] = {};  // the bytes of text that must match
    std::uint8_t length = 0;
    GroupKind kind = GroupKind::NONE;
    bool is_else = false;
    bool inverted = false;  // #ifndef
    bool aspect = false;    // #ifaspect
    // For a close: the state after it by the index of the state before it
    // (close_index), the bit it sets in its level's entry and the levels it
    // ends.
    std::uint8_t next_active[8] = {};
    std::uint8_t sets = 0;
    std::uint8_t ends = 0;
};

static_assert(sizeof(GroupForm) == 64, "a form is one cache line");

// The state a close meets, as an index of GroupForm::next_active: the
// level's entry with COND_ELSE_SEEN's place taken by whether the text is
// active.
constexpr unsigned close_index(std::uint8_t entry, unsigned on) {
    return (entry & (COND_WAS_ACTIVE | COND_TRUE_SEEN)) | on << 1;
}
static_assert(COND_ELSE_SEEN == 2, "the index's bit 1 is the text's state");

constexpr std::size_t group_form_index(unsigned char first, unsigned char fourth) {
    return static_cast<std::size_t>(((first >> 2) & 1) << 4 | (fourth & 15));
}

struct GroupForms {
    GroupForm form[32];
    constexpr void add(const char* text, GroupKind kind, int code) {
        std::size_t n = 0;
        while (text[n] != '\0') ++n;
        GroupForm& g = form[group_form_index(static_cast<unsigned char>(text[0]),
                                             static_cast<unsigned char>(text[3]))];
        g.kind = kind;
        g.length = static_cast<std::uint8_t>(n);
        g.is_else = code == CODE_ELSE;
        g.inverted = code == CODE_IFNDEF;
        g.aspect = code == CODE_IFASPECT;
        for (std::size_t i = 0; i < n; ++i) {
            g.text[i] = text[i];
            g.mask[i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
        }
        // An #else turns a group whose #if was in active text on where no
        // part of it was taken yet, off where it is on; an end takes the
        // state the #if was in.
        for (unsigned e = 0; e < 8; ++e) {
            bool was = (e & COND_WAS_ACTIVE) != 0;
            bool on = (e & 2) != 0;
            bool taken = (e & COND_TRUE_SEEN) != 0;
            bool after = g.is_else ? (was && !on && !taken) || (!was && on) : was;
            g.next_active[e] = after ? 1 : 0;
        }
        g.sets = g.is_else ? COND_ELSE_SEEN : 0;
        g.ends = g.is_else ? 0 : 1;
    }
    constexpr GroupForms() : form() {
        add("endif\n", GroupKind::CLOSE, CODE_ENDIF);
        add("endaspect\n", GroupKind::CLOSE, CODE_ENDIF);
        add("else\n", GroupKind::CLOSE, CODE_ELSE);
        add("example", GroupKind::EXAMPLE, CODE_EXAMPLE);
        add("ifaspect ", GroupKind::OPEN, CODE_IFASPECT);
        add("iftopic ", GroupKind::OPEN, CODE_IFTOPIC);
        add("ifdef ", GroupKind::OPEN, CODE_IFDEF);
        add("ifndef ", GroupKind::OPEN, CODE_IFNDEF);
        // An entry of no form wants a first byte that its index cannot come
        // from, so that no line matches it.
        for (std::size_t i = 0; i < 32; ++i) {
            GroupForm& g = form[i];
            if (g.kind != GroupKind::NONE) continue;
            g.text[0] = static_cast<char>(((i >> 4) & 1) != 0 ? 0 : 4);
            g.mask[0] = 0xFF;
        }
    }
};
constexpr GroupForms group_forms;

constexpr bool empty_entries_match_nothing() {
    for (std::size_t i = 0; i < 32; ++i) {
        const GroupForm& g = group_forms.form[i];
        auto first = static_cast<unsigned char>(g.text[0]);
        if (g.kind == GroupKind::NONE &&
            ((g.mask[0] & 0xFF) != 0xFF || group_form_index(first, 0) >> 4 == i >> 4))
            return false;
    }
    return true;
}
static_assert(empty_entries_match_nothing(), "a line never matches an entry of no form");

constexpr bool group_forms_apart() {
    int kinds = 0;
    for (const GroupForm& g : group_forms.form) kinds += g.kind != GroupKind::NONE;
    return kinds == 8;
}
static_assert(group_forms_apart(), "every in-place form has a table entry of its own");

inline std::uint64_t load_word(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// A record of the group lines: its 8-byte name, the n bytes at text and a
// line end. Where n is at most Readable, the number of bytes readable at
// text, and the buffer has room, it is stored in three copies (what is
// stored after the n bytes is written over).
template <std::size_t Readable>
inline void out_record(const char (&record)[9], const unsigned char* text, std::size_t n) {
    if (n <= Readable && out_room() >= 8 + Readable) {
        std::memcpy(output_pos, record, 8);
        std::memcpy(output_pos + 8, text, Readable);
        output_pos[8 + n] = '\n';
        output_pos += 9 + n;
        return;
    }
    out_literal(record);
    out_write(reinterpret_cast<const char*>(text), n);
    out_char('\n');
}

// "#example", a byte that ends the name, and a rest of line that lies
// plainly in the buffer up to its line end: the record written in active
// text, the line passed over in a skipped group.
[[gnu::noinline]] bool example_here(InputFrame* f, const GroupForm&) {
    const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
    if (!in_place.directive_after[p[7]]) return false;
    const unsigned char* rest = p + 7;
    const unsigned char* end = skip_plain_run(rest);
    if (*end != '\n') return false;
    if (active) {
        static_assert(SIZE_TEXT_SLACK >= 32, "32 bytes from a rest of line are readable");
        out_record<32>("#example", rest, static_cast<std::size_t>(end - rest));
    }
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(end + 1));
    current_line = static_cast<std::int16_t>(current_line + 1);
    return true;
}

// "#endif", "#endaspect" and "#else" with their line end, inside an #if
// (whose #else has not come, for an #else): the conditional stack changed
// as conditional_transition changes it, by the form's table of states
// without a branch on the state.
[[gnu::noinline]] bool group_close_here(InputFrame* f, const GroupForm& g) {
    if (cond_top == 0) return false;
    std::uint8_t e = CondStack[cond_top];
    if (g.is_else && (e & COND_ELSE_SEEN)) return false;
    active = g.next_active[close_index(e, active)];
    CondStack[cond_top] = static_cast<std::uint8_t>(e | g.sets);
    cond_top -= g.ends;
    f->read_pos += g.length;
    current_line = static_cast<std::int16_t>(current_line + 1);
    return true;
}

#if defined(__SSE2__)
// The length of the name at p, a letter and name bytes up to a line end
// among the 16 bytes at p; 0 where the bytes are anything else, 16 where no
// line end is among them.
inline std::size_t name_to_line_end(const unsigned char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (ends == 0) return 16;
    auto n = static_cast<unsigned>(__builtin_ctz(ends));
    unsigned digits;
    unsigned in_name = name_bytes_at(p, &digits);
    unsigned wanted = (1u << n) - 1;
    if (n == 0 || (in_name & wanted) != wanted || (digits & 1) != 0) return 0;
    return n;
}
#else
inline std::size_t name_to_line_end(const unsigned char* p) {
    if (CharClass[*p] != CLASS_LETTER || !reader_plain[*p]) return 0;
    const unsigned char* end = name_end_in_place(p);
    if (end == nullptr || *end != '\n') return 0;
    auto n = static_cast<std::size_t>(end - p);
    return n < 16 ? n : 16;
}
#endif

// "#ifdef", "#ifndef", "#iftopic" and "#ifaspect" with one blank and a name
// shorter than 16 characters up to the line end, below the limit of
// nesting: a skipped group opens a level; a tested one writes the aspect's
// record when it is defined. The state is set without a branch on it: a
// name in a skipped group is looked up too.
[[gnu::noinline]] bool group_open_here(InputFrame* f, const GroupForm& g) {
    if (cond_top == LIMIT_COND_DEPTH) return false;
    const auto* name = reinterpret_cast<const unsigned char*>(f->read_pos) + g.length;
    std::size_t n = name_to_line_end(name);
    if (n == 0 || n >= 16) return false;
    bool defined = find_name_at(name, n) != nullptr;
    unsigned was = active;
    unsigned tested = was & static_cast<unsigned>(defined != g.inverted);
    CondStack[++cond_top] = static_cast<std::uint8_t>(was | (tested << 2));
    active = static_cast<std::uint8_t>(tested);
    if (g.aspect && tested != 0) out_record<16>("#aspect ", name, n);
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(name + n + 1));
    current_line = static_cast<std::int16_t>(current_line + 1);
    return true;
}

}  // namespace

bool group_line_here(InputFrame* f) {
    const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
    const GroupForm& g = group_forms.form[group_form_index(p[0], p[3])];
    std::uint64_t differ = ((load_word(p) ^ load_word(g.text)) & g.mask[0]) |
                           ((load_word(p + 8) ^ load_word(g.text + 8)) & g.mask[1]);
    if (differ != 0 || (debug_flags & 2) || token_cap < 16) return false;
    if (g.kind == GroupKind::CLOSE) return group_close_here(f, g);
    if (g.kind == GroupKind::OPEN) return group_open_here(f, g);
    return example_here(f, g);
}

void reset_directives() {
    std::memset(CondStack, 0, sizeof CondStack);
    CondStack[0] = 1;
    cond_top = 0;
}

}  // namespace marl
