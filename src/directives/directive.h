// The directive dispatcher and the conditional stack. A line whose first
// non-blank character is "#" is identified by a code computed from its name,
// checked against the one expected name, and carried out, or passed over in a
// skipped region. The conditional stack keeps three bits per open level.
#pragma once

#include <cstdint>

namespace marl {

constexpr std::uint8_t COND_WAS_ACTIVE = 0x01;
constexpr std::uint8_t COND_ELSE_SEEN = 0x02;
constexpr std::uint8_t COND_TRUE_SEEN = 0x04;
constexpr int LIMIT_COND_DEPTH = 31;

extern std::uint8_t CondStack[LIMIT_COND_DEPTH + 1];
extern int cond_top;          // index of the innermost open level
extern std::uint8_t& active;  // entry 0: 1 while text is processed

std::int16_t handle_directive(std::int16_t unwritten_lines);

// When set, called before the #pragma record is written (line markers put a
// marker in front of it).
extern void (*pragma_record_hook)();

void reset_directives();

}  // namespace marl
