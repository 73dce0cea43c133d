// Diagnostics: the head line names the file and line where reading stands and
// trace lines name every enclosing frame, both as the installed locator finds
// them. Messages are formatted by a small formatter of our own with at most
// one placeholder.
#include "base/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output.h"
#include "platform/pending_file.h"

namespace marl {

std::int16_t error_count = 0;
void (*run_exit_hook)(int) = nullptr;
DiagnosticLocator diagnostic_locator = nullptr;

namespace {

// Standard error is written through a fixed buffer, so that no diagnostic
// takes memory; each one is written out complete before the program goes on.
char stderr_buffer[1024];
std::size_t stderr_used = 0;

void flush_stderr() {
    const char* p = stderr_buffer;
    std::size_t n = stderr_used;
    stderr_used = 0;
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // errors on standard error are ignored
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void put_stderr(const char* text, std::size_t n) {
    while (n > 0) {
        if (stderr_used == sizeof stderr_buffer) flush_stderr();
        std::size_t room = sizeof stderr_buffer - stderr_used;
        std::size_t k = n < room ? n : room;
        std::memcpy(stderr_buffer + stderr_used, text, k);
        stderr_used += k;
        text += k;
        n -= k;
    }
}

void put_stderr_text(const char* text) {
    put_stderr(text, std::strlen(text));
}

// A bounded text that format_message fills; what does not fit is dropped.
struct BoundedText {
    char* out;
    std::size_t size;
    std::size_t used;
};

void put_number(char* digits, std::size_t size, int n, bool hex) {
    std::snprintf(digits, size, hex ? "%x" : "%d", hex ? static_cast<unsigned>(n) & 0xFFFFu : n);
}

// Formats the message, handing each piece to put(text, length).
template <typename Put>
void format_into(Put put, const char* format, MessageArg arg) {
    char digits[24];
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            put(p, 1);
            continue;
        }
        switch (p[1]) {
            case 's': {
                const char* text = arg.text != nullptr ? arg.text : "(null)";
                put(text, std::strlen(text));
                ++p;
                break;
            }
            case 'd':
            case 'x':
                put_number(digits, sizeof digits, arg.number, p[1] == 'x');
                put(digits, std::strlen(digits));
                ++p;
                break;
            case 'c': {
                char c = static_cast<char>(arg.number);
                put(&c, 1);
                ++p;
                break;
            }
            default:
                put(p, 1);
                break;
        }
    }
}

// The count stops at its largest value: wrapping would turn a failed run into
// a successful one.
void count_error() {
    if (error_count < INT16_MAX) ++error_count;
}

void report(const char* severity, const char* format, MessageArg arg) {
    const char* file = nullptr;
    int line = 0;
    if (diagnostic_locator != nullptr) diagnostic_locator(&file, &line, nullptr);
    char digits[24];
    put_number(digits, sizeof digits, line, false);
    put_stderr_text("marl: \"");
    put_stderr_text(file != nullptr ? file : "(null)");
    put_stderr_text("\", line ");
    put_stderr_text(digits);
    put_stderr_text(": ");
    put_stderr_text(severity);
    put_stderr_text(": ");
    format_into(put_stderr, format, arg);
    put_stderr("\n", 1);
    if (diagnostic_locator != nullptr) diagnostic_locator(&file, &line, put_stderr_text);
    flush_stderr();
}

}  // namespace

void format_message(char* out, std::size_t size, const char* format, MessageArg arg) {
    if (size == 0) return;
    BoundedText text{out, size, 0};
    format_into(
        [&text](const char* piece, std::size_t n) {
            std::size_t room = text.size - 1 - text.used;
            std::size_t k = n < room ? n : room;
            std::memcpy(text.out + text.used, piece, k);
            text.used += k;
        },
        format, arg);
    out[text.used] = '\0';
}

void write_stderr(const char* text) {
    put_stderr_text(text);
    flush_stderr();
}

void report_error(const char* format, MessageArg arg) {
    report("Error", format, arg);
    count_error();
}

void report_internal_error(const char* format, MessageArg arg) {
    report("Error", format, arg);
    count_error();
}

void report_fatal(const char* format, MessageArg arg) {
    report("Fatal error", format, arg);
    end_run(1);
}

void report_warning(const char* format, MessageArg arg) {
    report("Warning", format, arg);
}

void end_run(int status) {
    if (status != 0) output_abandon();
    output_flush();
    // A pending file that was not committed by now belongs to a run that did
    // not succeed: the file it stands for stays as it was.
    pending_discard_all();
    if (run_exit_hook != nullptr) run_exit_hook(status);
    std::exit(status);
}

void reset_diagnostics() {
    error_count = 0;
}

}  // namespace marl
