// Operator-precedence evaluation of #if expressions in 16-bit two's-complement
// arithmetic. Operators of equal priority group from the left; "?" waits on
// the stack for its ":"; prefix operators are pushed at once and apply from
// right to left.
#include "expr/eval.h"

#include "base/diagnostics.h"
#include "expr/tokens.h"

namespace marl {

// Reduces the tokens of an #if line to one 16-bit value. eval_expression keeps values and pending
// operators on two local stacks; before it pushes a binary operator, those waiting with equal or
// higher priority run through apply and apply_operator. operator_props drives both the priority
// comparison and the check of what may follow an operand. Each pushed operator carries a dead flag
// from dead_flag_for, which goes to the token reader and, through apply_operator, to divide, where
// it holds back a warning but does not change the arithmetic.
const char* const operator_names[OPERATOR_COUNT] = {
    "end of expression",
    "val",
    "id",
    "+",
    "-",
    "*",
    "/",
    "%",
    "<<",
    ">>",
    "&",
    "|",
    "^",
    "==",
    "!=",
    "<",
    "<=",
    ">=",
    ">",
    "&&",
    "||",
    "?",
    ":",
    ",",
    "unary +",
    "unary -",
    "~",
    "!",
    "(",
    ")",
    "(none)",
};

// Indexed by token code, in step with operator_names. Bit 0 demands an operand before the token,
// bit 1 leaves one after it, and the whole byte is compared as the priority.
const std::uint8_t operator_props[OPERATOR_COUNT] = {
    0x01, 0x02, 0x00, 0x61, 0x61, 0x69, 0x69, 0x69, 0x59, 0x59, 0x41, 0x39, 0x39, 0x49, 0x49, 0x51,
    0x51, 0x51, 0x51, 0x31, 0x29, 0x21, 0x21, 0x19, 0x70, 0x70, 0x70, 0x70, 0x78, 0x0B, 0x13,
};

namespace {

constexpr int OP_END = 0;
constexpr int OP_QUESTION = 21;
constexpr int OP_COLON = 22;
constexpr int OP_OPEN = 28;
constexpr int OP_CLOSE = 29;
constexpr int OP_BOTTOM = 30;

struct PendingOperator {
    std::uint8_t code;
    std::int8_t priority;  // stacked priority
    // Nonzero while what is read above this operator cannot change the result.
    std::uint8_t dead;
};

// Operands are promoted to int, so a sum, difference or product of two 16-bit values cannot
// overflow before it is cut here: 32767 + 1 is 32768, which becomes -32768.
inline std::int16_t wrap(int v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// The count is the low five bits of r. Counts of 16 and more push every bit
// out (a right shift leaves copies of the sign). A negative value is shifted
// right through its complement, so no negative operand is ever shifted.
std::int16_t shift(std::int16_t l, std::int16_t r, bool left) {
    // A count of 33 shifts by 1, and a count of -1 becomes 31.
    int count = r & 31;
    if (count >= 16) return left ? 0 : (l < 0 ? -1 : 0);
    if (left) return wrap(static_cast<std::uint16_t>(l) << count);
    if (l >= 0) return static_cast<std::int16_t>(l >> count);
    // For -8 >> 1 the complement is 7, shifted 3, and its complement is -4.
    return static_cast<std::int16_t>(~(static_cast<std::uint16_t>(~l) >> count));
}

// A zero divisor does not end the evaluation: the result is 0, and the warning is given only when
// dead is 0, so 0 && 1 / 0 stays quiet.
std::int16_t divide(std::int16_t l, std::int16_t r, bool remainder, int dead) {
    if (r == 0) {
        if (dead == 0)
            report_warning("%s by zero in #if, zero result assumed", remainder ? "mod" : "divide");
        return 0;
    }
    // Computed in int, so -32768 / -1 is 32768, which wraps to -32768, and
    // -32768 % -1 is 0: no overflow trap.
    return wrap(remainder ? l % r : l / r);
}

// Bit 1 marks an operand decided by && or ||, and a "?" or ":" inside it keeps that bit. Bit 0
// marks the branch not taken, and ":" turns it over from its "?". In 0 ? 1 / 0 : 5 the "?" gets 1,
// the division inherits it and is silent, and ":" gets 0 for the 5. Other operators inherit prev.
std::uint8_t dead_flag_for(int t, std::uint8_t prev, bool top_true) {
    switch (t) {
        case 19:
            return top_true ? prev : 2;
        case 20:
            return top_true ? 2 : prev;
        case OP_QUESTION:
            return static_cast<std::uint8_t>((top_true ? 0 : 1) | (prev & 2));
        case OP_COLON:
            return static_cast<std::uint8_t>(((prev & 1) ? 0 : 1) | (prev & 2));
        default:
            return prev;
    }
}

}  // namespace

// Codes 3 to 23 take the top entry as right operand and write over the one below, so at least two
// entries must be there, three for ":". Other codes work on the top in place.
std::int16_t* apply_operator(std::int16_t* values, int code, int dead) {
    if (code >= 3 && code <= 23) {
        std::int16_t r = values[0];
        --values;
        std::int16_t& l = values[0];
        switch (code) {
            case 3:
                l = wrap(l + r);
                break;
            case 4:
                l = wrap(l - r);
                break;
            case 5:
                l = wrap(l * r);
                break;
            case 6:
                l = divide(l, r, false, dead);
                break;
            case 7:
                l = divide(l, r, true, dead);
                break;
            case 8:
                l = shift(l, r, true);
                break;
            case 9:
                l = shift(l, r, false);
                break;
            case 10:
                l = static_cast<std::int16_t>(l & r);
                break;
            case 11:
                l = static_cast<std::int16_t>(l | r);
                break;
            case 12:
                l = static_cast<std::int16_t>(l ^ r);
                break;
            case 13:
                l = l == r;
                break;
            case 14:
                l = l != r;
                break;
            case 15:
                l = l < r;
                break;
            case 16:
                l = l <= r;
                break;
            case 17:
                l = l >= r;
                break;
            case 18:
                l = l > r;
                break;
            // Both sides are already computed here; nothing is short-circuited.
            case 19:
                l = (l != 0 && r != 0);
                break;
            case 20:
                l = (l != 0 || r != 0);
                break;
            case OP_COLON: {
                // The condition lies below the two branches and takes the result.
                std::int16_t taken = values[-1] != 0 ? l : r;
                // With the step down above, three entries become one: 1 ? 5 : 7 leaves 5 where the
                // 1 was.
                --values;
                values[0] = taken;
                break;
            }
            default:
                report_internal_error("#if bug, operand = %d.", code);
                l = 0;
                break;
        }
        return values;
    }
    std::int16_t& x = values[0];
    switch (code) {
        case 0:
        case 24:
            break;
        // Negating -32768 gives 32768, which wraps back to -32768.
        case 25:
            x = wrap(-x);
            break;
        case 26:
            x = static_cast<std::int16_t>(~x);
            break;
        case 27:
            x = x == 0;
            break;
        default:
            report_internal_error("#if bug, operand = %d.", code);
            x = 0;
            break;
    }
    return values;
}

namespace {

// Applies code to the top of a value stack of count entries; returns the new count.
int apply(std::int16_t* values, int count, int code, int dead) {
    return static_cast<int>(apply_operator(values + count - 1, code, dead) - values) + 1;
}

}  // namespace

// have_operand tells whether the last token completed an operand, which separates prefix from
// binary operators and catches two values in a row. Operators still pending are applied when the
// end token arrives with its low priority.
std::int16_t eval_expression() {
    std::int16_t values[LIMIT_EXPR_VALUES];
    int value_count = 0;
    PendingOperator ops[LIMIT_EXPR_OPERATORS];
    int op_top = 0;
    // The bottom entry's 0x13 lies below the binary operators, which therefore stack above it, and
    // above ")" and the end token, which therefore reach it.
    ops[0] = {OP_BOTTOM, static_cast<std::int8_t>(operator_props[OP_BOTTOM]), 0};
    int have_operand = 0;

    for (;;) {
        int t = read_expr_token(ops[op_top].dead);
        if (have_operand == 0) {
            if (t == 4)
                t = 25;
            else if (t == 3)
                t = 24;
        }
        if (t == TOKEN_ERROR) return 1;
        if (t == TOKEN_VALUE) {
            if (have_operand) {
                report_error("misplaced constant in #if");
                return 1;
            }
            if (value_count == LIMIT_EXPR_VALUES) {
                report_error("#if value stack overflow");
                return 1;
            }
            values[value_count++] = expr_token_value;
            have_operand = 1;
            continue;
        }
        // From here on t indexes the two operator tables, whose last entry is 30.
        if (t > OP_BOTTOM) {
            report_error("Illegal #if line");
            return 1;
        }
        int p = operator_props[t];
        // An empty expression fails here, since the end token needs an operand; so the return
        // below finds at least one value.
        if ((p & OPF_AFTER_OPERAND) != have_operand) {
            report_error("Operator %s in incorrect context", operator_names[t]);
            return 1;
        }
        have_operand = (p & OPF_GIVES_OPERAND) ? 1 : 0;

        bool consumed = false;
        // A prefix operator must not reduce anything: in - - 3 the first minus has the same
        // priority as the second but no value yet.
        if (t < 24 || t > 27) {
            // In 8 - 3 - 2 the second minus meets an equal priority, so 5 is formed first and the
            // result is 3. In 1 + 2 * 3 the 0x61 of "+" is below the 0x69 of "*", so "+" waits and
            // the result is 7.
            while (!consumed && ops[op_top].priority >= p) {
                PendingOperator top = ops[op_top];
                switch (top.code) {
                    case OP_BOTTOM:
                        if (t == OP_END) return values[value_count - 1];
                        consumed = true;  // an unmatched ")" is dropped
                        break;
                    case OP_QUESTION:
                        consumed = true;  // the "?" waits for its ":"
                        break;
                    case OP_COLON:
                        // The bottom entry keeps the index below a ":" valid; without any "?" the
                        // message names "(none)".
                        if (ops[op_top - 1].code != OP_QUESTION) {
                            report_error("Misplaced '?' or ':', previous operator is %s",
                                         operator_names[ops[op_top - 1].code]);
                            return 1;
                        }
                        op_top -= 2;
                        value_count = apply(values, value_count, OP_COLON, top.dead);
                        break;
                    case OP_OPEN:
                        if (t != OP_CLOSE) {
                            report_error("unbalanced paren's, op is \"%s\"", operator_names[t]);
                            return 1;
                        }
                        --op_top;
                        consumed = true;
                        break;
                    default:
                        --op_top;
                        value_count = apply(values, value_count, top.code, top.dead);
                        break;
                }
            }
        }
        if (consumed) continue;
        if (op_top == LIMIT_EXPR_OPERATORS - 1) {
            report_error("expression stack overflow at op \"%s\"", operator_names[t]);
            return 1;
        }
        // The reductions are done, so for &&, || and "?" the top value is the whole left operand
        // or condition.
        bool top_true = value_count > 0 && values[value_count - 1] != 0;
        std::uint8_t dead = dead_flag_for(t, ops[op_top].dead, top_true);
        // An incoming "(" has 0x78 and reduces nothing, but is stacked as 0x0B so that binary
        // operators pile up above it until ")" comes down to it. A "?" is stacked as 0x1C, below
        // the 0x21 of ":", so ":" lands directly on it.
        int stacked = t == OP_OPEN ? 0x0B : (t == OP_QUESTION ? 0x1C : p);
        ++op_top;
        ops[op_top] = {static_cast<std::uint8_t>(t), static_cast<std::int8_t>(stacked), dead};
    }
}

}  // namespace marl
