// Expansion in-process: argument collection (nesting, literals, escapes,
// empty arguments), substitution of raw body bytes (references without an
// argument, stringizing, marks from the source text), how an expansion text
// is split over continuation frames at the fill limit, and the result of
// expand_identifier.
#include "macros/expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "platform/output.h"
#include "support.h"

namespace marl {
namespace {

using test::read_all;
using test::written;

class ExpandTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        create_token_buffer();
    }
    void TearDown() override { reset_all(); }

    // The arguments collect_arguments takes from text, read from a fresh start.
    static std::vector<std::string> collected(const std::string& text) {
        reset_all();
        create_token_buffer();
        push_text(text.c_str());
        arg_ptr = arg_area;
        arg_count = 0;
        collect_arguments();
        std::vector<std::string> got;
        for (int n = 0; n < arg_count; ++n) got.emplace_back(arg_list[n]);
        return got;
    }

    static MacroDef* macro(const char* name, const std::string& body, int params) {
        MacroDef* m = define_macro(name);
        m->body = save_body(body.data(), body.size());
        m->param_count = static_cast<std::int16_t>(params);
        return m;
    }

    // Arguments as collect_arguments would leave them.
    std::vector<std::string> args_text;
    void set_args(const std::vector<std::string>& args) {
        args_text = args;
        arg_ptr = arg_area;
        arg_count = 0;
        for (const std::string& a : args_text) {
            arg_list[arg_count++] = arg_ptr;
            for (char c : a) arg_put(c);
            arg_put(0);
        }
    }

    // The texts of the frames from the top down to (not including) `stop`.
    static std::vector<std::string> frame_texts(const InputFrame* stop) {
        std::vector<std::string> texts;
        for (InputFrame* f = current_input; f != nullptr && f != stop; f = f->below)
            texts.emplace_back(f->read_pos);
        return texts;
    }
};

