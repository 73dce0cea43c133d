// Symbol table: lookup while scanning, ordered insertion and removal.
//
// Lookups and definitions never walk a bucket, which with many names defined
// holds thousands of records, most of them of one 16-bit hash (the byte sum
// of K12 is that of K21):
// - an exact index finds a name, or tells that it is new, from a 32-bit hash;
// - new records and removals are written down in the order they are made and
//   linked into the bucket lists only when a walk of the lists asks for them
//   (nothing else reads the lists), so a definition costs an index slot and
//   a note;
// - to link them, the order of each hash's records, kept as a sorted list of
//   short blocks that hold the first eight bytes of each name, finds the place
//   of a new name among the records of its hash with a binary search. Every
//   linked record knows the link that points at it, so it is unlinked,
//   replaced or preceded by a new record without a walk; each bucket knows
//   its last link.
#include "macros/symbols.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.h"
#include "input/lexer.h"
#include "input/reader.h"

#if defined(__SANITIZE_ADDRESS__)
#define MARL_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARL_ADDRESS_CHECKS 1
#endif
#endif
#if defined(MARL_ADDRESS_CHECKS)
#include <sanitizer/asan_interface.h>
#endif

namespace marl {

std::uint8_t hash_defined[SIZE_HASH_BITS];
std::uint32_t names_starting_with[256];
std::uint32_t symbols_version = 0;
const std::uint64_t* name_filter = nullptr;
unsigned name_filter_shift = 63;
NamePairTables name_pairs{};

namespace {

MacroDef* symbol_buckets[SIZE_SYMBOL_BUCKETS];
MacroDef** bucket_tail[SIZE_SYMBOL_BUCKETS];  // the last link of each bucket

MacroDef** tail_of(int bucket) {
    if (bucket_tail[bucket] == nullptr) bucket_tail[bucket] = &symbol_buckets[bucket];
    return bucket_tail[bucket];
}

// --- the changes not yet linked --------------------------------------------------
// The new records (their addresses) and the removals (the address + 1) in
// the order they were made, from the last time the lists were brought up to
// date. A removed record stays allocated (without its body, out of the
// index) until its removal is linked: the records placed after it may have
// been placed in front of it. When many are kept, the changes are linked.
std::uintptr_t* changes = nullptr;
std::size_t change_count = 0;
std::size_t change_cap = 0;
std::size_t changes_linked = 0;    // of change_count, while they are being linked
std::size_t removed_kept = 0;      // removed records whose removal is not linked
std::size_t changes_filtered = 0;  // the changes whose names the filter holds
// Whether every record in the index stands among the changes: no change has
// been linked since the table was reset.
bool changes_hold_all = true;
// The unlinked_at of a removed record kept for its removal.
constexpr std::uint32_t REMOVED_KEPT = 0xFFFFFFFE;

// --- large tables ------------------------------------------------------------------
// A table of a few megabytes that is read at random (the index of a million
// names) lies on huge pages where the system lends them: one entry of the
// processor's address cache then covers 2 MB instead of 4 KB.
constexpr std::size_t SIZE_HUGE_PAGE = std::size_t{1} << 21;

void lend_huge_pages(void* at, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    madvise(at, bytes, MADV_HUGEPAGE);  // a hint: nothing changes where it is refused
#else
    (void)at;
    (void)bytes;
#endif
}

// Room for a table of `bytes`; *held is the allocation to free. From two
// huge pages on (a multiple of their size), the table starts at a huge page.
void* take_table(std::size_t bytes, void** held) {
    if (bytes < 2 * SIZE_HUGE_PAGE || bytes % SIZE_HUGE_PAGE != 0) {
        *held = mem_alloc(bytes);
        return *held;
    }
    *held = mem_alloc(bytes + SIZE_HUGE_PAGE);
    auto at =
        (reinterpret_cast<std::uintptr_t>(*held) + SIZE_HUGE_PAGE - 1) & ~(SIZE_HUGE_PAGE - 1);
    lend_huge_pages(reinterpret_cast<void*>(at), bytes);
    return reinterpret_cast<void*>(at);
}

// --- the exact index -----------------------------------------------------------
// Open addressing with linear probing. A slot holds the record's address and,
// in the bits an address does not use, the top 16 bits of the name's hash, so
// that a probe rarely looks at a record whose name differs.
using IndexSlot = std::uintptr_t;
constexpr std::size_t SIZE_INDEX_INITIAL = 64;
constexpr bool INDEX_TAGGED = sizeof(IndexSlot) == 8;
constexpr int INDEX_TAG_SHIFT = 48;

IndexSlot* index_slots = nullptr;
// Up to this many slots (256 KB) the index stays in the cache.
constexpr std::size_t LIMIT_SMALL_INDEX = std::size_t{1} << 15;
void* index_held = nullptr;   // the allocation index_slots lies in
std::size_t index_mask = 0;   // slot count - 1 (a power of two)
std::size_t index_count = 0;  // records in the index

std::uint32_t full_hash(const char* name, std::size_t length) {
    return name_full_hash(name, length);
}

IndexSlot slot_for(MacroDef* m) {
    auto bits = reinterpret_cast<IndexSlot>(m);
    if constexpr (INDEX_TAGGED)
        bits |= static_cast<IndexSlot>(m->full_hash >> 16) << (INDEX_TAG_SHIFT % 64);
    return bits;
}

MacroDef* slot_record(IndexSlot s) {
    if constexpr (INDEX_TAGGED) s &= (static_cast<IndexSlot>(1) << (INDEX_TAG_SHIFT % 64)) - 1;
    return reinterpret_cast<MacroDef*>(s);
}

// Whether the slot may hold a record of this hash (always, without tags).
bool slot_may_match(IndexSlot s, std::uint32_t hash) {
    if constexpr (INDEX_TAGGED) return (s >> (INDEX_TAG_SHIFT % 64)) == (hash >> 16);
    return true;
}

bool same_name(const MacroDef* m, const char* name, std::size_t length) {
    return std::memcmp(m->name, name, length) == 0 && m->name[length] == '\0';
}

// Calls visit with every record of the slots, in slot order. The records lie
// anywhere in the heap: each is asked of the memory well before it is read.
template <typename Visit>
void for_each_slot_record(const IndexSlot* slots, std::size_t size, Visit visit) {
    constexpr std::size_t AHEAD = 32;
    for (std::size_t i = 0; i < size; ++i) {
        if (i + AHEAD < size && slots[i + AHEAD] != 0)
            __builtin_prefetch(slot_record(slots[i + AHEAD]));
        if (slots[i] != 0) visit(slot_record(slots[i]));
    }
}

// Calls visit with every record of the index in slots. While the changes
// hold them all, they are visited in the order they were made, which is the
// order of their memory, not in the random order of the slots.
template <typename Visit>
void for_each_indexed(const IndexSlot* slots, std::size_t size, Visit visit) {
    if (!changes_hold_all) {
        for_each_slot_record(slots, size, visit);
        return;
    }
    for (std::size_t i = 0; i < change_count; ++i) {
        if ((changes[i] & 1) != 0) continue;  // a removal
        auto* m = reinterpret_cast<MacroDef*>(changes[i]);
        if (m->unlinked_at != REMOVED_KEPT) visit(m);
    }
}

void index_place(MacroDef* m) {
    std::size_t i = m->full_hash & index_mask;
    while (index_slots[i] != 0) i = (i + 1) & index_mask;
    index_slots[i] = slot_for(m);
}

// Room in the index for one record more, made before the record is taken.
void index_reserve() {
    if (index_slots == nullptr || (index_count + 1) * 2 > index_mask + 1) {
        std::size_t old_size = index_slots == nullptr ? 0 : index_mask + 1;
        IndexSlot* old = index_slots;
        void* old_held = index_held;
        std::size_t size = old_size == 0 ? SIZE_INDEX_INITIAL : old_size * 2;
        index_slots = static_cast<IndexSlot*>(take_table(size * sizeof(IndexSlot), &index_held));
        std::memset(index_slots, 0, size * sizeof(IndexSlot));
        index_mask = size - 1;
        for_each_indexed(old, old_size, index_place);
        std::free(old_held);
    }
}

std::size_t index_find_slot(const MacroDef* m) {
    std::size_t i = m->full_hash & index_mask;
    while (slot_record(index_slots[i]) != m) i = (i + 1) & index_mask;
    return i;
}

// Removes m; the records after it in its probe run move up to close the gap.
void index_remove(MacroDef* m) {
    std::size_t i = index_find_slot(m);
    --index_count;
    for (std::size_t j = (i + 1) & index_mask;; j = (j + 1) & index_mask) {
        if (index_slots[j] == 0) break;
        std::size_t home = slot_record(index_slots[j])->full_hash & index_mask;
        // The record at j may fill the gap at i unless its home lies in (i, j].
        bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (home_between) continue;
        index_slots[i] = index_slots[j];
        i = j;
    }
    index_slots[i] = 0;
}

// --- the order of the records of one hash --------------------------------------
// The records of one 16-bit hash in ascending name order, in blocks of at most
// SIZE_ORDER_BLOCK entries. An entry's key is the first eight bytes of its
// name as a number that orders as the bytes do, so most comparisons read only
// the keys, which lie apart from the records; names that share those bytes
// are compared in full.
constexpr int SIZE_ORDER_BLOCK = 64;

struct OrderBlock {
    int count;
    std::uint64_t keys[SIZE_ORDER_BLOCK];
    MacroDef* defs[SIZE_ORDER_BLOCK];
};

struct HashOrder {
    int block_count;
    int block_cap;
    std::uint64_t* last_keys;  // the key of each block's last entry
    OrderBlock** blocks;
};

HashOrder** hash_orders = nullptr;  // by 16-bit hash; none where no name has it

std::uint64_t name_key(const char* name) {
    std::uint64_t key = 0;
    int i = 0;
    for (; i < 8 && name[i] != '\0'; ++i) key = key << 8 | static_cast<unsigned char>(name[i]);
    return i == 0 ? 0 : key << (8 * (8 - i));  // an empty name: shifting by 64 is undefined
}

// The order of name (with key) against an entry of key entry_key and record
// def, as the standard string comparison gives it.
int compare_entry(std::uint64_t key, const char* name, std::uint64_t entry_key,
                  const MacroDef* def) {
    if (key != entry_key) return key < entry_key ? -1 : 1;
    // Equal first eight bytes: a name that ends within them ends in both.
    if ((key & 0xFF) == 0) return 0;
    return std::strcmp(name + 8, def->name + 8);
}

int compare_at(std::uint64_t key, const char* name, const OrderBlock* b, int i) {
    return compare_entry(key, name, b->keys[i], b->defs[i]);
}

struct OrderPlace {
    int block;
    int index;
    bool equal;  // the entry at the place has the name
};

// The first entry not less than name, or the end of the last block.
OrderPlace find_order_place(const HashOrder* order, std::uint64_t key, const char* name) {
    if (order->block_count == 0) return {0, 0, false};
    int lo = 0;
    int hi = order->block_count - 1;
    // The first block whose last entry is not less than name.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        std::uint64_t last = order->last_keys[mid];
        const OrderBlock* b = order->blocks[mid];
        bool less = last != key ? last < key : compare_at(key, name, b, b->count - 1) > 0;
        if (less)
            lo = mid + 1;
        else
            hi = mid;
    }
    const OrderBlock* b = order->blocks[lo];
    int first = 0;
    int last = b->count;
    while (first < last) {
        int mid = (first + last) / 2;
        if (compare_at(key, name, b, mid) > 0)
            first = mid + 1;
        else
            last = mid;
    }
    bool equal = first < b->count && compare_at(key, name, b, first) == 0;
    return {lo, first, equal};
}

// The record that follows the place among the records of the hash, or none.
MacroDef* record_at(const HashOrder* order, OrderPlace at) {
    const OrderBlock* b = order->blocks[at.block];
    if (at.index < b->count) return b->defs[at.index];
    if (at.block + 1 < order->block_count) return order->blocks[at.block + 1]->defs[0];
    return nullptr;
}

OrderBlock* new_block() {
    auto* b = static_cast<OrderBlock*>(mem_alloc(sizeof(OrderBlock)));
    b->count = 0;
    return b;
}

void note_last_key(HashOrder* order, int at) {
    const OrderBlock* b = order->blocks[at];
    order->last_keys[at] = b->keys[b->count - 1];
}

// Room for one more block in the order. Made before the block itself is
// taken, so that a failure to grow leaves no block that nothing holds.
void reserve_block(HashOrder* order) {
    if (order->block_count == order->block_cap) {
        order->block_cap = order->block_cap == 0 ? 1 : order->block_cap * 2;
        auto cap = static_cast<std::size_t>(order->block_cap);
        order->blocks =
            static_cast<OrderBlock**>(mem_grow(order->blocks, cap * sizeof(OrderBlock*)));
        order->last_keys =
            static_cast<std::uint64_t*>(mem_grow(order->last_keys, cap * sizeof(std::uint64_t)));
    }
}

void insert_block(HashOrder* order, int at, OrderBlock* b) {
    auto after = static_cast<std::size_t>(order->block_count - at);
    std::memmove(order->blocks + at + 1, order->blocks + at, after * sizeof(OrderBlock*));
    std::memmove(order->last_keys + at + 1, order->last_keys + at, after * sizeof(std::uint64_t));
    order->blocks[at] = b;
    order->last_keys[at] = 0;
    ++order->block_count;
}

void move_entries(OrderBlock* to, int to_at, const OrderBlock* from, int from_at, int n) {
    std::memmove(to->keys + to_at, from->keys + from_at, static_cast<std::size_t>(n) * 8);
    std::memmove(to->defs + to_at, from->defs + from_at,
                 static_cast<std::size_t>(n) * sizeof(MacroDef*));
}

void order_insert(HashOrder* order, OrderPlace at, std::uint64_t key, MacroDef* m) {
    if (order->block_count == 0) {
        reserve_block(order);
        insert_block(order, 0, new_block());
    }
    OrderBlock* b = order->blocks[at.block];
    if (b->count == SIZE_ORDER_BLOCK) {
        // A full block gives its upper half to a new block after it.
        reserve_block(order);
        OrderBlock* upper = new_block();
        int half = SIZE_ORDER_BLOCK / 2;
        move_entries(upper, 0, b, half, SIZE_ORDER_BLOCK - half);
        upper->count = SIZE_ORDER_BLOCK - half;
        b->count = half;
        note_last_key(order, at.block);
        insert_block(order, at.block + 1, upper);
        note_last_key(order, at.block + 1);
        if (at.index > half) {
            at.index -= half;
            ++at.block;
            b = upper;
        }
    }
    move_entries(b, at.index + 1, b, at.index, b->count - at.index);
    b->keys[at.index] = key;
    b->defs[at.index] = m;
    ++b->count;
    note_last_key(order, at.block);
}

void order_remove(HashOrder* order, OrderPlace at) {
    OrderBlock* b = order->blocks[at.block];
    --b->count;
    move_entries(b, at.index, b, at.index + 1, b->count - at.index);
    if (b->count > 0) {
        note_last_key(order, at.block);
        return;
    }
    std::free(b);
    --order->block_count;
    auto after = static_cast<std::size_t>(order->block_count - at.block);
    std::memmove(order->blocks + at.block, order->blocks + at.block + 1,
                 after * sizeof(OrderBlock*));
    std::memmove(order->last_keys + at.block, order->last_keys + at.block + 1,
                 after * sizeof(std::uint64_t));
}

HashOrder* order_of(std::uint16_t hash) {
    if (hash_orders == nullptr) {
        // Zeroed memory from the system: pages of hashes never used stay untouched.
        hash_orders = static_cast<HashOrder**>(std::calloc(1 << 16, sizeof(HashOrder*)));
        if (hash_orders == nullptr) report_fatal("Out of memory");
    }
    HashOrder*& order = hash_orders[hash];
    if (order == nullptr) {
        order = static_cast<HashOrder*>(mem_alloc(sizeof(HashOrder)));
        *order = HashOrder{0, 0, nullptr, nullptr};
    }
    return order;
}

// --- the name filter -------------------------------------------------------------

constexpr int LIMIT_FILTER_MIN_LOG = 9;  // words: 4 KB
constexpr std::size_t SIZE_FILTER_BITS_PER_NAME = 16;

std::uint64_t* filter_words = nullptr;
int filter_log = 0;  // log2 of the words; 0 while there is no filter

// The length of a record's name and its first (up to) eight bytes, as
// name_filter_first reads them: a record's piece holds at least 8 bytes from
// its name on (see record_size), so they are read in one load, and the
// name's NUL is found among them.
std::uint64_t record_first_bytes(const MacroDef* m, std::size_t* length) {
    std::uint64_t first;
    std::memcpy(&first, m->name, sizeof first);
    if constexpr (std::endian::native == std::endian::big) first = __builtin_bswap64(first);
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    std::uint64_t zero = (first - ONES) & ~first & (ONES << 7);
    if (zero == 0) {
        *length = 8 + std::strlen(m->name + 8);
        return first;
    }
    // The lowest flagged byte is the first NUL (flags above it may be false).
    auto n = static_cast<std::size_t>(__builtin_ctzll(zero) / 8);
    *length = n;
    return first & name_filter_masks[n];
}

void filter_set(const MacroDef* m) {
    std::size_t n;
    std::uint64_t first = record_first_bytes(m, &n);
    std::uint64_t mix = name_filter_mix(first, n);
    filter_words[name_filter_word(mix)] |= name_filter_bits(mix);
}

// Makes room for the names defined: a filter with too few bits per name is
// made anew, large enough, from the names now defined. Tells whether it was.
bool filter_grow_for(std::size_t names) {
    auto bits = [](int log) { return (std::size_t{64} << log); };
    if (filter_log != 0 && names * SIZE_FILTER_BITS_PER_NAME <= bits(filter_log)) return false;
    int log = filter_log == 0 ? LIMIT_FILTER_MIN_LOG : filter_log + 1;
    while (names * SIZE_FILTER_BITS_PER_NAME > bits(log)) ++log;
    std::size_t bytes = bits(log) / 8;
    auto* words = static_cast<std::uint64_t*>(mem_alloc(bytes));
    std::memset(words, 0, bytes);
    std::free(filter_words);
    filter_words = words;
    filter_log = log;
    name_filter_shift = static_cast<unsigned>(64 - log);
    if (index_slots != nullptr) for_each_indexed(index_slots, index_mask + 1, filter_set);
    name_filter = filter_words;
    return true;
}

void release_filter() {
    std::free(filter_words);
    filter_words = nullptr;
    filter_log = 0;
    name_filter = nullptr;
    name_filter_shift = 63;
    name_pairs = NamePairTables{};
}

// --- the bucket lists ------------------------------------------------------------

void link_before(MacroDef* m, MacroDef* next) {
    m->link = next;
    m->back = next->back;
    *m->back = m;
    next->back = &m->link;
}

void link_at_end(MacroDef* m, int bucket) {
    MacroDef** tail = tail_of(bucket);
    m->link = nullptr;
    m->back = tail;
    *tail = m;
    bucket_tail[bucket] = &m->link;
}

void unlink_record(MacroDef* m) {
    *m->back = m->link;
    if (m->link != nullptr)
        m->link->back = m->back;
    else
        bucket_tail[m->hash & 63] = m->back;
}

// --- the records' memory -----------------------------------------------------------
// Records and bodies are many and small (a million of each with a million
// names defined): they are cut one after another from large blocks, and one
// given back is kept on the list of its size, in steps of 8 bytes, for the
// next piece of that size. The blocks go back to the heap all at once when
// the table is reset. A piece larger than any list's is the heap's own,
// behind a header that links it into a list of its own for the reset.
constexpr std::size_t SIZE_PIECE_STEP = 8;
constexpr std::size_t LIMIT_LISTED_PIECE = 8192;
constexpr std::size_t SIZE_BLOCK_FIRST = 16384;
constexpr std::size_t SIZE_BLOCK_LAST = std::size_t{1} << 22;  // on huge pages (take_table)

struct FreePiece {
    FreePiece* next;
};
struct LargePiece {
    LargePiece* prev;
    LargePiece* next;
};
static_assert(sizeof(LargePiece) % 16 == 0, "a large piece keeps the heap's alignment");

FreePiece* free_pieces[LIMIT_LISTED_PIECE / SIZE_PIECE_STEP + 1];
char* block_next = nullptr;  // the free rest of the last block
char* block_end = nullptr;
// Each block begins with where it was allocated and the block before it.
struct BlockHead {
    void* held;
    BlockHead* before;
};
static_assert(sizeof(BlockHead) == 16, "pieces after the head keep 16-byte alignment");
BlockHead* last_block = nullptr;
std::size_t block_size_next = SIZE_BLOCK_FIRST;
LargePiece* large_pieces = nullptr;

constexpr std::size_t piece_size(std::size_t n) {
    return (n + SIZE_PIECE_STEP - 1) & ~(SIZE_PIECE_STEP - 1);
}

// Under the address checker, a piece not lent out may not be touched: a
// record or body read after it was given back is reported as a heap one
// would be.
inline void close_piece([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(MARL_ADDRESS_CHECKS)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
inline void open_piece([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(MARL_ADDRESS_CHECKS)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

void give_piece(void* p, std::size_t n) {
    n = piece_size(n);
    if (n > LIMIT_LISTED_PIECE) {
        auto* large = static_cast<LargePiece*>(p) - 1;
        if (large->prev != nullptr)
            large->prev->next = large->next;
        else
            large_pieces = large->next;
        if (large->next != nullptr) large->next->prev = large->prev;
        std::free(large);
        return;
    }
    open_piece(p, n);
    auto* f = static_cast<FreePiece*>(p);
    f->next = free_pieces[n / SIZE_PIECE_STEP];
    free_pieces[n / SIZE_PIECE_STEP] = f;
    close_piece(p, n);
}

[[gnu::noinline]] void* take_new_piece(std::size_t n) {
    if (n > LIMIT_LISTED_PIECE) {
        auto* large = static_cast<LargePiece*>(mem_alloc(sizeof(LargePiece) + n));
        large->prev = nullptr;
        large->next = large_pieces;
        if (large_pieces != nullptr) large_pieces->prev = large;
        large_pieces = large;
        return large + 1;
    }
    // The rest of the last block, too small for this piece, is kept for a
    // smaller one.
    if (block_end - block_next >= static_cast<std::ptrdiff_t>(SIZE_PIECE_STEP))
        give_piece(block_next, static_cast<std::size_t>(block_end - block_next));
    void* held;
    auto* head = static_cast<BlockHead*>(take_table(block_size_next, &held));
    head->held = held;
    head->before = last_block;
    last_block = head;
    block_next = reinterpret_cast<char*>(head + 1);
    block_end = reinterpret_cast<char*>(head) + block_size_next;
    if (block_size_next < SIZE_BLOCK_LAST) block_size_next *= 2;
    close_piece(block_next, static_cast<std::size_t>(block_end - block_next));
    void* p = block_next;
    block_next += n;
    open_piece(p, n);
    return p;
}

// A piece of at least n bytes, aligned to 8.
void* take_piece(std::size_t n) {
    n = piece_size(n);
    if (n <= LIMIT_LISTED_PIECE) {
        FreePiece*& head = free_pieces[n / SIZE_PIECE_STEP];
        if (head != nullptr) {
            FreePiece* f = head;
            open_piece(f, n);
            head = f->next;
            return f;
        }
        if (static_cast<std::size_t>(block_end - block_next) >= n) {
            void* p = block_next;
            block_next += n;
            open_piece(p, n);
            return p;
        }
    }
    return take_new_piece(n);
}

void release_pieces() {
    while (last_block != nullptr) {
        BlockHead* before = last_block->before;
        std::free(last_block->held);
        last_block = before;
    }
    while (large_pieces != nullptr) {
        LargePiece* next = large_pieces->next;
        std::free(large_pieces);
        large_pieces = next;
    }
    for (FreePiece*& head : free_pieces) head = nullptr;
    block_next = nullptr;
    block_end = nullptr;
    block_size_next = SIZE_BLOCK_FIRST;
}

constexpr std::size_t record_size(std::size_t name_length) {
    return sizeof(MacroDef) + name_length + 1;
}
static_assert(piece_size(record_size(0)) >= offsetof(MacroDef, name) + 8,
              "8 bytes from a record's name on are its own");

constexpr std::uint32_t NOT_UNLINKED = 0xFFFFFFFF;

// A fresh record of the name of n characters. With name_slack, 16 bytes from
// name on may be read, and a short name is copied in one or two words: a
// record's piece holds 8 bytes from its name on, and 16 from that of a
// name of 8 characters or more.
MacroDef* new_record(const char* name, std::size_t n, std::uint16_t hash, std::uint32_t full,
                     bool name_slack = false) {
    auto* m = static_cast<MacroDef*>(take_piece(record_size(n)));
    m->link = nullptr;
    m->back = nullptr;
    m->handler = nullptr;
    m->body = nullptr;
    m->hash = hash;
    m->full_hash = full;
    m->param_count = 0;
    m->chain_mark = 0;
    m->unlinked_at = NOT_UNLINKED;
    if (name_slack && n < 8)
        std::memcpy(m->name, name, 8);
    else if (name_slack && n < 16)
        std::memcpy(m->name, name, 16);
    else
        std::memcpy(m->name, name, n + 1);
    return m;
}
static_assert(piece_size(record_size(8)) >= offsetof(MacroDef, name) + 16,
              "16 bytes from the name of 8 characters on are the record's own");

}  // namespace

char* new_body(std::size_t length) {
    return static_cast<char*>(take_piece(length + 1 + SIZE_BODY_SLACK));
}

char* save_body(const char* body, std::size_t length) {
    char* p = new_body(length);
    std::memcpy(p, body, length);
    std::memset(p + length, 0, 1 + SIZE_BODY_SLACK);
    return p;
}

// The size is told again by the body's NUL: a body with a NUL before its end
// goes back as a smaller piece than it was taken as, which wastes its rest
// but never lends out more than it holds.
void release_body(char* body) {
    if (body != nullptr) give_piece(body, std::strlen(body) + 1 + SIZE_BODY_SLACK);
}

namespace {

void release_record(MacroDef* m) {
    release_body(m->body);
    give_piece(m, record_size(std::strlen(m->name)));
}

// Links a new record in front of the first record of its hash with a greater
// name, or at the end of its bucket.
void link_new(MacroDef* m) {
    HashOrder* order = order_of(m->hash);
    std::uint64_t key = name_key(m->name);
    OrderPlace at = find_order_place(order, key, m->name);
    MacroDef* next = order->block_count > 0 ? record_at(order, at) : nullptr;
    // With many names the next record is far from the cache; its link is
    // needed only after the order is updated.
    if (next != nullptr) __builtin_prefetch(next, 1);
    order_insert(order, at, key, m);
    if (next != nullptr)
        link_before(m, next);
    else
        link_at_end(m, m->hash & 63);
    m->unlinked_at = NOT_UNLINKED;
}

// Takes a linked record out of its bucket and its hash's order, and
// releases it.
void unlink_removed(MacroDef* m) {
    HashOrder* order = hash_orders[m->hash];
    order_remove(order, find_order_place(order, name_key(m->name), m->name));
    unlink_record(m);
    release_record(m);
}

constexpr std::size_t SIZE_CHANGES_INITIAL = 256;
constexpr std::size_t LIMIT_REMOVED_KEPT = 4096;  // and an eighth of the names defined

MacroDef* change_record(std::uintptr_t c) {
    return reinterpret_cast<MacroDef*>(c & ~std::uintptr_t{1});
}

bool change_is_removal(std::uintptr_t c) {
    return (c & 1) != 0;
}

void filter_changes();

// Links every change, in the order made. A change is counted as linked only
// once it is, so that a failure to allocate on the way leaves the rest to
// reset_symbols.
void link_changes() {
    filter_changes();
    for (; changes_linked < change_count; ++changes_linked) {
        std::uintptr_t c = changes[changes_linked];
        if (change_is_removal(c)) {
            unlink_removed(change_record(c));
            --removed_kept;
        } else {
            link_new(change_record(c));
        }
    }
    change_count = 0;
    changes_linked = 0;
    changes_filtered = 0;
    changes_hold_all = false;
}

// Puts the names of the new records into the filter: all names at once when
// the filter has to grow (a run of definitions grows it once), else those of
// the changes it does not hold yet.
void filter_changes() {
    if (changes_filtered == change_count || filter_grow_for(index_count)) {
        changes_filtered = change_count;
        return;
    }
    for (; changes_filtered < change_count; ++changes_filtered)
        if (!change_is_removal(changes[changes_filtered]))
            filter_set(change_record(changes[changes_filtered]));
}

// Room for one change more. A record's place in the changes is kept in 32
// bits: before they would overflow, the changes are linked.
void reserve_change() {
    if (change_count >= NOT_UNLINKED - 1) link_changes();
    if (change_count < change_cap) return;
    std::size_t cap = change_cap == 0 ? SIZE_CHANGES_INITIAL : change_cap * 2;
    changes = static_cast<std::uintptr_t*>(mem_grow(changes, cap * sizeof(std::uintptr_t)));
    change_cap = cap;
}

// The records themselves go with their pieces.
void release_changes() {
    std::free(changes);
    changes = nullptr;
    change_count = 0;
    change_cap = 0;
    changes_linked = 0;
    removed_kept = 0;
    changes_filtered = 0;
    changes_hold_all = true;
}

}  // namespace

std::uint16_t name_hash(const char* name) {
    unsigned sum = 0;
    std::size_t n = 0;
    for (; name[n] != '\0'; ++n) sum += static_cast<unsigned char>(name[n]);
    return static_cast<std::uint16_t>(sum + n);
}

void update_name_filter() {
    filter_changes();
}

MacroDef* symbol_bucket(int bucket) {
    link_changes();
    return symbol_buckets[bucket];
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

static MacroDef* find_full(const char* name, std::size_t length, std::uint32_t full) {
    for (std::size_t i = full & index_mask; index_slots[i] != 0; i = (i + 1) & index_mask) {
        if (!slot_may_match(index_slots[i], full)) continue;
        MacroDef* m = slot_record(index_slots[i]);
        if (m->full_hash == full && same_name(m, name, length)) return m;
    }
    return nullptr;
}

MacroDef* find_macro(const char* name, std::size_t length, std::uint16_t hash) {
    if (!hash_may_be_defined(hash) || index_slots == nullptr) return nullptr;
    return find_full(name, length, full_hash(name, length));
}

MacroDef* find_macro_hashed(const char* name, std::size_t length, std::uint16_t hash,
                            std::uint32_t full) {
    if (!hash_may_be_defined(hash) || index_slots == nullptr) return nullptr;
    return find_full(name, length, full);
}

bool symbol_index_is_large() {
    return index_mask >= LIMIT_SMALL_INDEX;
}

void prefetch_index_slot(std::uint32_t full) {
    if (index_slots != nullptr) __builtin_prefetch(&index_slots[full & index_mask]);
}

void prefetch_macro_after(const char* text) {
    if (index_slots == nullptr) return;
    while (*text == ' ' || *text == '\t') ++text;
    // The name's hash as full_hash gives it, taken while the name is scanned.
    std::uint32_t h = 2166136261u;
    const char* p = text;
    static_assert(CLASS_LETTER == CLASS_DIGIT + 1, "one range test for both");
    for (auto c = static_cast<unsigned char>(*p);
         static_cast<unsigned char>(CharClass[c] - CLASS_DIGIT) <= 1;
         c = static_cast<unsigned char>(*++p))
        h = (h ^ c) * 16777619u;
    if (p != text) __builtin_prefetch(&index_slots[h & index_mask]);
}

namespace {

MacroDef* define_new(const char* name, std::size_t n, std::uint16_t hash, std::uint32_t full,
                     bool name_slack) {
    // Room first: once the record is taken, nothing may fail before it is held.
    reserve_change();
    index_reserve();
    MacroDef* m = new_record(name, n, hash, full, name_slack);
    index_place(m);
    ++index_count;
    m->unlinked_at = static_cast<std::uint32_t>(change_count);
    changes[change_count++] = reinterpret_cast<std::uintptr_t>(m);
    ++names_starting_with[static_cast<unsigned char>(m->name[0])];
    hash_defined[hash >> 3] =
        static_cast<std::uint8_t>(hash_defined[hash >> 3] | (1u << (hash & 7)));
    name_pairs_add(m->name);
    ++symbols_version;
    return m;
}

}  // namespace

MacroDef* define_new_macro(const char* name, std::size_t n, std::uint16_t hash,
                           std::uint32_t full) {
    return define_new(name, n, hash, full, true);
}

MacroDef* define_macro(const char* name) {
    std::uint16_t hash = name_hash(name);
    std::size_t n = std::strlen(name);
    std::uint32_t full = full_hash(name, n);
    MacroDef* old =
        hash_may_be_defined(hash) && index_slots != nullptr ? find_full(name, n, full) : nullptr;
    if (old == nullptr) return define_new(name, n, hash, full, false);
    // The new record takes the old one's place everywhere.
    MacroDef* m = new_record(name, n, hash, full);
    index_slots[index_find_slot(old)] = slot_for(m);
    if (old->unlinked_at != NOT_UNLINKED) {
        m->unlinked_at = old->unlinked_at;
        changes[m->unlinked_at] = reinterpret_cast<std::uintptr_t>(m);
    } else {
        HashOrder* order = hash_orders[hash];
        OrderPlace at = find_order_place(order, name_key(name), name);
        order->blocks[at.block]->defs[at.index] = m;
        link_before(m, old);
        unlink_record(old);
    }
    release_record(old);
    ++symbols_version;
    return m;
}

bool define_macro_delete(const char* name) {
    std::uint16_t hash = name_hash(name);
    if (!hash_may_be_defined(hash) || index_slots == nullptr) return false;
    std::size_t n = std::strlen(name);
    MacroDef* m = find_full(name, n, full_hash(name, n));
    if (m == nullptr) return false;
    bool last_change = m->unlinked_at != NOT_UNLINKED && m->unlinked_at + 1 == change_count;
    if (change_count != 0 && !last_change) reserve_change();
    index_remove(m);
    --names_starting_with[static_cast<unsigned char>(m->name[0])];
    ++symbols_version;
    if (last_change) {
        // Nothing was placed after it: as if it had never been made.
        --change_count;
        if (changes_filtered > change_count) changes_filtered = change_count;
        release_record(m);
    } else if (change_count == 0) {
        unlink_removed(m);
    } else {
        release_body(m->body);
        m->body = nullptr;
        m->unlinked_at = REMOVED_KEPT;
        changes[change_count++] = reinterpret_cast<std::uintptr_t>(m) | 1;
        ++removed_kept;
        if (removed_kept > LIMIT_REMOVED_KEPT && removed_kept > index_count / 8) link_changes();
    }
    return true;
}

void reset_symbols() {
    release_changes();
    release_pieces();
    for (MacroDef*& head : symbol_buckets) head = nullptr;
    for (MacroDef**& tail : bucket_tail) tail = nullptr;
    if (hash_orders != nullptr) {
        for (std::size_t h = 0; h < (1u << 16); ++h) {
            HashOrder* order = hash_orders[h];
            if (order == nullptr) continue;
            for (int b = 0; b < order->block_count; ++b) std::free(order->blocks[b]);
            std::free(order->blocks);
            std::free(order->last_keys);
            std::free(order);
        }
        std::free(hash_orders);
        hash_orders = nullptr;
    }
    std::memset(hash_defined, 0, sizeof hash_defined);
    std::memset(names_starting_with, 0, sizeof names_starting_with);
    ++symbols_version;
    std::free(index_held);
    index_held = nullptr;
    index_slots = nullptr;
    index_mask = 0;
    index_count = 0;
    release_filter();
}

}  // namespace marl
