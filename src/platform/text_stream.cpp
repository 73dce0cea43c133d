// DOS text-mode input streams: block reads with CR-LF folding and Ctrl-Z as the
// end of text, handed out as line pieces of bounded length. A piece is handed
// out in place: it stays in the block, terminated by a NUL written over the
// byte after it, which is put back before the next piece is cut. A big
// regular file is read ahead on a second thread, into blocks of a small ring
// that the pieces are then cut from in turn.
#include "platform/text_stream.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#define MARL_READ_AHEAD 1
#else
#define MARL_READ_AHEAD 0
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MARL_WIDE_STREAM 1
#define MARL_WIDE_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define MARL_WIDE_STREAM 0
#endif

#include "platform/cpu.h"
#include "platform/heap.h"

namespace marl {

namespace {
constexpr std::size_t SIZE_STREAM_BLOCK = 1 << 16;  // bytes of one read
// A file with more bytes than this after its first block is read ahead.
constexpr std::uint64_t SIZE_READ_AHEAD = 4 << 20;
constexpr char DOS_EOF = 0x1A;
constexpr std::size_t SIZE_BLOCK_SLACK = 64;       // at least SIZE_TEXT_SLACK
constexpr std::size_t SIZE_FIRST_EXTENSION = 256;  // see stream_extend_lines
constexpr std::size_t SIZE_NEAR_STOP = 1024;       // see near_stops
constexpr int LIMIT_NEAR_STOPS = 2;
static_assert(SIZE_BLOCK_SLACK >= SIZE_TEXT_SLACK);
// A block: headroom for the caller, room for the unread end of the block
// before (less than a piece), the bytes of one read from SIZE_BLOCK_FRONT on,
// the NUL after a piece that ends with them, and the slack after it (the
// reader's, and the newline search's). Every read of a block reads to the
// same place, so a block holds the same bytes whichever thread read it.
constexpr std::size_t SIZE_BLOCK_FRONT = SIZE_PIECE_HEADROOM + LIMIT_PIECE_CAP;
constexpr std::size_t SIZE_BLOCK = SIZE_BLOCK_FRONT + SIZE_STREAM_BLOCK + 1 + SIZE_BLOCK_SLACK;

long system_read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}
}  // namespace

StreamReadFunction stream_read_function = system_read;
bool stream_wide_checks = MARL_WIDE_STREAM && cpu_has_wide_vectors();
std::uint64_t stream_ahead_above = MARL_READ_AHEAD ? SIZE_READ_AHEAD : UINT64_MAX;

namespace {
int expected_fd = -1;
std::uint64_t expected_size = 0;
}  // namespace

void stream_expect_size(int fd, std::uint64_t size) {
    expected_fd = fd;
    expected_size = size;
}

