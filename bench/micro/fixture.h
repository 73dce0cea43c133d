// Shared set-up for the micro-benchmarks: a fresh program state per benchmark,
// deterministic text of words and macro calls, and a helper that puts a text
// on the input stack as pushed text (the reader then sees it like an expansion).
#pragma once

#include <cstdint>
#include <string>

namespace marl_bench {

// Returns every subsystem to its first state and creates token_buffer.
void fresh_state();

// Deterministic prose of about size bytes: words, blanks and line ends.
std::string prose_text(std::size_t size, std::uint32_t seed = 1);

// The identifier number i of a family ("w12", "name_4711" ...), all distinct.
std::string identifier(std::size_t i);

// Pushes text on the input stack as pushed text.
void push(const std::string& text);

}  // namespace marl_bench
