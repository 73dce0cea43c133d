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
#include <string>

#include "platform/output.h"
#include "platform/pending_file.h"

namespace marl {

std::int16_t error_count = 0;
void (*run_exit_hook)(int) = nullptr;
DiagnosticLocator diagnostic_locator = nullptr;

namespace {

void append_number(std::string& out, int n, bool hex) {
    char digits[24];
    std::snprintf(digits, sizeof digits, hex ? "%x" : "%d",
                  hex ? static_cast<unsigned>(n) & 0xFFFFu : n);
    out += digits;
}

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
            default:
                out += *p;
                break;
        }
    }
}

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
    const char* file = nullptr;
    int line = 0;
    std::string trace;
    if (diagnostic_locator != nullptr) diagnostic_locator(&file, &line, &trace);
    std::string text = "marl: \"";
    text += file != nullptr ? file : "(null)";
    text += "\", line ";
    append_number(text, line, false);
    text += ": ";
    text += severity;
    text += ": ";
    format_into(text, format, arg);
    text += '\n';
    text += trace;
    write_all_stderr(text);
}

}  // namespace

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
