// sizeof(type) in #if: the type words set bits, which are checked against
// exclusion masks, normalised and looked up in a table of target sizes that
// option -S may change.
#pragma once

#include <cstdint>

namespace marl {

struct SizeEntry {
    std::uint16_t type_bits;
    std::int16_t size;
    std::int16_t pointer_size;
};

constexpr int SIZE_SIZEOF_TABLE = 8;
extern SizeEntry sizeof_table[SIZE_SIZEOF_TABLE];

std::int16_t eval_sizeof();
bool at_most_one_bit(std::uint16_t x);
void parse_size_option(const char* argument);

void reset_sizeof();

}  // namespace marl