namespace {
// What one read of a block brought: the bytes of text (up to a Ctrl-Z),
// whether the text ends with them, the error of a read that failed, and the
// bytes of the file still to read.
struct BlockRead {
    std::size_t n;
    bool at_end;
    int error;
    std::uint64_t left;
};

// One read into the block at `block` from SIZE_BLOCK_FRONT on. One read per
// block keeps pipes responsive. The text ends when the descriptor has nothing
// more (or fails) or a Ctrl-Z ends it; left counts down a regular file's
// bytes, when known, so that its end needs no read that returns nothing.
BlockRead read_block(int fd, char* block, std::uint64_t left) {
    char* to = block + SIZE_BLOCK_FRONT;
    for (;;) {
        long n = stream_read_function(fd, to, SIZE_STREAM_BLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A failed read ends the text too; the caller asks for the error.
            std::memset(to, 0, 1 + SIZE_BLOCK_SLACK);
            return {0, true, n < 0 ? (errno != 0 ? errno : EIO) : 0, left};
        }
        // A Ctrl-Z ends the text: whatever follows it is never delivered.
        if (void* z = std::memchr(to, DOS_EOF, static_cast<std::size_t>(n)))
            return {static_cast<std::size_t>(static_cast<char*>(z) - to), true, 0, left};
        auto got = static_cast<std::uint64_t>(n);
        bool all_in = false;
        if (left > 0) {
            // All of the file's bytes are in: no read is needed to learn so.
            left = got < left ? left - got : 0;
            all_in = left == 0;
        }
        // What lies after the bytes read may be looked at (find_newline reads
        // 16 bytes at a time); keep it defined, the byte right after them too.
        std::memset(to + n, 0, 1 + SIZE_BLOCK_SLACK);
        return {static_cast<std::size_t>(n), all_in, 0, left};
    }
}

#if MARL_READ_AHEAD
// The ring of blocks read ahead. Block 0 of the file is read by the stream
// itself, into its own block, which is slot 0; block i goes to slot i % the
// ring's size. Block i may be read once the stream has let go of block
// i - COUNT_AHEAD_SLOTS, the one before in its slot. Whoever holds the turn
// reads the next block: the reader, ahead, or the stream itself when it needs
// a block not read yet (the reader was not given the time to), so that the
// stream never waits for the reader to wake.
constexpr std::uint32_t COUNT_AHEAD_SLOTS = 4;
// How long the reader pauses, at first and at least and at most, when the
// ring is full; in nanoseconds. It sleeps on a timer, so that the stream
// never pays for waking it.
constexpr long TIME_FIRST_PAUSE = 100'000;
constexpr long TIME_LEAST_PAUSE = 10'000;
constexpr long TIME_LONGEST_PAUSE = 4'000'000;
// Rounds of the stream's spin for the turn (held by the reader while it
// reads a block) before it sleeps.
constexpr int LIMIT_TURN_SPINS = 4000;
// The stream times the blocks it takes in rounds of this many; the reader
// keeps ahead of a stream that takes a round in this time or more (25 us a
// block), in nanoseconds.
constexpr std::uint32_t COUNT_ROUND_BLOCKS = 16;
constexpr long TIME_FAST_ROUND = COUNT_ROUND_BLOCKS * 25'000L;
// The reader's stack: it calls the read function and little else.
constexpr std::size_t SIZE_READER_STACK = 64 * 1024;

// Which 64 bytes of a block read ahead, counted from SIZE_BLOCK_FRONT, may
// hold something that ends the lines joined into a piece (see next_odd_look):
// noted by the reader for each block it reads, so that the stream's look at
// the lines passes the others without looking at their bytes. The first 64
// bytes (after the bytes carried in front) and those at the end of the bytes
// read are always noted.
constexpr std::size_t COUNT_NOTE_WORDS = SIZE_STREAM_BLOCK / 64 / 64;
struct LookNotes {
    bool noted;  // none for a block the stream read itself
    std::uint64_t odd[COUNT_NOTE_WORDS];
};
#if MARL_WIDE_STREAM
MARL_WIDE_TARGET void note_odd_looks(const char* data, std::size_t n, LookNotes* notes);
#endif

struct ReadAhead {
    // Written by the stream: the number of the block it cuts pieces from
    // (those below are let go), and a request to stop.
    alignas(64) std::atomic<std::uint32_t> current{0};
    std::atomic<bool> stop{false};
    // The blocks read so far (block 0 included), the turn to read the next
    // (1 while it is held, 2 while it is held and the stream waits for it),
    // and whether the text has ended: written under the turn.
    alignas(64) std::atomic<std::uint32_t> read{1};
    std::atomic<std::uint32_t> turn{0};
    std::atomic<bool> ended{false};
    int fd = -1;
    std::uint64_t left = 0;
    pthread_t thread{};
    char* slots[COUNT_AHEAD_SLOTS] = {};
    BlockRead reads[COUNT_AHEAD_SLOTS] = {};
    LookNotes notes[COUNT_AHEAD_SLOTS] = {};
    bool wide = false;  // the reader may note the looks of its blocks
    // Set by the stream when it first looks at the lines of a block it
    // could have had notes of: text read otherwise needs none.
    std::atomic<bool> notes_asked{false};
    // Set by the stream when it takes the blocks faster than the reader can
    // keep ahead: the reader ends, and the stream reads the blocks itself.
    std::atomic<bool> retired{false};
    long round_start = 0;           // when the stream took the first block of a round
    long pause = TIME_FIRST_PAUSE;  // the reader's
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t seen, long ns) {
    timespec limit{ns / 1'000'000'000, ns % 1'000'000'000};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen,
              ns >= 0 ? &limit : nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

long time_now() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

// Reads block i, under the turn; the reader notes its looks.
void read_block_ahead(ReadAhead* a, std::uint32_t i, bool by_reader) {
    char* block = a->slots[i % COUNT_AHEAD_SLOTS];
    BlockRead r = read_block(a->fd, block, a->left);
    a->left = r.left;
    a->reads[i % COUNT_AHEAD_SLOTS] = r;
    LookNotes& notes = a->notes[i % COUNT_AHEAD_SLOTS];
    notes.noted = false;
#if MARL_WIDE_STREAM
    if (by_reader && a->wide && a->notes_asked.load(std::memory_order_relaxed)) {
        note_odd_looks(block + SIZE_BLOCK_FRONT, r.n, &notes);
        notes.noted = true;
    }
#endif
    if (r.at_end) a->ended.store(true, std::memory_order_relaxed);
    a->read.store(i + 1, std::memory_order_release);
}

void give_turn_back(ReadAhead* a) {
    if (a->turn.exchange(0, std::memory_order_release) == 2) futex_wake(&a->turn);
}

// The reader's pause while the ring is full, on a timer, set so that about
// half the ring is free when it wakes; false when it is told to stop.
bool pause_reading(ReadAhead* a, std::uint32_t i) {
    long start = time_now();
    for (;;) {
        std::uint32_t current = a->current.load(std::memory_order_acquire);
        if (a->stop.load(std::memory_order_acquire)) return false;
        if (i < current + COUNT_AHEAD_SLOTS) {
            // The pause goes half of the way to the one that would have
            // found half the ring free.
            std::uint32_t free = current + COUNT_AHEAD_SLOTS - i;
            long aimed = (time_now() - start) * (COUNT_AHEAD_SLOTS / 2) / free;
            long pause = (a->pause + aimed) / 2;
            a->pause = pause < TIME_LEAST_PAUSE     ? TIME_LEAST_PAUSE
                       : pause > TIME_LONGEST_PAUSE ? TIME_LONGEST_PAUSE
                                                    : pause;
            return true;
        }
        futex_wait(&a->current, current, a->pause);
    }
}

void* read_ahead(void* arg) {
    auto* a = static_cast<ReadAhead*>(arg);
    // Its timer wakes it: let the system keep it close to time.
    ::prctl(PR_SET_TIMERSLACK, 5'000UL, 0UL, 0UL, 0UL);
    for (;;) {
        // The stream's block then, or a later one; the slots of the blocks
        // below it are free.
        std::uint32_t current = a->current.load(std::memory_order_acquire);
        if (a->stop.load(std::memory_order_acquire) || a->ended.load(std::memory_order_acquire) ||
            a->retired.load(std::memory_order_relaxed))
            return nullptr;
        std::uint32_t i = a->read.load(std::memory_order_acquire);
        if (i >= current + COUNT_AHEAD_SLOTS) {
            if (!pause_reading(a, i)) return nullptr;
            continue;
        }
        std::uint32_t free = 0;
        if (!a->turn.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            // The stream reads a block itself: it needs it now.
            futex_wait(&a->turn, 1, TIME_LEAST_PAUSE);
            continue;
        }
        i = a->read.load(std::memory_order_relaxed);
        if (!a->ended.load(std::memory_order_relaxed) && i < current + COUNT_AHEAD_SLOTS)
            read_block_ahead(a, i, true);
        give_turn_back(a);
    }
}

// The stream takes block i: where it takes the blocks of a round faster
// than the reader can read them in turn (its copies are slower than the
// stream's own, and the stream then waits for it), the reader retires.
void note_block_taken(ReadAhead* a, std::uint32_t i) {
    if (i % COUNT_ROUND_BLOCKS != 0) return;
    long now = time_now();
    if (a->round_start != 0 && now - a->round_start < TIME_FAST_ROUND)
        a->retired.store(true, std::memory_order_relaxed);
    a->round_start = now;
}

// The stream's wait for block i: read by the reader, or by the stream
// itself when the turn is free.
void get_block(ReadAhead* a, std::uint32_t i) {
    note_block_taken(a, i);
    int spins = 0;
    while (a->read.load(std::memory_order_acquire) <= i) {
        std::uint32_t free = 0;
        if (a->turn.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            bool here = a->read.load(std::memory_order_relaxed) <= i;
            if (here) read_block_ahead(a, i, false);
            bool ended = a->ended.load(std::memory_order_relaxed);
            give_turn_back(a);
            // The text ends here: a reader that pauses can end now, not when
            // the stream is closed.
            if (here && ended) futex_wake(&a->current);
            return;
        }
        if (++spins < LIMIT_TURN_SPINS) {
            spin_pause();
            continue;
        }
        // The reader holds the turn for long (it does not run): sleep until
        // it gives it back.
        std::uint32_t held = 1;
        if (a->turn.compare_exchange_strong(held, 2, std::memory_order_relaxed) || held == 2)
            futex_wait(&a->turn, 2, -1);
    }
}
#endif
}  // namespace

struct TextStream {
    int fd;
    bool at_end;         // no more bytes will be read from fd
    int error;           // errno of the read that failed, or 0
    std::uint64_t left;  // bytes of a regular file still to read; 0: unknown
    char* block;         // the block pieces are cut from: own_block, or one read ahead
    std::size_t head;    // next unread byte in block
    std::size_t tail;    // end of the bytes in block
    char* held_at;       // where the last piece's NUL stands, or none
    char held;           // the byte it covers
    // The last piece ends with a plain whole line that the lines after it
    // may join (see stream_extend_lines).
    bool joinable;
    // End of the lines from a piece's end that stream_extend_lines found
    // to be neither marker lines nor too long, or none.
    char* checked_to;
    std::size_t extend_by;  // bytes the next extension looks at
    // Where the lines handed over since the last piece or stop began, and
    // how many times in a row the caller stopped soon after such a place
    // (at anything but a line end) in this block: text with stops in every
    // few lines is looked at by the stream again, as it is anyway.
    char* extended_from;
    int near_stops;
#if MARL_READ_AHEAD
    ReadAhead* ahead;        // the reading ahead of a big file, or none
    const LookNotes* notes;  // what the reader noted of the block's looks, or none
#endif
    char own_block[SIZE_BLOCK];
};

namespace {
// The last stream closed, kept for the next one: an include opens and
// closes a stream of a 64 KB block each time.
TextStream* spare_stream = nullptr;
}  // namespace

TextStream* stream_from_fd(int fd) {
    TextStream* s = spare_stream;
    spare_stream = nullptr;
    if (s == nullptr) s = static_cast<TextStream*>(heap_resize(nullptr, sizeof(TextStream)));
    if (s == nullptr) return nullptr;
    s->fd = fd;
    s->at_end = false;
    s->error = 0;
    s->left = fd == expected_fd ? expected_size : 0;
    expected_fd = -1;
    s->block = s->own_block;
    s->head = SIZE_BLOCK_FRONT;
    s->tail = SIZE_BLOCK_FRONT;
    s->held_at = nullptr;
    s->held = 0;
    s->joinable = false;
    s->checked_to = nullptr;
    s->extend_by = SIZE_FIRST_EXTENSION;
    s->extended_from = nullptr;
    s->near_stops = 0;
#if MARL_READ_AHEAD
    s->ahead = nullptr;
    s->notes = nullptr;
#endif
    std::memset(s->block + s->tail, 0, 1 + SIZE_BLOCK_SLACK);
    return s;
}

TextStream* stream_from_text(const char* text, std::size_t n) {
    TextStream* s = stream_from_fd(-1);
    if (s == nullptr) return nullptr;
    s->at_end = true;
    s->left = 0;
    std::memcpy(s->block + s->head, text, n);
    s->tail = s->head + n;
    std::memset(s->block + s->tail, 0, 1 + SIZE_BLOCK_SLACK);
    return s;
}

#if MARL_READ_AHEAD
// Starts the reading ahead of the stream's file after its first block: the
// file is regular, its size known, and much of it is left. Where memory or a
// thread is not to be had, the stream reads on by itself.
//
// One stream at a time reads ahead: a big file included in a big file (in
// itself, nested to the limit) reads by itself, so that the threads and
// their blocks do not grow with the nesting.
static int streams_reading_ahead = 0;

static void start_reading_ahead(TextStream* s) {
    if (streams_reading_ahead > 0) return;
    auto* a = new (std::nothrow) ReadAhead;
    if (a == nullptr) return;
    constexpr std::size_t others = COUNT_AHEAD_SLOTS - 1;
    auto* blocks = static_cast<char*>(std::malloc(others * SIZE_BLOCK));
    if (blocks == nullptr) {
        delete a;
        return;
    }
    a->slots[0] = s->own_block;
    for (std::size_t i = 0; i < others; ++i) a->slots[i + 1] = blocks + i * SIZE_BLOCK;
    a->fd = s->fd;
    a->left = s->left;
    a->wide = MARL_WIDE_STREAM && stream_wide_checks;
    // The reader takes no signal: they stay the stream's thread's, which
    // blocks some while it changes what their handlers read.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, SIZE_READER_STACK);
    int failed = pthread_create(&a->thread, &attributes, read_ahead, a);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed != 0) {
        std::free(blocks);
        delete a;
        return;
    }
    s->ahead = a;
    ++streams_reading_ahead;
}

// Stops the reader (at once where it pauses, else after its read) and
// waits for it to end.
static void stop_reading_ahead(TextStream* s) {
    ReadAhead* a = s->ahead;
    a->stop.store(true, std::memory_order_seq_cst);
    // A pause ends at the change, or when woken; a reader that sees the
    // change sees the stop too, before it reads on (into blocks no longer
    // looked at).
    a->current.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(&a->current);
    pthread_join(a->thread, nullptr);
    std::free(a->slots[1]);
    delete a;
    --streams_reading_ahead;
    s->ahead = nullptr;
    s->notes = nullptr;
    s->block = s->own_block;
}

// The next block read ahead, with the unread bytes of the block before in
// front of its bytes.
static void take_block_ahead(TextStream* s, std::size_t unread) {
    ReadAhead* a = s->ahead;
    std::uint32_t next = a->current.load(std::memory_order_relaxed) + 1;
    get_block(a, next);
    char* block = a->slots[next % COUNT_AHEAD_SLOTS];
    const BlockRead& r = a->reads[next % COUNT_AHEAD_SLOTS];
    std::memcpy(block + SIZE_BLOCK_FRONT - unread, s->block + s->head, unread);
    s->block = block;
    s->head = SIZE_BLOCK_FRONT - unread;
    s->tail = SIZE_BLOCK_FRONT + r.n;
    s->at_end = r.at_end;
    s->error = r.error;
    s->left = r.left;
    const LookNotes& notes = a->notes[next % COUNT_AHEAD_SLOTS];
    s->notes = notes.noted ? &notes : nullptr;
    a->current.store(next, std::memory_order_release);  // the block before is let go
}
#endif

// Reads more bytes after the unread ones, which move in front of them first
// (they are fewer than a piece: they hold no newline). Sets at_end when the
// text ends, noting a read's error.
static void read_more(TextStream* s) {
    std::size_t unread = s->tail - s->head;
    s->checked_to = nullptr;  // the lines move
    s->near_stops = 0;
#if MARL_READ_AHEAD
    if (s->ahead != nullptr) {
        take_block_ahead(s, unread);
        return;
    }
    bool first = s->tail == SIZE_BLOCK_FRONT && unread == 0;
#endif
    std::memmove(s->block + SIZE_BLOCK_FRONT - unread, s->block + s->head, unread);
    s->head = SIZE_BLOCK_FRONT - unread;
    BlockRead r = read_block(s->fd, s->block, s->left);
    s->tail = SIZE_BLOCK_FRONT + r.n;
    s->at_end = r.at_end;
    s->error = r.error;
    s->left = r.left;
#if MARL_READ_AHEAD
    if (first && !s->at_end && s->left > stream_ahead_above) start_reading_ahead(s);
#endif
}

long stream_whole_text(TextStream* s, const char** text) {
    static_assert(SIZE_WHOLE_TEXT <= SIZE_STREAM_BLOCK);
    if (s->left == 0 || s->left > SIZE_WHOLE_TEXT || s->head != SIZE_BLOCK_FRONT ||
        s->tail != s->head || s->at_end)
        return -1;
    read_more(s);
    if (!s->at_end || s->error != 0) return -1;
    *text = s->block + s->head;
    return static_cast<long>(s->tail - s->head);
}

// The first newline among the n bytes at p, or none. Lines are short: a look
// at 64 bytes at a time, inline, costs less than a call of memchr, and ends
// for most lines after one round. The block has room after its last byte, so
// a look may pass the end of the n bytes.
static char* find_newline(char* p, std::size_t n) {
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    auto hits = [&](std::size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))));
    };
    for (std::size_t i = 0; i < n; i += 64) {
        std::uint64_t mask = hits(i) | hits(i + 16) << 16 | hits(i + 32) << 32 | hits(i + 48) << 48;
        if (mask != 0) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctzll(mask));
            return k < n ? p + k : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<char*>(std::memchr(p, '\n', n));
