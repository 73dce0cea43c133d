// The reader over pushed text and over real files: comments, continuations,
// VT/FF, marks, line counting, frames and stepping back, and the text-mode
// line pieces of the stream layer (CR-LF folding, Ctrl-Z, piece length).
#include "input/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "input/lexer.h"
#include "platform/output.h"
#include "platform/text_stream.h"
#include "support.h"

namespace marl {
namespace {

using test::file_with;
using test::read_all;
using test::written;

void open_file_frame(const std::string& bytes, const char* name = "f.c") {
    open_source(stream_from_fd(file_with(bytes)), name);
}

class ReaderTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        create_token_buffer();
    }
    void TearDown() override { reset_all(); }
};

TEST_F(ReaderTest, BlockCommentsYieldASpaceOnlyBeforeText) {
    struct {
        const char* text;
        const char* delivered;
    } const cases[] = {
        {"a/**/b", "a b"},  {"a /**/ b", "a  b"},   {"a/*x*/\n", "a\n"},   {"a/*x*/\tb", "a\tb"},
        {"a/***/b", "a b"}, {"a/* * / */b", "a b"}, {"a/*\n\n*/b", "a b"},
    };
    for (const auto& t : cases) {
        reset_all();
        push_text(t.text);
        EXPECT_EQ(read_all(), t.delivered) << t.text;
    }
}

TEST_F(ReaderTest, CommentSpaceCanBeSteppedBackOver) {
    push_text("a/*x*/b");
    EXPECT_EQ(get_char(), 'a');
    EXPECT_EQ(get_char(), ' ');
    unget_char();
    EXPECT_EQ(get_char(), ' ');
    EXPECT_EQ(get_char(), 'b');
}

// After text a line comment ends before its line end; alone on its line
// (after blanks) it takes the line end along.
TEST_F(ReaderTest, LineCommentTakesItsLineEndOnlyWhenAlone) {
    push_text("x = 1; // note\ny");
    EXPECT_EQ(read_all(), "x = 1; \ny");
    EXPECT_EQ(current_line, 2);  // the last frame was left; its count stays
    reset_all();
    push_text("x // note\ny");
    EXPECT_EQ(get_char(), 'x');
    EXPECT_EQ(get_char(), ' ');
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(current_line, 2);
    EXPECT_EQ(get_char(), 'y');
    reset_all();
    open_file_frame("// a\n \t// b\nc // d\n\\\n// e\nf");
    EXPECT_EQ(read_all(), " \tc \n\nf");
}

TEST_F(ReaderTest, KeptCommentsAreWrittenAndTheNewlineReturned) {
    keep_comments = true;
    push_text(
        "a/*c\x1E*/b // d\x1E"
        "e\nf");
    EXPECT_EQ(get_char(), 'a');
    EXPECT_EQ(get_char(), ' ');
    EXPECT_EQ(written(), "/*c*/");
    EXPECT_EQ(get_char(), 'b');
    EXPECT_EQ(get_char(), ' ');
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(written(), "/*c*/// de");
    EXPECT_EQ(get_char(), 'f');
}

TEST_F(ReaderTest, EndOfInputInsideACommentIsOneError) {
    push_text("a /* open");
    EXPECT_EQ(read_all(), "a ");
    EXPECT_EQ(error_count, 1);
    EXPECT_EQ(get_char(), 0);
    EXPECT_EQ(error_count, 1);
}

TEST_F(ReaderTest, ContinuationsAndBackslashes) {
    push_text("ab\\\ncd\\x\\\\\ny");
    EXPECT_EQ(read_all(), "abcd\\x\\y");
    reset_all();
    in_literal = true;
    push_text("a\\\nb/*c*/\v\f");
    EXPECT_EQ(read_all(), "a\\\nb/*c*/\v\f");
    reset_all();
    in_define_body = true;
    push_text("a\\\nb");
    EXPECT_EQ(read_all(), "a\\\nb");
}

// The look-ahead after a backslash leaves a comment unread, so a newline
// after the comment stays.
TEST_F(ReaderTest, BackslashBeforeACommentHidingANewline) {
    push_text("a\\/**/\nb");
    EXPECT_EQ(read_all(), "a\\\nb");
}

