// The #if evaluator against a reference written here: seeded random
// expressions over every operator are evaluated from pushed text and by a
// recursive-descent evaluator of the same 16-bit language (|/^ sharing one
// priority, a following ?: taking the previous conditional as its condition),
// which also predicts every division-by-zero warning from the dead-operand
// rules. Direct checks of apply_operator cover every left operand.
#include "expr/eval.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "expr/sizeof.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace {

using std::int16_t;
using std::int64_t;

// Keeps the low 16 bits and reads them as a signed number: 40000 becomes -25536, 65535 becomes -1,
// and -32769 wraps to 32767.
int16_t w16(int64_t v) {
    return static_cast<int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// ---- reference ---------------------------------------------------------

int16_t ref_divide(int16_t l, int16_t r) {
    // The 64-bit division makes -32768 / -1 the plain value 32768, which w16 wraps back to -32768.
    // Other quotients are cut toward zero, so -7 / 2 is -3.
    return r == 0 ? 0 : w16(int64_t{l} / r);
}
int16_t ref_remainder(int16_t l, int16_t r) {
    // The remainder has the sign of the left operand: -7 % 2 is -1.
    return r == 0 ? 0 : w16(int64_t{l} % r);
}

// The count is read as unsigned and taken modulo 32, so 33 shifts by 1, -1 (65535) by 31 and
// -32768 by 0.
int ref_count(int16_t r) {
    return static_cast<std::uint16_t>(r) % 32;
}

int16_t ref_shift_left(int16_t l, int16_t r) {
    int n = ref_count(r);
    // Multiplies by a power of two, since shifting a negative value left is not defined in older
    // C++ standards. From 16 on no bit is left.
    return n >= 16 ? 0 : w16(int64_t{l} * (int64_t{1} << n));
}

int16_t ref_shift_right(int16_t l, int16_t r) {
    int n = ref_count(r);
    // With 16 or more places only copies of the sign remain, so -1 >> 20 is -1.
    if (n >= 16) return l < 0 ? -1 : 0;
    // Division cuts toward zero, where an arithmetic shift rounds down. For -7 >> 1 the quotient
    // is -3 with a remainder, so it is lowered to -4.
    int64_t d = int64_t{1} << n;
    int64_t q = int64_t{l} / d;
    if (int64_t{l} % d != 0 && l < 0) --q;  // rounds toward minus infinity
    return w16(q);
}

struct RefToken {
    std::string text;  // operator text, "n" for a value, "" at the end
    int16_t value = 0;
};

// Tokens of the generated language: numbers (decimal, octal, hex, u suffix),
// identifiers (value 0) and the operators.
std::vector<RefToken> ref_tokens(const std::string& s) {
    std::vector<RefToken> out;
    std::size_t i = 0;
    // The quote counts as a word character, so 'a' and don't are each one identifier with the
    // value 0.
    auto is_word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            int base = 10;
            // After 0x both characters are skipped. A plain leading 0 only selects base 8 and is
            // then read as the first digit, so a lone 0 still gives 0.
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                base = 16;
                i += 2;
            } else if (c == '0') {
                base = 8;
            }
            int64_t v = 0;
            for (;; ++i) {
                int d = -1;
                char h = i < s.size() ? s[i] : '\0';
                if (h >= '0' && h <= '9') d = h - '0';
                if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
                if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
                if (d < 0 || d >= base) break;
                // Reduced at each digit, so a long number cannot overflow v. A prefix with no
                // digits after it, "0x", never gets here and stays 0.
                v = (v * base + d) % 65536;
            }
            // The suffix is dropped without effect: 65535u is -1 just like 65535.
            if (i < s.size() && (s[i] == 'u' || s[i] == 'U')) ++i;
            out.push_back({"n", w16(v)});
            continue;
        }
        if (is_word(c)) {
            while (i < s.size() && is_word(s[i])) ++i;
            out.push_back({"n", 0});
            continue;
        }
        static const char* const two[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
        // Starts with the single character and takes a two-character operator if one matches, so
        // "<<" is never split. At the last character the comparison sees one character only and
        // cannot match.
        std::string t(1, c);
        for (const char* op : two)
            if (s.compare(i, 2, op) == 0) t = op;
        i += t.size();
        out.push_back({t, 0});
    }
    // The parser stops on this token: accept is never asked for an empty text and unary steps only
    // over "n", so pos_ stays inside the vector.
    out.push_back({"", 0});
    return out;
}