#endif
}

char* stream_next_piece(TextStream* s, std::size_t cap, std::size_t* length) {
    // The byte under the last piece's NUL is put back. It is usually the
    // first byte of this piece, which is then looked at as the value kept: a
    // 16-byte look right over a byte just stored would wait for the store.
    int first = -1;
    s->joinable = false;
    s->extended_from = nullptr;
    if (s->held_at != nullptr) {
        *s->held_at = s->held;
        if (s->held_at == s->block + s->head) first = static_cast<unsigned char>(s->held);
        s->held_at = nullptr;
    }
    if (cap > LIMIT_PIECE_CAP) cap = LIMIT_PIECE_CAP;
    std::size_t room = cap - 1;  // characters a piece may hold
    for (;;) {
        std::size_t avail = s->tail - s->head;
        char* from = s->block + s->head;
        // A piece takes at most cap bytes of the file: room characters, and a
        // CR that is dropped before the LF that ends it.
        std::size_t window = avail < cap ? avail : cap;
        char* nl;
        if (first < 0 || window == 0)
            nl = find_newline(from, window);
        else
            nl = first == '\n' ? from : find_newline(from + 1, window - 1);
        if (nl == nullptr && avail < cap && !s->at_end) {
            read_more(s);
            first = -1;
            continue;
        }
        if (avail == 0) return nullptr;
        std::size_t len;
        if (nl != nullptr && nl > from && nl[-1] == '\r') {
            // CR-LF: the LF takes the place of the CR.
            len = static_cast<std::size_t>(nl - from);
            from[len - 1] = '\n';
            s->head += len + 1;
            from[len] = '\0';  // over the LF, which is used up
            *length = len;
            return from;
        }
        if (nl != nullptr && static_cast<std::size_t>(nl - from) < room)
            len = static_cast<std::size_t>(nl - from) + 1;
        else
            len = avail < room ? avail : room;
        s->head += len;
        s->held_at = from + len;
        s->held = from[len];
        from[len] = '\0';
        *length = len;
        return from;
    }
}

