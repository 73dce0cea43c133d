// Standard output through one large buffer of our own. Every write of the
// program goes through out_char/out_str; a failed write is detected, reported
// once through the failure hook, and never mistaken for success.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/dos_path.h"

namespace marl {

constexpr std::size_t SIZE_OUTPUT_BUFFER = 1 << 16;

extern char output_buffer[SIZE_OUTPUT_BUFFER];
extern char* output_pos;
// Called once when a write to standard output fails; it does not return.
extern void (*output_failed_hook)(int error_number);
// When set, sees each block of the buffer just before it is written out.
extern void (*output_flush_observer)(const char* text, std::size_t length);

void output_flush();

inline void out_char(int c) {
    if (output_pos == output_buffer + SIZE_OUTPUT_BUFFER) output_flush();
    *output_pos++ = static_cast<char>(c);
}

// Bytes that can still be written before the buffer is written out.
inline std::size_t out_room() {
    return static_cast<std::size_t>(output_buffer + SIZE_OUTPUT_BUFFER - output_pos);
}

void out_write(const char* text, std::size_t length);

// out_write for length <= 16 bytes at text, of which 16 are readable: one
// copy of 16 bytes where the buffer has room for them (what is written next
// goes over the bytes after the length).
inline void out_write_short(const char* text, std::size_t length) {
    if (out_room() >= 16) {
        std::memcpy(output_pos, text, 16);
        output_pos += length;
        return;
    }
    out_write(text, length);
}
// out_write for a fixed text (a record's name), its length known: stored at
// once where the buffer has room for it.
template <std::size_t N>
inline void out_literal(const char (&text)[N]) {
    if (out_room() >= N - 1) {
        std::memcpy(output_pos, text, N - 1);
        output_pos += N - 1;
        return;
    }
    out_write(text, N - 1);
}
// The byte written last, or 0 when nothing has been written.
int out_last_char();
void out_str(const char* text);
// Writes n in decimal, with a minus sign when it is negative.
void out_decimal(int n);

// Points standard output at a named file (a host path). A regular file, or a
// new one, is written as a pending file that takes its place only when the run
// is committed (platform/pending_file.h); a device or FIFO is written
// directly. Returns false with errno set when it cannot be opened.
bool output_open_file(const char* name);

// Notes what standard output is when the run starts writing, so that
// output_is_file and output_withdraw can tell the run's own file later.
void output_note_start();

// True when standard output is a regular file written in place (not a
// pending file) and id is that same file.
bool output_is_file(const FileId& id);

// Takes back the run's output: buffered text is dropped and later writes are
// discarded; what was already written to a regular file at its end is cut
// off again, as long as nothing else has written to the file meanwhile.
void output_withdraw();

// A failed run drops what it still holds for a pending output: the pending
// file is removed anyway. Other outputs keep the buffered text for the last
// flush.
void output_abandon();

// Flushes and closes standard output. Returns false (errno set) when any
// write or the close failed.
bool output_close();

// Drops buffered text without writing it (used between in-process runs).
void output_reset();

// True after a write error; later writes are discarded.
bool output_has_failed();

}  // namespace marl
