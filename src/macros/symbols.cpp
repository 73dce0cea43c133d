// Symbol table: lookup while scanning, ordered insertion and removal.
#include "macros/symbols.h"

#include <cstdlib>
#include <cstring>

#include "input/lexer.h"
#include "input/reader.h"

namespace marl {

MacroDef* symbol_buckets[SIZE_SYMBOL_BUCKETS];

std::uint8_t hash_defined[SIZE_HASH_BITS];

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
    // scan_identifier with the hash summed on the way
    unsigned sum = 0;
    std::size_t i = 0;
    do {
        if (i == token_cap) grow_token_buffer(i);
        token_buffer[i++] = static_cast<char>(c);
        sum += static_cast<unsigned>(c);
        c = get_char();
    } while (char_class(c) == CLASS_LETTER || char_class(c) == CLASS_DIGIT);
    unget_char();
    token_buffer[i] = '\0';  // index token_cap is the buffer's last byte
    return find_macro(token_buffer, i, static_cast<std::uint16_t>(sum + i));
}

MacroDef* find_macro(const char* name, std::size_t length, std::uint16_t hash) {
    if (!hash_may_be_defined(hash)) return nullptr;
    for (MacroDef* m = symbol_buckets[hash & 63]; m != nullptr; m = m->link) {
        if (m->hash != hash) continue;
        // strcmp of m->name with the name, which need not be terminated
        int order = std::strncmp(m->name, name, length);
        if (order == 0) order = m->name[length] != '\0';
        if (order == 0) return m;
        if (order > 0) return nullptr;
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
    std::memcpy(m->name, name, n + 1);
    *place = m;
    hash_defined[hash >> 3] = static_cast<std::uint8_t>(hash_defined[hash >> 3] | (1u << (hash & 7)));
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
}

}  // namespace marl