// Reads of at most short_read_size bytes, as a pipe fed slowly gives them.
std::size_t short_read_size = 1;
long short_read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count < short_read_size ? count : short_read_size);
}

// A backslash before a NUL looks past the end of the piece the NUL makes into
// the next one, which may begin where that piece began: the characters after
// it must not depend on how the file's reads fall.
TEST_F(ReaderTest, BackslashBeforeANulReadsTheSameWhateverTheReads) {
    struct {
        std::string text;
        const char* delivered;
    } const cases[] = {
        {std::string("n\\\0\n/**/", 8), "n\\ "},
        {std::string("\\\0\nn", 4), "\\n"},
        {std::string("\\\0\n/", 4), "\\/"},
        {std::string("ab\\\0x\n\\\ncd\n", 11), "ab\\cd\n"},
        {std::string("\\\0\n\\\0\n\\\nz", 9), "\\\\z"},
    };
    StreamReadFunction system_read = stream_read_function;
    for (const auto& t : cases) {
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                 std::size_t{4}, std::size_t{5}}) {
            reset_all();
            create_token_buffer();
            short_read_size = size;
            stream_read_function = size == 0 ? system_read : short_read;
            open_file_frame(t.text);
            EXPECT_EQ(read_all(), t.delivered) << "reads of " << size << " bytes";
            stream_read_function = system_read;
        }
    }
}

TEST_F(ReaderTest, VerticalTabAndFormFeedAreSpaces) {
    push_text("\v\fx");
    EXPECT_EQ(read_all(), "  x");
}

TEST_F(ReaderTest, MarksInPushedTextAndInFiles) {
    push_text(
        "a\x1D"
        "b\x1E"
        "c");
    EXPECT_EQ(read_all(),
              "a\x1D"
              "b\x1E"
              "c");
    reset_all();
    push_text(
        "a\x1E\x1E"
        "b");
    EXPECT_EQ(get_char_nopaste(), 'a');
    EXPECT_EQ(get_char_nopaste(), 'b');
    reset_all();
    open_file_frame(
        "a\x1D"
        "b\n");
    EXPECT_EQ(read_all(), "ab\n");
}

TEST_F(ReaderTest, FramesRestoreTheLineBelow) {
    open_file_frame("1\n2\n3\n");
    EXPECT_EQ(get_char(), '1');
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(current_line, 2);
    push_text("x\ny");
    EXPECT_EQ(current_line, 1);
    EXPECT_EQ(get_char(), 'x');
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(current_line, 2);
    EXPECT_EQ(get_char(), 'y');
    EXPECT_EQ(get_char(), '2');  // the pushed frame is left within the call
    EXPECT_EQ(current_line, 2);
    EXPECT_EQ(read_all(), "\n3\n");
    EXPECT_EQ(current_line, 4);
    EXPECT_EQ(current_input, nullptr);
    EXPECT_STREQ(input_source_name, "f.c");
    unget_char();  // nothing left to step back into
    EXPECT_EQ(get_char(), 0);
}

TEST_F(ReaderTest, UngetCountsNewlinesBack) {
    push_text("a\nb");
    EXPECT_EQ(get_char(), 'a');
    EXPECT_EQ(get_char(), '\n');
    EXPECT_EQ(current_line, 2);
    unget_char();
    EXPECT_EQ(current_line, 1);
    EXPECT_EQ(get_char(), '\n');
}

TEST_F(ReaderTest, SteppingBackBeforePushedTextIsFatal) {
    push_text("ab");
    EXPECT_EQ(get_char(), 'a');
    unget_char();
    EXPECT_DEATH(unget_char(), "Fatal error: Too much pushback");
}