int stream_error(const TextStream* s) {
    return s->error;
}

// Bits of the 16 bytes at p that equal c.
static inline std::uint64_t bytes_equal(const char* p, char c) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
    // Eight bytes a word: a byte of x is zero exactly where the text has c;
    // its top bit is set in `zero`, and the multiplication gathers the eight
    // top bits into the word's last byte, the first byte's bit lowest.
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    auto eight = [&](const char* q) {
        std::uint64_t w;
        std::memcpy(&w, q, sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        std::uint64_t x = w ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
        std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
        return ((zero >> 7) * 0x0102040810204080ull) >> 56;
    };
    return eight(p) | eight(p + 8) << 8;
#endif
}

// Whether the line of n bytes at p (its newline included) is one the reader
// must meet at the start of a piece: a marker line.
static bool is_marker_text(const char* p, std::size_t n) {
    return (n == 7 && std::memcmp(p, "bitmap\n", 7) == 0) ||
           (n == 4 && std::memcmp(p, "avi\n", 4) == 0) ||
           (n == 6 && std::memcmp(p, "sound\n", 6) == 0);
}

// Whether the line of n bytes at p, which ends in a CR-LF, is a marker line
// once the CR-LF is folded.
static bool is_marker_folded(const char* p, std::size_t n) {
    char folded[8];
    if (n < 5 || n > 8) return false;
    std::memcpy(folded, p, n - 2);
    folded[n - 2] = '\n';
    return is_marker_text(folded, n - 1);
}