// Recursive descent. `dead` is the flag of the innermost pending operator:
// it is passed down unchanged except by && and || whose result is decided,
// and by ? and : for their branches.
class Reference {
   public:
    // From conditional down to unary, each level reads its operands through the level that binds
    // tighter and loops over its own operators, which groups them from the left.
    explicit Reference(const std::string& text) : toks_(ref_tokens(text)) {}

    // Good for one call per object, since neither pos_ nor the warnings are reset. The value is
    // stored even if the text turns out ill-formed.
    bool evaluate(int16_t* value) {
        ok_ = true;
        int16_t v = conditional(0);
        if (peek() != "") ok_ = false;
        *value = v;
        return ok_;
    }
    const std::vector<std::string>& warnings() const { return warnings_; }

   private:
    const std::string& peek() const { return toks_[pos_].text; }
    // Compares the whole token, so asking for "<" does not match "<=" and the order of the tests
    // in relation is free.
    bool accept(const char* t) {
        if (peek() != t) return false;
        ++pos_;
        return true;
    }

    // A dead flag of 0 means live. Bit 1 marks the branch that its own ? or : does not take, bit 2
    // an operand whose result && or || has already decided.
    int16_t conditional(int dead) {
        int16_t c = logical_or(dead);
        // The loop makes the finished conditional the condition of the next one: "1 ? 0 : 0 ? 5 :
        // 7" gives 0 first, then 0 ? 5 : 7, which is 7. C would give 0.
        while (accept("?")) {
            // Only bit 2 is inherited. An inner ? sets bit 1 afresh, so in "0 ? 1 ? 1/0 : 2 : 3"
            // the division still warns although the outer branch is not taken.
            int on_question = (c != 0 ? 0 : 1) | (dead & 2);
            int16_t taken = conditional(on_question);
            if (!accept(":")) ok_ = false;
            // Bit 1 is turned round for the other branch, while bit 2 stays as it was.
            int on_colon = ((on_question & 1) ? 0 : 1) | (on_question & 2);
            int16_t other = logical_or(on_colon);
            c = c != 0 ? taken : other;
        }
        return c;
    }
    int16_t logical_or(int dead) {
        int16_t l = logical_and(dead);
        while (accept("||")) {
            // The right side is parsed even when the left has decided the result, because its
            // tokens must be consumed; the flag 2 only mutes its warnings.
            int16_t r = logical_and(l != 0 ? 2 : dead);
            l = (l != 0 || r != 0) ? 1 : 0;
        }
        return l;
    }
    int16_t logical_and(int dead) {
        int16_t l = bit_or(dead);
        while (accept("&&")) {
            // Mirrors ||: a zero on the left decides the result, so 0 && 1/0 gives no warning.
            int16_t r = bit_or(l == 0 ? 2 : dead);
            l = (l != 0 && r != 0) ? 1 : 0;
        }
        return l;
    }
    int16_t bit_or(int dead) {  // | and ^ share one priority
        int16_t l = bit_and(dead);
        // One loop for both operators groups them strictly from the left: "1 | 2 ^ 3" is 3 ^ 3, or
        // 0, where C would give 1.
        for (;;) {
            if (accept("|")) {
                l = static_cast<int16_t>(l | bit_and(dead));
            } else if (accept("^")) {
                l = static_cast<int16_t>(l ^ bit_and(dead));
            } else {
                return l;
            }
        }
    }
    int16_t bit_and(int dead) {
        int16_t l = equality(dead);
        while (accept("&")) l = static_cast<int16_t>(l & equality(dead));
        return l;
    }
    int16_t equality(int dead) {
        int16_t l = relation(dead);
        for (;;) {
            if (accept("==")) {
                l = l == relation(dead);
            } else if (accept("!=")) {
                l = l != relation(dead);
            } else {
                return l;
            }
        }
    }
    int16_t relation(int dead) {
        int16_t l = shift(dead);
        for (;;) {
            // Operands are compared as signed 16-bit values, so 65535 < 1 is true. The result, 1
            // or 0, is the left operand of a further comparison.
            if (accept("<")) {
                l = l < shift(dead);
            } else if (accept("<=")) {
                l = l <= shift(dead);
            } else if (accept(">=")) {
                l = l >= shift(dead);
            } else if (accept(">")) {
                l = l > shift(dead);
            } else {
                return l;
            }
        }
    }
    int16_t shift(int dead) {
        int16_t l = additive(dead);
        for (;;) {
            if (accept("<<")) {
                l = ref_shift_left(l, additive(dead));
            } else if (accept(">>")) {
                l = ref_shift_right(l, additive(dead));
            } else {
                return l;
            }
        }
    }
    int16_t additive(int dead) {
        int16_t l = multiplicative(dead);
        for (;;) {
            if (accept("+")) {
                // The sum is formed in 64 bits and then wrapped: 32767 + 1 gives -32768.
                l = w16(int64_t{l} + multiplicative(dead));
            } else if (accept("-")) {
                l = w16(int64_t{l} - multiplicative(dead));
            } else {
                return l;
            }
        }
    }
    int16_t multiplicative(int dead) {
        int16_t l = unary(dead);
        for (;;) {
            if (accept("*")) {
                l = w16(int64_t{l} * unary(dead));
            } else if (accept("/")) {
                int16_t r = unary(dead);
                // Any nonzero flag silences the warning, but the result is zero in either case.
                if (r == 0 && dead == 0) warnings_.push_back("divide");
                l = ref_divide(l, r);
            } else if (accept("%")) {
                int16_t r = unary(dead);
                if (r == 0 && dead == 0) warnings_.push_back("mod");
                l = ref_remainder(l, r);
            } else {
                return l;
            }
        }
    }
    int16_t unary(int dead) {
        if (accept("+")) return unary(dead);
        // Negated in 64 bits, so that -32768 wraps to itself.
        if (accept("-")) return w16(-int64_t{unary(dead)});
        // The same as flipping all bits in two's complement: 0 gives -1, and -32768 gives 32767.
        if (accept("~")) return static_cast<int16_t>(-1 - unary(dead));
        if (accept("!")) return unary(dead) == 0 ? 1 : 0;
        if (accept("(")) {
            // A parenthesis starts again at the lowest priority but keeps the flag of the operator
            // around it.
            int16_t v = conditional(dead);
            if (!accept(")")) ok_ = false;
            return v;
        }
        if (peek() == "n") return toks_[pos_++].value;
        // The unexpected token is not consumed. The 0 lets the callers finish, and ok_ carries the
        // failure to evaluate.
        ok_ = false;
        return 0;
    }

