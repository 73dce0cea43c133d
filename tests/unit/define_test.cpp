// #define and #undef on pushed text: the encoded body byte by byte (marks,
// blank folding, literals and numbers kept apart from parameter names), the
// parameter count, the state a syntax error leaves, and what the handlers
// leave unread for the directive dispatcher.
#include "macros/define.h"

#include <gtest/gtest.h>

#include <string>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace marl {
namespace {

// A test gives one line to define(), which pushes it, runs handle_define and picks up what the
// handler left behind. It then looks the macro up with find() and checks the stored fields. The
// state under test is global, so it is reset on both sides of each test.
class DefineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        create_token_buffer();
    }
    void TearDown() override { reset_all(); }

    // Runs handle_define on the text after "#define " and returns the
    // character it left unread (0 when the text is used up); the rest of the
    // text is then read away. line_after is current_line as the handler left it.
    int define(const std::string& line) {
        push_text(line.c_str());
        handle_define();
        // Copied before get_char and drain, since a later read could change current_line.
        line_after = current_line;
        int unread = get_char();
        drain();
        return unread;
    }

    // Reads up to the 0 that get_char gives at the end of the text, so that nothing left over
    // comes before the next pushed text.
    static void drain() {
        while (get_char() != 0) {
        }
    }

    int line_after = 0;

    // lookup_macro wants the first character of the name already read and takes the others from
    // the input, hence the push. The result is null for a name that is not defined.
    static MacroDef* find(const char* name) {
        push_text(name);
        MacroDef* m = lookup_macro(get_char());
        drain();
        return m;
    }
};

// The rows show the encoding: \x7f stands for the first parameter, \x80 for the second, \x9f goes
// before a stringized one, \x1e replaces ## with its blanks, and \x1d goes before the macro's own
// name. So "cat(a,b) a ## b" shrinks to the three bytes 7f 1e 80. One row writes \035 in octal
// because \x1df would read the f as another hex digit.
TEST_F(DefineTest, BodiesAreEncoded) {
    struct {
        const char* line;
        const char* name;
        std::string body;
        // Tells "f() x", with 0 parameters, from "f (a) a", where the blank makes the parenthesis
        // part of an object-like body.
        int params;
    } const cases[] = {
        {"X 1", "X", "1", PARAMS_OBJECT_LIKE},
        {"X-1", "X", "-1", PARAMS_OBJECT_LIKE},
        {"X \t a \t\t b  ", "X", "a b", PARAMS_OBJECT_LIKE},
        {"X a /* note */ b /* end */  ", "X", "a b", PARAMS_OBJECT_LIKE},
        {"X a\x1f b", "X", "a\x1f b", PARAMS_OBJECT_LIKE},
        {"f (a) a", "f", "(a) a", PARAMS_OBJECT_LIKE},
        {"f() x", "f", "x", 0},
        {"f(a,) a", "f", "\x7f", 1},
        {"f( a , b )  b a", "f", "\x80 \x7f", 2},
        {"f(a,a) a", "f", "\x7f", 2},
        {"s(x) #x", "s", "\x9f\x7f", 1},
        {"s(x) # x", "s", "# \x7f", 1},
        {"s(x) #y #", "s", "#y #", 1},
        {"X #x", "X", "#x", PARAMS_OBJECT_LIKE},
        {"X #include", "X", "#include", PARAMS_OBJECT_LIKE},
        {"cat(a,b) a  ##  b", "cat", "\x7f\x1e\x80", 2},
        {"P ## x ##", "P", "\x1ex\x1e", PARAMS_OBJECT_LIKE},
        {"X X+1", "X", "\x1dX+1", PARAMS_OBJECT_LIKE},
        {"f(f) f", "f", "\x7f", 1},
        {"f(x) x f", "f", "\x7f \035f", 1},
        {"s(x) \"x\" 'x' x", "s", "\"x\" 'x' \x7f", 1},
        {"f(e,L,x) 1e5 0xe 10L x1 .5e2 e", "f", "1e5 0xe 10L x1 .5e2 \x7f", 3},
        {"X a\\\nb", "X", "a\\\nb", PARAMS_OBJECT_LIKE},
        {"X a \\\n  b", "X", "a \\\n b", PARAMS_OBJECT_LIKE},
        {"X \"one \\\ntwo\"", "X", "\"one two\"", PARAMS_OBJECT_LIKE},
        {"X \\q", "X", "\\q", PARAMS_OBJECT_LIKE},
        {"X", "X", "", PARAMS_OBJECT_LIKE},
        // Numbers of digits alone, with what ends them.
        {"X 372570", "X", "372570", PARAMS_OBJECT_LIKE},
        {"X 9 8\t7  ", "X", "9 8 7", PARAMS_OBJECT_LIKE},
        {"X 12u 34+5 0 07 8.5 6e1 2L 3x", "X", "12u 34+5 0 07 8.5 6e1 2L 3x", PARAMS_OBJECT_LIKE},
        {"X 1\\\n2", "X", "1\\\n2", PARAMS_OBJECT_LIKE},
        {"X 12/* c */3 4//", "X", "12 3 4", PARAMS_OBJECT_LIKE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Nearly all rows reuse the names X, f and s; without a reset a row would redefine the
        // macro of an earlier one.
        reset_all();
        create_token_buffer();
        EXPECT_EQ(define(c.line), 0);
        MacroDef* m = find(c.name);
        ASSERT_NE(m, nullptr);
        // Even the row with nothing after the name needs a body, the empty string; a null body is
        // the mark of a failed definition.
        ASSERT_NE(m->body, nullptr);
        EXPECT_EQ(std::string(m->body), c.body);
        EXPECT_EQ(m->param_count, c.params);
        EXPECT_FALSE(in_define_body);
    }
}

TEST_F(DefineTest, TheLineEndIsLeftUnread) {
    EXPECT_EQ(define("X 1 \nnext"), '\n');
    EXPECT_EQ(line_after, 1);
    EXPECT_EQ(define("X 123\nnext"), '\n');
    EXPECT_EQ(line_after, 1);
    EXPECT_STREQ(find("X")->body, "123");
    // An unclosed string stops at the line end, and the body keeps the lone opening quote.
    EXPECT_EQ(define("X \"open\nnext"), '\n');
    EXPECT_STREQ(find("X")->body, "\"open");
}

TEST_F(DefineTest, SyntaxErrorsLeaveTheNewNameWithoutBody) {
    struct {
        const char* line;
        // The character that breaks the syntax is used up unless it is the line end: in "f(a b)"
        // the b is read and ')' remains, while "f(a\n" leaves the newline.
        int unread;
    } const cases[] = {
        {"f(,a) a\n", 'a'}, {"f(a b) a\n", ')'}, {"f(1) 1\n", ')'},
        {"f(a\n", '\n'},    {"f(\n", '\n'},      {"f(a,", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reset_all();
        create_token_buffer();
        int unread = define(c.line);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(error_count, 1);
        MacroDef* m = find("f");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->body, nullptr);
        EXPECT_EQ(m->param_count, 0);
        EXPECT_FALSE(in_define_body);
    }
}

// The failed second definition drops the body but leaves the count of 3 from the first, so only
// the null body tells that the macro has no valid definition.
TEST_F(DefineTest, ASyntaxErrorOfARedefinitionKeepsTheParameterCount) {
    define("f(a,b,c) a b c");
    define("f(x");
    MacroDef* m = find("f");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->body, nullptr);
    EXPECT_EQ(m->param_count, 3);
}

