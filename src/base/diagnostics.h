// Diagnostics: every error, warning and fatal error is one line on standard
// error naming the file and line where reading stands, followed by one trace
// line per enclosing file or pushed text. Errors are counted for the exit
// status; a fatal error ends the run through end_run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marl {

// The one argument of a message: a text or a number (ignored when the format
// has no placeholder). User text is always an argument, never a format.
struct MessageArg {
    const char* text = nullptr;
    int number = 0;
    MessageArg() = default;
    MessageArg(const char* t) : text(t) {}  // NOLINT(google-explicit-constructor)
    MessageArg(int n) : number(n) {}        // NOLINT(google-explicit-constructor)
};

extern std::int16_t error_count;

// Takes the text of a diagnostic piece by piece.
using DiagnosticSink = void (*)(const char* text);

// Where reading stands, for a diagnostic: the input layer, which owns the input
// stack, sets *file and *line for the head line and, when trace is given,
// hands it the trace lines of the enclosing frames. Until one is installed the
// head names no file. Neither takes memory: a diagnostic may be the one that
// says none is left.
using DiagnosticLocator = void (*)(const char** file, int* line, DiagnosticSink trace);
extern DiagnosticLocator diagnostic_locator;

void report_error(const char* format, MessageArg arg = MessageArg());
void report_internal_error(const char* format, MessageArg arg = MessageArg());
[[noreturn]] void report_fatal(const char* format, MessageArg arg = MessageArg());
void report_warning(const char* format, MessageArg arg = MessageArg());

// Formats one message with at most one placeholder (%s %d %c %x) into out
// (size bytes, always NUL-terminated).
void format_message(char* out, std::size_t size, const char* format, MessageArg arg);

// Writes text to standard error as it stands.
void write_stderr(const char* text);

// The one place where a run ends: delivers buffered output (a failed run
// drops what it holds for a pending output file), removes every pending file
// that was not committed, and leaves with status. A harness may install
// run_exit_hook to regain control instead of the process exit; the hook must
// not return.
[[noreturn]] void end_run(int status);
extern void (*run_exit_hook)(int status);

void reset_diagnostics();

}  // namespace marl
