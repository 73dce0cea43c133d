// Character classes, the scanners for identifiers, literals and numbers, the
// shared buffers and the memory services. The scanners copy one lexical item
// through a CharSink so that the main pass, #define and argument collection
// share them, and nothing inside a literal or a number is taken for a name.
#include "input/lexer.h"

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.h"
#include "input/reader.h"
#include "platform/heap.h"

namespace marl {

namespace {

constexpr unsigned char operator_code(int c) {
    switch (c) {
        case '+':
            return 3;
        case '-':
            return 4;
        case '*':
            return 5;
        case '/':
            return 6;
        case '%':
            return 7;
        case '&':
            return 10;
        case '|':
            return 11;
        case '^':
            return 12;
        case '=':
            return 13;
        case '<':
            return 15;
        case '>':
            return 18;
        case '?':
            return 21;
        case ':':
            return 22;
        case '~':
            return 26;
        case '!':
            return 27;
        case '(':
            return 28;
        case ')':
            return 29;
        default:
            return CLASS_OTHER;
    }
}

constexpr unsigned char class_of(int c) {
    if (c == 0) return CLASS_END;
    if (c == '\t' || c == 0x1F || c == ' ') return CLASS_SPACE;
    if (c == '"') return CLASS_QUOTE;
    if (c == '.') return CLASS_DOT;
    if (c == '\\') return CLASS_BACKSLASH;
    if (is_name_digit(c)) return CLASS_DIGIT;
    if (is_name_letter(c) || c == MARK_NOEXPAND) return CLASS_LETTER;
    return operator_code(c);
}

struct ClassTable {
    unsigned char v[256];
    constexpr ClassTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = class_of(i);
    }
};
constexpr ClassTable class_table;

}  // namespace

const unsigned char CharClass[256] = {
#define C(i) class_table.v[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) \
    C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C8
#undef C
};

char* token_buffer = nullptr;
std::size_t token_cap = 0;
char work_buffer[SIZE_WORK_BUFFER];
char* work_ptr = work_buffer;

void create_token_buffer() {
    if (token_buffer != nullptr) return;
    token_cap = SIZE_TOKEN_INITIAL;
    token_buffer = static_cast<char*>(mem_alloc(token_cap + 1));
    // All set, so that a look at its first bytes (past a short name's NUL)
    // reads no unset memory.
    std::memset(token_buffer, 0, token_cap + 1);
}

void grow_token_buffer(std::size_t index) {
    if (token_cap == 0) token_cap = SIZE_TOKEN_INITIAL;  // a scan before the main pass
    while (index >= token_cap) token_cap *= 2;
    token_buffer = static_cast<char*>(mem_grow(token_buffer, token_cap + 1));
}

int skip_space() {
    int c;
    do c = get_char();
    while (char_class(c) == CLASS_SPACE);
    return c;
}

int skip_line() {
    // Most lines stop at their newline, which get_char would count and hand
    // out: so it is taken here (the first look straight from the frame's
    // text where it is no ghost's).
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && pass_plain_line(f)) return '\n';
    for (;;) {
        skip_plain_bytes();
        f = current_input;
        if (f != nullptr && *f->read_pos == '\n') {
            ++f->read_pos;
            current_line = static_cast<std::int16_t>(current_line + 1);
            return '\n';
        }
        int c = get_char();
        if (c == '\n' || c == 0) return c;
    }
}

std::size_t scan_identifier_summed(int c, unsigned* sum) {
    std::size_t i = 0;
    unsigned total = 0;
    for (;;) {
        if (i == token_cap) grow_token_buffer(i);
        token_buffer[i++] = static_cast<char>(c);
        total += static_cast<unsigned>(c);
        // The rest of the name as far as it lies plainly in the buffer (what
        // get_char would hand out unchanged), then on with get_char.
        if (InputFrame* f = current_input) {
            const char* p = f->read_pos;
            for (;;) {
                auto b = static_cast<unsigned char>(*p);
                unsigned char cls = CharClass[b];
                if ((cls != CLASS_LETTER && cls != CLASS_DIGIT) || !reader_plain[b]) break;
                if (i == token_cap) grow_token_buffer(i);
                token_buffer[i++] = static_cast<char>(b);
                total += b;
                ++p;
            }
            f->read_pos = const_cast<char*>(p);
            // A byte that get_char would hand out as it is (a newline
            // counted) ends the name: reading it and stepping back over it
            // would leave everything as it is now.
            auto b = static_cast<unsigned char>(*p);
            if (reader_plain[b] || b == '\n') break;
        }
        c = get_char();
        if (char_class(c) != CLASS_LETTER && char_class(c) != CLASS_DIGIT) {
            unget_char();
            break;
        }
    }
    token_buffer[i] = '\0';  // index token_cap is the buffer's last byte
    *sum = total;
    return i;
}

