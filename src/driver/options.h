// The command line: options take effect at once, in the order given; file
// arguments are gathered in their order. Also the filling of the include search
// list, from -I and then from the INCLUDE environment variable, and
// define_builtin. The settings themselves live in base/settings.h.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "macros/symbols.h"

namespace marl {

// Returns the number of file arguments plus one; the file arguments are moved
// to argv[1], argv[2], ... in their order.
std::int16_t parse_options(int argc, char** argv);
void add_include_env();
void define_builtin(const char* name, MacroHandler handler, const char* body);

void reset_options();

}  // namespace marl
