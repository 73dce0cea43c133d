// The main pass's runs over line ends take the lines of a file from the
// stream without the stream's look at their bytes (stream_extend_lines), and
// settle the text where they stop. The reader must meet the same characters
// and the same piece starts as with the stream's own pieces: the stream
// model below and the in-process runs compare the two ways on hostile texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/main_pass.h"
#include "in_process.h"
#include "platform/text_stream.h"
#include "support.h"

namespace {

using marl::TextStream;
constexpr std::size_t kCap = 8192;

using marl::test::file_with;
using marl::test::hostile_text;

bool is_marker(const char* p, std::size_t n) {
    std::string line(p, n);
    return line == "bitmap\n" || line == "avi\n" || line == "sound\n";
}

// What a reader meets: the text of each piece up to its first NUL, and "@"
// before each piece that is a marker line.
std::string read_by_pieces(const std::string& bytes) {
    TextStream* s = marl::stream_from_fd(file_with(bytes));
    std::string met;
    std::size_t n = 0;
    while (char* piece = marl::stream_next_text(s, kCap, &n)) {
        if (is_marker(piece, n)) met += '@';
        met += piece;  // up to its first NUL
    }
    marl::stream_close(s);
    return met;
}

// The same text read as the runs read it: a piece of one line, extended at
// its end; in lines handed over unlooked the reader stops at every NUL, CR
// and backslash, and at some other places (as at a name or a slash), and
// settles there; a settled text is read on to its end as a piece. With
// markers_seen, it also stops at every line end before a marker line, but
// only once it looks: blanks and line ends at the start of the lines handed
// over it passes unlooked, as the main pass does.
std::string read_by_runs(const std::string& bytes, std::mt19937& rng, bool markers_seen) {
    TextStream* s = marl::stream_from_fd(file_with(bytes));
    std::string met;
    std::size_t n = 0;
    std::bernoulli_distribution stop_here(0.002);
    while (char* piece = marl::stream_next_line(s, kCap, &n)) {
        if (is_marker(piece, n)) met += '@';
        char* p = piece;
        char* unlooked_end = nullptr;
        bool passing = false;  // at the start of the lines handed over
        for (;;) {
            char c = *p;
            if (passing && (c == ' ' || c == '\t' || c == '\x1E' || c == '\x1F' || c == '\n')) {
                met += c;
                ++p;
                continue;
            }
            passing = false;
            if (c == '\0') {
                if (unlooked_end != nullptr && p != unlooked_end) {
                    marl::stream_settle_lines(s, p);
                    break;
                }
                if (char* end = marl::stream_extend_lines(s, p, kCap, markers_seen)) {
                    unlooked_end = end;
                    passing = true;
                    continue;
                }
                break;
            }
            bool marker_next = markers_seen && c == '\n' && marl::stream_marker_line_at(p + 1);
            if (unlooked_end != nullptr &&
                (c == '\r' || c == '\\' || marker_next || stop_here(rng))) {
                marl::stream_settle_lines(s, p);
                unlooked_end = nullptr;
                continue;  // the byte is read as part of the settled text
            }
            met += c;
            ++p;
        }
    }
    marl::stream_close(s);
    return met;
}

TEST(FileLines, RunsMeetWhatPiecesMeet) {
    std::mt19937 rng(1501);
    const bool wide = marl::stream_wide_checks;
    for (int round = 0; round < 30; ++round) {
        std::string bytes = hostile_text(rng, round % 3 == 0 ? 300000 : 5000);
        if (round % 10 == 9) bytes += "\x1A tail\n";
        std::string expected = read_by_pieces(bytes);
        for (int way = 0; way < 3; ++way) {
            // The line ends looked at with each look, or not at all.
            bool look_wide = way == 1, markers_seen = way == 2;
            if (look_wide && !wide) continue;
            marl::stream_wide_checks = look_wide;
            std::string met = read_by_runs(bytes, rng, markers_seen);
            marl::stream_wide_checks = wide;
            if (met != expected) {
                std::size_t i = 0;
                while (i < met.size() && i < expected.size() && met[i] == expected[i]) ++i;
                std::size_t from = i > 40 ? i - 40 : 0;
                FAIL() << "round " << round << ", way " << way << ": differs at " << i
                       << "\nmet:      " << met.substr(from, 80)
                       << "\nexpected: " << expected.substr(from, 80);
            }
        }
    }
}

class FileLinesRun : public marl::test::InProcess {
   protected:
    void TearDown() override {
        marl::runs_take_file_lines = true;
        InProcess::TearDown();
    }
    // Runs the input with the runs taking the lines and without, and with
    // each scanner, and expects the same result.
    void expect_same(const std::string& input, const std::vector<std::string>& options = {}) {
        const bool wide = marl::wide_text_runs;
        marl::runs_take_file_lines = false;
        marl::test::Result by_pieces = run(input, options);
        marl::runs_take_file_lines = true;
        for (bool scanner_wide : {false, true}) {
            if (scanner_wide && !wide) continue;
            marl::wide_text_runs = scanner_wide;
            marl::test::Result by_runs = run(input, options);
            marl::wide_text_runs = wide;
            EXPECT_EQ(by_runs.status, by_pieces.status) << input.substr(0, 200);
            EXPECT_EQ(by_runs.err, by_pieces.err) << input.substr(0, 200);
            ASSERT_TRUE(by_runs.out == by_pieces.out) << input.substr(0, 200);
        }
    }
};

// Texts whose lines the runs take: NULs, CRs, CR-LFs, backslashes and
// continuations, comments, marker lines and short lines, long lines, at the
// start of a file's second line, after many lines, across the 64 KB blocks.
TEST_F(FileLinesRun, SameOutputAsWithTheStreamsPieces) {
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "plain text line " + std::to_string(i) + "\n";
    // 656 lines of 100 bytes: the last crosses the first 64 KB block's end, so the
    // next block's first piece is that line and the lines after it are handed
    // over from the line after it, which is a directive (at a line start).
    std::string to_seam;
    for (int i = 0; i < 656; ++i) to_seam += std::string(99, 'x') + "\n";
    const std::vector<std::string> cases = {
        "a\nb\nc\n",
        "a\nb" + std::string(1, '\0') + "lost\nc\n",
        "a\nb\r\nc\rd\r\ne\n",
        "a\nb \\\nc\nd\\\ne\n",
        "a\nb /* c\nd */ e\nf // g\nh\n",
        "a\nbitmap\navi\nsound\nbitmaps\nab\nabc\n",
        "a\n#define X y\nX\n  # define Z X\nZ\n",
        "a\n" + std::string(9000, 'y') + "\nb\n" + std::string(8191, 'z') + "\nc\n",
        lines + "x" + std::string(1, '\0') + "y\n" + lines + "u\r\n" + lines + "\\\nv\n" + lines,
        to_seam + "#define Q q\nQ\n",
        to_seam + "  \t# define Q q\nQ\n",
        to_seam + "\nbitmap\nQ\n",
        to_seam + "sound\r\nQ\n",
    };
    for (const std::string& text : cases) {
        expect_same(text);
        expect_same(text, {"-C"});
    }
}

TEST_F(FileLinesRun, SameOutputOnRandomTexts) {
    std::mt19937 rng(77);
    for (int round = 0; round < 12; ++round) {
        std::string text = hostile_text(rng, round % 4 == 0 ? 150000 : 4000);
        expect_same(text,
                    round % 3 == 0 ? std::vector<std::string>{"-C"} : std::vector<std::string>{});
    }
}

}  // namespace