// A file frame keeps the end of its previous piece, so a look-ahead across a
// piece boundary can be stepped back; a step beyond that stays fatal.
TEST_F(ReaderTest, SteppingBackAcrossAPieceBoundary) {
    std::string first(SIZE_FILE_BUFFER - 1, 'a');
    open_file_frame(first + "bc\n");
    for (int i = 0; i < SIZE_FILE_BUFFER - 1; ++i) ASSERT_EQ(get_char(), 'a');
    EXPECT_EQ(get_char(), 'b');  // the first character of the second piece
    for (int i = 0; i <= SIZE_PUSHBACK_MARGIN; ++i) unget_char();
    std::string again;
    for (int i = 0; i < SIZE_PUSHBACK_MARGIN; ++i) again += static_cast<char>(get_char());
    EXPECT_EQ(again, std::string(SIZE_PUSHBACK_MARGIN, 'a'));
    EXPECT_EQ(read_all(), "bc\n");
}

TEST_F(ReaderTest, SteppingBackBeyondTheKeptEndIsFatal) {
    std::string first(SIZE_FILE_BUFFER - 1, 'a');
    open_file_frame(first + "bc\n");
    for (int i = 0; i < SIZE_FILE_BUFFER; ++i) get_char();
    for (int i = 0; i <= SIZE_PUSHBACK_MARGIN; ++i) unget_char();
    EXPECT_DEATH(unget_char(), "Fatal error: Too much pushback");
}

TEST_F(ReaderTest, SlashAtTheEndOfAFileIsNotLost) {
    open_file_frame("x\n");
    open_file_frame("ab/", "s.h");
    scan_identifier(get_char());
    EXPECT_STREQ(token_buffer, "ab");
    EXPECT_EQ(get_char(), '/');
    unget_char();
    EXPECT_EQ(read_all(), "/x\n");
}

TEST_F(ReaderTest, MarkerRecordsOnlyForExactPiecesInActiveText) {
    open_file_frame("bitmap\nbitmap \navi\nsound\n", "doc.txt");
    EXPECT_EQ(read_all(), "bitmap\nbitmap \navi\nsound\n");
    EXPECT_EQ(written(), "#example doc.txt 1\n#example doc.txt 3\n#example doc.txt 4\n");
    reset_all();
    text_is_active = [] { return false; };
    open_file_frame("bitmap\n", "doc.txt");
    EXPECT_EQ(read_all(), "bitmap\n");
    EXPECT_EQ(written(), "");
}

// skip_plain_bytes stops at the same byte with the wider instructions of
// newer processors as with the base ones: every stop and every byte passed
// over that a test may take for one (tab, CR, other control bytes), at every
// place of two 32-byte looks, after every start.
TEST_F(ReaderTest, WideAndBaseSkipsStopAtTheSameByte) {
    if (!wide_skip) GTEST_SKIP() << "this processor has only the base instructions";
    const char bytes[] = {'\n', 0x0B, 0x0C, 0x1D, '/', '\\', '\t', '\r', 0x01, 0x1C, 0x1F, 0x1E};
    for (char b : bytes) {
        for (std::size_t at = 0; at < 70; ++at) {
            std::string text(at, 'x');
            text += b;
            text += std::string(40, 'y') + "\t\r/";
            reset_all();
            push_text(text.c_str());
            InputFrame* f = current_input;
            for (std::size_t start = 0; start <= at; start += 7) {
                std::ptrdiff_t stop[2];
                for (bool wide : {false, true}) {
                    f->read_pos = f->buffer + start;
                    wide_skip = wide;
                    skip_plain_bytes();
                    stop[wide] = f->read_pos - f->buffer;
                }
                EXPECT_EQ(stop[1], stop[0])
                    << "byte " << int(b) << " at " << at << " from " << start;
            }
        }
    }
    wide_skip = true;
}

// Numbers in records are written as "%d" writes them.
TEST_F(ReaderTest, DecimalsAreWrittenAsPrintfWritesThem) {
    std::string expected;
    for (int n : {0, 7, 10, 99, 100, -1, -10, 32767, -32768, 2147483647, -2147483647 - 1}) {
        out_decimal(n);
        expected += std::to_string(n);
    }
    EXPECT_EQ(written(), expected);
}

