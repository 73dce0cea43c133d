// Storage of the run's settings, and their values before any option is read.
#include "base/settings.h"

namespace marl {

bool opt_keep_comments = false;
bool opt_ignore_errors = false;
bool opt_stdc = false;
std::int16_t opt_no_predef = 0;
std::int16_t debug_flags = 0;
const char* include_dirs[LIMIT_INCLUDE_DIRS];
int include_count = 0;
const char* input_name = "";
bool opt_line_markers = false;
const char* opt_deps_file = nullptr;
const char* opt_deps_target = nullptr;

void reset_settings() {
    opt_keep_comments = false;
    opt_ignore_errors = false;
    opt_stdc = false;
    opt_no_predef = 0;
    debug_flags = 0;
    include_count = 0;
    input_name = "";
    opt_line_markers = false;
    opt_deps_file = nullptr;
    opt_deps_target = nullptr;
}

}  // namespace marl
