// Diagnostics: the head line names the nearest file on the input stack and the
// line reading stands at; trace lines name every frame below it. Messages are
// formatted by a small formatter of our own with at most one placeholder.
#include "driver/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/reader.h"
#include "platform/output.h"

namespace marl {

std::int16_t error_count = 0;
// Called by end_run once the output is flushed, with the exit status. If it returns, the process
// exits with that same status.
void (*run_exit_hook)(int) = nullptr;

namespace {

// Hexadecimal shows the low 16 bits only, so -1 comes out as "ffff", while decimal keeps the sign
// and gives "-1".
void append_number(std::string& out, int n, bool hex) {
    char digits[24];
    std::snprintf(digits, sizeof digits, hex ? "%x" : "%d",
                  hex ? static_cast<unsigned>(n) & 0xFFFFu : n);
    out += digits;
}

// Each placeholder reads the one arg by its own letter: "s" takes arg.text, while "d", "x" and "c"
// take arg.number, so the format must match what the caller stored.
void format_into(std::string& out, const char* format, MessageArg arg) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        switch (p[1]) {
            case 's':
                out += arg.text != nullptr ? arg.text : "(null)";
                ++p;
                break;
            case 'd':
                append_number(out, arg.number, false);
                ++p;
                break;
            case 'x':
                append_number(out, arg.number, true);
                ++p;
                break;
            case 'c':
                out += static_cast<char>(arg.number);
                ++p;
                break;
            // Only the percent sign is copied here; p stays on it, so the next round treats the
            // following character as ordinary text and "%q" prints as "%q".
            default:
                out += *p;
                break;
        }
    }
}

// A write may take only part of the text, so the loop goes on from the first byte not yet taken,
// and an interrupted call is repeated.
void write_all_stderr(const std::string& text) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // errors on standard error are ignored
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The count stops at its largest value: wrapping would turn a failed run into
// a successful one.
void count_error() {
    if (error_count < INT16_MAX) ++error_count;
}

void report(const char* severity, const char* format, MessageArg arg) {
    // The nearest file frame, and the line as that file sees it.
    InputFrame* f = top_frame();
    int line = current_line;
    while (f != nullptr && f->stream == nullptr) {
        InputFrame* below = frame_below(f);
        if (below != nullptr)
            line = static_cast<std::int16_t>(below->saved_line + current_line - 1);
        f = below;
    }
    // Without a file frame below, the sums made on the way down mean nothing, so the plain reader
    // line is used.
    if (f == nullptr) line = current_line;
    std::string text = "marl: \"";
    text += f != nullptr ? f->source_name : "(null)";
    text += "\", line ";
    append_number(text, line, false);
    text += ": ";
    text += severity;
    text += ": ";
    format_into(text, format, arg);
    text += '\n';
    if (f != nullptr) {
        for (InputFrame* b = frame_below(f); b != nullptr; b = frame_below(b)) {
            // A comma follows every trace line but that of the bottom frame, which ends in a full
            // stop.
            const char* ending = frame_below(b) != nullptr ? "," : ".";
            if (b->stream != nullptr) {
                text += " from file ";
                text += b->line_name != nullptr ? b->line_name : b->source_name;
                text += ", line ";
                append_number(text, b->saved_line, false);
            } else {
                text += " from macro ";
                text += b->source_name;
            }
            text += ending;
            text += '\n';
        }
    }
    write_all_stderr(text);
}

}  // namespace

// Text that does not fit is cut to size - 1 bytes and still ends in a NUL: size 8 keeps at most 7
// characters. With size 0, out is left untouched.
void format_message(char* out, std::size_t size, const char* format, MessageArg arg) {
    std::string text;
    format_into(text, format, arg);
    if (size == 0) return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void write_stderr(const char* text) {
    write_all_stderr(std::string(text));
}

void report_error(const char* format, MessageArg arg) {
    report("Error", format, arg);
    count_error();
}

void report_internal_error(const char* format, MessageArg arg) {
    report("Error", format, arg);
    count_error();
}

// Does not return to the caller, and leaves error_count as it was, since the status 1 already
// marks the run as failed.
void report_fatal(const char* format, MessageArg arg) {
    report("Fatal error", format, arg);
    end_run(1);
}

void report_warning(const char* format, MessageArg arg) {
    report("Warning", format, arg);
}

void end_run(int status) {
    output_flush();
    if (run_exit_hook != nullptr) run_exit_hook(status);
    std::exit(status);
}

// run_exit_hook stays installed.
void reset_diagnostics() {
    error_count = 0;
}

}  // namespace marl