    std::vector<RefToken> toks_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    std::vector<std::string> warnings_;
};

// ---- generator ---------------------------------------------------------

class Generator {
   public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::string expression() {
        std::vector<std::string> toks;
        // The expression is built as a list of tokens first, so that the blanks can be chosen
        // afterwards from each pair of neighbours.
        emit(toks, pick(1, 7));
        std::string s;
        for (std::size_t i = 0; i < toks.size(); ++i) {
            if (i > 0 && needs_space(toks[i - 1], toks[i])) s += ' ';
            s += toks[i];
        }
        return s;
    }

   private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    static bool word_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
    }
    // Blanks are left out at random wherever the two tokens cannot run
    // together into one (a number and a name, or two operator characters that
    // would form a two-character operator).
    bool needs_space(const std::string& a, const std::string& b) {
        if (word_char(a.back()) && word_char(b.front())) return true;
        auto joins = [](char c, const char* set) {
            return std::string(set).find(c) != std::string::npos;
        };
        // Wider than needed: "!!" gets a blank too, though it would not form one operator.
        if (joins(a.back(), "<>&|!=") && joins(b.front(), "<>&|!=")) return true;
        return chance(50);
    }

    std::string number() {
        // Values at the edges: around the shift counts 16 and 32, around the sign change at 32768,
        // and the last ones below 65536.
        static const int special[] = {0,     1,     2,     3,     7,     8,     15,    16,
                                      17,    31,    32,    33,    255,   256,   4095,  16384,
                                      32767, 32768, 32769, 40000, 65534, 65535, 12345, 100};
        int v;
        // Half of the numbers fall in 0 to 20, which makes zero divisors and small shift counts
        // frequent; the other half is shared by the edge values and the full range.
        switch (pick(0, 3)) {
            case 0:
                v = special[pick(0, std::size(special) - 1)];
                break;
            case 1:
                v = pick(0, 65535);
                break;
            default:
                v = pick(0, 20);
                break;
        }
        std::ostringstream o;
        switch (pick(0, 5)) {
            case 0:
                o << (chance(50) ? "0x" : "0X") << std::hex
                  << (chance(50) ? std::uppercase : std::nouppercase) << v;
                break;
            case 1:
                // The 0 is put in front by hand, so the value 0 comes out as "00", still octal.
                o << '0' << std::oct << v;
                break;
            default:
                o << v;
                break;
        }
        // Now and then a zero is written as a bare prefix, which both evaluators must read as 0.
        if (v == 0 && chance(10)) return "0x";
        std::string s = o.str();
        if (chance(10)) s += chance(50) ? "u" : "U";
        return s;
    }

    std::string primary() {
        if (chance(8)) {
            static const char* const names[] = {"zz", "'a'", "don't", "_q", "abc"};
            return names[pick(0, std::size(names) - 1)];
        }
        return number();
    }

    // Each nested call gets a smaller depth, and at 0 a single operand is written, so the
    // recursion ends.
    void emit(std::vector<std::string>& out, int depth) {
        bool paren = depth > 0 && chance(25);
        if (paren) out.push_back("(");
        if (depth <= 0 || chance(10)) {
            out.push_back(primary());
        } else {
            // One case in ten is a prefix operator, one a conditional and the other eight are
            // binary. Operands get no parentheses of their own accord, so the priorities may group
            // the text differently from this recursion; the expected value therefore comes from
            // parsing the text.
            int kind = pick(0, 9);
            if (kind == 0) {
                static const char* const prefix[] = {"-", "+", "~", "!"};
                out.push_back(prefix[pick(0, 3)]);
                emit(out, depth - 1);
            } else if (kind == 1) {
                emit(out, depth - 1);
                out.push_back("?");
                emit(out, depth - 1);
                out.push_back(":");
                emit(out, depth - 1);
            } else {
                static const char* const binary[] = {
                    "+", "-",  "*",  "/", "%",  "<<", ">>", "&",  "|",
                    "^", "==", "!=", "<", "<=", ">=", ">",  "&&", "||"};
                emit(out, depth - 1);
                out.push_back(binary[pick(0, std::size(binary) - 1)]);
                emit(out, depth - 1);
            }
        }
        if (paren) out.push_back(")");
    }

    std::mt19937 rng_;
};