TEST_F(ReaderTest, TexModeEndsWithOneNewline) {
    open_file_frame("a\n", "t.tex");
    tex_mode = true;
    EXPECT_EQ(read_all(), "a\n");
    EXPECT_FALSE(tex_mode);
    EXPECT_EQ(written(), "\n");
}

// The stream layer: pieces of at most cap - 1 characters through the first
// newline, CR before LF dropped, a Ctrl-Z ending the text. The pieces of a
// stream are taken to its end.
std::vector<std::string> pieces_from(TextStream* s, std::size_t cap, bool whole_lines) {
    std::vector<std::string> pieces;
    for (;;) {
        std::size_t n = 0;
        const char* piece =
            whole_lines ? stream_next_text(s, cap, &n) : stream_next_piece(s, cap, &n);
        if (piece == nullptr) break;
        EXPECT_EQ(piece[n], '\0');
        pieces.emplace_back(piece, n);
    }
    stream_close(s);
    return pieces;
}

std::vector<std::string> pieces_of(const std::string& bytes, std::size_t cap,
                                   bool whole_lines = false) {
    return pieces_from(stream_from_fd(file_with(bytes)), cap, whole_lines);
}

// A file whose size is known and whose whole text the first read brings is
// handed out by a stream over a copy of that text exactly as by the file.
TEST(TextStreamTest, WholeTextKeptReadsAsTheFile) {
    const std::string texts[] = {
        "a\nb\n",
        std::string("a\r\nb\r\r\nc\rd\r\nnul") + '\0' + "x\nbitmap\nc \\\nd\ne",
        "a\nb\x1A"
        "c\nd\n",
        "\x1A"
        "after\n",
        std::string(65535, 'a') + "\n",
        std::string(9000, 'l') + "\nshort\n" + std::string(8191, 'm') + "\r\n",
    };
    for (const std::string& text : texts) {
        for (std::size_t cap : {std::size_t{8192}, std::size_t{5}}) {
            for (bool whole_lines : {false, true}) {
                std::vector<std::string> from_file =
                    pieces_from(stream_from_fd(file_with(text)), cap, whole_lines);
                int fd = file_with(text);
                stream_expect_size(fd, text.size());
                TextStream* s = stream_from_fd(fd);
                const char* whole = nullptr;
                long n = stream_whole_text(s, &whole);
                ASSERT_GE(n, 0) << text.size();
                std::string copy(whole, static_cast<std::size_t>(n));
                stream_close(s);
                EXPECT_EQ(pieces_from(stream_from_text(copy.data(), copy.size()), cap, whole_lines),
                          from_file)
                    << text.substr(0, 40) << " cap " << cap;
            }
        }
    }
    // Without a size, or with more than one read's worth, the stream reads on.
    std::string big(70000, 'b');
    for (bool sized : {false, true}) {
        const std::string& text = sized ? big : texts[0];
        int fd = file_with(text);
        if (sized) stream_expect_size(fd, text.size());
        TextStream* s = stream_from_fd(fd);
        const char* whole = nullptr;
        EXPECT_EQ(stream_whole_text(s, &whole), -1);
        std::string joined;
        for (const std::string& p : pieces_from(s, 8192, true)) joined += p;
        EXPECT_EQ(joined, text);
    }
}

TEST(TextStreamTest, PiecesEndAfterNewlineOrWhenFull) {
    EXPECT_EQ(pieces_of("ab\ncd\n\nef", 8192),
              (std::vector<std::string>{"ab\n", "cd\n", "\n", "ef"}));
    EXPECT_EQ(pieces_of("abcdefg\n", 4), (std::vector<std::string>{"abc", "def", "g\n"}));
}

