// The run's settings: the option flags and the include search list that the
// command line fills and every layer reads. Parsing the options is the
// driver's business; this is only where their results are kept.
#pragma once

#include <cstdint>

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
// The long options: --line-markers, --deps=FILE and --deps-target=NAME (none
// when not given).
extern bool opt_line_markers;
extern const char* opt_deps_file;
extern const char* opt_deps_target;

void reset_settings();

}  // namespace marl
