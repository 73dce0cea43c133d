// The directive dispatcher and the conditional stack. A line whose first
// non-blank character is "#" is identified by a code computed from its name,
// checked against the one expected name, and carried out, or passed over in a
// skipped region. The conditional stack keeps three bits per open level.
#pragma once

#include <cstdint>

#include "input/reader.h"

namespace marl {

constexpr std::uint8_t COND_WAS_ACTIVE = 0x01;
constexpr std::uint8_t COND_ELSE_SEEN = 0x02;
constexpr std::uint8_t COND_TRUE_SEEN = 0x04;
constexpr int LIMIT_COND_DEPTH = 31;

extern std::uint8_t CondStack[LIMIT_COND_DEPTH + 1];
extern int cond_top;          // index of the innermost open level
extern std::uint8_t& active;  // entry 0: 1 while text is processed

std::int16_t handle_directive(std::int16_t unwritten_lines);
// handle_directive for the lines that end or open a group and hold nothing
// else, and for "#example" lines, in the buffer of the top frame (not a
// ghost's): "#endif", "#endaspect" and "#else" with their line end (inside
// an #if whose #else has not come, for an #else), "#ifdef", "#ifndef",
// "#iftopic" and "#ifaspect" with one blank and a name shorter than 16
// characters up to the line end (below the limit of nesting), "#example"
// and a rest of line that get_char would hand out as it is. Carried out in
// place, and true (handle_directive would have counted the line as
// unwritten); false, with nothing read, for any other.
bool group_line_here(InputFrame* f);
inline bool group_line_in_place() {
    InputFrame* f = current_input;
    return f != nullptr && !f->ghost && group_line_here(f);
}

// When set, called before the #pragma record is written (line markers put a
// marker in front of it).
extern void (*pragma_record_hook)();

void reset_directives();

}  // namespace marl
