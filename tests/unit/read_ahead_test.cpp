// The stream's reading ahead of a big file on a second thread: the stream
// must hand out the same pieces as when it reads the file itself, end its
// text at the same place (a Ctrl-Z, a read error, the end of the file or of
// its size), report the same error, and stop the reader when it is closed
// early, by a fatal error of an in-process run too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "in_process.h"
#include "platform/text_stream.h"
#include "support.h"

namespace {

using marl::TextStream;
using marl::test::hostile_text;

// Reading ahead for every file of known size over a block, or for none.
class AheadSwitch {
   public:
    explicit AheadSwitch(bool on) : saved_(marl::stream_ahead_above) {
        marl::stream_ahead_above = on ? 0 : UINT64_MAX;
    }
    ~AheadSwitch() { marl::stream_ahead_above = saved_; }
    AheadSwitch(const AheadSwitch&) = delete;
    AheadSwitch& operator=(const AheadSwitch&) = delete;

   private:
    std::uint64_t saved_;
};

// A file served by the read function, as the system serves a regular file
// (each read returns what is asked, up to the end), failing at one read.
struct ServedFile {
    std::string text;
    std::size_t at = 0;
    int reads = 0;
    int fail_at = -1;  // the read (from 0) that fails with EIO; -1: none
};
ServedFile served;

long serve_read(int /*fd*/, void* buffer, std::size_t count) {
    if (served.reads++ == served.fail_at) {
        errno = EIO;
        return -1;
    }
    std::size_t n = served.text.size() - served.at;
    if (n > count) n = count;
    std::memcpy(buffer, served.text.data() + served.at, n);
    served.at += n;
    return static_cast<long>(n);
}

enum class Cut { pieces, whole_lines, lines_extended };

struct Taken {
    std::vector<std::string> pieces;
    int error;
    bool operator==(const Taken& o) const { return pieces == o.pieces && error == o.error; }
};

// How the caller takes the pieces: at once (it takes blocks the reader has
// not read yet), lingering now and then (the reader fills the ring and
// pauses), or after a head start given to the reader after the first piece.
enum class Pace { fast, slow, head_start };

// Every piece of the stream, cut one way, at a pace.
Taken take_all(TextStream* s, std::size_t cap, Cut cut, Pace pace) {
    Taken taken;
    std::size_t n = 0, bytes = 0, lingered = 0;
    for (;;) {
        char* piece = cut == Cut::pieces        ? marl::stream_next_piece(s, cap, &n)
                      : cut == Cut::whole_lines ? marl::stream_next_text(s, cap, &n)
                                                : marl::stream_next_line(s, cap, &n);
        if (piece == nullptr) break;
        if (cut == Cut::lines_extended) {
            // Lines handed over unlooked, settled at their first NUL, CR or
            // backslash, as the main pass's runs take them.
            while (char* end = marl::stream_extend_lines(s, piece + n, cap, false)) {
                char* stop = piece + n;
                while (stop < end && *stop != '\0' && *stop != '\r' && *stop != '\\') ++stop;
                if (stop < end) {
                    marl::stream_settle_lines(s, stop);
                    n = static_cast<std::size_t>(std::strchr(stop, '\0') - piece);
                    break;
                }
                n = static_cast<std::size_t>(end - piece);
            }
        }
        taken.pieces.emplace_back(piece, n);
        if (pace == Pace::head_start && bytes == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bytes += n;
        if (pace == Pace::slow && bytes / 40000 != lingered) {
            lingered = bytes / 40000;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    taken.error = marl::stream_error(s);
    marl::stream_close(s);
    return taken;
}

// A stream over `served`, with `told` as the file's size.
TextStream* served_stream(std::size_t told) {
    served.at = 0;
    served.reads = 0;
    int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(fd, 0);
    marl::stream_expect_size(fd, told);
    return marl::stream_from_fd(fd);
}

class ReadAheadTest : public ::testing::Test {
   protected:
    void SetUp() override { system_read_ = marl::stream_read_function; }
    void TearDown() override { marl::stream_read_function = system_read_; }
    marl::StreamReadFunction system_read_ = nullptr;
};

// A big file opened while another is read ahead (an include, the same file
// included in itself) reads by itself; the next one opened after the first
// is closed is read ahead again. The pieces are the same either way.
TEST_F(ReadAheadTest, OneStreamAtATimeReadsAhead) {
    constexpr std::size_t kBlock = 1 << 16;
    std::mt19937 rng(77);
    const std::string text = hostile_text(rng, 5 * kBlock + 99);
    AheadSwitch on(true);
    auto opened = [&]() {
        int fd = marl::test::file_with(text);
        marl::stream_expect_size(fd, text.size());
        TextStream* s = marl::stream_from_fd(fd);
        std::size_t n = 0;
        EXPECT_NE(marl::stream_next_piece(s, 8192, &n), nullptr);
        return s;
    };
    TextStream* outer = opened();
    EXPECT_TRUE(marl::stream_reads_ahead(outer));
    TextStream* inner = opened();
    TextStream* innermost = opened();
    EXPECT_FALSE(marl::stream_reads_ahead(inner));
    EXPECT_FALSE(marl::stream_reads_ahead(innermost));
    Taken inner_pieces = take_all(innermost, 8192, Cut::whole_lines, Pace::fast);
    Taken outer_pieces = take_all(outer, 8192, Cut::whole_lines, Pace::fast);
    EXPECT_TRUE(inner_pieces == outer_pieces);
    marl::stream_close(inner);
    TextStream* again = opened();
    EXPECT_TRUE(marl::stream_reads_ahead(again));
    marl::stream_close(again);
}

// The file's text ends at a Ctrl-Z, at a read that fails, where the reads
// run out before the size told, and at the size told before the reads run
// out; each in the block the stream reads itself, the reader's first, and
// later ones, at a block's first and last byte too. Whichever way, cap and
// pace, the stream hands out what it hands out reading alone.
TEST_F(ReadAheadTest, SamePiecesAndSameEndAsReadingAlone) {
    constexpr std::size_t kBlock = 1 << 16;
    std::mt19937 rng(1515);
    const std::string text = hostile_text(rng, 7 * kBlock + 1234);
    auto with_ctrl_z = [&](std::size_t at) {
        std::string t = text;
        t[at] = '\x1A';
        return t;
    };
    struct Case {
        std::string text;
        std::size_t told;
        int fail_at;
    };
    const Case cases[] = {
        {text, text.size(), -1},
        {with_ctrl_z(100), text.size(), -1},
        {with_ctrl_z(kBlock + 5), text.size(), -1},
        {with_ctrl_z(3 * kBlock), text.size(), -1},
        {with_ctrl_z(5 * kBlock - 1), text.size(), -1},
        {text, text.size(), 1},
        {text, text.size(), 4},
        {text, text.size(), 7},
        {text, text.size() + 70000, -1},
        {text, 4 * kBlock + 10, -1},
        {text, 3 * kBlock, -1},
    };
    marl::stream_read_function = serve_read;
    for (const Case& c : cases) {
        served.text = c.text;
        served.fail_at = c.fail_at;
        for (Cut cut : {Cut::pieces, Cut::whole_lines, Cut::lines_extended}) {
            for (std::size_t cap : {std::size_t{8192}, std::size_t{300}}) {
                Taken alone;
                {
                    AheadSwitch off(false);
                    alone = take_all(served_stream(c.told), cap, cut, Pace::fast);
                }
                AheadSwitch on(true);
                for (bool slow : {false, true}) {
                    Taken ahead =
                        take_all(served_stream(c.told), cap, cut, slow ? Pace::slow : Pace::fast);
                    std::string what = "told " + std::to_string(c.told) + ", failing read " +
                                       std::to_string(c.fail_at) + ", cut " +
                                       std::to_string(static_cast<int>(cut)) + ", cap " +
                                       std::to_string(cap) + (slow ? ", slow" : ", fast");
                    EXPECT_EQ(ahead.error, alone.error) << what;
                    ASSERT_TRUE(ahead.pieces == alone.pieces) << what;
                }
            }
        }
    }
}

// The reader notes which 64 bytes of its blocks may end the lines a piece
// joins, and the stream's look at the lines passes the others by the notes:
// whatever ends the lines (a NUL, a CR, a backslash, a line end after one,
// a marker line) must end them at the same place as without the notes, at
// every place around the 64-byte marks of a block read ahead, and wherever
// the piece before ends.
TEST_F(ReadAheadTest, NotedLooksCutTheSamePiecesAtEveryOffset) {
    if (!marl::stream_wide_checks) GTEST_SKIP() << "this processor has only the base instructions";
    constexpr std::size_t kBlock = 1 << 16;
    const std::string odd[] = {std::string(1, '\0'), "\r",       "x\\\n", "\\", "avi\n",
                               "bitmap\n",           "sound\r\n"};
    marl::stream_read_function = serve_read;
    served.fail_at = -1;
    std::string text;
    while (text.size() < 3 * kBlock) text += "fifteen bytes.\n";
    for (const std::string& o : odd) {
        for (std::size_t lead : {std::size_t{0}, std::size_t{37}}) {
            // Plain lines of 16 bytes with the odd text at offsets around
            // a mark of 64 bytes of block 2 (every offset around one mark),
            // and again after a line of lead bytes three looks later, so
            // that pieces end at other places.
            for (std::size_t mark : {1, 7, 20, 63, 64, 1000}) {
                for (std::size_t at = 0; at < 140; at += mark == 20 ? 1 : 9) {
                    std::string t = text;
                    std::size_t where = 2 * kBlock + 64 * mark - 70 + at;
                    t.insert(where, o);
                    t.insert(where + o.size() + 3 * 64, std::string(lead, 'l') + "\n" + o);
                    t += text;
                    served.text = t;
                    Taken alone;
                    {
                        AheadSwitch off(false);
                        alone =
                            take_all(served_stream(t.size()), 8192, Cut::whole_lines, Pace::fast);
                    }
                    AheadSwitch on(true);
                    Taken ahead =
                        take_all(served_stream(t.size()), 8192, Cut::whole_lines, Pace::head_start);
                    ASSERT_TRUE(ahead == alone)
                        << "mark " << mark << ", at " << at << ", lead " << lead;
                }
            }
        }
    }
    // A line carried from block 1 into block 2 that ends in a backslash
    // before the newline that begins block 2's own bytes: the piece before
    // ends where the line begins, so the look may begin a multiple of 64
    // bytes before those bytes (the reader does not know the byte before
    // them).
    for (std::size_t carried :
         {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{128}}) {
        std::string t = text.substr(0, 2 * kBlock - carried - 40);
        t += std::string(39, 'f') + "\n" + std::string(carried - 1, 'y') + "\\";
        t += "\ngoes on\n" + text;
        ASSERT_EQ(t[2 * kBlock], '\n');
        served.text = t;
        Taken alone;
        {
            AheadSwitch off(false);
            alone = take_all(served_stream(t.size()), 8192, Cut::whole_lines, Pace::fast);
        }
        AheadSwitch on(true);
        Taken ahead = take_all(served_stream(t.size()), 8192, Cut::whole_lines, Pace::head_start);
        ASSERT_TRUE(ahead == alone) << "carried " << carried;
    }
}

// A stream closed long before the end of its file, with the reader pausing
// (the ring full) or reading, and closed before its first piece: the reader
// stops, and the next stream of the same memory reads as any other.
TEST_F(ReadAheadTest, ClosedEarlyTheReaderStops) {
    std::mt19937 rng(16);
    served.text = hostile_text(rng, 40 << 16);
    served.fail_at = -1;
    marl::stream_read_function = serve_read;
    AheadSwitch on(true);
    for (int pieces : {0, 1, 30, 3000}) {
        for (bool wait : {false, true}) {
            TextStream* s = served_stream(served.text.size());
            std::size_t n = 0;
            for (int i = 0; i < pieces; ++i)
                ASSERT_NE(marl::stream_next_piece(s, 8192, &n), nullptr);
            if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            marl::stream_close(s);
            EXPECT_LT(served.at, served.text.size()) << pieces;
        }
    }
    served.text = "short\ntext\n";
    Taken taken = take_all(served_stream(served.text.size()), 8192, Cut::pieces, Pace::fast);
    EXPECT_EQ(taken.pieces, (std::vector<std::string>{"short\n", "text\n"}));
}

// In-process runs over inputs of many blocks, read ahead and not: the same
// output, and a fatal error part way (with the reader still reading)
// ends the run as it does without it.
class ReadAheadRun : public marl::test::InProcess {};

TEST_F(ReadAheadRun, SameRunsWithTheReaderAndWithout) {
    std::string lines;
    for (int i = 0; i < 40000; ++i)
        lines += (i % 101 == 0 ? "bitmap" : "line " + std::to_string(i) + " \\ of text") + "\n";
    const std::string inputs[] = {
        "#define L line\n" + lines,
        lines.substr(0, 200000) + "#include \"missing.h\"\n" + lines,
        lines.substr(0, 300000) + "#error stop\n" + lines + "\x1A" + lines,
    };
    for (const std::string& input : inputs) {
        marl::test::Result alone, ahead;
        {
            AheadSwitch off(false);
            alone = run(input);
        }
        {
            AheadSwitch on(true);
            ahead = run(input);
        }
        EXPECT_EQ(ahead.status, alone.status);
        EXPECT_EQ(ahead.err, alone.err);
        EXPECT_TRUE(ahead.out == alone.out) << input.substr(0, 100);
    }
}

}  // namespace
