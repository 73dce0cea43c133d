// Buffered standard output with write-error detection.
#include "platform/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace marl {

char output_buffer[SIZE_OUTPUT_BUFFER];
char* output_pos = output_buffer;
void (*output_failed_hook)(int) = nullptr;
void (*output_flush_observer)(const char*, std::size_t) = nullptr;

namespace {
bool failed = false;
bool closed = false;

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
    }
}
}  // namespace

void output_flush() {
    std::size_t n = static_cast<std::size_t>(output_pos - output_buffer);
    if (output_flush_observer != nullptr) output_flush_observer(output_buffer, n);
    output_pos = output_buffer;
    if (!failed && !closed) write_all(output_buffer, n);
}

// The buffer is written out only when it is full, whatever the sizes of the
// writes that filled it, so the output reaches the file in the same blocks
// (and a write failure is met at the same point) however the text was put.
void out_write(const char* text, std::size_t length) {
    for (;;) {
        std::size_t room = static_cast<std::size_t>(output_buffer + SIZE_OUTPUT_BUFFER - output_pos);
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

void out_str(const char* text) { out_write(text, std::strlen(text)); }

void out_decimal(int n) {
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", n);
    out_write(digits, static_cast<std::size_t>(length));
}

bool output_open_file(const char* name) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (fd != 1) {
        if (::dup2(fd, 1) < 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        ::close(fd);
    }
    return true;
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
    failed = false;
    closed = false;
}

bool output_has_failed() { return failed; }

}  // namespace marl
