// Line markers. A compiler that reads the output numbers its lines from the
// last marker on, one per line end. This file counts the output's line ends
// (in the output buffer when asked, and in each block as it is written out),
// and at the first character of every line of active text read from a file
// compares the compiler's idea of the line with the reader's. Where they part,
// a marker line goes in at the start of the current output line, in front of
// whatever that line already holds (blanks of directive lines, comments).
#include "driver/line_markers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "directives/directive.h"
#include "input/reader.h"
#include "platform/dos_path.h"
#include "platform/output.h"

namespace marl {

namespace {

// The output's line ends: those before counted_to (a place in output_buffer)
// are in line_ends.
const char* counted_to = output_buffer;
std::uint64_t line_ends = 0;
std::uint64_t bytes_written_out = 0;
bool written_out_ends_inside_line = false;

// What a compiler believes since the last marker: the line after it is
// marked_line of marked_name, and every line end since adds one.
bool marked = false;
std::string marked_name;
std::uint16_t marked_line = 0;
std::uint64_t marked_line_ends = 0;

// The marker name of the file frame asked about last (host names cost a
// look at the file system).
bool named = false;
std::uint32_t named_serial = 0;
std::string frame_name;
std::string line_name_text;

// Set while a directive runs: its record lines were marked by it.
std::uint64_t bytes_before_directive = 0;
bool record_marked = false;

// Adds the line ends of the buffer up to end. Text dropped from the buffer
// (by a run that gives up its output) is not counted.
void count_line_ends_to(const char* end) {
    // Lines are long against the call: memchr looks at many bytes a step.
    for (const char* p = counted_to; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
        ++line_ends;
    }
}

void count_line_ends() {
    count_line_ends_to(output_pos);
    counted_to = output_pos;
}

void observe_block(const char* text, std::size_t length) {
    count_line_ends_to(text + length);
    counted_to = output_buffer;
    bytes_written_out += length;
    if (length > 0) written_out_ends_inside_line = text[length - 1] != '\n';
}

std::uint64_t bytes_written() {
    return bytes_written_out + static_cast<std::uint64_t>(output_pos - output_buffer);
}

// A file name as a C string literal.
void append_quoted(std::string& out, const char* name) {
    out += '"';
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '"') out += '\\';
        out += *p;
    }
    out += '"';
}

// The name a marker gives the file of frame f: the name set by #line, else the
// host name the file was opened under; standard input is "<stdin>".
const std::string& marker_name(const InputFrame* f) {
    if (f->line_name != nullptr) {
        line_name_text.clear();
        append_quoted(line_name_text, f->line_name);
        return line_name_text;
    }
    if (!named || named_serial != f->serial) {
        frame_name.clear();
        append_quoted(frame_name,
                      f->source_name[0] == '\0' ? "<stdin>" : host_path(f->source_name).c_str());
        named = true;
        named_serial = f->serial;
    }
    return frame_name;
}

char* line_start_before(char* p) {
    while (p > output_buffer && p[-1] != '\n') --p;
    return p;
}

// With comments kept, the text of the current output line may follow the end
// of a comment that began on an earlier output line; a marker in front of the
// line would be read as part of that comment. Returns the start of the output
// line where that comment began outside any comment, when that is still in
// the buffer; else start.
char* comment_opening_line(char* start) {
    char* line = start;
    const char* end = output_pos;  // the part of the line that is looked at
    for (;;) {
        std::string_view part(line, static_cast<std::size_t>(end - line));
        std::size_t close = part.find("*/");
        if (close == std::string_view::npos || part.find("/*") < close) return line;
        // The comment began in text already written out.
        if (line == output_buffer) return start;
        char* p = line - 1;
        while (p > output_buffer && !(p[-1] == '/' && p[0] == '*')) --p;
        if (p == output_buffer) return start;
        line = line_start_before(p - 1);
        if (line == output_buffer && written_out_ends_inside_line) return start;
        end = p - 1;
    }
}

// Puts "#line N name" in at the start of the current output line (or of the
// line that opened a comment it continues, numbered back by the lines
// between). When that start has already been written out, the part written
// out is ended with a line end of its own, and the rest follows the marker.
void write_marker(std::uint16_t line, const std::string& name) {
    count_line_ends();
    char* start = line_start_before(output_pos);
    if (opt_keep_comments) {
        char* opening = comment_opening_line(start);
        auto lines_between = static_cast<std::uint64_t>(std::count(opening, start, '\n'));
        line = static_cast<std::uint16_t>(line - lines_between);
        line_ends -= lines_between;
        start = opening;
    }
    std::string held(start, output_pos);
    bool begun_outside = start == output_buffer && written_out_ends_inside_line;
    output_pos = start;
    counted_to = start;
    if (begun_outside) out_char('\n');
    out_str("#line ");
    out_decimal(line);
    out_char(' ');
    out_write(name.data(), name.size());
    out_char('\n');
    count_line_ends();
    marked = true;
    marked_name = name;
    marked_line = line;
    marked_line_ends = line_ends;
    out_write(held.data(), held.size());
}

// Whether the compiler's count is at line of the file called name.
bool in_step(const std::string& name, std::uint16_t line) {
    if (!marked || name != marked_name) return false;
    count_line_ends();
    auto compiler_line = static_cast<std::uint16_t>(marked_line + (line_ends - marked_line_ends));
    return compiler_line == line;
}

// The file frame being read, or none inside pushed text or a .TEX file,
// whose lines form one output line.
const InputFrame* file_being_read() {
    if (tex_mode) return nullptr;
    const InputFrame* f = top_frame();
    return f != nullptr && f->stream != nullptr ? f : nullptr;
}

// Brings the compiler's count to the line being read. False when no file is
// being read (see file_being_read).
bool sync_to_source() {
    const InputFrame* f = file_being_read();
    if (f == nullptr) return false;
    // Line numbers are 16-bit; they are compared and written as unsigned, so
    // files of up to 65535 lines are numbered right.
    auto line = static_cast<std::uint16_t>(current_line);
    const std::string& name = marker_name(f);
    if (!in_step(name, line)) write_marker(line, name);
    return true;
}

void mark_record() {
    if (sync_to_source()) record_marked = true;
}

}  // namespace

void start_line_markers() {
    output_flush_observer = observe_block;
    pragma_record_hook = mark_record;
}

void mark_source_line() {
    sync_to_source();
}

bool line_markers_in_step() {
    const InputFrame* f = file_being_read();
    return f != nullptr && in_step(marker_name(f), static_cast<std::uint16_t>(current_line));
}

void before_directive_output() {
    bytes_before_directive = bytes_written();
    record_marked = false;
}

void after_directive_output() {
    if (!record_marked && bytes_written() != bytes_before_directive) marked = false;
}

void reset_line_markers() {
    if (output_flush_observer == observe_block) output_flush_observer = nullptr;
    if (pragma_record_hook == mark_record) pragma_record_hook = nullptr;
    counted_to = output_buffer;
    line_ends = 0;
    bytes_written_out = 0;
    written_out_ends_inside_line = false;
    marked = false;
    marked_name.clear();
    marked_line = 0;
    marked_line_ends = 0;
    named = false;
    named_serial = 0;
    frame_name.clear();
    line_name_text.clear();
    bytes_before_directive = 0;
    record_marked = false;
}

}  // namespace marl
