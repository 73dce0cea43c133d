// The symbol table: 64 buckets of MacroDef records, hashed by the byte sum of
// the name plus its length. Within a bucket, records of equal hash stand in
// ascending name order, so a lookup compares names only on equal hashes and
// stops at the first greater one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marl {

constexpr std::int16_t PARAMS_OBJECT_LIKE = -1;
constexpr std::int16_t PARAMS_SPECIAL = -2;
constexpr int SIZE_SYMBOL_BUCKETS = 64;

using MacroHandler = void (*)(const char* body);

struct MacroDef {
    MacroDef* link;
    MacroHandler handler;
    char* body;
    std::uint16_t hash;
    std::int16_t param_count;
    std::uint32_t full_hash;   // the exact index's hash of the name
    std::uint32_t chain_mark;  // the tail chain of expansions it was last part of
    char* name;                // stored in the same allocation, right after the record
    MacroDef** back;           // the link that points at this record
};

extern MacroDef* symbol_buckets[SIZE_SYMBOL_BUCKETS];

// One bit per 16-bit hash value, set when a name of that hash is defined (and
// left set when it is removed). Most identifiers of a text are no macro names;
// a clear bit answers for them without walking a bucket.
constexpr std::size_t SIZE_HASH_BITS = (1 << 16) / 8;
extern std::uint8_t hash_defined[SIZE_HASH_BITS];

inline bool hash_may_be_defined(std::uint16_t hash) {
    return (hash_defined[hash >> 3] >> (hash & 7)) & 1;
}

// How many defined names begin with each byte, and a count of the changes to
// the table, so that a reader of the first counts can tell they are unchanged.
extern std::uint32_t names_starting_with[256];
extern std::uint32_t symbols_version;

std::uint16_t name_hash(const char* name);

// Scans the identifier starting with c into token_buffer and returns its
// definition, or none. A name after MARK_NOEXPAND is never found.
MacroDef* lookup_macro(int c);

// The definition of a name already scanned: length characters (not
// necessarily NUL-terminated) whose hash name_hash would give. None when the
// name is not defined.
MacroDef* find_macro(const char* name, std::size_t length, std::uint16_t hash);

// Define mode: removes any record of name and returns a fresh empty record
// (no body, param_count 0, no handler) in its place.
MacroDef* define_macro(const char* name);
// Delete mode: removes any record of name; tells whether one was removed.
bool define_macro_delete(const char* name);

void reset_symbols();

}  // namespace marl
