// Macro expansion. A macro name found in text is replaced by pushing its
// expansion as a frame of pushed text, which the same reader then rescans, so
// that macros inside it expand in turn. MARK_NOEXPAND before a macro's own
// name and a limit of 999 expansions in progress keep this finite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macros/symbols.h"

namespace marl {

constexpr int LIMIT_EXPANSION_DEPTH = 999;
constexpr int SIZE_EXPANSION_FRAME = 8192;
constexpr int SIZE_EXPANSION_MARGIN = 24;
constexpr int SIZE_EXPANSION_FILL = SIZE_EXPANSION_FRAME - SIZE_EXPANSION_MARGIN;  // 8168

extern MacroDef* outermost_macro;
// Set while active text is written: an expansion that would form one C
// operator with the character written before it or read after it is kept
// apart from that character by a space.
extern bool separate_glued_operators;

int expand_identifier(int c);
// The names looked up last, for names of at most 16 characters: the text
// names the same few macros again and again. A slot holds the record of one
// name, or none, as it was at one state of the symbol table
// (symbols_version), which every definition and removal changes. A source
// names a few thousand distinct identifiers (macros, variables, functions):
// with a fourth of these slots, one lookup in seven of a macro-heavy text
// missed because two names shared a slot.
constexpr std::size_t NAME_CACHE_SLOTS = 4096;
constexpr std::size_t LIMIT_CACHED_NAME = 16;

struct NameSlot {
    std::uint64_t head;    // the name's first 8 bytes, as name_filter_first gives them
    std::uint64_t tail;    // its bytes 9 to 16, the same way
    std::uint32_t length;  // 0 in a slot never used
    std::uint32_t version;
    MacroDef* macro;
};
extern NameSlot name_cache[NAME_CACHE_SLOTS];

// A name not met lately (or not since the last change of the table): looked
// up, and kept in its slot. Out of line, so that a name found in the cache
// costs no more than the look at its slot.
[[gnu::noinline]] MacroDef* find_and_keep_name(NameSlot& slot, const char* name, std::size_t length,
                                               std::uint16_t hash, std::uint64_t head,
                                               std::uint64_t tail);

// find_macro for a name in a text of the reader, through the cache of the
// names looked up last, for a caller that forms the name's hash only where
// the cache does not know the name: hash() gives it. The 16 bytes from name
// on must be readable (every text of the reader is followed by such slack
// after its NUL).
template <class Hash>
inline MacroDef* find_name_by(const char* name, std::size_t length, Hash hash) {
    if (length > LIMIT_CACHED_NAME) return find_macro(name, length, hash());
    std::uint64_t head = name_filter_first(name, length);
    // Bytes 9 to 16 of a name of more than 8 characters.
    std::uint64_t tail = length > 8 ? name_filter_first(name + 8, length - 8) : 0;
    std::uint64_t mix = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ length) * 0x9E3779B97F4A7C15ull;
    NameSlot& slot = name_cache[mix >> 52];
    static_assert(NAME_CACHE_SLOTS == 4096, "the slot is the top 12 bits of the mix");
    if (slot.length == length && slot.version == symbols_version && slot.head == head &&
        slot.tail == tail)
        return slot.macro;
    return find_and_keep_name(slot, name, length, hash(), head, tail);
}
// find_name_by with the hash known.
inline MacroDef* find_name(const char* name, std::size_t length, std::uint16_t hash) {
    return find_name_by(name, length, [hash] { return hash; });
}
// The name of m, found by the caller in the top frame's buffer: it runs from
// the frame's read position (not a ghost frame's) to end, every byte of it as
// get_char hands it out, and the byte at end is one that reading and
// stepping back over leaves as it was (no NUL). Reads the name and expands it
// as expand_identifier would, and returns what expand_identifier returns.
int expand_found(MacroDef* m, const char* end);
// expand_found for the main pass's active text, whose expansions go to the
// output: where the text pushed would be read back as it is, up to the byte
// at end, it is written out at once instead; where the text pushed begins
// with a byte that the main pass's run copier writes as it is, nothing of it
// is read. In both cases RUNS_GO_ON is returned: the caller goes on with its
// run copier, from the top frame's read position.
constexpr int RUNS_GO_ON = -1;
int expand_found_in_text(MacroDef* m, const char* end);
// For a conditional line read where it lies in a file's buffer: the length
// of m's text where m is object-like and its text a decimal number that
// write_object_text writes in place (no more than 15 digits, the first no
// 0); 0 for any other macro.
std::size_t number_text_length(const MacroDef* m);
// The macro m of such a text, whose name has just been read from a file's
// text, noted as expanded where its name stood: the records its expansion
// keeps, as write_object_text notes them for a number it writes.
void note_number_from_file(MacroDef* m);
void expand_macro(MacroDef* m);
void collect_arguments();
void substitute_body(MacroDef* m);
void arg_put(int c);
// For the macro being expanded: the line of the file where the outermost
// expansion that holds its name began, which is the line of the name itself
// when it was read from a file (what __LINE__ gives).
std::int16_t expansion_start_line();

// Called before a directive, which may remove or replace a macro: the names
// of the macros that a diagnostic of a recursion names are copied from their
// records.
void keep_expansion_names();

void reset_expand();

}  // namespace marl
