// #if tokens. An operator's token code is the class code of its first
// character; the lexer looks at a second character only for = < > & | ! and
// the backslash.
#include "expr/tokens.h"

#include <cstring>

#include "base/diagnostics.h"
#include "expr/sizeof.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"
#include "macros/symbols.h"

namespace marl {

// Turns the text of a #if line into token codes, one per call. A value token returns TOKEN_VALUE
// and leaves its number in expr_token_value, which the next value overwrites, so a caller must
// take it before asking for another token. Scanners that read one character too far step back over
// it, so the next call starts exactly after the token.
std::int16_t expr_token_value = 0;

namespace {

// Chooses how an illegal character is shown: 0x41 prints as 'A', while 0x7F would print as nothing
// readable and is given as 127.
bool is_printable_ascii(int c) {
    return c >= 0x20 && c < 0x7F;
}

// `defined X` or `defined ( X )`; the name is never expanded.
std::int16_t read_defined() {
    int d = skip_space();
    bool parenthesised = d == '(';
    int first = parenthesised ? skip_space() : d;
    if (!is_letter(first)) {
        report_error("Bad #if ... defined() syntax");
        return TOKEN_ERROR;
    }
    // Only the first character has been read here; the lookup takes the rest of the name from the
    // reader, which is why a closing parenthesis can be looked for next.
    expr_token_value = lookup_macro(first) != nullptr ? 1 : 0;
    if (!parenthesised) return TOKEN_VALUE;
    if (skip_space() == ')') return TOKEN_VALUE;
    report_error("Bad #if ... defined() syntax");
    return TOKEN_ERROR;
}

// Operators that may take a second character; -1 means "read on".
int two_character_operator(int c) {
    // Paste marks are skipped so that one lying between two characters cannot split an operator
    // such as && or <<.
    int n = get_char_nopaste();
    switch (c) {
        case '|':
            if (n == '|') return 20;
            unget_char();
            return 11;
        case '&':
            if (n == '&') return 19;
            unget_char();
            return 10;
        case '!':
            if (n == '=') return 14;
            unget_char();
            return 27;
        case '<':
            if (n == '<') return 8;
            if (n == '=') return 16;
            unget_char();
            return 15;
        case '>':
            if (n == '>') return 9;
            if (n == '=') return 17;
            unget_char();
            return 18;
        case '=':
            if (n == '=') return 13;
            unget_char();
            report_error("= not allowed in #if");
            return TOKEN_ERROR;
        default:  // backslash
            if (n == '\n') return -1;
            report_error("Unexpected \\ in #if");
            return TOKEN_ERROR;
    }
}

}  // namespace

std::int16_t read_expr_token(std::int16_t dead) {
    for (;;) {
        int c = expand_identifier(skip_space());
        if (c == 0 || c == '\n') {
            // The line end is put back, so it is still there for whoever reads on after the
            // expression.
            unget_char();
            return TOKEN_END;
        }
        unsigned char cls = char_class(c);
        switch (cls) {
            // skip_space has already passed the blanks, so one seen here came out of
            // expand_identifier.
            case CLASS_SPACE:
                continue;
            case CLASS_DIGIT:
                expr_token_value = read_expr_number(c);
                return TOKEN_VALUE;
            case CLASS_LETTER:
                if (std::strcmp(token_buffer, "defined") == 0) return read_defined();
                if (std::strcmp(token_buffer, "sizeof") == 0) return eval_sizeof();
                expr_token_value = 0;
                return TOKEN_VALUE;
            case CLASS_QUOTE:
                report_error("Can't use a string in an #if");
                return TOKEN_ERROR;
            case CLASS_OTHER:
                // A nonzero dead silences the message only; the token is still an error.
                if (dead == 0) {
                    if (is_printable_ascii(c))
                        report_internal_error("illegal character '%c' in #if", c);
                    else
                        report_internal_error("illegal character (%d decimal) in #if", c);
                }
                return TOKEN_ERROR;
            default:
                break;
        }
        // strchr would also match the terminating NUL, but c == 0 has already returned above.
        if (std::strchr("=<>&|\\!", c) != nullptr) {
            int t = two_character_operator(c);
            if (t < 0) continue;
            return static_cast<std::int16_t>(t);
        }
        return cls;
    }
}

std::int16_t read_expr_number(int first) {
    int radix = 10;
    int c = first;
    if (first == '0') {
        c = get_char_nopaste();
        if (c == 'x' || c == 'X') {
            radix = 16;
            c = get_char_nopaste();
        } else {
            // c is already the character after the 0, so a lone 0 ends the loop at once with value
            // 0, and 010 gives 8.
            radix = 8;
        }
    }
    std::uint16_t value = 0;
    for (;;) {
        int lower = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        int digit = -1;
        if (lower >= 'a' && lower <= 'f')
            digit = lower - 0x57;
        else if (lower >= '0' && lower <= '9')
            digit = lower - '0';
        // Letters a to f count as 10 to 15, so this test also ends a decimal or octal number at
        // them.
        if (digit < 0 || digit >= radix) break;
        // Arithmetic wraps at 16 bits: 65535 is returned as -1 and 65537 as 1.
        value = static_cast<std::uint16_t>(value * radix + digit);
        c = get_char_nopaste();
    }
    // Reading one past the suffix lets the single step back below serve both cases, leaving the
    // character after the number unread.
    if (c == 'u' || c == 'U') get_char_nopaste();
    unget_char();
    return static_cast<std::int16_t>(value);
}

}  // namespace marl
