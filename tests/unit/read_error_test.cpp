// Read errors injected through the stream layer's read function: a file that
// fails part way ends the run with the system's reason and a fatal error
// naming the file, after the text read before the failure has been handed
// out; nothing is taken for an ordinary end of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "platform/text_stream.h"

namespace marl {
namespace {

// Serves `served` once, then fails with `failure`.
std::string served;
int failure = 0;
int reads = 0;

long failing_read(int /*fd*/, void* buffer, std::size_t count) {
    if (reads++ == 0 && !served.empty()) {
        std::size_t n = served.size() < count ? served.size() : count;
        std::memcpy(buffer, served.data(), n);
        return static_cast<long>(n);
    }
    errno = failure;
    return -1;
}

class ReadErrorTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        create_token_buffer();
        reads = 0;
        system_read = stream_read_function;
        stream_read_function = failing_read;
    }
    void TearDown() override {
        stream_read_function = system_read;
        reset_all();
    }
    StreamReadFunction system_read = nullptr;
    // Opens a stream over a descriptor that is never read for real.
    void open(const char* name) {
        int fd = ::dup(0);
        ASSERT_GE(fd, 0);
        open_source(stream_from_fd(fd), name);
    }
};

std::string read_until_end() {
    std::string r;
    for (int c = get_char(); c != 0; c = get_char()) r += static_cast<char>(c);
    return r;
}

// Each case opens the input and, when named, an included file over it; the
// first read serves `served`, the next fails. The head names the file whose
// read failed, at the line reached, and the system's reason comes first.
TEST_F(ReadErrorTest, AFailedReadIsFatalAndNamesTheFile) {
    struct {
        const char* served;
        int failure;
        const char* input;
        const char* include;
        const char* stderr_text;
    } const cases[] = {
        {"one\ntwo\n", EIO, "in.c", nullptr,
         "in.c: Input/output error\nmarl: \"in.c\", line 3: Fatal error: Can't read input "
         "file \"in.c\"\n"},
        {"", EISDIR, "", nullptr,
         "standard input: Is a directory\nmarl: \"\", line 1: Fatal error: Can't read input "
         "file \"standard input\"\n"},
        {"x\n", EIO, "in.c", "a.h",
         "a.h: Input/output error\nmarl: \"a.h\", line 2: Fatal error: Can't read include "
         "file \"a.h\"\n from file in.c, line 1.\n"},
    };
    for (const auto& t : cases) {
        reset_all();
        create_token_buffer();
        reads = 0;
        served = t.served;
        failure = t.failure;
        open(t.input);
        if (t.include != nullptr) open(t.include);
        EXPECT_EXIT(read_until_end(), ::testing::ExitedWithCode(1), t.stderr_text) << t.input;
    }
}

TEST_F(ReadErrorTest, TheStreamKeepsTheErrorApartFromTheEnd) {
    served = "ab";
    failure = EIO;
    TextStream* s = stream_from_fd(::dup(0));
    std::size_t n = 0;
    EXPECT_STREQ(stream_next_piece(s, 8192, &n), "ab");
    EXPECT_EQ(stream_next_piece(s, 8192, &n), nullptr);
    EXPECT_EQ(stream_error(s), EIO);
    stream_close(s);
}

}  // namespace
}  // namespace marl
