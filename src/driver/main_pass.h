// The main text pass: reads the input line by line, hands directive lines to
// the dispatcher, drops skipped lines (all but their leading blanks), expands
// macros in active text and writes it with its layout intact.
#pragma once

namespace marl {

void main_pass();
// Whether verbatim text runs are found with the wider instructions of newer
// processors (32 bytes at a time, any set of defined names); set at start-up
// where the processor has them. The output is the same either way: a test
// turns it off to compare.
extern bool wide_text_runs;
// Whether the runs over line ends take the lines of a file straight from the
// stream, which then does not look at them first (where runs are built: with
// SSE2). The output is the same either way: a test turns it off to compare.
extern bool runs_take_file_lines;
// Whether the lines of a skipped group are passed by looks at many bytes,
// across their line ends, where the processor has the wider instructions
// (and wide_skip is set), rather than line by line. The output is the same
// either way: a test turns it off to compare.
extern bool skipped_lines_by_look;
void output_char(int c);

}  // namespace marl
