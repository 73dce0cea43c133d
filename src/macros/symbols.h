// The symbol table: 64 buckets of MacroDef records, hashed by the byte sum of
// the name plus its length. Within a bucket, records of equal hash stand in
// ascending name order; a new record goes in front of the first record of its
// hash with a greater name, or at the end, and a replacement takes the place
// of the record it replaces. Names are found through an exact index, so the
// bucket lists are brought up to date only when they are read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace marl {

constexpr std::int16_t PARAMS_OBJECT_LIKE = -1;
constexpr std::int16_t PARAMS_SPECIAL = -2;
constexpr int SIZE_SYMBOL_BUCKETS = 64;

using MacroHandler = void (*)(const char* body);

// A body is stored with this many readable bytes after its NUL, so that the
// expansion may look at 16 bytes of it at a time wherever its NUL lies
// among them.
constexpr std::size_t SIZE_BODY_SLACK = 15;

struct MacroDef {
    MacroDef* link;  // the next record of the bucket, in a walk from symbol_bucket
    MacroHandler handler;
    char* body;       // from save_body or save_plain_body (or none), given back by release_body
    MacroDef** back;  // the link that points at this record, once it is linked
    std::uint16_t hash;
    std::int16_t param_count;
    std::uint32_t full_hash;    // the exact index's hash of the name
    std::uint32_t chain_mark;   // the tail chain of expansions it was last part of
    std::uint32_t unlinked_at;  // its place among the changes not yet linked, or none
    // The name, NUL-terminated, in the same allocation as the record (which is
    // allocated with room for it): with a million names defined, a pointer
    // to it would cost 16 MB.
    char name[];
};

// The first record of a bucket (none when it is empty), the bucket lists
// brought up to date first: the changes since the last walk are linked in
// the order they were made. Follow `link` from it to walk the bucket.
MacroDef* symbol_bucket(int bucket);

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

// A filter over the defined names, finer than hash_defined: two bits of one
// 64-bit word per name, at places chosen by its first eight bytes and its
// length, with at least 16 bits per name (bits of removed names stay set
// until the filter is rebuilt). A word of text whose two bits are not both
// set is no macro name, told without the index's hash; the main pass asks
// the filter for every word when many names are defined.
//
// A definition only writes its name down: before it reads the filter after
// a change of symbols_version, a reader calls update_name_filter, which puts
// the names defined since into it (a run of many definitions makes the
// filter once, at its size).
extern const std::uint64_t* name_filter;  // none while no name is defined
extern unsigned name_filter_shift;        // 64 - log2 of the filter's words
void update_name_filter();

// The mix of a name's first bytes and length that places its bits.
inline std::uint64_t name_filter_mix(std::uint64_t first_bytes, std::size_t length) {
    return (first_bytes ^ length) * 0x9E3779B97F4A7C15ull;
}
inline std::size_t name_filter_word(std::uint64_t mix) {
    return static_cast<std::size_t>(mix >> name_filter_shift);
}
inline std::uint64_t name_filter_bits(std::uint64_t mix) {
    return (std::uint64_t{1} << ((mix >> 20) & 63)) | (std::uint64_t{1} << ((mix >> 26) & 63));
}
inline bool name_filter_holds(std::uint64_t mix) {
    std::uint64_t bits = name_filter_bits(mix);
    return (name_filter[name_filter_word(mix)] & bits) == bits;
}

// The bytes of a name's first eight that belong to it, by its length.
constexpr std::uint64_t name_filter_mask(std::size_t length) {
    return length >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
}
constexpr std::uint64_t name_filter_masks[9] = {
    name_filter_mask(0), name_filter_mask(1), name_filter_mask(2),
    name_filter_mask(3), name_filter_mask(4), name_filter_mask(5),
    name_filter_mask(6), name_filter_mask(7), name_filter_mask(8)};

// The first (up to) eight bytes of the name of `length` characters at p, the
// first in the lowest byte. At least 8 bytes from p must be readable (every
// text of the reader has such slack).
inline std::uint64_t name_filter_first(const char* p, std::size_t length) {
    std::uint64_t first;
    std::memcpy(&first, p, sizeof first);
    if constexpr (std::endian::native == std::endian::big) first = __builtin_bswap64(first);
    return first & name_filter_masks[length < 8 ? length : 8];
}

