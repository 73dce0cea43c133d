// DOS text-mode input streams: block reads with CR-LF folding and Ctrl-Z as the
// end of text, handed out as line pieces of bounded length.
#include "platform/text_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace marl {

namespace {
constexpr std::size_t SIZE_STREAM_BLOCK = 1 << 16;
constexpr char DOS_EOF = 0x1A;
}  // namespace

struct TextStream {
    int fd;
    bool at_end;          // no more bytes will be read from fd
    std::size_t head;     // next unread byte in block
    std::size_t tail;     // end of the bytes in block
    char block[SIZE_STREAM_BLOCK];
};

TextStream* stream_from_fd(int fd) {
    auto* s = static_cast<TextStream*>(std::malloc(sizeof(TextStream)));
    if (s == nullptr) return nullptr;
    s->fd = fd;
    s->at_end = false;
    s->head = 0;
    s->tail = 0;
    return s;
}

// Refills the block, keeping any unread bytes at its start. Returns false when
// nothing is left at all.
static bool refill(TextStream* s) {
    if (s->head > 0) {
        std::memmove(s->block, s->block + s->head, s->tail - s->head);
        s->tail -= s->head;
        s->head = 0;
    }
    while (!s->at_end && s->tail < SIZE_STREAM_BLOCK) {
        ssize_t n = ::read(s->fd, s->block + s->tail, SIZE_STREAM_BLOCK - s->tail);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->at_end = true;
            break;
        }
        // A Ctrl-Z ends the text: whatever follows it is never delivered.
        if (void* z = std::memchr(s->block + s->tail, DOS_EOF, static_cast<std::size_t>(n))) {
            s->tail = static_cast<std::size_t>(static_cast<char*>(z) - s->block);
            s->at_end = true;
            break;
        }
        s->tail += static_cast<std::size_t>(n);
        break;  // one read per refill keeps pipes responsive
    }
    return s->tail > s->head;
}

std::size_t stream_read_piece(TextStream* s, char* dst, std::size_t cap) {
    std::size_t len = 0;
    std::size_t room = cap - 1;
    while (len < room) {
        if (s->head == s->tail && !refill(s)) break;
        // A CR at the very end of the block may be the first half of CR-LF:
        // make sure the byte after it is in the block before deciding.
        if (s->block[s->tail - 1] == '\r' && !s->at_end && s->tail - s->head < 2) {
            if (!refill(s)) break;
        }
        const char* from = s->block + s->head;
        std::size_t avail = s->tail - s->head;
        std::size_t want = room - len;
        std::size_t take = avail < want ? avail : want;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', take));
        std::size_t span = nl ? static_cast<std::size_t>(nl - from) + 1 : take;
        const char* cr = static_cast<const char*>(std::memchr(from, '\r', span));
        if (cr == nullptr) {
            std::memcpy(dst + len, from, span);
            len += span;
            s->head += span;
            if (nl) break;
            continue;
        }
        // Copy up to the CR, then fold it away when a LF follows it.
        std::size_t before = static_cast<std::size_t>(cr - from);
        std::memcpy(dst + len, from, before);
        len += before;
        s->head += before;
        if (s->head + 1 == s->tail && !s->at_end) continue;  // refill decides
        if (s->head + 1 < s->tail && s->block[s->head + 1] == '\n') {
            s->head += 1;  // drop the CR; the LF is copied next round
            continue;
        }
        dst[len++] = '\r';
        s->head += 1;
    }
    dst[len] = '\0';
    return len;
}

void stream_close(TextStream* s) {
    if (s == nullptr) return;
    if (s->fd > 2) ::close(s->fd);
    std::free(s);
}

}  // namespace marl
