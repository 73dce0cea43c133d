// The lexer of #if expressions: numbers, operators, `defined` with its operand,
// `sizeof` (handed on) and identifiers, which count as 0. Identifiers are
// macro-expanded as they are met; the line is read through the ordinary reader.
#pragma once

#include <cstdint>

namespace marl {

constexpr std::int16_t TOKEN_END = 0;
constexpr std::int16_t TOKEN_VALUE = 1;
constexpr std::int16_t TOKEN_ERROR = 31;

extern std::int16_t expr_token_value;

std::int16_t read_expr_token(std::int16_t dead);
std::int16_t read_expr_number(int first);

}  // namespace marl