// ---- harness -----------------------------------------------------------

class EvalTest : public ::testing::Test {
   protected:
    void SetUp() override {
        marl::reset_all();
        marl::create_token_buffer();
    }
    void TearDown() override { marl::reset_all(); }

    // Evaluates text as the rest of an #if line; checks that the newline is
    // left unread.
    static int16_t evaluate(const std::string& text) {
        // Throws away text left by an earlier evaluation, which would otherwise follow the new
        // line.
        marl::reset_reader();
        std::string line = text + "\n";
        marl::push_text(line.c_str());
        int16_t v = marl::eval_expression();
        EXPECT_EQ(marl::get_char(), '\n') << text;
        marl::reset_reader();
        return v;
    }
};

// The warnings of one evaluation, "divide" or "mod" for each, in order.
std::vector<std::string> division_warnings(const std::string& captured) {
    // A line that is neither warning is kept as an "unexpected" entry, so the comparison with the
    // reference fails on it instead of passing it over.
    std::vector<std::string> out;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("Warning: divide by zero in #if, zero result assumed") != std::string::npos)
            out.push_back("divide");
        else if (line.find("Warning: mod by zero in #if, zero result assumed") != std::string::npos)
            out.push_back("mod");
        else
            out.push_back("unexpected: " + line);
    }
    return out;
}

