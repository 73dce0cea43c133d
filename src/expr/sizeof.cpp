// sizeof in #if and option -S.
#include "expr/sizeof.h"

#include <cstring>

#include "base/diagnostics.h"
#include "expr/tokens.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"

namespace marl {

namespace {

// Works out sizeof for a type written in an #if line and takes the sizes given with -S.
// eval_sizeof collects one bit per type keyword, rejects impossible mixtures, reduces the bits to
// a row key and looks it up in sizeof_table. The result goes to expr_token_value, with TOKEN_VALUE
// or TOKEN_ERROR returned. parse_size_option overwrites the same table, so its values hold for
// later lookups until reset_sizeof restores the defaults.
constexpr std::uint16_t TYPE_POINTER = 0x0100;
constexpr std::uint16_t TYPE_FUNCTION_POINTER = 0x0200;

struct TypeKeyword {
    const char* word;
    std::uint16_t bit;
};

constexpr TypeKeyword type_keywords[] = {
    {"char", 0x0001},   {"int", 0x0002},      {"float", 0x0004},
    {"double", 0x0008}, {"short", 0x0010},    {"long", 0x0020},
    {"signed", 0x0040}, {"unsigned", 0x0080}, {"void", 0x0400},
};

// A type may have at most one bit in each mask. unsigned long int is 0x00A2 and passes all four;
// short long has two bits in 0x003C and is refused.
constexpr std::uint16_t type_exclusion_masks[] = {0x003C, 0x000F, 0x00CC, 0x0031};

constexpr SizeEntry default_sizes[SIZE_SIZEOF_TABLE] = {
    {0x0001, 1, 2}, {0x0010, 2, 2}, {0x0002, 2, 2}, {0x0020, 4, 2},
    {0x0004, 4, 2}, {0x0008, 8, 2}, {0x0200, 0, 4}, {0x0400, 0, 2},
};
constexpr int SIZE_MODE_ENTRIES = 6;  // char .. double

// Puts back the last character read, so it can be read again after the error.
std::int16_t syntax_error() {
    unget_char();
    report_error("#if ... sizeof() syntax error");
    return TOKEN_ERROR;
}

}  // namespace

// The row order is the order in which -S numbers are stored. The initial values must match
// default_sizes, or a reset would not return to the first state.
SizeEntry sizeof_table[SIZE_SIZEOF_TABLE] = {
    {0x0001, 1, 2}, {0x0010, 2, 2}, {0x0002, 2, 2}, {0x0020, 4, 2},
    {0x0004, 4, 2}, {0x0008, 8, 2}, {0x0200, 0, 4}, {0x0400, 0, 2},
};

// x & (x - 1) clears the lowest set bit: 0x0028 leaves 0x0020 and fails, while 0x0020 leaves 0.
// Zero passes too.
bool at_most_one_bit(std::uint16_t x) {
    return (x & static_cast<std::uint16_t>(x - 1)) == 0;
}

std::int16_t eval_sizeof() {
    int c = skip_space();
    if (c != '(') return syntax_error();
    std::uint16_t bits = 0;
    for (;;) {
        c = skip_space();
        // Zero then fails the test for ")" below and ends as a syntax error.
        if (c == 0) break;
        c = expand_identifier(c);
        if (c == 0 || c == '\n') return syntax_error();
        if (c == '(') {
            if (skip_space() != '*') return syntax_error();
            if (skip_space() != ')') return syntax_error();
            // The "()" after "(*)" is optional; any other character goes back for the next round
            // of the loop.
            if (skip_space() == '(') {
                if (skip_space() != ')') return syntax_error();
            } else {
                unget_char();
            }
            bits |= TYPE_FUNCTION_POINTER;
            continue;
        }
        if (is_letter(c)) {
            bool known = false;
            for (const TypeKeyword& k : type_keywords) {
                if (std::strcmp(token_buffer, k.word) == 0) {
                    bits |= k.bit;
                    known = true;
                    break;
                }
            }
            if (known) continue;
            report_error("#if sizeof, unknown type \"%s\"", token_buffer);
            return TOKEN_ERROR;
        }
        break;
    }
    if (c == '*') {
        bits |= TYPE_POINTER;
        c = skip_space();
    }
    if (c != ')') return syntax_error();
    for (std::uint16_t mask : type_exclusion_masks) {
        if (!at_most_one_bit(static_cast<std::uint16_t>(bits & mask))) {
            report_error("#if ... sizeof: illegal type combination");
            return TOKEN_ERROR;
        }
    }
    // The return type no longer matters once the masks have checked it: char (*)() goes from
    // 0x0201 to 0x0300 and finds the 0x0200 row, with pointer size 4 by default.
    if (bits & TYPE_FUNCTION_POINTER) {
        bits = TYPE_POINTER | TYPE_FUNCTION_POINTER;
    } else {
        // The table has no rows for signedness, nor for int beside short or long: unsigned long
        // int shrinks from 0x00A2 to 0x0020.
        bits &= static_cast<std::uint16_t>(~0x00C0);
        if (bits & 0x0030) bits &= static_cast<std::uint16_t>(~0x0002);
    }
    if ((bits & ~TYPE_POINTER) == 0) {
        report_error("#if sizeof() error, no type specified");
        return TOKEN_ERROR;
    }
    for (const SizeEntry& e : sizeof_table) {
        // The pointer bit is not part of the key but picks the column: char * finds the char row
        // and gives 2 by default.
        if (e.type_bits == (bits & ~TYPE_POINTER)) {
            expr_token_value = (bits & TYPE_POINTER) ? e.pointer_size : e.size;
            return TOKEN_VALUE;
        }
    }
    report_internal_error("#if ... sizeof: bug, unknown type code 0x%x", bits);
    return TOKEN_ERROR;
}

// Skips the two characters of the option itself, then stores numbers row by row; any non-digits
// separate them. A "*" in front selects the pointer sizes of all eight rows instead of the plain
// sizes of the first six.
void parse_size_option(const char* argument) {
    const char* p = argument + 2;
    bool pointer_mode = *p == '*';
    if (pointer_mode) ++p;
    int entries = pointer_mode ? SIZE_SIZEOF_TABLE : SIZE_MODE_ENTRIES;
    int filled = 0;
    while (filled < entries && *p != '\0') {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        // The number is kept modulo 65536, so 65537 is stored as 1.
        std::uint16_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = static_cast<std::uint16_t>(value * 10 + (*p - '0'));
        auto v = static_cast<std::int16_t>(value);
        if (pointer_mode)
            sizeof_table[filled].pointer_size = v;
        else
            sizeof_table[filled].size = v;
        ++filled;
    }
    // With too few numbers the remaining rows keep their earlier sizes.
    if (filled < entries)
        report_warning("-S, too few values specified in %s", argument);
    else if (*p != '\0')
        report_warning("-S, too many values, \"%s\" unused", p);
}

void reset_sizeof() {
    std::memcpy(sizeof_table, default_sizes, sizeof sizeof_table);
}

}  // namespace marl
