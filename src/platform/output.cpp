// Buffered standard output with write-error detection. A named output file is
// written as a pending file, so that it changes only when the run succeeds.
#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pending_file.h"

namespace marl {

char output_buffer[SIZE_OUTPUT_BUFFER];
char* output_pos = output_buffer;
void (*output_failed_hook)(int) = nullptr;
void (*output_flush_observer)(const char*, std::size_t) = nullptr;

namespace {
bool failed = false;
bool closed = false;
bool to_pending = false;
off_t bytes_written = 0;

// Standard output at the start of the run, when it is a regular file
// written in place.
struct StartState {
    bool regular = false;
    bool append = false;
    FileId id;
    off_t size = 0;
    off_t offset = 0;
};
StartState start;

void write_all(const char* p, std::size_t n) {
    while (n > 0 && !failed) {
        ssize_t w = ::write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int err = w < 0 ? errno : EIO;
            failed = true;
            if (output_failed_hook) output_failed_hook(err);
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        bytes_written += w;
    }
}
}  // namespace

// The last byte of the text written out so far (for out_last_char).
static unsigned char last_flushed = 0;

void output_flush() {
    std::size_t n = static_cast<std::size_t>(output_pos - output_buffer);
    if (n > 0) last_flushed = static_cast<unsigned char>(output_buffer[n - 1]);
    if (output_flush_observer != nullptr) output_flush_observer(output_buffer, n);
    output_pos = output_buffer;
    if (!failed && !closed) write_all(output_buffer, n);
}

// The buffer is written out only when it is full, whatever the sizes of the
// writes that filled it, so the output reaches the file in the same blocks
// (and a write failure is met at the same point) however the text was put.
void out_write(const char* text, std::size_t length) {
    for (;;) {
        std::size_t room =
            static_cast<std::size_t>(output_buffer + SIZE_OUTPUT_BUFFER - output_pos);
        if (length <= room) {
            std::memcpy(output_pos, text, length);
            output_pos += length;
            return;
        }
        std::memcpy(output_pos, text, room);
        output_pos += room;
        text += room;
        length -= room;
        output_flush();
    }
}

int out_last_char() {
    if (output_pos > output_buffer) return static_cast<unsigned char>(output_pos[-1]);
    return last_flushed;
}

void out_str(const char* text) {
    out_write(text, std::strlen(text));
}

void out_decimal(int n) {
    // The digits as "%d" writes them, formed from the last.
    char digits[16];
    char* end = digits + sizeof digits;
    char* p = end;
    unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0) *--p = '-';
    out_write(p, static_cast<std::size_t>(end - p));
}

bool output_open_file(const char* name) {
    bool direct = false;
    int fd = pending_open(name, &direct);
    if (fd < 0) return false;
    if (fd != 1) {
        if (::dup2(fd, 1) < 0) {
            int err = errno;
            ::close(fd);
            if (!direct) pending_discard_all();
            errno = err;
            return false;
        }
        ::close(fd);
    }
    to_pending = !direct;
    return true;
}

void output_note_start() {
    start = StartState();
    struct stat st;
    if (to_pending || ::fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return;
    int flags = ::fcntl(1, F_GETFL);
    off_t offset = ::lseek(1, 0, SEEK_CUR);
    start.regular = true;
    start.append = flags >= 0 && (flags & O_APPEND) != 0;
    start.id = FileId{st.st_dev, st.st_ino};
    start.size = st.st_size;
    start.offset = offset < 0 ? st.st_size : offset;
}

bool output_is_file(const FileId& id) {
    return start.regular && id == start.id;
}

void output_withdraw() {
    output_pos = output_buffer;
    closed = true;
    if (!start.regular || bytes_written == 0) return;
    // Only text the run added at the end of the file can be taken back; bytes
    // it wrote over cannot.
    if (!start.append && start.offset < start.size) return;
    off_t end = (start.append ? start.size : start.offset) + bytes_written;
    struct stat st;
    if (::fstat(1, &st) == 0 && st.st_size == end) (void)!::ftruncate(1, start.size);
}

void output_abandon() {
    if (!to_pending) return;
    output_pos = output_buffer;
    closed = true;
}

bool output_close() {
    output_flush();
    if (failed) return false;
    if (closed) return true;
    closed = true;
    if (::close(1) != 0 && errno != EINTR) return false;
    return true;
}

void output_reset() {
    output_pos = output_buffer;
    last_flushed = 0;
    failed = false;
    closed = false;
    to_pending = false;
    bytes_written = 0;
    start = StartState();
}

bool output_has_failed() {
    return failed;
}

}  // namespace marl