TEST_F(EvalTest, RandomExpressionsMatchTheReference) {
    // The fixed seed repeats the same expressions on each run with a given standard library.
    Generator gen(20240611);
    int with_warnings = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = gen.expression();
        Reference ref(text);
        int16_t expected = 0;
        ASSERT_TRUE(ref.evaluate(&expected)) << "generator made an ill-formed expression: " << text;
        std::int16_t errors_before = marl::error_count;
        ::testing::internal::CaptureStderr();
        int16_t got = evaluate(text);
        // Fetched before the assertions, because a failing ASSERT leaves the function and would
        // keep stderr captured.
        std::string captured = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(got, expected) << text;
        ASSERT_EQ(marl::error_count, errors_before) << text;
        // Compares the kind, the number and the order of the warnings.
        ASSERT_EQ(division_warnings(captured), ref.warnings()) << text << "\n" << captured;
        if (!ref.warnings().empty()) ++with_warnings;
    }
    // The table must exercise the dead-operand rules, not avoid them.
    EXPECT_GT(with_warnings, 100);
}

TEST_F(EvalTest, ReferenceAgreesOnTheDocumentedCases) {
    struct Case {
        const char* text;
        int16_t value;
    };
    const Case cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 2 - 3", 5},
        {"2 * 3 % 4", 2},
        {"1 | 2 ^ 3", 0},
        {"- - 1", 1},
        {"!!5", 1},
        {"1 + - - 2", 3},
        {"-(-1)", 1},
        {"~0", -1},
        {"32767 + 1", -32768},
        {"-7 / 2", -3},
        {"-7 % 2", -1},
        {"1 << 16", 0},
        {"-1 >> 20", -1},
        {"1 << 33", 2},
        {"1 ? 0 : 0 ? 5 : 7", 7},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 3", 3},
        {"1 ? 2 ? 3 : 4 : 5", 3},
        {"-32768 / -1", -32768},
        {"-32768 % -1", 0},
        {"0x1?2:3", 2},
        {"65535", -1},
        {"40000", -25536},
        {"0x", 0},
        {"017", 15},
    };
    for (const Case& c : cases) {
        int16_t ref_value = 0;
        ASSERT_TRUE(Reference(c.text).evaluate(&ref_value)) << c.text;
        // Both evaluators are held to values written by hand, so a mistake they have in common
        // would show here.
        EXPECT_EQ(ref_value, c.value) << c.text;
        EXPECT_EQ(evaluate(c.text), c.value) << c.text;
    }
}

TEST_F(EvalTest, ErrorsGiveOneAndLeaveTheRestUnread) {
    ::testing::internal::CaptureStderr();
    marl::reset_reader();
    marl::push_text("1 2 3\n");
    // The second constant is the misplaced one. It has been read when the evaluator gives up with
    // 1, so the next character that is not blank is the 3.
    EXPECT_EQ(marl::eval_expression(), 1);
    EXPECT_EQ(marl::skip_space(), '3');
    marl::reset_reader();
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("Error: misplaced constant in #if"), std::string::npos) << captured;
    EXPECT_EQ(marl::error_count, 1);
}

// Every left operand against divisors and shift counts at the edges.
TEST_F(EvalTest, DivisionAndShiftsForEveryLeftOperand) {
    // Zero is missing because dividing by it also warns, which has its own test. A shift by 0 is
    // still covered, as the count of -32768 is 0 modulo 32.
    const int16_t rights[] = {-32768, -32767, -17, -16, -2, -1, 1,  2,  3,   7,
                              15,     16,     17,  31,  32, 33, 47, 48, 255, 32767};
    // The counter is an int: an int16_t could never exceed 32767, and the loop would not end.
    for (int li = -32768; li <= 32767; ++li) {
        auto l = static_cast<int16_t>(li);
        for (int16_t r : rights) {
            struct {
                int code;
                int16_t expected;
            } ops[] = {{6, ref_divide(l, r)},
                       {7, ref_remainder(l, r)},
                       {8, ref_shift_left(l, r)},
                       {9, ref_shift_right(l, r)}};
            for (auto& op : ops) {
                // The left operand lies below the right one. apply_operator gets the address of
                // the top entry, puts the result in the place of the left operand and returns that
                // as the new top.
                int16_t stack[2] = {l, r};
                int16_t* top = marl::apply_operator(stack + 1, op.code, 0);
                ASSERT_EQ(top, stack) << l << " op " << op.code << " " << r;
                ASSERT_EQ(stack[0], op.expected) << l << " op " << op.code << " " << r;
            }
        }
    }
}