// Whether the name of `length` characters at p may be defined (see
// name_filter_first for what must be readable).
inline bool name_may_be_defined(const char* p, std::size_t length) {
    return name_filter != nullptr &&
           name_filter_holds(name_filter_mix(name_filter_first(p, length), length));
}

// The places in a text where a defined name may begin, told by the byte
// there and the byte after it: every defined name puts its first two bytes
// (its first byte and any byte after it, for a name of one character) into
// one of eight groups, as bit g of four tables indexed by the low and the
// high four bits of each of the two bytes. A place whose four entries share
// no bit begins no defined name; the tables are made for byte shuffles that
// look at 16 or 32 places at once. Bits of removed names stay set until the
// table is reset.
struct NamePairTables {
    std::uint8_t first_low[16], first_high[16], second_low[16], second_high[16];
};
extern NamePairTables name_pairs;

inline void name_pairs_add(const char* name) {
    auto first = static_cast<unsigned char>(name[0]);
    auto second = static_cast<unsigned char>(name[0] != '\0' ? name[1] : 0);
    // A name of one character stands before any byte: a group of its own.
    int group = second == 0 ? 7 : second % 7;
    auto bit = static_cast<std::uint8_t>(1u << group);
    name_pairs.first_low[first & 15] |= bit;
    name_pairs.first_high[first >> 4] |= bit;
    if (second != 0) {
        name_pairs.second_low[second & 15] |= bit;
        name_pairs.second_high[second >> 4] |= bit;
        return;
    }
    for (int i = 0; i < 16; ++i) {
        name_pairs.second_low[i] |= bit;
        name_pairs.second_high[i] |= bit;
    }
}

std::uint16_t name_hash(const char* name);

// Scans the identifier starting with c into token_buffer and returns its
// definition, or none. A name after MARK_NOEXPAND is never found.
MacroDef* lookup_macro(int c);

// The definition of a name already scanned: length characters (not
// necessarily NUL-terminated) whose hash name_hash would give. None when the
// name is not defined.
MacroDef* find_macro(const char* name, std::size_t length, std::uint16_t hash);

// The exact index's hash of a name of `length` characters (FNV-1a).
inline std::uint32_t name_full_hash(const char* name, std::size_t length) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return h;
}

// find_macro with the name's exact hash (name_full_hash) known too.
MacroDef* find_macro_hashed(const char* name, std::size_t length, std::uint16_t hash,
                            std::uint32_t full);

// Whether the index has grown past what the processor's caches hold, so
// that a lookup is worth asking for ahead.
bool symbol_index_is_large();

// Asks the memory for the index slot where a name of this exact hash
// (name_full_hash) would be found, ahead of its lookup.
void prefetch_index_slot(std::uint32_t full);

// Asks the memory for the index slot where the name that follows the text
// after blanks would be found, ahead of its lookup, and does nothing else
// (nothing when no name follows; the text ends in a NUL). With many names
// defined, a text that names one after another thus no longer waits for one
// slot at a time.
void prefetch_macro_after(const char* text);

// A copy of an encoded body of `length` bytes (a NUL after them is not
// needed), NUL-terminated and followed by SIZE_BODY_SLACK zero bytes, from
// the memory of the symbol table (aligned to 8; reset_symbols releases it).
char* save_body(const char* body, std::size_t length);
inline char* save_body(const char* body) {
    return save_body(body, std::strlen(body));
}
// Room for a body of `length` bytes, its NUL and the slack, as save_body
// takes it (the caller writes all of them).
char* new_body(std::size_t length);
// Gives back a body from save_body or new_body (none is nothing).
void release_body(char* body);

// Define mode: removes any record of name and returns a fresh empty record
// (no body, param_count 0, no handler) in its place.
MacroDef* define_macro(const char* name);
// define_macro for a name that find_macro does not find, NUL-terminated at
// name[length], its hashes known; 16 bytes from name on must be readable
// (token_buffer has them).
MacroDef* define_new_macro(const char* name, std::size_t length, std::uint16_t hash,
                           std::uint32_t full);
// Delete mode: removes any record of name; tells whether one was removed.
bool define_macro_delete(const char* name);

void reset_symbols();

}  // namespace marl