// The lines that end in the 64 bytes at p, one by one, for a look with a
// byte that may end the joined lines (see whole_lines_end_by): nl and special
// are its masks, *line the start of the line that holds p. Returns where the
// joined lines end, or none when they go on after the look (*line is then
// the start of its last line).
template <class Look>
[[gnu::always_inline]] inline char* lines_in_look(const Look& look, char* p, std::uint64_t nl,
                                                  std::uint64_t special, char** at,
                                                  std::size_t cap) {
    char* line = *at;
    // Lines that end before the first NUL or CR of these bytes.
    std::uint64_t bs = special == 0 ? 0 : look.backslashes(p);
    std::uint64_t stop = special & ~bs;
    std::uint64_t ends = nl;
    if (stop != 0) ends &= (std::uint64_t{1} << __builtin_ctzll(stop)) - 1;
    for (; ends != 0; ends &= ends - 1) {
        char* q = p + __builtin_ctzll(ends);  // a line end
        auto n = static_cast<std::size_t>(q - line) + 1;
        if (n > cap - 1 || is_marker_text(line, n)) return line;
        if (Look::crs_unseen && n >= 2 && line[n - 2] == '\r' && is_marker_folded(line, n))
            return line;
        line = q + 1;
        if (q[-1] == '\\') return line;  // the next line goes on from it
    }
    if (stop != 0 || static_cast<std::size_t>(p + 64 - line) > cap - 1) return line;
    *at = line;
    return nullptr;
}

// The end of the lines after `from` that may join the piece ending there:
// whole lines in the block, each of at most cap - 1 characters, with no NUL
// and no CR in them, none a marker line, and none after a line that ends in
// a backslash. `from` is the end of a line with none of these either.
//
// Look gives the newlines of the 64 bytes at p as bits, and the NULs, CRs and
// backslashes ("special" bytes), and the backslashes alone; the block has
// room after its last byte for the look.
template <class Look>
[[gnu::always_inline]] inline char* whole_lines_end_by(const Look& look, char* end, char* from,
                                                       std::size_t cap) {
    char* line = from;  // start of the line being looked at
    // Newlines of the 64 bytes before p: bit 63 is p[-1], which is one.
    std::uint64_t prev_nl = std::uint64_t{1} << 63;
    std::uint64_t bs_before = 0;  // 1 when p[-1] is a backslash
    for (char* p = from; p < end; p += 64) {
        std::uint64_t nl = 0, special = 0;
        look.masks(p, &nl, &special);
        auto in_block = static_cast<std::size_t>(end - p);
        if (in_block < 64) [[unlikely]] {
            std::uint64_t inside = (std::uint64_t{1} << in_block) - 1;
            nl &= inside;
            special &= inside;
        }
        // The line ends of lines 4, 6 or 7 bytes long (marker lines are):
        // a line end 4, 6 or 7 bytes after the one before; where CRs are not
        // looked at, also 5 and 8 (a marker line ending in a CR-LF).
#if defined(__SIZEOF_INT128__)
        using Pair = unsigned __int128;  // the line ends here above those before
        Pair both = Pair{nl} << 64 | prev_nl;
        Pair near = both << 4 | both << 6 | both << 7;
        if constexpr (Look::crs_unseen) near |= both << 5 | both << 8;
        auto short_lines = static_cast<std::uint64_t>((both & near) >> 64);
#else
        auto back = [&](int k) { return nl << k | prev_nl >> (64 - k); };
        std::uint64_t near = back(4) | back(6) | back(7);
        if constexpr (Look::crs_unseen) near |= back(5) | back(8);
        std::uint64_t short_lines = nl & near;
#endif
        if ((special | short_lines | (nl & bs_before)) == 0 &&
            static_cast<std::size_t>(p + 64 - line) <= cap - 1) [[likely]] {
            // No byte here that ends the joined lines, and no line too long:
            // all the lines that end here join.
            char* after = p + 64 - std::countl_zero(nl);  // after the last line end
            line = nl != 0 ? after : line;
            prev_nl = nl;
            bs_before = 0;
            continue;
        }
        if (char* stop = lines_in_look(look, p, nl, special, &line, cap)) return stop;
        prev_nl = nl;
        bs_before = special != 0 && p[63] == '\\';
    }
    return line;
}

// The masks of the base instruction set, 16 bytes at a time.
struct NarrowLineLook {
    static constexpr bool crs_unseen = false;
    void masks(const char* p, std::uint64_t* nl, std::uint64_t* special) const {
        for (int i = 0; i < 4; ++i) {
            const char* q = p + 16 * i;
#if defined(__SSE2__)
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
            auto bits = [](__m128i hit) {
                return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hit))};
            };
            *nl |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) << (16 * i);
            *special |= bits(odd) << (16 * i);
#else
            *nl |= bytes_equal(q, '\n') << (16 * i);
            *special |= (bytes_equal(q, '\0') | bytes_equal(q, '\r') | bytes_equal(q, '\\'))
                        << (16 * i);
#endif
        }
    }
    std::uint64_t backslashes(const char* p) const {
        std::uint64_t bs = 0;
        for (int i = 0; i < 4; ++i) bs |= bytes_equal(p + 16 * i, '\\') << (16 * i);
        return bs;
    }
};

#if MARL_WIDE_STREAM
// The special byte below 0x80 by its low four bits, 0x80 where there is none.
struct SpecialTable {
    alignas(16) char v[16];
    constexpr SpecialTable() : v() {
        for (int i = 0; i < 16; ++i) v[i] = static_cast<char>(0x80);
        v[0] = '\0';
        v['\r' & 15] = '\r';
        v['\\' & 15] = '\\';
    }
};
constexpr SpecialTable special_by_low_bits;

