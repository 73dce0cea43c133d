// Small helpers shared by the unit tests that drive the reader in-process:
// everything get_char delivers until the end of input, the text written to
// the output buffer so far, and a file of given bytes to read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace marl::test