TEST_F(ExpandTest, ArgumentsAreSplitAtTopLevelCommasOnly) {
    struct {
        const char* text;
        std::vector<std::string> args;
    } const cases[] = {
        {")", {}},
        {" \n )", {}},
        {"a)", {"a"}},
        {" a )", {"a "}},
        {"a,)", {"a"}},
        {"a, )", {"a"}},
        {",)", {""}},
        {"(b,c),d)", {"(b,c)", "d"}},
        {"\"x,y)\",'q,'r)", {"\"x,y)\"", "'q", "'r"}},
        {"a\\,b,c\\)d)", {"a\\,b", "c\\)d"}},
        {"\n  1,\n  2\n)", {"1", "2\n"}},
        {"f(1),(2,(3)))", {"f(1)", "(2,(3))"}},
        {"a\036b)", {"ab"}},
        {"a,\tb, \x1f c,d)", {"a", "b", "c", "d"}},
        {"a, \n b,\n)", {"a", "b"}},
        {"a,/*c*/b, \"s\",\\q)", {"a", "b", "\"s\"", "\\q"}},
        {"(a,b), ((c),d),e(f,g))", {"(a,b)", "((c),d)", "e(f,g)"}},
        {"a,,b, ,c)", {"a", "", "b", "", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = std::string(c.text) + "rest";
        EXPECT_EQ(collected(text), c.args);
        EXPECT_EQ(read_all(), "rest");
    }
}

// Arguments long enough to be copied a block at a time: a comma or a
// parenthesis at every place of a block, and a byte that must be read on its
// own (a slash, a quote, a backslash, MARK_PASTE, control bytes) at every
// place too.
TEST_F(ExpandTest, LongArgumentsAreCopiedWhole) {
    for (int i = 0; i < 40; ++i) {
        for (const char* stop :
             {"/", "\"/\"", "\\)", "\036", "\t", "\r", "\x01\x1f", "\v", "\f", ""}) {
            std::string lead(static_cast<std::size_t>(i), 'x');
            std::string first = lead + "(p,(q))" +
                                std::string(static_cast<std::size_t>(40 - i), 'z') + stop + "w(,)";
            std::string second = lead + "B" + stop;
            std::string text = "  " + first + "," + second + ")rest";
            SCOPED_TRACE(text);
            push_text(text.c_str());
            arg_ptr = arg_area;
            arg_count = 0;
            collect_arguments();
            // MARK_PASTE is dropped, VT and FF are read as blanks.
            auto without_paste = [](std::string a) {
                std::erase(a, '\036');
                std::replace(a.begin(), a.end(), '\v', ' ');
                std::replace(a.begin(), a.end(), '\f', ' ');
                return a;
            };
            std::vector<std::string> got;
            for (int n = 0; n < arg_count; ++n) got.emplace_back(arg_list[n]);
            EXPECT_EQ(got, (std::vector<std::string>{without_paste(first), without_paste(second)}));
            EXPECT_EQ(read_all(), "rest");
        }
    }
}

// Parentheses nested deeper than a block is long, and commas and closing
// parentheses at every place of a block, at depth 0 and above it: the
// arguments are split where a plain reading of the parentheses splits them.
TEST_F(ExpandTest, NestedParenthesesAtEveryPlace) {
    auto split = [](const std::string& text) {
        std::vector<std::string> args(1);
        int depth = 0;
        for (char c : text) {
            if (c == ')' && depth == 0) return args;
            if (c == ',' && depth == 0) {
                args.emplace_back();
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            args.back() += c;
        }
        return args;
    };
    std::vector<std::string> shapes;
    for (int k : {1, 2, 15, 16, 17, 18, 31, 33, 40}) {
        std::string open(static_cast<std::size_t>(k), '('), close(static_cast<std::size_t>(k), ')');
        shapes.push_back(open + "a" + close);
        shapes.push_back(open + "a,b" + close + ",c");
        shapes.push_back(open + close + close.substr(1) + ",(" + close);
        // A comma after many closing parentheses, still inside others.
        auto half = static_cast<std::size_t>(k / 2);
        shapes.push_back(open + close.substr(0, half) + ",q" + close.substr(half));
        std::string mixed;
        for (int j = 0; j < k; ++j) mixed += j % 3 == 0 ? "(x," : j % 3 == 1 ? "y)" : ",";
        shapes.push_back(mixed);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        for (const std::string& shape : shapes) {
            std::string text = std::string(i, 'x') + shape + ",z),rest)";
            std::vector<std::string> expected = split(text);
            std::size_t used = 0;
            for (const std::string& a : expected) used += a.size() + 1;
            if (used > text.size()) continue;  // parentheses left open: no end
            SCOPED_TRACE(text);
            EXPECT_EQ(collected(text), expected);
            EXPECT_EQ(read_all(), text.substr(used));
        }
    }
}

// Short arguments that share a block: a comma at the top level, the blanks
// after it and the next argument at every place of a block, an argument that
// begins with a byte read on its own (a quote, a slash), empty arguments, and
// as many arguments as a macro may have.
TEST_F(ExpandTest, ShortArgumentsSharingABlock) {
    auto split = [](const std::string& text) {
        std::vector<std::string> args(1);
        int depth = 0;
        bool after_comma = false;
        bool in_string = false;
        for (char c : text) {
            if (after_comma && (c == ' ' || c == '\t')) continue;
            if (c == '"') in_string = !in_string;
            if (in_string || c == '"') {
                after_comma = false;
                args.back() += c;
                continue;
            }
            // A closing parenthesis right after a comma ends the call without
            // an empty argument.
            if (c == ')' && depth == 0) {
                if (after_comma) args.pop_back();
                return args;
            }
            after_comma = false;
            if (c == ',' && depth == 0) {
                args.emplace_back();
                after_comma = true;
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            args.back() += c;
        }
        return args;
    };
    const std::vector<std::string> pieces = {"a",  "",    "bc",       "(d, e)", "f(g)", "12345",
                                             "h ", "(,)", "\"s, t\"", "/i",     "j\t",  "(k)"};
    std::vector<std::string> texts;
    for (const char* comma : {",", ", ", ",\t ", ",   "}) {
        for (std::size_t first = 0; first < pieces.size(); ++first) {
            std::string joined;
            for (std::size_t n = 0; n < pieces.size(); ++n) {
                if (n != 0) joined += comma;
                joined += pieces[(first + n) % pieces.size()];
            }
            texts.push_back(joined);
        }
    }
    std::string most = "a";
    for (int n = 1; n < LIMIT_PARAMS; ++n) most += n % 2 == 0 ? ",a" : ", (b)";
    texts.push_back(most);
    for (std::size_t lead = 0; lead < 20; ++lead) {
        for (const std::string& args : texts) {
            std::string text = std::string(lead, 'x') + args + ")rest";
            std::vector<std::string> expected = split(text);
            SCOPED_TRACE(text);
            EXPECT_EQ(collected(text), expected);
            EXPECT_EQ(read_all(), "rest");
        }
    }
}

TEST_F(ExpandTest, RawBodyBytesAreReferences) {
    struct {
        std::string body;
        std::vector<std::string> args;
        std::string text;
    } const cases[] = {
        {"a\x7f-\x80", {"1", "2"}, "a1-2"},
        {"\x9f\x7f", {"say \"hi\" \\"}, "\"say \\\"hi\\\" \\\\\""},
        {"[\x80]", {"1"}, "[]"},
        {"[\x9f\x80]", {"1"}, "[\"\"]"},
        // MARK_TEXT (0x9E) keeps the byte after it as text; a byte of the
        // source text from 0x7F to 0x9F is stored behind it.
        {"[\x9e\x9d]", {"1"}, "[\x9d]"},
        {"\x9e\x82\x9e\x7f\x9e\x9f\x9e\x9e", {"1"}, "\x82\x7f\x9f\x9e"},
        {"a\x9e", {}, "a"},
        {"x\x9f", {"1"}, "x"},
        {"\237ab", {}, "\"\"b"},
        {"\x7f+\x7f", {"a\nb"}, "a\nb+a\nb"},
        {"\x9f\x7f", {"a\nb"}, "\"a\nb\""},
        {"\035m\036x", {}, "\035m\036x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        reset_all();
        create_token_buffer();
        MacroDef* m = macro("m", c.body, static_cast<int>(c.args.size()));
        set_args(c.args);
        substitute_body(m);
        EXPECT_STREQ(current_input->source_name, "m");
        EXPECT_EQ(current_input->capacity, SIZE_EXPANSION_FRAME);
        EXPECT_EQ(frame_texts(nullptr), std::vector<std::string>{c.text});
    }
}

// Body text is copied in blocks up to the next mark or the body's end: a
// mark, and the end, at every place of the first three blocks.
TEST_F(ExpandTest, BodyTextAroundMarksAtEveryPlace) {
    struct {
        const char* mark;
        const char* text;
    } const marks[] = {
        {"\x7f", "arg"},
        {"\x80", ""},  // a reference without an argument
        {"\x9f\x7f", "\"arg\""},
        {"\x9e\x82", "\x82"},
        {"\x9e\x9f", "\x9f"},
        {"\x1e\x1d", "\x1e\x1d"},  // paste and no-expand marks are text here
        {"", ""},
    };
    for (std::size_t i = 0; i <= 48; ++i) {
        for (const auto& mk : marks) {
            for (std::size_t after : {0, 1, 15, 16, 17}) {
                std::string lead(i, 'x');
                std::string tail(after, 'z');
                std::string body = lead + mk.mark + tail;
                SCOPED_TRACE(std::to_string(i) + " " + std::to_string(after) + " " + body);
                reset_all();
                create_token_buffer();
                MacroDef* m = macro("m", body, 1);
                set_args({"arg"});
                substitute_body(m);
                EXPECT_EQ(frame_texts(nullptr), std::vector<std::string>{lead + mk.text + tail});
            }
        }
    }
}

// Body text that reaches the fill limit from every place near it: the frame
// is filled to the limit exactly, and the rest goes on in the next frame.
TEST_F(ExpandTest, BodyTextReachesTheLimitAtEveryPlace) {
    for (std::size_t length = 8140; length <= 8200; ++length) {
        for (const char* rest : {"", "\x7f", "z\x7fz"}) {
            SCOPED_TRACE(std::to_string(length) + " " + rest);
            reset_all();
            create_token_buffer();
            std::string plain(length, 'y');
            for (std::size_t k = 0; k < length; k += 7) plain[k] = static_cast<char>('a' + k % 26);
            std::string body = plain + rest;
            MacroDef* m = macro("m", body, 1);
            set_args({"ARG"});
            substitute_body(m);
            std::vector<std::string> texts = frame_texts(nullptr);
            ASSERT_FALSE(texts.empty());
            for (const std::string& t : texts) EXPECT_LE(t.size(), 8168u);
            if (length >= 8168) {
                EXPECT_EQ(texts[0], plain.substr(0, 8168));
            }
            std::string expected = plain;
            for (const char* r = rest; *r != '\0'; ++r) expected += *r == '\x7f' ? "ARG" : "z";
            EXPECT_EQ(read_all(), expected);
        }
    }
}

TEST_F(ExpandTest, NoBodyGivesAnEmptyFrame) {
    MacroDef* m = define_macro("m");
    m->param_count = PARAMS_OBJECT_LIKE;
    substitute_body(m);
    ASSERT_NE(current_input, nullptr);
    EXPECT_STREQ(current_input->buffer, "");
}

TEST_F(ExpandTest, PlainTextFillsAFrameToTheLimit) {
    push_text("below");
    InputFrame* below = current_input;
    std::string body(501, 'y');
    body[0] = '\x7f';
    MacroDef* m = macro("m", body, 1);
    set_args({std::string(8000, 'a')});
    substitute_body(m);
    std::vector<std::string> texts = frame_texts(below);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(8000, 'a') + std::string(168, 'y'));
    EXPECT_EQ(texts[1], std::string(332, 'y'));
    EXPECT_EQ(current_input->below->below, below);
    EXPECT_STREQ(current_input->below->source_name, "m");
    EXPECT_EQ(read_all(), std::string(8000, 'a') + std::string(500, 'y') + "below");
}

TEST_F(ExpandTest, AReferenceNeedsItsLengthAndTheMarginBelowTheLimit) {
    struct {
        std::size_t before;
        std::size_t first_frame;
    } const cases[] = {
        {8043, 8143},  // 8043 + 100 + 24 = 8167: fits
        {8044, 8044},  // reaches the limit: the reference moves on whole
        {8050, 8050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        reset_all();
        create_token_buffer();
        // The first reference brings the text to `before` bytes, the
        // second is 100 bytes long.
        MacroDef* m = macro("m", "\x7f\x80", 2);
        set_args({std::string(c.before, 'a'), std::string(100, 'b')});
        substitute_body(m);
        std::vector<std::string> texts = frame_texts(nullptr);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0].size(), c.first_frame);
        EXPECT_EQ(read_all(), std::string(c.before, 'a') + std::string(100, 'b'));
    }
}

// References of a few blocks of 16 bytes, each at every place just below the
// fill limit: the text either fits with its margin or moves on whole.
TEST_F(ExpandTest, ShortReferencesNearTheLimit) {
    for (std::size_t before = 8080; before <= 8143; ++before) {
        for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 49}) {
            SCOPED_TRACE(std::to_string(before) + " + " + std::to_string(length));
            reset_all();
            create_token_buffer();
            MacroDef* m = macro("m", "\x7f\x80", 2);
            set_args({std::string(before, 'a'), std::string(length, 'b')});
            substitute_body(m);
            std::vector<std::string> texts = frame_texts(nullptr);
            ASSERT_FALSE(texts.empty());
            std::size_t first = before + length + 24 < 8168 ? before + length : before;
            EXPECT_EQ(texts[0].size(), first);
            EXPECT_EQ(read_all(), std::string(before, 'a') + std::string(length, 'b'));
        }
    }
}

TEST_F(ExpandTest, LongExpansionsReadBackUnchanged) {
    MacroDef* m = macro("m", "<\x7f|\x9f\x7f|\x7f>", 1);
    std::string arg;
    for (int i = 0; i < 700; ++i) {
        arg += "w\"\\";
        arg += std::to_string(i);
    }
    set_args({arg});
    substitute_body(m);
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Read in literal mode so that the reader passes every byte unchanged.
    in_literal = true;
    std::string back = read_all();
    in_literal = false;
    EXPECT_EQ(back, "<" + arg + "|" + quoted + "|" + arg + ">");
}

TEST_F(ExpandTest, ExpandIdentifierResults) {
    macro("A", "B", PARAMS_OBJECT_LIKE);
    macro("B", "1", PARAMS_OBJECT_LIKE);
    macro("E", "", PARAMS_OBJECT_LIKE);
    macro("f", "[\x7f]", 1);
    push_text("A;");
    EXPECT_EQ(expand_identifier(get_char()), '1');
    EXPECT_EQ(read_all(), ";");
    push_text("plain+");
    EXPECT_EQ(expand_identifier(get_char()), 'p');
    EXPECT_STREQ(token_buffer, "plain");
    EXPECT_EQ(read_all(), "+");
    push_text("E E word");
    EXPECT_EQ(expand_identifier(get_char()), ' ');
    EXPECT_EQ(read_all(), "E word");
    push_text("f \n (x)!");
    EXPECT_EQ(expand_identifier(get_char()), '[');
    EXPECT_EQ(read_all(), "x]!");
    push_text("f  ;");
    EXPECT_EQ(expand_identifier(get_char()), ';');
    EXPECT_EQ(written(), "f");
    EXPECT_EQ(read_all(), "");
    push_text("+");
    EXPECT_EQ(expand_identifier(get_char()), '+');
}

TEST_F(ExpandTest, OwnNameInTheBodyIsText) {
    macro("X", "\x1dX+1", PARAMS_OBJECT_LIKE);
    push_text("X");
    EXPECT_EQ(expand_identifier(get_char()), MARK_NOEXPAND);
    EXPECT_STREQ(token_buffer, "X");
    EXPECT_EQ(read_all(), "+1");
}

}  // namespace
}  // namespace marl