// The masks with the instructions of newer processors, 32 bytes at a time.
// The special bytes come from one byte shuffle: a table by the low four bits
// holds the one byte below 0x80 with those bits that is special (NUL, CR,
// backslash), or 0x80, which no such byte equals; a byte from 0x80 up
// shuffles to 0, which it does not equal either.
struct WideLineLook {
    static constexpr bool crs_unseen = false;
    MARL_WIDE_TARGET static std::uint64_t bits(__m256i hit, int half) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))} << (32 * half);
    }
    MARL_WIDE_TARGET void masks(const char* p, std::uint64_t* nl, std::uint64_t* special) const {
        const __m256i table = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(special_by_low_bits.v)));
        for (int i = 0; i < 2; ++i) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            *nl |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), i);
            *special |= bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v), i);
        }
    }
    MARL_WIDE_TARGET std::uint64_t backslashes(const char* p) const {
        std::uint64_t bs = 0;
        for (int i = 0; i < 2; ++i) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            bs |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')), i);
        }
        return bs;
    }
};

// The byte before a line end that may end a marker line ("avi", "sound",
// "bitmap") or continue the line (a backslash), by its low four bits, as
// special_by_low_bits; 0x80 where there is none.
struct LastByteTable {
    alignas(16) char v[16];
    constexpr LastByteTable() : v() {
        for (int i = 0; i < 16; ++i) v[i] = static_cast<char>(0x80);
        v['i' & 15] = 'i';
        v['d' & 15] = 'd';
        v['p' & 15] = 'p';
        v['\\' & 15] = '\\';
    }
};
constexpr LastByteTable last_byte_by_low_bits;

// The start of the line that holds p, from `from` (a line start) on. The
// line end before p is most often among the 64 bytes before it.
MARL_WIDE_TARGET static char* line_start_before(char* from, char* p) {
    if (p - from >= 64) {
        std::uint64_t nl = 0, special = 0;
        WideLineLook{}.masks(p - 64, &nl, &special);
        if (nl != 0) return p - std::countl_zero(nl);
    }
#if defined(__GLIBC__)
    auto* nl = static_cast<char*>(::memrchr(from, '\n', static_cast<std::size_t>(p - from)));
    return nl != nullptr ? nl + 1 : from;
#else
    while (p > from && p[-1] != '\n') --p;
    return p;
#endif
}

// The tables of the look at 64 bytes that asks whether anything in them may
// end the joined lines (see next_odd_look).
struct OddLook {
    __m256i special_table, last_table, newline;
    MARL_WIDE_TARGET OddLook()
        : special_table(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(special_by_low_bits.v)))),
          last_table(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(last_byte_by_low_bits.v)))),
          newline(_mm256_set1_epi8('\n')) {}
    // Whether the 64 bytes at p hold such a byte; their newlines in *ends.
    [[gnu::always_inline]] MARL_WIDE_TARGET bool odd_at(const char* p, __m256i* ends) const {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 31));
        __m256i n0 = _mm256_cmpeq_epi8(v0, newline);
        __m256i n1 = _mm256_cmpeq_epi8(v1, newline);
        __m256i odd =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(special_table, v0), v0),
                            _mm256_cmpeq_epi8(_mm256_shuffle_epi8(special_table, v1), v1));
        __m256i last0 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(last_table, b0), b0);
        __m256i last1 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(last_table, b1), b1);
        odd = _mm256_or_si256(
            odd, _mm256_or_si256(_mm256_and_si256(n0, last0), _mm256_and_si256(n1, last1)));
        *ends = _mm256_or_si256(n0, n1);
        return !_mm256_testz_si256(odd, odd);
    }
};

// The first look from p on (64 bytes each, while a whole one is left before
// `to`) in which anything may end the joined lines: a NUL, CR or backslash, or
// a line end after "i", "d", "p" or a backslash (where every marker line
// ends, and every line that goes on in the next). Returns the place after the
// last whole look where there is none; *newlines is set when any look before
// the one returned holds a newline.
[[gnu::always_inline]] MARL_WIDE_TARGET inline char* next_odd_look(char* p, const char* to,
                                                                   bool* newlines) {
    const OddLook look;
    __m256i ends = _mm256_setzero_si256();
    for (; to - p >= 64; p += 64) {
        __m256i here;
        if (look.odd_at(p, &here)) break;
        ends = _mm256_or_si256(ends, here);
    }
    *newlines = *newlines || !_mm256_testz_si256(ends, ends);
    return p;
}

#if MARL_READ_AHEAD
// Notes which 64 bytes of the n bytes at `data` next_odd_look would stop at,
// were a look to begin there; those at the start and at the end are noted
// as such without a look.
namespace {
MARL_WIDE_TARGET void note_odd_looks(const char* data, std::size_t n, LookNotes* notes) {
    const OddLook look;
    const std::size_t whole = n / 64;  // the looks the bytes fill
    for (std::size_t w = 0; w < COUNT_NOTE_WORDS; ++w) {
        std::uint64_t odd = 0;
        for (std::size_t b = 0; b < 64; ++b) {
            std::size_t c = w * 64 + b;
            __m256i ends;
            if (c == 0 || c >= whole || look.odd_at(data + 64 * c, &ends))
                odd |= std::uint64_t{1} << b;
        }
        notes->odd[w] = odd;
    }
}
}  // namespace

// Whether the bytes from p to q hold a newline.
MARL_WIDE_TARGET static bool newline_between(const char* p, const char* q) {
    for (; p < q; p += 64) {
        std::uint64_t nl = 0, special = 0;
        WideLineLook{}.masks(p, &nl, &special);
        if (q - p < 64) nl &= (std::uint64_t{1} << (q - p)) - 1;
        if (nl != 0) return true;
    }
    return false;
}
#endif

#if MARL_READ_AHEAD
// next_odd_look in the stream's block, passing by the reader's notes the
// looks over 64 bytes it noted as plain. A look that begins at `from`, or in
// the bytes carried in front of the block's own, is looked at: the byte before
// `from` may have been folded since.
[[gnu::always_inline]] MARL_WIDE_TARGET inline char* next_odd_look_noted(const LookNotes* notes,
                                                                         char* base, char* from,
                                                                         char* p, const char* to,
                                                                         bool* newlines) {
    while (to - p >= 64) {
        if (p != from && p >= base) {
            // The looks from p that cover none of the 64 bytes from the
            // first noted ones on join whole.
            auto at = static_cast<std::size_t>(p - base);
            std::size_t w = at / 64 / 64;
            std::uint64_t bits = notes->odd[w] & (~std::uint64_t{0} << (at / 64 % 64));
            while (bits == 0 && ++w < COUNT_NOTE_WORDS) bits = notes->odd[w];
            std::size_t odd_at =
                w < COUNT_NOTE_WORDS
                    ? 64 * (64 * w + static_cast<std::size_t>(__builtin_ctzll(bits)))
                    : SIZE_STREAM_BLOCK;
            std::size_t plain = odd_at > at ? (odd_at - at) / 64 : 0;
            std::size_t left = static_cast<std::size_t>(to - p) / 64;
            if (plain > left) plain = left;
            if (plain > 0) {
                if (!*newlines) *newlines = newline_between(p, p + 64 * plain);
                p += 64 * plain;
                if (plain == left) return p;
            }
        }
        char* after = next_odd_look(p, p + 64, newlines);
        if (after == p) return p;
        p = after;
    }
    return p;
}
#endif

