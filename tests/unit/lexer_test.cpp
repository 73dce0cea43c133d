// The character class table and the scanners, run over pushed text: what each
// scanner accepts, what it leaves unread, and how token_buffer grows. The
// sink records every character a scanner passes, the end code 0 included.
#include "input/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "input/reader.h"

namespace marl {
namespace {

// Shared by the tests through record, which only appends. SetUp empties it, and a test that scans
// more than once must clear it between scans or the texts run together.
std::string sunk;
void record(int c) {
    sunk += static_cast<char>(c);
}

// The characters left unread in the input, up to the end of all input.
std::string rest() {
    std::string r;
    // Reading consumes the input, so a test calls this after its other reads. The 0 that ends the
    // loop is not part of the result.
    for (int c = get_char(); c != 0; c = get_char()) r += static_cast<char>(c);
    return r;
}

class LexerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        // The scanners write into token_buffer, so it is created again after each reset;
        // ScanNumberTable repeats the same pair for every row.
        create_token_buffer();
        sunk.clear();
    }
    void TearDown() override { reset_all(); }
};

TEST(CharClassTest, SpotChecks) {
    struct {
        // An int, so that bytes from 0x80 up index the table as 128 to 255 and a failure prints
        // the byte as a number.
        int c;
        unsigned char cls;
    } const cases[] = {
        {0x00, CLASS_END},
        {'\t', CLASS_SPACE},
        {0x1F, CLASS_SPACE},
        {' ', CLASS_SPACE},
        {'"', CLASS_QUOTE},
        {'.', CLASS_DOT},
        {'\\', CLASS_BACKSLASH},
        {'0', CLASS_DIGIT},
        {'9', CLASS_DIGIT},
        {'A', CLASS_LETTER},
        {'z', CLASS_LETTER},
        {'_', CLASS_LETTER},
        {'$', CLASS_LETTER},
        {'\'', CLASS_LETTER},
        {0x1D, CLASS_LETTER},
        {'+', 3},
        {'-', 4},
        {'*', 5},
        {'/', 6},
        {'%', 7},
        {'&', 10},
        {'|', 11},
        {'^', 12},
        {'=', 13},
        {'<', 15},
        {'>', 18},
        {'?', 21},
        {':', 22},
        {'~', 26},
        {'!', 27},
        {'(', 28},
        {')', 29},
        {'\n', CLASS_OTHER},
        {0x0B, CLASS_OTHER},
        {0x0C, CLASS_OTHER},
        {'\r', CLASS_OTHER},
        {0x1E, CLASS_OTHER},
        {'#', CLASS_OTHER},
        {',', CLASS_OTHER},
        {';', CLASS_OTHER},
        {'@', CLASS_OTHER},
        {'[', CLASS_OTHER},
        {']', CLASS_OTHER},
        {'`', CLASS_OTHER},
        {'{', CLASS_OTHER},
        {'}', CLASS_OTHER},
        {0x7F, CLASS_OTHER},
        {0x80, CLASS_OTHER},
        {0xE9, CLASS_OTHER},
        {0xFF, CLASS_OTHER},
        {0x01, CLASS_OTHER},
        {0x1A, CLASS_OTHER},
    };
    for (const auto& t : cases) EXPECT_EQ(CharClass[t.c], t.cls) << "byte " << t.c;
}

TEST(CharClassTest, MemberCounts) {
    int letters = 0, digits = 0, spaces = 0, operators = 0;
    for (int c = 0; c < 256; ++c) {
        unsigned char k = CharClass[c];
        letters += k == CLASS_LETTER;
        digits += k == CLASS_DIGIT;
        spaces += k == CLASS_SPACE;
        // The range has gaps (8 and 9 are not among the spot checks), so the total matters: the 17
        // operator characters listed above account for it, and no other byte may fall between 3
        // and 29.
        operators += k >= 3 && k <= 29;
    }
    EXPECT_EQ(letters, 56);  // A-Z a-z _ $ ' and MARK_NOEXPAND
    EXPECT_EQ(digits, 10);
    EXPECT_EQ(spaces, 3);
    EXPECT_EQ(operators, 17);
}

