// Macro expansion. A macro name found in text is replaced by pushing its
// expansion as a frame of pushed text, which the same reader then rescans, so
// that macros inside it expand in turn. MARK_NOEXPAND before a macro's own
// name and a limit of 999 expansions in progress keep this finite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macros/symbols.h"

namespace marl {

constexpr int LIMIT_EXPANSION_DEPTH = 999;
constexpr int SIZE_EXPANSION_FRAME = 8192;
constexpr int SIZE_EXPANSION_MARGIN = 24;
constexpr int SIZE_EXPANSION_FILL = SIZE_EXPANSION_FRAME - SIZE_EXPANSION_MARGIN;  // 8168

extern MacroDef* outermost_macro;
// Set while active text is written: an expansion that would form one C
// operator with the character written before it or read after it is kept
// apart from that character by a space.
extern bool separate_glued_operators;

int expand_identifier(int c);
// find_macro for a name in a text of the reader, through a cache of the names
// looked up last. The 16 bytes from name on must be readable (every text of
// the reader is followed by such slack after its NUL).
MacroDef* find_name(const char* name, std::size_t length, std::uint16_t hash);
// The name of m, found by the caller in the top frame's buffer: it runs from
// the frame's read position (not a ghost frame's) to end, every byte of it as
// get_char hands it out, and the byte at end is one that reading and
// stepping back over leaves as it was (no NUL). Reads the name and expands it
// as expand_identifier would, and returns what expand_identifier returns.
int expand_found(MacroDef* m, const char* end);
void expand_macro(MacroDef* m);
void collect_arguments();
void substitute_body(MacroDef* m);
void arg_put(int c);
// For the macro being expanded: the line of the file where the outermost
// expansion that holds its name began, which is the line of the name itself
// when it was read from a file (what __LINE__ gives).
std::int16_t expansion_start_line();

// Called before a directive, which may remove or replace a macro: the names
// of the macros that a diagnostic of a recursion names are copied from their
// records.
void keep_expansion_names();

void reset_expand();

}  // namespace marl
