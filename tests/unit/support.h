// Small helpers shared by the unit tests that drive the reader in-process:
// everything get_char delivers until the end of input, and the text written to
// the output buffer so far.
#pragma once

#include <string>

#include "input/reader.h"
#include "platform/output.h"

namespace marl::test {

inline std::string read_all() {
    std::string r;
    for (int c = get_char(); c != 0; c = get_char()) r += static_cast<char>(c);
    return r;
}

inline std::string written() { return std::string(output_buffer, output_pos); }

}  // namespace marl::test