TEST_F(LexerTest, SkipSpaceStopsAtNewlineAndText) {
    // The first call passes space, tab, 0x1F and space, then returns 'x' already consumed. The
    // newline is not of the space class, so it is returned rather than skipped.
    push_text(" \t\x1F x \ny");
    EXPECT_EQ(skip_space(), 'x');
    EXPECT_EQ(skip_space(), '\n');
    EXPECT_EQ(skip_space(), 'y');
    EXPECT_EQ(skip_space(), 0);
}

TEST_F(LexerTest, SkipLineConsumesThroughNewline) {
    push_text("abc\nx");
    EXPECT_EQ(skip_line(), '\n');
    EXPECT_EQ(get_char(), 'x');
    EXPECT_EQ(skip_line(), 0);
}

TEST_F(LexerTest, ScanIdentifierLeavesTheEndUnread) {
    // The literal is split after \x1D because a, b and c are hex digits and would otherwise become
    // part of the escape.
    push_text(
        "don't+'x'9$ \x1D"
        "abc;");
    // The caller reads the first character and hands it over; the scanner reads the rest and
    // leaves the character that ends the name for the next get_char.
    scan_identifier(get_char());
    EXPECT_STREQ(token_buffer, "don't");
    EXPECT_EQ(get_char(), '+');
    scan_identifier(get_char());
    EXPECT_STREQ(token_buffer, "'x'9$");
    EXPECT_EQ(get_char(), ' ');
    scan_identifier(get_char());  // the mark is dropped
    EXPECT_STREQ(token_buffer, "abc");
    EXPECT_EQ(rest(), ";");
}

TEST_F(LexerTest, TokenBufferGrowsByDoubling) {
    std::string fifty(50, 'f');
    push_text((fifty + " ").c_str());
    scan_identifier(get_char());
    // Fifty characters fit a capacity of 50, so the terminating NUL is not counted in token_cap;
    // the 51st character doubles it.
    EXPECT_EQ(token_cap, 50u);
    EXPECT_EQ(fifty, token_buffer);

    std::string fifty_one(51, 'g');
    // The space after the first name is still unread, so this relies on push_text putting new text
    // ahead of what is left.
    push_text((fifty_one + " ").c_str());
    scan_identifier(get_char());
    EXPECT_EQ(token_cap, 100u);
    EXPECT_EQ(fifty_one, token_buffer);

    // Far past the range of a 16-bit capacity.
    std::string huge(200000, 'h');
    // A digit may stand inside a name, and this one makes characters lost or moved while the
    // buffer grows show up in the comparison.
    huge[123456] = '7';
    push_text((huge + "+").c_str());
    scan_identifier(get_char());
    // 50 doubled 12 times; 11 doublings give 102400, too few for 200000 characters.
    EXPECT_EQ(token_cap, 204800u);
    EXPECT_EQ(huge, token_buffer);
    EXPECT_EQ(get_char(), '+');
}