// Whole lines go together, but a piece still begins at every line whose
// start the reader looks at: a marker line, the line after one ending in a
// backslash, a line with a NUL or a CR, a line longer than a piece, and the
// rest of such a line; the same characters arrive either way.
TEST(TextStreamTest, WholeLinesTogetherButWherePieceStartsMatter) {
    std::string bytes = std::string("a\nb\n\nbitmap\nc \\\nd\ne") + '\0' +
                        "f\ng\r\nh\navi\nsound\nbitmaps\n" + std::string(10, 'x') + "\ny\nz";
    EXPECT_EQ(pieces_of(bytes, 8192, true),
              (std::vector<std::string>{"a\nb\n\n", "bitmap\n", "c \\\n", "d\n",
                                        std::string("e") + '\0' + "f\n", "g\n", "h\n", "avi\n",
                                        "sound\n", "bitmaps\nxxxxxxxxxx\ny\n", "z"}));
    EXPECT_EQ(pieces_of("ab\ncdefgh\nij\nk\n", 5, true),
              (std::vector<std::string>{"ab\n", "cdef", "gh\nij\nk\n"}));
    // A line ending in a backslash ends the piece wherever its backslash and
    // newline fall in the 64-byte looks (the backslash last in one look, its
    // newline first in the next, too), and so does a marker line.
    for (std::size_t k = 0; k < 140; ++k) {
        std::string xs(k, 'x');
        EXPECT_EQ(pieces_of("a\n" + xs + "\\\nbbbbbbbbbb\n", 8192, true),
                  (std::vector<std::string>{"a\n" + xs + "\\\n", "bbbbbbbbbb\n"}))
            << k;
        EXPECT_EQ(pieces_of("a\n" + xs + "\navi\nc\n", 8192, true),
                  (std::vector<std::string>{"a\n" + xs + "\n", "avi\n", "c\n"}))
            << k;
    }
    // Across the seams of the 64 KB blocks, many lines: the text is unchanged.
    std::string many;
    for (int i = 0; i < 30000; ++i)
        many += (i % 97 == 0 ? "bitmap" : "line " + std::to_string(i)) + "\n";
    std::string joined;
    for (const std::string& p : pieces_of(many, 8192, true)) {
        if (p == "bitmap\n") {
            EXPECT_TRUE(joined.empty() || joined.back() == '\n');
        }
        EXPECT_TRUE(p == "bitmap\n" || p.find("\nbitmap\n") == std::string::npos) << p;
        joined += p;
    }
    EXPECT_EQ(joined, many);
}

TEST(TextStreamTest, CarriageReturnsAndCtrlZ) {
    EXPECT_EQ(pieces_of("a\r\nb\r\r\nc\rd\r", 8192),
              (std::vector<std::string>{"a\n", "b\r\n", "c\rd\r"}));
    EXPECT_EQ(pieces_of("a\nb\x1A"
                        "c\nd\n",
                        8192),
              (std::vector<std::string>{"a\n", "b"}));
    // The CR-LF that would end a full piece: the LF takes the last place.
    EXPECT_EQ(pieces_of("abc\r\nd", 5), (std::vector<std::string>{"abc\n", "d"}));
}

TEST(TextStreamTest, CarriageReturnAtTheEndOfABlock) {
    // The stream reads in blocks of 64 KB: put a CR-LF across the seam.
    std::string bytes(65535, 'a');
    bytes += "\r\nb\r\n";
    std::string joined;
    for (const std::string& p : pieces_of(bytes, 8192)) {
        EXPECT_LE(p.size(), 8191u);
        joined += p;
    }
    EXPECT_EQ(joined, std::string(65535, 'a') + "\nb\n");
}

TEST(TextStreamTest, NulBytesAreDelivered) {
    std::string bytes("a\0b\n", 4);
    EXPECT_EQ(pieces_of(bytes, 8192), (std::vector<std::string>{bytes}));
}

// Random texts of lines of every length around the marker lines' and a
// piece's, with NULs, CRs and backslashes at every place of a 64-byte look
// and across the seams of the blocks.
std::string random_piece_text(std::mt19937& rng, int round) {
    const std::vector<std::string> parts = {"a",   "bc",       "d e",     "\n",     "\n",   "\n",
                                            "\\",  "\r",       "\r\n",    "bitmap", "avi",  "sound",
                                            "x\n", "bitmap\n", "sound\n", "avi\n",  "\t\n", "\x1A"};
    std::string bytes;
    std::size_t size = round % 4 == 0 ? 200000 : 3000;
    while (bytes.size() < size) {
        int pick = std::uniform_int_distribution<int>(0, static_cast<int>(parts.size()) + 2)(rng);
        if (pick < static_cast<int>(parts.size())) {
            // Ctrl-Z ends the text: seldom.
            if (parts[static_cast<std::size_t>(pick)] == "\x1A" && round % 8 != 1) continue;
            bytes += parts[static_cast<std::size_t>(pick)];
        } else if (pick == static_cast<int>(parts.size())) {
            bytes += std::string(1, '\0');
        } else {
            bytes += std::string(std::uniform_int_distribution<std::size_t>(1, 9000)(rng), 'y');
        }
    }
    return bytes;
}

