// #define and #undef. A body is encoded once, when it is defined: parameter
// names become one-byte references, "#param" and "##" become marks, runs of
// blanks become one space, and the macro's own name is marked so that it never
// expands inside its own body. The argument area is shared with expansion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macros/symbols.h"

namespace marl {

constexpr unsigned char MARK_PARAM = 0x7F;      // + parameter number 0..30
constexpr unsigned char MARK_STRINGIZE = 0x9F;  // followed by a parameter reference
// A byte of the text from MARK_PARAM to MARK_STRINGIZE (UTF-8 and CP437
// letters and punctuation) is stored behind MARK_TEXT, so it is not read as a mark.
constexpr unsigned char MARK_TEXT = 0x9E;
constexpr std::size_t SIZE_ARG_AREA = 16384;
constexpr int LIMIT_PARAMS = 31;

// Readable bytes after the argument area, so that the expansion may look at
// 16 bytes of an argument at a time wherever its NUL lies among them.
constexpr std::size_t SIZE_ARG_SLACK = 16;
extern char arg_area[SIZE_ARG_AREA + SIZE_ARG_SLACK];
extern char* arg_ptr;
extern char* arg_list[LIMIT_PARAMS];
extern std::int16_t arg_count;

void handle_define();
void handle_undef();
bool put_body_identifier(int c, MacroDef* macro);
void arg_put_name(const char* name);
// Whether byte b must stand behind MARK_TEXT in a body.
constexpr bool needs_text_mark(int b) {
    return b >= MARK_PARAM && b <= MARK_STRINGIZE;
}
// A heap copy of a plain text (a -D value) in the encoded form of a body.
char* save_plain_body(const char* text);

void reset_define();

}  // namespace marl