// What scan_number accepts from the start of each text, and what it leaves.
TEST_F(LexerTest, ScanNumberTable) {
    // Suffixes take at most one U and one L, in either order and case, so "1LUL" leaves its second
    // L. A number with a point or exponent takes only an L. An exponent's sign is not taken:
    // "1e+5" stops after "1e".
    struct {
        const char* text;
        const char* number;
        const char* left;
    } const cases[] = {
        {"0xFF;", "0xFF", ";"},
        {"10UL;", "10UL", ";"},
        {"10lu;", "10lu", ";"},
        {"1.5e3;", "1.5e3", ";"},
        {"1.5L;", "1.5L", ";"},
        {"08;", "08", ";"},
        {".5;", ".5", ";"},
        {"10uu", "10u", "u"},
        {"1.5f", "1.5", "f"},
        {"1.5UL", "1.5", "UL"},
        {"0x1.5", "0x1", ".5"},
        {"1..2", "1.", ".2"},
        {"1e5e6", "1e5", "e6"},
        {"1e+5", "1e", "+5"},
        {".x", ".", "x"},
        {". 5", ".", " 5"},
        {"0XabcU;", "0XabcU", ";"},
        {"0x1e+1", "0x1e", "+1"},
        {"08e1;", "08e1", ";"},
        {"1LUL", "1LU", "L"},
        {"2lL", "2l", "L"},
        {"5.e;", "5.e", ";"},
        {"1.2.3", "1.2", ".3"},
        {"12abc", "12", "abc"},
        {"0x.5", "0x", ".5"},
        {"1E5L;", "1E5L", ";"},
        {"1.5lL", "1.5l", "L"},
        {"0", "0", ""},
        {"7", "7", ""},
    };
    for (const auto& t : cases) {
        reset_all();
        create_token_buffer();
        sunk.clear();
        push_text(t.text);
        scan_number(get_char(), record);
        EXPECT_EQ(sunk, t.number) << t.text;
        EXPECT_EQ(rest(), t.left) << t.text;
    }
}

TEST_F(LexerTest, ScanStringKeepsEscapes) {
    push_text("\"a\\\"b/* c */\" x");
    scan_string(get_char(), record);
    // Both quotes reach the sink, the escaped quote does not end the literal, and comment marks
    // inside it are plain text.
    EXPECT_EQ(sunk, "\"a\\\"b/* c */\"");
    EXPECT_EQ(rest(), " x");
    EXPECT_EQ(error_count, 0);
}

TEST_F(LexerTest, ScanStringJoinsContinuedLines) {
    push_text("\"ab\\\ncd\"\v\"\v\f\"");
    scan_string(get_char(), record);
    // The backslash and newline are both dropped, yet the newline still counts as a line.
    EXPECT_EQ(sunk, "\"abcd\"");
    EXPECT_EQ(current_line, 2);
    EXPECT_EQ(get_char(), ' ');  // outside the literal VT is a space
    sunk.clear();
    scan_string(get_char(), record);
    EXPECT_EQ(sunk, "\"\v\f\"");
}

TEST_F(LexerTest, UnterminatedStringLeavesTheNewline) {
    push_text("\"abc\nx");
    scan_string(get_char(), record);
    EXPECT_EQ(sunk, "\"abc");
    // The newline ends the literal with one error and stays unread, so the following line is not
    // swallowed.
    EXPECT_EQ(error_count, 1);
    EXPECT_EQ(rest(), "\nx");
}

TEST_F(LexerTest, InputEndingAfterBackslashInLiteral) {
    push_text("\"ab\\");
    scan_string(get_char(), record);
    // The end code is taken as the escaped character and recorded, giving five characters. The
    // explicit length keeps the NUL, where a plain C string would stop at four.
    EXPECT_EQ(sunk, std::string("\"ab\\\0", 5));
    EXPECT_EQ(error_count, 1);
    EXPECT_FALSE(in_literal);
}

TEST_F(LexerTest, WorkBufferHoldsExactlyItsSize) {
    work_ptr = work_buffer;
    for (std::size_t i = 0; i < SIZE_WORK_BUFFER; ++i) work_put('w');
    // A full buffer leaves the pointer one past the end, which is allowed; only the next put is
    // fatal.
    EXPECT_EQ(work_ptr, work_buffer + SIZE_WORK_BUFFER);
    EXPECT_DEATH(work_put('x'), "Fatal error: Work buffer overflow");
}

TEST_F(LexerTest, SaveStringCopies) {
    char text[] = "copy me";
    char* copy = save_string(text);
    // Changing the source after the call shows that the copy has its own memory, which the caller
    // must free.
    text[0] = 'X';
    EXPECT_STREQ(copy, "copy me");
    std::free(copy);
}

}  // namespace
}  // namespace marl
