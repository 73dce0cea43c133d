// Dependency files (--deps=FILE, --deps-target=NAME): a make rule that names
// the output as the target and the input and every file opened by #include
// as its prerequisites, with an empty rule per included file, so that make
// and Ninja rebuild the output when any of them changes and a deleted header
// does not break the build.
#pragma once

#include <string>

namespace marl {

// Fixes the target and opens the dependency file (opt_deps_file) as a
// pending file, which is put in place with the output when the run succeeds.
// input is the name on the command line and output_host the host name of the
// output, none for a standard stream; deps_host is the host name of the
// dependency file. When no target can be named that is reported, and no file
// is written. False, with errno set, when the file cannot be opened.
bool start_deps(const char* input, const char* output_host, const std::string& deps_host);

// Notes a file that #include opened, by the name it was found under.
void record_dependency(const char* path);

// The text of the dependency file for what was recorded.
std::string deps_text();

// At the end of the run: writes the rule when the run succeeded, and closes
// the file. False, with errno set, when it could not be written.
bool finish_deps(bool succeeded);

// The host name of the dependency file, empty when there is none.
const std::string& deps_host_name();

// A file name as make reads it in a rule: blanks, "$" and "#" escaped.
std::string make_escaped(const std::string& name);

void reset_deps();

}  // namespace marl
