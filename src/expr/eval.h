// The #if evaluator: one pass of operator precedence over the tokens of the
// line, with a stack of 16-bit values and a stack of pending operators. A dead
// flag on the operator stack silences diagnostics inside operands that cannot
// change the result. After any error the value is 1.
#pragma once

#include <cstdint>

namespace marl {

constexpr std::uint8_t OPF_AFTER_OPERAND = 0x01;
constexpr std::uint8_t OPF_GIVES_OPERAND = 0x02;
constexpr int LIMIT_EXPR_VALUES = 127;
constexpr int LIMIT_EXPR_OPERATORS = 128;
constexpr int OPERATOR_COUNT = 31;

extern const char* const operator_names[OPERATOR_COUNT];
extern const std::uint8_t operator_props[OPERATOR_COUNT];

std::int16_t eval_expression();

// values points at the top of the value stack. Replaces the operands of code
// by its result and returns the new top. dead is the dead flag of the operator.
std::int16_t* apply_operator(std::int16_t* values, int code, int dead);

}  // namespace marl