// The lines are looked at with the wider instructions of newer processors
// where the processor has them: the pieces must be the same as with the base
// instruction set.
TEST(TextStreamTest, WideAndBaseLooksCutTheSamePieces) {
    if (!stream_wide_checks) GTEST_SKIP() << "this processor has only the base instructions";
    std::mt19937 rng(64);
    for (int round = 0; round < 40; ++round) {
        std::string bytes = random_piece_text(rng, round);
        // 300: a line too long is met after a few looks without a newline.
        for (std::size_t cap :
             {std::size_t{8192}, std::size_t{5}, std::size_t{70}, std::size_t{300}}) {
            stream_wide_checks = false;
            std::vector<std::string> base = pieces_of(bytes, cap, true);
            stream_wide_checks = true;
            ASSERT_EQ(pieces_of(bytes, cap, true), base) << "round " << round << ", cap " << cap;
        }
    }
}

// Whatever the look, a piece of stream_next_text is a piece of
// stream_next_piece, or a run of them that only plain whole lines join: each
// ends in a newline, has no NUL and no CR, was not folded from a CR-LF and is
// no marker line, and none but the last ends in a backslash before its
// newline.
TEST(TextStreamTest, WholeLinesJoinOnlyPlainLines) {
    std::mt19937 rng(15);
    const bool wide = stream_wide_checks;
    for (int round = 0; round < 24; ++round) {
        std::string bytes = random_piece_text(rng, round);
        std::size_t z = bytes.find('\x1A');
        std::string text = z == std::string::npos ? bytes : bytes.substr(0, z);
        for (std::size_t cap : {std::size_t{8192}, std::size_t{70}, std::size_t{300}}) {
            std::vector<std::string> lines = pieces_of(bytes, cap);
            // Where each line piece starts in the file, whether it is a plain
            // whole line, and whether it ends in a backslash and a newline.
            std::vector<std::size_t> at;
            std::vector<bool> plain, joins_next;
            std::size_t offset = 0;
            for (const std::string& l : lines) {
                at.push_back(offset);
                bool folded = text.compare(offset, l.size(), l) != 0;
                std::size_t n = l.size();
                plain.push_back(!folded && l.back() == '\n' && l.find('\0') == std::string::npos &&
                                l.find('\r') == std::string::npos && l != "bitmap\n" &&
                                l != "avi\n" && l != "sound\n");
                joins_next.push_back(n >= 2 && l[n - 2] == '\\');
                offset += n + (folded ? 1 : 0);
            }
            for (bool look_wide : {false, true}) {
                if (look_wide && !wide) continue;
                stream_wide_checks = look_wide;
                std::vector<std::string> joined = pieces_of(bytes, cap, true);
                stream_wide_checks = wide;
                std::size_t i = 0;
                for (const std::string& piece : joined) {
                    ASSERT_LT(i, lines.size());
                    std::size_t j = i;
                    std::string sum = lines[j];
                    while (sum.size() < piece.size() && j + 1 < lines.size()) {
                        ASSERT_TRUE(plain[j] && !joins_next[j] && plain[j + 1])
                            << "round " << round << " cap " << cap << " at " << at[j];
                        sum += lines[++j];
                    }
                    ASSERT_EQ(sum, piece) << "round " << round << " cap " << cap << " at " << at[i];
                    i = j + 1;
                }
                EXPECT_EQ(i, lines.size());
            }
        }
    }
}

}  // namespace
}  // namespace marl
