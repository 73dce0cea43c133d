// Small helpers shared by the unit tests that drive the reader in-process:
// everything get_char delivers until the end of input, the text written to
// the output buffer so far, and a file of given bytes to read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "input/reader.h"
#include "platform/output.h"

namespace marl::test {

inline std::string read_all() {
    std::string r;
    for (int c = get_char(); c != 0; c = get_char()) r += static_cast<char>(c);
    return r;
}

inline std::string written() {
    return std::string(output_buffer, output_pos);
}

// A file with the given bytes, opened for reading; the descriptor is returned.
inline int file_with(const std::string& bytes) {
    char name[] = "/tmp/marl-reader-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    ::unlink(name);
    return fd;
}

// Text of words, line ends, backslashes, CRs, NULs, marker lines, short
// and very long lines, comments and directives, in random order: the bytes
// at which a reader or a stream takes another way.
inline std::string hostile_text(std::mt19937& rng, std::size_t size) {
    const std::vector<std::string> parts = {
        "word ",  "x",       "\n",       "\n",    "\n",       "\\",     "\\\n",          "\r",
        "\r\n",   "bitmap",  "avi",      "sound", "bitmap\n", "avi\n",  "sound\n",       "ab\n",
        "abc\n",  "abcde\n", "abcdef\n", "\t\n",  "/* c */",  "// c\n", "#define Q q\n", "Q ",
        "\"s\" ", "'",       "\x1E",     "\x0B",  "\x0C",     "\x1F"};
    std::string text;
    while (text.size() < size) {
        int pick = std::uniform_int_distribution<int>(0, static_cast<int>(parts.size()) + 1)(rng);
        if (pick < static_cast<int>(parts.size()))
            text += parts[static_cast<std::size_t>(pick)];
        else if (pick == static_cast<int>(parts.size()))
            text += std::string(1, '\0');
        else
            text += std::string(std::uniform_int_distribution<std::size_t>(1, 9000)(rng), 'y');
    }
    return text;
}

}  // namespace marl::test
