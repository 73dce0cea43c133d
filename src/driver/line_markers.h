// Line markers (--line-markers): "#line N \"file\"" lines in the output
// wherever the next output line would not be the next line of the source, so
// that a C compiler reading the output names the source file and line. The
// output is the usual output with whole marker lines put in at line starts.
#pragma once

namespace marl {

// Installs the hooks that keep count of the output's lines; called once before
// any output when the option was given.
void start_line_markers();

// At the first character of a line of active text: writes a marker at the
// start of the current output line when that line is not, for a compiler, the
// line of the source that is being read.
void mark_source_line();

// Whether the next output line is, for a compiler, the line of the source
// being read, so that no marker is due there (false inside pushed text).
bool line_markers_in_step();

// Around a directive: a directive that wrote lines of its own (records) leaves
// the compiler's count unknown, unless it marked them itself.
void before_directive_output();
void after_directive_output();

void reset_line_markers();

}  // namespace marl