TEST_F(EvalTest, DivisionByZeroWarnsOnlyWhenLive) {
    for (int code : {6, 7}) {
        // Flags 1, 2 and 3 must all mute the warning, the same rule that the reference follows.
        for (int dead : {0, 1, 2, 3}) {
            int16_t stack[2] = {5, 0};
            ::testing::internal::CaptureStderr();
            marl::apply_operator(stack + 1, code, dead);
            std::string captured = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(stack[0], 0);
            if (dead == 0) {
                std::string word = code == 6 ? "divide" : "mod";
                EXPECT_NE(
                    captured.find("Warning: " + word + " by zero in #if, zero result assumed"),
                    std::string::npos)
                    << captured;
            } else {
                EXPECT_EQ(captured, "");
            }
        }
    }
}

TEST_F(EvalTest, ConditionalAndUnaryCodes) {
    // Code 22 takes three entries, the condition lowest, and leaves its choice in the place of the
    // condition. Zero picks the last value, 22; the nonzero -3 below picks the middle one, 11.
    int16_t no[3] = {0, 11, 22};
    EXPECT_EQ(marl::apply_operator(no + 2, 22, 0), no);
    EXPECT_EQ(no[0], 22);
    int16_t yes[3] = {-3, 11, 22};
    EXPECT_EQ(marl::apply_operator(yes + 2, 22, 0), yes);
    EXPECT_EQ(yes[0], 11);

    // These codes work on the top entry in place, so the returned pointer does not move. Codes 0
    // and 24 leave the value alone, 25 negates, 26 flips the bits and 27 is the logical not.
    struct {
        int code;
        int16_t in, out;
    } unary[] = {{0, -5, -5}, {24, -5, -5},        {25, -32768, -32768}, {25, 7, -7},
                 {26, 0, -1}, {26, -32768, 32767}, {27, 0, 1},           {27, -1, 0}};
    for (auto& u : unary) {
        int16_t v[1] = {u.in};
        EXPECT_EQ(marl::apply_operator(v, u.code, 0), v);
        EXPECT_EQ(v[0], u.out) << u.code << " " << u.in;
    }
}

TEST_F(EvalTest, CodesThatCannotBeAppliedGiveZeroAndAnError) {
    ::testing::internal::CaptureStderr();
    for (int code : {1, 2, 28, 29, 30}) {
        int16_t v[1] = {9};
        EXPECT_EQ(marl::apply_operator(v, code, 0), v);
        EXPECT_EQ(v[0], 0) << code;
    }
    // These two remove an entry like a binary operator, where the codes above leave the stack at
    // its height.
    for (int code : {21, 23}) {
        int16_t v[2] = {9, 8};
        EXPECT_EQ(marl::apply_operator(v + 1, code, 0), v);
        EXPECT_EQ(v[0], 0) << code;
    }
    std::string captured = ::testing::internal::GetCapturedStderr();
    // One error for each of the five codes and the two codes above.
    EXPECT_EQ(marl::error_count, 7);
    for (int code : {1, 2, 21, 23, 28, 29, 30}) {
        // The full stop after the number keeps code 2 from being found in the message of 21 or 28.
        std::string msg = "Error: #if bug, operand = " + std::to_string(code) + ".\n";
        EXPECT_NE(captured.find(msg), std::string::npos) << msg << captured;
    }
}

TEST(SizeofTest, AtMostOneBit) {
    // Goes through all 65536 values and compares with a plain count of the bits; 0, with no bit
    // set, must give true.
    for (int x = 0; x <= 0xFFFF; ++x) {
        int bits = 0;
        for (int b = 0; b < 16; ++b) bits += (x >> b) & 1;
        ASSERT_EQ(marl::at_most_one_bit(static_cast<std::uint16_t>(x)), bits <= 1) << x;
    }
}

}  // namespace
