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

// Replaces the operands of code on top of the value stack (values[0..*top))
// by its result.
void apply_operator(std::int16_t* values, int* top, int code, int dead);

}  // namespace marl