TEST_F(DefineTest, NoNameIsASyntaxErrorThatLeavesTheLineEnd) {
    EXPECT_EQ(define("\n"), '\n');
    EXPECT_EQ(line_after, 1);
    // The leading blanks and the 3 are consumed, which leaves the blank before x. With no reset
    // between the two calls, the errors add up to 2.
    EXPECT_EQ(define("  3 x\n"), ' ');
    EXPECT_EQ(error_count, 2);
}

TEST_F(DefineTest, UndefRemovesAndReportsOnlyAMissingName) {
    define("X 1");
    // Only the name is read; the blank and "rest" are left for the caller to deal with.
    push_text("X rest\n");
    handle_undef();
    EXPECT_EQ(get_char(), ' ');
    drain();
    EXPECT_EQ(find("X"), nullptr);
    push_text("NEVER\n");
    handle_undef();
    EXPECT_EQ(get_char(), '\n');
    drain();
    EXPECT_EQ(error_count, 0);
    push_text(" \n");
    handle_undef();
    EXPECT_EQ(current_line, 1);
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(error_count, 1);
}

TEST_F(DefineTest, ParameterNamesArePackedInTheArgumentArea) {
    define("f(alpha,b,gamma) b");
    EXPECT_EQ(arg_count, 3);
    EXPECT_EQ(arg_list[0], arg_area);
    EXPECT_STREQ(arg_list[0], "alpha");
    // Each name takes its length plus a zero byte: alpha fills 0 to 5, b starts at 6, gamma at 8,
    // and the next free byte is 14.
    EXPECT_EQ(arg_list[1], arg_area + 6);
    EXPECT_STREQ(arg_list[2], "gamma");
    EXPECT_EQ(arg_ptr, arg_area + 14);
}

TEST_F(DefineTest, ArgPutNameKeepsOneByteFree) {
    arg_ptr = arg_area + SIZE_ARG_AREA - 5;
    arg_put_name("abc");  // 4 bytes, one stays free
    EXPECT_EQ(arg_ptr, arg_area + SIZE_ARG_AREA - 1);
    EXPECT_STREQ(arg_area + SIZE_ARG_AREA - 5, "abc");
}

TEST_F(DefineTest, PutBodyIdentifierTellsParameters) {
    define("f(p,q) x");
    // Looked up before the text is pushed, because find drains the input.
    MacroDef* m = find("f");
    push_text("q p f zz");
    // The work buffer and the argument list are set by hand here, in place of what define() left,
    // so p and q become parameters 1 and 2.
    work_ptr = work_buffer;
    arg_count = 2;
    arg_list[0] = const_cast<char*>("p");
    arg_list[1] = const_cast<char*>("q");
    EXPECT_TRUE(put_body_identifier(get_char(), m));
    // Steps over the blank between two names; it is not put in the work buffer, so the result
    // below has none.
    get_char();
    EXPECT_TRUE(put_body_identifier(get_char(), m));
    get_char();
    EXPECT_FALSE(put_body_identifier(get_char(), m));
    get_char();
    EXPECT_FALSE(put_body_identifier(get_char(), m));
    EXPECT_EQ(std::string(work_buffer, work_ptr), "\x80\x7f\035fzz");
}

}  // namespace
}  // namespace marl
