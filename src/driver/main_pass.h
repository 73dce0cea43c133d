// The main text pass: reads the input line by line, hands directive lines to
// the dispatcher, drops skipped lines (all but their leading blanks), expands
// macros in active text and writes it with its layout intact.
#pragma once

namespace marl {

void main_pass();
void output_char(int c);

}  // namespace marl