// whole_lines_end_by with WideLineLook, but only the looks that next_odd_look
// stops at are taken line by line, as whole_lines_end_by takes them; the
// others join whole, without a branch on their lines. Where the lines stand,
// the line start is found again. The text is taken in chunks of at most half
// a piece: any cap - 1 bytes in a row hold a whole chunk, so a line too long
// holds a chunk with no newline, after which whole_lines_end_by takes the
// rest from that chunk's line on.
//
// With notes, the reader's notes of the block's looks are read for the looks
// next_odd_look stops at.
template <bool with_notes>
MARL_WIDE_TARGET char* whole_lines_end_wide_by(TextStream* s, char* from, std::size_t cap) {
    char* end = s->block + s->tail;
    if (cap < 128) return whole_lines_end_by(WideLineLook{}, end, from, cap);
    const std::size_t chunk = cap / 2 / 64 * 64;
    char* p = from;
    for (;;) {
        char* chunk_start = p;
        char* chunk_end = static_cast<std::size_t>(end - p) > chunk ? p + chunk : end;
        bool newlines = false;
        for (;;) {
#if MARL_READ_AHEAD
            if constexpr (with_notes)
                p = next_odd_look_noted(s->notes, s->block + SIZE_BLOCK_FRONT, from, p, chunk_end,
                                        &newlines);
            else
#endif
                p = next_odd_look(p, chunk_end, &newlines);
            if (chunk_end - p < 64) break;
            std::uint64_t nl = 0, special = 0;
            WideLineLook{}.masks(p, &nl, &special);
            newlines = newlines || nl != 0;
            char* line = line_start_before(from, p);
            if (char* stop = lines_in_look(WideLineLook{}, p, nl, special, &line, cap)) return stop;
            p += 64;
        }
        if (!newlines)
            return whole_lines_end_by(WideLineLook{}, end, line_start_before(from, chunk_start),
                                      cap);
        if (p == end) return line_start_before(from, p);
        if (chunk_end == end) {
            // The bytes left, fewer than a look.
            std::uint64_t nl = 0, special = 0;
            WideLineLook{}.masks(p, &nl, &special);
            std::uint64_t inside = (std::uint64_t{1} << (end - p)) - 1;
            char* line = line_start_before(from, p);
            char* stop =
                lines_in_look(WideLineLook{}, p, nl & inside, special & inside, &line, cap);
            return stop != nullptr ? stop : line;
        }
    }
}

MARL_WIDE_TARGET char* whole_lines_end_wide(TextStream* s, char* from, std::size_t cap) {
#if MARL_READ_AHEAD
    if (s->notes != nullptr) return whole_lines_end_wide_by<true>(s, from, cap);
    if (s->ahead != nullptr && !s->ahead->notes_asked.load(std::memory_order_relaxed))
        s->ahead->notes_asked.store(true, std::memory_order_relaxed);
#endif
    return whole_lines_end_wide_by<false>(s, from, cap);
}

// The newlines alone, for lines whose other bytes someone else looks at.
struct WideLineEndLook {
    static constexpr bool crs_unseen = true;
    MARL_WIDE_TARGET void masks(const char* p, std::uint64_t* nl, std::uint64_t*) const {
        for (int i = 0; i < 2; ++i) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            *nl |= WideLineLook::bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), i);
        }
    }
    std::uint64_t backslashes(const char*) const { return 0; }
};

MARL_WIDE_TARGET char* line_ends_end_wide(char* end, char* from, std::size_t cap) {
    return whole_lines_end_by(WideLineEndLook{}, end, from, cap);
}
#endif

struct NarrowLineEndLook {
    static constexpr bool crs_unseen = true;
    void masks(const char* p, std::uint64_t* nl, std::uint64_t*) const {
        for (int i = 0; i < 4; ++i) *nl |= bytes_equal(p + 16 * i, '\n') << (16 * i);
    }
    std::uint64_t backslashes(const char*) const { return 0; }
};

// The end of the whole lines before `end` from `from` (a line start) that
// are neither marker lines (nor would be with a CR-LF folded) nor longer than
// cap - 1 characters: their other bytes are not looked at.
static char* line_ends_end(char* end, char* from, std::size_t cap) {
#if MARL_WIDE_STREAM
    if (stream_wide_checks) return line_ends_end_wide(end, from, cap);
#endif
    return whole_lines_end_by(NarrowLineEndLook{}, end, from, cap);
}

static char* whole_lines_end(TextStream* s, char* from, std::size_t cap) {
#if MARL_WIDE_STREAM
    if (stream_wide_checks) return whole_lines_end_wide(s, from, cap);
#endif
    return whole_lines_end_by(NarrowLineLook{}, s->block + s->tail, from, cap);
}

// Whether the piece just cut is a plain whole line, which the lines after it
// may join: one that ends in a newline (not folded from a CR-LF), with no
// backslash before it, no NUL and no CR, and no marker line.
static bool plain_line_piece(const TextStream* s, const char* piece, std::size_t n) {
    return s->held_at != nullptr && piece[n - 1] == '\n' && (n < 2 || piece[n - 2] != '\\') &&
           !is_marker_text(piece, n) && std::memchr(piece, '\0', n) == nullptr &&
           std::memchr(piece, '\r', n) == nullptr;
}

// Moves the NUL after the piece to `end`, putting back the byte under it.
static void end_piece_at(TextStream* s, char* end) {
    *s->held_at = s->held;
    s->head = static_cast<std::size_t>(end - s->block);
    s->held_at = end;
    s->held = *end;
    *end = '\0';
}

