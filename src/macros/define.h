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
constexpr std::size_t SIZE_ARG_AREA = 16384;
constexpr int LIMIT_PARAMS = 31;

extern char arg_area[SIZE_ARG_AREA];
extern char* arg_ptr;
extern char* arg_list[LIMIT_PARAMS];
extern std::int16_t arg_count;

void handle_define();
void handle_undef();
bool put_body_identifier(int c, MacroDef* macro);
void arg_put_name(const char* name);

void reset_define();

}  // namespace marl
