// The main pass finds verbatim text runs with the wider instructions of newer
// processors where it can, and with the base instruction set elsewhere: both
// scanners must give the same output, diagnostics and status on every input.
// Each input is run twice in-process, once with each scanner.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "driver/main_pass.h"
#include "in_process.h"

namespace {

class TextRuns : public marl::test::InProcess {
   protected:
    void SetUp() override {
        InProcess::SetUp();
        if (!marl::wide_text_runs) GTEST_SKIP() << "this processor has only the base scanner";
    }
    void TearDown() override {
        marl::wide_text_runs = true;
        InProcess::TearDown();
    }

    // Runs the input with each scanner and expects the same result.
    void expect_same(const std::string& input, const std::vector<std::string>& options = {}) {
        marl::wide_text_runs = true;
        marl::test::Result wide = run(input, options);
        marl::wide_text_runs = false;
        marl::test::Result base = run(input, options);
        marl::wide_text_runs = true;
        EXPECT_EQ(wide.status, base.status) << input.substr(0, 200);
        EXPECT_EQ(wide.err, base.err) << input.substr(0, 200);
        ASSERT_EQ(wide.out, base.out) << input.substr(0, 200);
    }
};

// Names of more first bytes than the base scanner compares with each byte
// (it then goes word by word), and numbers whose full stop the scanners must
// leave to scan_number: a fraction takes no U suffix, so ".5U" is ".5" and U.
const std::string kManyFirstBytes = [] {
    std::string text;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"))
        text += std::string("#define ") + c + "q " + c + "\n";
    return text;
}();
const std::string kFractions = ".5U x.5U ..5L 1.5U .5e3U a.5U\n.5\\\nU/**/ z\n";

// Names the pair test must find wherever the loops below would: names of one
// character, names sharing their first two bytes with words of the text,
// names inside words and numbers, after full stops, at the ends of 32-byte
// looks, before a text's end, and many names of many first bytes.
const std::vector<std::pair<std::string, std::vector<std::string>>> kCases = {
    {"#define a A\na b ab ba a.a 1a a1 .a a\n", {}},
    {"#define ab X\nab abc xab ab. 3ab 3.ab 0xab 1e5ab ab\n", {}},
    {"#define q Q\n#define qu U\n" + std::string(31, 'x') + " q " + std::string(29, 'y') +
         " qu\nqu",
     {}},
    {"#define _x 1\n#define $y 2\n_x $y __x _x_ $y$ '_x' \"_x\"\n", {}},
    {"#define MSDOS_X 1\nMSDOS MSDOS_X MSDOS_Y CL CLx ASCII\n", {}},
    {"#define aq0 1\n#define bq1 2\n#define cq2 3\naq0 aq bq1q cq2 aqq\n", {}},
    {"#define f(x) [x]\nf f (1) f(2) xf(3)\n", {}},
    {"#define e E\n1e 1.e 1.5e e1 .e e\n", {}},
    {"#define A 1\n# define B 2\n A B # A\n#undef A\nA B\n", {}},
    {"#define T t\nT\tT\x1FT\x0BT\x0CT\rT\n", {}},
    {"#define Z z\nZ/Z//Z\nZ/*Z*/Z\nZ\\\nZ\n", {}},
    {"#define N n\nN" + std::string(1, '\0') + "N\nN\n", {}},
    {"#define L l\n" + std::string(9000, 'L') + " L\n", {}},
    {"#define W w\n" + std::string(70000, 'x') + " W\n", {}},
    {"#define W w\nW x\nW\n", {"--line-markers"}},
    {"#define W w\nW x /* W */\nW\n", {"-C"}},
    {kManyFirstBytes + kFractions, {}},
    {kManyFirstBytes + kFractions, {"-C"}},
    // Names of 15 to 40 characters (their ends and byte sums taken 16 bytes
    // at a time), defined and not, side by side and at line starts.
    {[] {
         std::string text;
         for (int n : {15, 16, 17, 31, 32, 33, 40}) {
             std::string name(static_cast<std::size_t>(n), 'z');
             name[0] = 'Q';
             name[static_cast<std::size_t>(n) - 1] = static_cast<char>('0' + n % 10);
             text += "#define " + name + " <" + std::to_string(n) + ">\n";
             text += name + " " + name + "x x" + name + " (" + name + ")" + name + "\n" + name +
                     "." + name + "\n";
         }
         return text;
     }(),
     {}},
    // Words that the name filter lets through but that name no macro (names
    // removed), next to macros, line ends, directives and bytes a run stops at.
    {"#define ab X\n#define cd Y\n#undef ab\nab cd ab\n#ab\nab\ncd ab.ab ab/ cd/ ab\\\ncd\n"
     "  ab\n  cd\n#define ab Z\nab cd abcd cd.ab x.cd\n#undef cd\ncd\"cd\" ab\n",
     {}},
};

TEST_F(TextRuns, BothScannersGiveTheSameOutputOnCases) {
    for (const auto& [input, options] : kCases) expect_same(input, options);
}

// Random texts of short words, so that the defined names occur in them, as
// often as the words around them or seldom, inside words and numbers too,
// with the bytes that end a run and line ends at every place of a 32-byte
// look. Some define more than 16 first bytes (the base scanner then goes word
// by word), some a few.
std::string random_text(std::mt19937& rng, int defines, const std::string& name_letters,
                        const std::string& letters) {
    auto chance = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng) == 0; };
    auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    auto word = [&](const std::string& from) {
        std::string w(1, pick(from));
        int n = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int i = 0; i < n; ++i) w += pick(from + "09_");
        return w;
    };
    std::string text;
    for (int i = 0; i < defines; ++i)
        text += "#define " + word(name_letters) + " <" + word(name_letters) + ">\n";
    const std::vector<std::string> others = {" ",       " ", " ",  "\n",   "\n\n",      "\t", ".",
                                             ",",       "1", "2e", "0x",   "\"s\"",     "'",  "/",
                                             "/* c */", "#", "\\", "\r\n", "\n#undef ", "(",  ")"};
    int items = std::uniform_int_distribution<int>(50, 3000)(rng);
    for (int i = 0; i < items; ++i) {
        if (chance(3))
            text += others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(rng)];
        else
            text += chance(8) ? word(name_letters) : word(letters);
        text += std::string(std::uniform_int_distribution<std::size_t>(1, 3)(rng), ' ');
    }
    return text + "\n";
}

TEST_F(TextRuns, BothScannersGiveTheSameOutputOnRandomTexts) {
    std::mt19937 rng(15);
    const std::vector<std::pair<std::string, std::string>> alphabets = {
        {"ab", "ab"},
        {"q", "abcdefgh"},
        {"aAbB_", "cdefg"},
        {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "hijklmnop"},
        {"x", "abcdefghijklmnopqrstuvwxyz"},
    };
    for (int round = 0; round < 120; ++round) {
        const auto& [names, letters] =
            alphabets[static_cast<std::size_t>(round) % alphabets.size()];
        int defines = std::uniform_int_distribution<int>(0, 40)(rng);
        std::string text = random_text(rng, defines, names, letters);
        expect_same(text);
        if (round % 10 == 0) expect_same(text, {"--line-markers"});
    }
}

}  // namespace
