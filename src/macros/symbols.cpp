// Symbol table: lookup while scanning, ordered insertion and removal.
#include "macros/symbols.h"

#include <cstdlib>
#include <cstring>

#include "input/lexer.h"
#include "input/reader.h"

namespace marl {

MacroDef* symbol_buckets[SIZE_SYMBOL_BUCKETS];

std::uint8_t hash_defined[SIZE_HASH_BITS];
std::uint32_t names_starting_with[256];
std::uint32_t symbols_version = 0;

namespace {

// An exact index over the records of the buckets: open addressing with linear
// probing on a 32-bit hash of the name. The buckets keep the order the table
// is defined by; with many names in use, a bucket's records often share their
// 16-bit hash (K12 and K21 do), and the index finds a name without comparing
// it with each of them.
struct IndexSlot {
    std::uint32_t hash;
    MacroDef* def;  // none: an empty slot
};
constexpr std::size_t SIZE_INDEX_INITIAL = 64;

IndexSlot* index_slots = nullptr;
std::size_t index_mask = 0;   // slot count - 1 (a power of two)
std::size_t index_count = 0;  // records in the index

std::uint32_t full_hash(const char* name, std::size_t length) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return h;
}

bool same_name(const MacroDef* m, const char* name, std::size_t length) {
    return std::memcmp(m->name, name, length) == 0 && m->name[length] == '\0';
}

void index_place(std::uint32_t hash, MacroDef* m) {
    std::size_t i = hash & index_mask;
    while (index_slots[i].def != nullptr) i = (i + 1) & index_mask;
    index_slots[i] = {hash, m};
}

void index_insert(MacroDef* m) {
    if (index_slots == nullptr || (index_count + 1) * 2 > index_mask + 1) {
        std::size_t old_size = index_slots == nullptr ? 0 : index_mask + 1;
        IndexSlot* old = index_slots;
        std::size_t size = old_size == 0 ? SIZE_INDEX_INITIAL : old_size * 2;
        index_slots = static_cast<IndexSlot*>(mem_alloc(size * sizeof(IndexSlot)));
        for (std::size_t i = 0; i < size; ++i) index_slots[i] = {0, nullptr};
        index_mask = size - 1;
        for (std::size_t i = 0; i < old_size; ++i)
            if (old[i].def != nullptr) index_place(old[i].hash, old[i].def);
        std::free(old);
    }
    index_place(full_hash(m->name, std::strlen(m->name)), m);
    ++index_count;
}

// Removes m; the records after it in its probe run move up to close the gap.
void index_remove(MacroDef* m) {
    if (index_slots == nullptr) return;
    std::size_t i = full_hash(m->name, std::strlen(m->name)) & index_mask;
    while (index_slots[i].def != m) {
        if (index_slots[i].def == nullptr) return;
        i = (i + 1) & index_mask;
    }
    --index_count;
    for (std::size_t j = (i + 1) & index_mask;; j = (j + 1) & index_mask) {
        if (index_slots[j].def == nullptr) break;
        std::size_t home = index_slots[j].hash & index_mask;
        // The record at j may fill the gap at i unless its home lies in (i, j].
        bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (home_between) continue;
        index_slots[i] = index_slots[j];
        i = j;
    }
    index_slots[i] = {0, nullptr};
}

}  // namespace

std::uint16_t name_hash(const char* name) {
    unsigned sum = 0;
    std::size_t n = 0;
    for (; name[n] != '\0'; ++n) sum += static_cast<unsigned char>(name[n]);
    return static_cast<std::uint16_t>(sum + n);
}

MacroDef* lookup_macro(int c) {
    if (c == MARK_NOEXPAND) {
        scan_identifier(c);
        return nullptr;
    }
    unsigned sum;
    std::size_t i = scan_identifier_summed(c, &sum);
    return find_macro(token_buffer, i, static_cast<std::uint16_t>(sum + i));
}

MacroDef* find_macro(const char* name, std::size_t length, std::uint16_t hash) {
    if (!hash_may_be_defined(hash) || index_slots == nullptr) return nullptr;
    std::uint32_t full = full_hash(name, length);
    for (std::size_t i = full & index_mask; index_slots[i].def != nullptr;
         i = (i + 1) & index_mask) {
        MacroDef* m = index_slots[i].def;
        if (index_slots[i].hash == full && same_name(m, name, length)) return m;
    }
    return nullptr;
}

// Finds the link where name stands or belongs; sets *found when it stands.
static MacroDef** find_place(const char* name, std::uint16_t hash, bool* found) {
    MacroDef** place = &symbol_buckets[hash & 63];
    *found = false;
    for (; *place != nullptr; place = &(*place)->link) {
        MacroDef* m = *place;
        if (m->hash != hash) continue;
        int order = std::strcmp(m->name, name);
        if (order < 0) continue;
        *found = order == 0;
        break;
    }
    return place;
}

static MacroDef** remove_at(const char* name, std::uint16_t hash, bool* removed) {
    MacroDef** place = find_place(name, hash, removed);
    if (*removed) {
        MacroDef* m = *place;
        index_remove(m);
        --names_starting_with[static_cast<unsigned char>(m->name[0])];
        ++symbols_version;
        *place = m->link;
        std::free(m->body);
        std::free(m);
    }
    return place;
}

MacroDef* define_macro(const char* name) {
    std::uint16_t hash = name_hash(name);
    bool removed;
    MacroDef** place = remove_at(name, hash, &removed);
    std::size_t n = std::strlen(name);
    auto* m = static_cast<MacroDef*>(mem_alloc(sizeof(MacroDef) + n + 1));
    m->name = reinterpret_cast<char*>(m + 1);
    m->link = *place;
    m->handler = nullptr;
    m->body = nullptr;
    m->hash = hash;
    m->param_count = 0;
    m->chain_mark = 0;
    std::memcpy(m->name, name, n + 1);
    *place = m;
    index_insert(m);
    ++names_starting_with[static_cast<unsigned char>(m->name[0])];
    ++symbols_version;
    hash_defined[hash >> 3] =
        static_cast<std::uint8_t>(hash_defined[hash >> 3] | (1u << (hash & 7)));
    return m;
}

bool define_macro_delete(const char* name) {
    bool removed;
    remove_at(name, name_hash(name), &removed);
    return removed;
}

void reset_symbols() {
    for (MacroDef*& head : symbol_buckets) {
        while (head != nullptr) {
            MacroDef* m = head;
            head = m->link;
            std::free(m->body);
            std::free(m);
        }
    }
    std::memset(hash_defined, 0, sizeof hash_defined);
    std::memset(names_starting_with, 0, sizeof names_starting_with);
    ++symbols_version;
    std::free(index_slots);
    index_slots = nullptr;
    index_mask = 0;
    index_count = 0;
}

}  // namespace marl