void scan_identifier(int c) {
    if (c == MARK_NOEXPAND) c = get_char();
    unsigned sum;
    scan_identifier_summed(c, &sum);
}

void scan_string(int delim, CharSink sink) {
    in_literal = true;
    sink(delim);
    int c;
    bool closed = false;
    for (;;) {
        c = get_char();
        if (c == delim) {
            closed = true;
            break;
        }
        if (c == '\n' || c == 0) break;
        if (c == '\\') {
            c = get_char();
            if (c == '\n') continue;
            sink('\\');
            sink(c);
            if (c == 0) break;
            continue;
        }
        sink(c);
    }
    in_literal = false;
    if (closed) {
        sink(delim);
        return;
    }
    report_error("Unterminated string");
    unget_char();
}

namespace {

// The rest of a number from c, the character after what has been given to
// the sink, in the state the scan has reached.
void scan_number_from(int c, int radix, bool fraction, bool exponent, CharSink sink) {
    for (;;) {
        if (radix != 16 && (c == 'e' || c == 'E')) {
            if (exponent) break;
            exponent = true;
            radix = 10;
        } else if (radix != 16 && c == '.') {
            if (fraction) break;
            fraction = true;
            radix = 10;
        } else if (c >= '0' && c <= '9') {
        } else if (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        } else {
            break;
        }
        sink(c);
        c = get_char();
    }
    if (fraction || exponent) {
        if (c == 'l' || c == 'L') {
            sink(c);
            c = get_char();
        }
    } else {
        bool seen_u = false;
        bool seen_l = false;
        for (;;) {
            if ((c == 'u' || c == 'U') && !seen_u) {
                seen_u = true;
            } else if ((c == 'l' || c == 'L') && !seen_l) {
                seen_l = true;
            } else {
                break;
            }
            sink(c);
            c = get_char();
        }
    }
    unget_char();
}

}  // namespace

void scan_number_after_digits(int c, CharSink sink) {
    scan_number_from(c, 10, false, false, sink);
}

void scan_number(int c, CharSink sink) {
    int radix = 10;
    bool fraction = false;
    bool exponent = false;
    if (c == '.') {
        fraction = true;
        sink(c);
        c = get_char();
        if (char_class(c) != CLASS_DIGIT) {
            unget_char();
            return;
        }
    } else if (c == '0') {
        sink(c);
        radix = 8;
        c = get_char();
        if (c == 'x' || c == 'X') {
            radix = 16;
            sink(c);
            c = get_char();
        }
    }
    scan_number_from(c, radix, fraction, exponent, sink);
}

void work_put(int c) {
    if (work_ptr >= work_buffer + SIZE_WORK_BUFFER) report_fatal("Work buffer overflow");
    *work_ptr++ = static_cast<char>(c);
}

void* mem_alloc(std::size_t size) {
    void* p = heap_resize(nullptr, size == 0 ? 1 : size);
    if (p == nullptr) report_fatal("Out of memory");
    return p;
}

void* mem_grow(void* block, std::size_t size) {
    void* p = heap_resize(block, size == 0 ? 1 : size);
    if (p == nullptr) report_fatal("Out of memory");
    return p;
}

char* save_string(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(mem_alloc(n));
    std::memcpy(p, text, n);
    return p;
}

void reset_lexer() {
    std::free(token_buffer);
    token_buffer = nullptr;
    token_cap = 0;
    work_ptr = work_buffer;
}

}  // namespace marl
