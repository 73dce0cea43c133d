// The lines of a skipped group are passed by looks over many bytes at once,
// across their line ends, where the processor has the wider instructions, and
// line by line elsewhere and where the output buffer is nearly full. Both
// ways must give the same output, diagnostics and status: each input is run
// in-process with the looks and line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/main_pass.h"
#include "in_process.h"
#include "input/reader.h"
#include "platform/output.h"

namespace {

class SkippedLines : public marl::test::InProcess {
   protected:
    void SetUp() override {
        InProcess::SetUp();
        if (!marl::wide_skip) GTEST_SKIP() << "this processor has only the base instructions";
    }
    void TearDown() override {
        marl::skipped_lines_by_look = true;
        InProcess::TearDown();
    }

    marl::test::Result run_by(const std::string& input, bool look,
                              const std::vector<std::string>& options) {
        marl::skipped_lines_by_look = look;
        // What an earlier run left in the output buffer must not stand in
        // for bytes a run fails to write.
        std::memset(marl::output_buffer, '?', sizeof marl::output_buffer);
        marl::test::Result r = run(input, options);
        marl::skipped_lines_by_look = true;
        return r;
    }

    // Runs the input line by line and with the looks, and expects the same.
    void expect_same(const std::string& input, const std::vector<std::string>& options = {}) {
        marl::test::Result lines = run_by(input, false, options);
        marl::test::Result looks = run_by(input, true, options);
        EXPECT_EQ(looks.status, lines.status) << input.substr(0, 300);
        EXPECT_EQ(looks.err, lines.err) << input.substr(0, 300);
        ASSERT_EQ(looks.out, lines.out) << input.substr(0, 300);
    }
};

// A skipped line of `text` bytes of text after `blanks` leading blanks, the
// blanks cycling through space, tab and 0x1F from `kind`.
std::string line_of(int blanks, int text, int kind) {
    static const char kBlanks[] = {' ', '\t', '\x1f'};
    std::string line;
    for (int i = 0; i < blanks; ++i) line += kBlanks[(kind + i) % 3];
    for (int i = 0; i < text; ++i) line += static_cast<char>('a' + i % 26);
    return line + "\n";
}

// Lines whose starts, leading blanks and ends fall at every place of a
// 64-byte look and of two 32-byte looks, runs of blanks of up to 70 bytes
// (past a look, over the seam of two), and what ends the run: a "#" after
// blanks or inside a line, the bytes get_char must read (slash, comments
// over line ends, backslashes and continued lines, VT, FF, the mark before
// a name not to expand, NUL) at a line start, after blanks and inside a line.
TEST_F(SkippedLines, LooksAndLineByLineGiveTheSameOutputOnCases) {
    std::string offsets = "#if 0\n";
    for (int lead = 0; lead < 70; ++lead)
        for (int text : {0, 1, 5, 30}) offsets += line_of(lead, text, lead + text);
    offsets += "#endif\nshown\n";
    expect_same(offsets);

    const std::vector<std::string> ends = {
        "#endif",
        "  #endif",
        "\t\x1f#else",
        "a # b",
        "/x",
        "  /x",
        "a/b",
        "/* c */",
        "a /* c\n d */ e",
        "a // c",
        "  // c",
        "a\\\n  b",
        "\\",
        "  \\x",
        "\x0bv",
        " \x0c f",
        "\x1dmark",
        "a\x1d",
        "a\x0b",
        "x\rx",
        "\r",
        std::string("a\0b", 3),
        std::string("\0", 1),
        "  ",
        "",
        "#",
    };
    for (const std::string& end : ends)
        for (int before = 0; before < 70; before += 5) {
            std::string text = "#ifdef X\n";
            for (int i = 0; i < before % 7; ++i) text += line_of(i, before / 7, i);
            text += std::string(static_cast<std::size_t>(before), 'p') + "\n" + end + "\n";
            text += "  after\n\tmore\n#endif\nshown\n#ifndef Z\n#else\n  \t x\n";
            expect_same(text);
        }

    // Nested groups, a group left open at the end of the input, a last line
    // without its line end.
    expect_same(
        "#if 0\n  a\n#if 1\n\tb\n#else\n c\n#endif\n   d\n#elif 0\n e\n#else\n  f\n#endif\n");
    expect_same("#ifdef X\n  a\n\t\tb");
    expect_same("#ifdef X\n  a\n\t\t");
    expect_same("#ifdef X\n  a\n  /* open");
}

// The options that change what a line end or a comment does.
TEST_F(SkippedLines, LooksAndLineByLineGiveTheSameOutputWithOptions) {
    const std::string text =
        "#ifdef X\n  a\n\tb /* c\n d */ e\n  // f\n   #define Y\n\x1f g\n#endif\nshown\n"
        "#if 0\n" +
        line_of(40, 3, 1) + line_of(2, 60, 2) + "#endif\n";
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-C"}, {"--line-markers"}, {"-C", "-X3"}})
        expect_same(text, options);
}

// Skipped groups longer than a piece of the file, so that pieces end at many
// places of the lines, and whose leading blanks fill the output buffer many
// times, so that its end falls at every place of a look's blanks.
TEST_F(SkippedLines, LooksAndLineByLineGiveTheSameOutputOverPiecesAndAFullBuffer) {
    std::string text = "#if 0\n";
    for (int i = 0; i < 40000; ++i) text += line_of(i % 37, i % 11, i);
    text += "#endif\nshown\n#ifdef Q\n";
    for (int i = 0; i < 3000; ++i)
        text += line_of(1 + i % 5, i % 67, i) + (i % 9 ? "" : "#if 1\n#endif\n");
    text += "#endif\n";
    expect_same(text);
}

// Random skipped groups of short lines of every kind.
TEST_F(SkippedLines, LooksAndLineByLineGiveTheSameOutputOnRandomGroups) {
    std::mt19937 rng(15);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::vector<std::string> pieces = {
        "word",
        "w",
        " ",
        "\t",
        "\x1f",
        "#",
        "/",
        "/*",
        "*/",
        "//",
        "\\",
        "\\\n",
        "\x0b",
        "\x0c",
        "\x1d",
        "\r",
        std::string("\0", 1),
        "'",
        "\"",
        "\n",
        "\n\n",
    };
    const std::vector<std::string> directives = {"#if 0\n",    "#if 1\n",    "#else\n",  "#endif\n",
                                                 "  #endif\n", "#ifdef A\n", "#elif 1\n"};
    for (int round = 0; round < 150; ++round) {
        std::string text = "#if 0\n";
        int lines = 1 + below(300);
        for (int i = 0; i < lines; ++i) {
            if (below(8) == 0) {
                text += directives[static_cast<std::size_t>(below(7))];
                continue;
            }
            text += line_of(below(4) == 0 ? below(40) : below(3), 0, below(3));
            text.pop_back();
            int items = below(12);
            for (int j = 0; j < items; ++j)
                text += below(3) == 0 ? pieces[static_cast<std::size_t>(below(21))]
                                      : std::string(static_cast<std::size_t>(1 + below(9)), 'x');
            text += "\n";
        }
        expect_same(text);
    }
}

}  // namespace