char* stream_next_text(TextStream* s, std::size_t cap, std::size_t* length) {
    // Where the block holds a plain whole line at the head, the look at the
    // lines takes it too: the piece is the lines it joins, as the line cut
    // first and the lines joined after it would be.
    s->joinable = false;
    s->extended_from = nullptr;
    if (s->held_at != nullptr) {
        *s->held_at = s->held;
        s->held_at = nullptr;
    }
    char* from = s->block + s->head;
    if (char* end = whole_lines_end(s, from, cap); end != from) {
        s->head = static_cast<std::size_t>(end - s->block);
        s->held_at = end;
        s->held = *end;
        *end = '\0';
        *length = static_cast<std::size_t>(end - from);
        // The lines after may join too, unless the last ends in a backslash.
        s->joinable = end - from < 2 || end[-2] != '\\';
        return from;
    }
    char* piece = stream_next_piece(s, cap, length);
    if (piece == nullptr) return piece;
    std::size_t n = *length;
    // Only a plain whole line takes the lines after it along.
    if (!plain_line_piece(s, piece, n)) return piece;
    *s->held_at = s->held;  // the lines are looked at as they are
    char* end = whole_lines_end(s, piece + n, cap);
    end_piece_at(s, end);
    *length = static_cast<std::size_t>(end - piece);
    // The lines after may join too, unless the last ends in a backslash.
    s->joinable = end == piece + n || end[-2] != '\\';
    return piece;
}

char* stream_next_line(TextStream* s, std::size_t cap, std::size_t* length) {
    if (s->near_stops >= LIMIT_NEAR_STOPS) return stream_next_text(s, cap, length);
    char* piece = stream_next_piece(s, cap, length);
    if (piece != nullptr) s->joinable = plain_line_piece(s, piece, *length);
    return piece;
}

bool stream_marker_line_at(const char* p) {
    if (*p != 'b' && *p != 'a' && *p != 's') return false;
    const void* nl = std::memchr(p, '\n', 8);
    if (nl == nullptr) return false;
    auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
    return is_marker_text(p, n) || (n >= 2 && p[n - 2] == '\r' && is_marker_folded(p, n));
}

// For a caller that stops at every line end before a marker line
// (stream_marker_line_at): the end of the whole lines from `at` that it
// meets with its look, none longer than cap - 1 characters.
static char* lines_seen_end(TextStream* s, char* at, std::size_t cap) {
    // The bytes the caller passes before it looks: blanks, and line ends and
    // the lines after them, where a marker line may begin unseen.
    char* unseen = at;
    for (;;) {
        if (stream_marker_line_at(unseen)) break;
        while (*unseen == ' ' || *unseen == '\t' || *unseen == 0x1E || *unseen == 0x1F) ++unseen;
        if (*unseen != '\n') {
            unseen = nullptr;
            break;
        }
        ++unseen;
    }
    auto left = s->tail - static_cast<std::size_t>(at - s->block);
    std::size_t n = left < cap - 1 ? left : cap - 1;
#if defined(__GLIBC__)
    auto* last = static_cast<char*>(::memrchr(at, '\n', n));
    char* to = last != nullptr ? last + 1 : at;
#else
    char* to = at + n;
    while (to > at && to[-1] != '\n') --to;
#endif
    return unseen != nullptr && unseen < to ? unseen : to;
}

char* stream_extend_lines(TextStream* s, char* at, std::size_t cap, bool markers_seen) {
    if (at != s->held_at || !s->joinable || s->near_stops >= LIMIT_NEAR_STOPS) return nullptr;
    if (s->extended_from == nullptr) s->extended_from = at;
    if (markers_seen) {
        *at = s->held;  // the lines are looked at as they are
        char* to = lines_seen_end(s, at, cap);
        *at = '\0';
        if (to == at) return nullptr;
        end_piece_at(s, to);
        return to;
    }
    char* to = s->checked_to;
    if (to == nullptr || to <= at) {
        // The lines are looked at as they are, as far as the runs went
        // through the text handed over before, twice (they may stop soon).
        *at = s->held;
        std::size_t left = s->tail - static_cast<std::size_t>(at - s->block);
        to = line_ends_end(at + (left < s->extend_by ? left : s->extend_by), at, cap);
        *at = '\0';
        if (s->extend_by < SIZE_STREAM_BLOCK) s->extend_by *= 2;
        s->checked_to = to;
        if (to == at) return nullptr;
    }
    end_piece_at(s, to);
    return to;
}

void stream_settle_lines(TextStream* s, char* at) {
    s->extend_by = SIZE_FIRST_EXTENSION;
    if (*at != '\n')
        s->near_stops = s->extended_from != nullptr &&
                                at - s->extended_from < static_cast<std::ptrdiff_t>(SIZE_NEAR_STOP)
                            ? s->near_stops + 1
                            : 0;
    s->extended_from = nullptr;
    char* end = s->held_at;  // after a newline
    char* nl = find_newline(at, static_cast<std::size_t>(end - at));
    auto n = static_cast<std::size_t>(nl - at);
    bool odd = std::memchr(at, '\0', n) != nullptr || std::memchr(at, '\r', n) != nullptr;
    if (nl > at && nl[-1] == '\r') {
        // CR-LF: the LF takes the place of the CR, as stream_next_piece does.
        *end = s->held;
        nl[-1] = '\n';
        nl[0] = '\0';
        s->head = static_cast<std::size_t>(nl + 1 - s->block);
        s->held_at = nullptr;
        s->joinable = false;
        return;
    }
    end_piece_at(s, nl + 1);
    s->joinable = !odd && nl[-1] != '\\';
}

bool stream_reads_ahead(const TextStream* s) {
#if MARL_READ_AHEAD
    return s->ahead != nullptr;
#else
    (void)s;
    return false;
#endif
}

void stream_close(TextStream* s) {
    if (s == nullptr) return;
#if MARL_READ_AHEAD
    if (s->ahead != nullptr) stop_reading_ahead(s);
#endif
    if (s->fd > 2) ::close(s->fd);
    if (spare_stream == nullptr)
        spare_stream = s;
    else
        std::free(s);
}

}  // namespace marl
