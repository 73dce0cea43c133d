// The command line: options take effect at once, in the order given; file
// arguments are gathered in their order. Also the include search list, filled
// from -I and then from the INCLUDE environment variable, and define_builtin.
#pragma once

#include <cstdint>

#include "macros/symbols.h"

namespace marl {

constexpr int LIMIT_INCLUDE_DIRS = 16;
constexpr int LIMIT_INCLUDE_OPTIONS = 15;

extern bool opt_keep_comments;
extern bool opt_ignore_errors;
extern bool opt_stdc;
extern std::int16_t opt_no_predef;
extern std::int16_t debug_flags;
extern const char* include_dirs[LIMIT_INCLUDE_DIRS];
extern int include_count;
extern const char* input_name;

// Returns the number of file arguments plus one; the file arguments are moved
// to argv[1], argv[2], ... in their order.
std::int16_t parse_options(int argc, char** argv);
void add_include_env();
void define_builtin(const char* name, MacroHandler handler, const char* body);

void reset_options();

}  // namespace marl
