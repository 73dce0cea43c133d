// Include processing: name reading, 8.3 shortening, the search, the trace
// and the records of .ITM and .TEX files.
#include "directives/include.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/diagnostics.h"
#include "base/settings.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"
#include "platform/dos_path.h"
#include "platform/output.h"
#include "platform/text_stream.h"

namespace marl {

IncludeOpenedHook include_opened_hook = nullptr;

namespace {

char candidate_path[SIZE_CANDIDATE_PATH];
// The name of the file that holds the #include line, kept as it was when the
// line began: reading to the end of a last line without a newline leaves that
// file's frame before the search.
std::string includer_name;
bool includer_kept = false;

// The name of the including file: the one kept by handle_include, else the
// name of the top frame.
const char* including_file_name() {
    if (includer_kept) return includer_name.c_str();
    InputFrame* f = top_frame();
    if (f != nullptr) return f->source_name;
    return input_source_name != nullptr ? input_source_name : "";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Copies a found path back into the name buffer, which is work_buffer.
void store_found(char* name, const char* path) {
    std::size_t n = std::strlen(path);
    if (n >= SIZE_WORK_BUFFER) report_fatal("Filename work buffer overflow");
    std::memmove(name, path, n + 1);
}

int file_frames_on_stack() {
    int count = 0;
    for (InputFrame* f = current_input; f != nullptr; f = f->below)
        if (f->stream != nullptr) ++count;
    return count;
}

// For each name searched in the include directories, the first directory
// whose candidate the kept directory lists do not rule out (include_count
// when they rule out all). It is as true as the lists, and forgotten with
// them.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
std::unordered_map<std::string, int, NameHash, std::equal_to<>> first_directories;
std::uint64_t first_directories_lists = 0;  // the generation of the lists they come from

// The first directory kept for the name, or -1 when none is.
int kept_first_directory(const char* name, std::size_t name_len) {
    if (first_directories_lists != dos_path_generation()) {
        first_directories.clear();
        first_directories_lists = dos_path_generation();
    }
    auto it = first_directories.find(std::string_view(name, name_len));
    return it != first_directories.end() && it->second <= include_count ? it->second : -1;
}

// What the search found for a name as an #include line wrote it (before its
// 8.3 shortening), from an including file: the search asks the kept
// directory lists and the opens they do not rule out, which say the same for
// the whole run (as the lists, this assumes that include files do not change
// while marl runs), so the same name from the same file finds the same file.
// It is forgotten with the lists. A kept name still has its file opened as
// the search's last test opens it; where that fails, the search runs again.
struct FoundInclude {
    std::string includer;
    std::string found;  // the candidate that passed, as find_include leaves it
    std::string shown;  // for an .ITM file: the path its record shows
    bool quoted = false;
    bool item = false;  // an .ITM file
    bool tex = false;   // a .TEX file
    // Once the file's text is kept, what the access test gives for it: the
    // next include of the name opens it from there, without the test.
    const KeptInclude* text = nullptr;
};
std::unordered_map<std::string, FoundInclude, NameHash, std::equal_to<>> found_includes;
std::uint64_t found_includes_lists = 0;  // the generation of the lists they come from
constexpr std::size_t LIMIT_FOUND_INCLUDES = 1024;
// The name as the line wrote it, and a search past the limit of those kept:
// here rather than in handle_include, so that a fatal error, which may leave
// it by a long jump, leaves nothing allocated behind.
std::string written_name;
FoundInclude unkept_search;

FoundInclude* kept_found_include(std::string_view written, bool quoted) {
    if (found_includes_lists != dos_path_generation()) {
        found_includes.clear();
        found_includes_lists = dos_path_generation();
    }
    auto it = found_includes.find(written);
    if (it == found_includes.end() || it->second.quoted != quoted ||
        it->second.includer != includer_name)
        return nullptr;
    return &it->second;
}

void trace_include(const char* path) {
    std::string line;
    char head[32];
    std::snprintf(head, sizeof head, "Line %4d", static_cast<int>(current_line));
    line += head;
    for (int i = file_frames_on_stack(); i > 0; --i) line += "  ";
    line += "#include ";
    line += path;
    line += '\n';
    write_stderr(line.c_str());
}

// expand_identifier(skip_space()) before an include's name: where blanks
// and the quote or "<" lie plainly in the top frame's buffer (not a
// ghost's), taken from there.
int include_name_start() {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost) {
        const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
        while ((*p == ' ' || *p == '\t') && reader_plain[*p]) ++p;
        if (*p == '"' || *p == '<') {
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p + 1));
            // expand_identifier starts every character read from a file anew.
            if (f->stream != nullptr) expansion_depth = 0;
            return *p;
        }
    }
    return expand_identifier(skip_space());
}

// The first byte from p on that is the closing character, a NUL, a newline or
// the mark before a name not to expand, in the text of a frame that is no
// ghost (which has SIZE_TEXT_SLACK readable bytes after its NUL, which ends
// every search), 16 bytes at a look.
const char* name_close(const char* p, int close) {
#if defined(__SSE2__)
    static_assert(SIZE_TEXT_SLACK >= 15, "a 16-byte look at the NUL stays in the slack");
    for (;; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(close))),
                         _mm_cmpeq_epi8(v, _mm_setzero_si128())),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(MARK_NOEXPAND)))));
        if (auto at = static_cast<unsigned>(_mm_movemask_epi8(stops))) return p + __builtin_ctz(at);
    }
#else
    while (*p != close && *p != '\0' && *p != '\n' &&
           static_cast<unsigned char>(*p) != MARK_NOEXPAND)
        ++p;
    return p;
#endif
}

}  // namespace

int read_include_name() {
    int c = include_name_start();
    if (c != '<' && c != '"') return 0;
    int close = c == '<' ? '>' : '"';
    work_ptr = work_buffer;
    // A name that lies in the buffer up to its closing character is copied
    // from there: get_char, reading a literal, hands out every byte of it as
    // it is but a NUL, a newline and the mark before a name not to expand.
    if (InputFrame* f = current_input; f != nullptr && !f->ghost) {
        const char* p = f->read_pos;
        const char* q = name_close(p, close);
        auto n = static_cast<std::size_t>(q - p);
        if (*q == close && n < SIZE_WORK_BUFFER) {
            std::memcpy(work_buffer, p, n);
            work_buffer[n] = '\0';
            work_ptr = work_buffer + n + 1;
            f->read_pos = const_cast<char*>(q + 1);
            // As after the reader's path below: a comment that met the end
            // of its file in a directive line left the flag set.
            in_literal = false;
            return close;
        }
    }
    in_literal = true;
    for (;;) {
        c = get_char();
        if (c == close) {
            in_literal = false;
            work_put(0);
            return close;
        }
        if (c == '\n' || c == 0) {
            in_literal = false;
            return 0;
        }
        work_put(c);
    }
}

void shorten_to_8_3(char* name) {
    // Directories: every component followed by a separator keeps 8 characters.
    char* p = name;
    for (;;) {
        char* start = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        if (*p == '\0') break;
        if (p - start > 8) {
            std::memmove(start + 8, p, std::strlen(p) + 1);
            p = start + 8;
        }
        ++p;
    }
    // Base name: the run of letters before the first "." keeps 8 of them.
    char* dot = std::strchr(name, '.');
    if (dot == nullptr) return;
    char* run = dot;
    while (run > name && is_letter(static_cast<unsigned char>(run[-1]))) --run;
    if (dot - run > 8) std::memmove(run + 8, dot, std::strlen(dot) + 1);
}

bool is_rooted(const char* path) {
    if (is_separator(path[0])) return true;
    bool drive = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return drive && path[1] == ':' && is_separator(path[2]);
}

// The length of the directory of a rooted path, through its last separator;
// 0 for a path that is not rooted. A name rooted with "\" is a DOS name, cut
// at its last "\"; a name rooted with "/" or a drive, as build tools pass
// them, is cut at its last separator of either kind.
static std::size_t directory_length(const char* path) {
    if (!is_rooted(path)) return 0;
    const char* last = std::strrchr(path, '\\');
    if (path[0] != '\\') {
        const char* slash = std::strrchr(path, '/');
        if (last == nullptr || (slash != nullptr && slash > last)) last = slash;
    }
    return static_cast<std::size_t>(last - path) + 1;
}

bool directory_part(const char* path, char* out) {
    std::size_t n = directory_length(path);
    if (n == 0) return false;
    std::memcpy(out, path, n);
    out[n] = '\0';
    return true;
}

bool find_include(char* name, bool quoted, int mode) {
    shorten_to_8_3(name);
    std::size_t name_len = std::strlen(name);
    if (quoted) {
        const char* candidate = name;
        const char* includer = including_file_name();
        if (!is_rooted(name) && is_rooted(includer)) {
            // The directory of the including file, then the name.
            std::size_t dir_len = directory_length(includer);
            if (dir_len + name_len >= SIZE_CANDIDATE_PATH)
                report_fatal("Filename work buffer overflow");
            directory_part(includer, candidate_path);
            std::memcpy(candidate_path + dir_len, name, name_len + 1);
            candidate = candidate_path;
        }
        if (dos_access(candidate, mode)) {
            store_found(name, candidate);
            return true;
        }
    }
    // The directories before the first one whose candidate the kept lists
    // did not rule out the last time this name was searched are passed over:
    // the lists still say the same, and their candidates fitted the buffer.
    int kept_first = kept_first_directory(name, name_len);
    int first = kept_first < 0 ? 0 : kept_first;
    for (int i = first; i < include_count; ++i) {
        const char* dir = include_dirs[i];
        std::size_t dir_len = std::strlen(dir);
        if (name_len + dir_len >= SIZE_CANDIDATE_PATH - 1)
            report_fatal("Filename work buffer overflow");
        const char* candidate = name;
        if (!is_separator(name[0])) {
            // The directory, a backslash and the name (the check above
            // leaves room for the three and the NUL).
            std::memcpy(candidate_path, dir, dir_len);
            candidate_path[dir_len] = '\\';
            std::memcpy(candidate_path + dir_len + 1, name, name_len + 1);
            candidate = candidate_path;
        }
        if (dos_access(candidate, mode)) {
            if (kept_first < 0 && first > 0)
                first_directories.emplace(std::string(name, name_len), first);
            store_found(name, candidate);
            return true;
        }
        if (first == i && dos_listed_missing(candidate)) first = i + 1;
    }
    if (kept_first < 0 && first > 0) first_directories.emplace(std::string(name, name_len), first);
    return false;
}

bool enter_include_file(const char* path, const KeptInclude* kept) {
    IncludeFile file;
    if (kept != nullptr)
        dos_open_kept(kept, &file);
    else if (!dos_open_include(path, &file))
        return false;
    if (include_opened_hook != nullptr) {
        if (const char* refusal = include_opened_hook(path, file.id)) {
            if (file.fd >= 0) ::close(file.fd);
            report_fatal(refusal, path);
        }
    }
    TextStream* stream = file.text != nullptr ? stream_from_text(file.text, file.text_size)
                                              : stream_from_fd(file.fd);
    if (stream == nullptr) {
        if (file.fd >= 0) ::close(file.fd);
        report_fatal("Out of memory");
    }
    open_source(stream, path);
    if (file.keep) {
        // Read now, what the first piece would read; kept when it is all.
        const char* text;
        long n = stream_whole_text(stream, &text);
        if (n >= 0) {
            auto* copy = static_cast<char*>(mem_alloc(static_cast<std::size_t>(n) + 1));
            std::memcpy(copy, text, static_cast<std::size_t>(n));
            dos_keep_text(copy, static_cast<std::size_t>(n));
        }
    }
    return true;
}

namespace {

bool frame_on_stack(std::uint32_t serial) {
    for (InputFrame* f = current_input; f != nullptr; f = f->below)
        if (f->serial == serial) return true;
    return false;
}

// The file frame that holds a directive, as it was when the directive began.
struct Holder {
    bool in_file = false;
    std::uint32_t serial = 0;
    std::uint32_t below_serial = 0;  // the frame under it; 0 for none
    int depth = 0;                   // its include depth (of the nearest file for pushed text)
};

Holder note_holder() {
    Holder h;
    InputFrame* f = top_frame();
    h.in_file = f != nullptr && f->stream != nullptr;
    if (h.in_file) {
        h.serial = f->serial;
        h.below_serial = f->below != nullptr ? f->below->serial : 0;
    }
    while (f != nullptr && f->stream == nullptr) f = f->below;
    h.depth = f != nullptr ? f->include_depth : 0;
    return h;
}

// Whether c, read after the holder's frame was left, is still the holder's
// own last character: a slash or backslash whose look-ahead went past the
// end of the file comes back alone in a ghost frame on the frame below.
bool is_holders_last_char(const Holder& h) {
    InputFrame* g = current_input;
    if (g == nullptr || !g->ghost || g->serial < h.serial) return false;
    InputFrame* below = frame_below(g);  // past the end of the file, if it stands there
    std::uint32_t under = below != nullptr ? below->serial : 0;
    return under == h.below_serial;
}

// The blanks after the name. The end of the file that holds the directive
// ends the directive too: what follows in the including file is its own text.
int skip_space_to_line_end(const Holder& h) {
    for (;;) {
        int c = get_char();
        if (h.in_file && c != 0 && !frame_on_stack(h.serial)) {
            if (is_holders_last_char(h)) return c;
            unget_char();
            return 0;
        }
        if (char_class(c) != CLASS_SPACE) return c;
    }
}

}  // namespace

void handle_include() {
    includer_kept = false;
    includer_name = including_file_name();
    Holder holder = note_holder();
    int delim = read_include_name();
    if (delim == 0) {
        report_error("#include syntax error");
        return;
    }
    int c = skip_space_to_line_end(holder);
    if (c != '\n' && c != 0) {
        report_error("#include syntax error");
        return;
    }
    bool quoted = delim == '"';
    std::string_view written(work_buffer);
    FoundInclude* kept = kept_found_include(written, quoted);
    // The name as written, kept where the search may run: the found name
    // takes its place in work_buffer.
    if (kept == nullptr || kept->text == nullptr) written_name.assign(written);
    if (kept != nullptr) {
        std::memcpy(work_buffer, kept->found.c_str(), kept->found.size() + 1);
        if (kept->text == nullptr) {
            if (dos_access(work_buffer, 4)) {
                kept->text = dos_kept_include();
            } else {
                std::memcpy(work_buffer, written_name.c_str(), written_name.size() + 1);
                kept = nullptr;
            }
        }
    }
    if (kept == nullptr) {
        includer_kept = true;
        bool found = find_include(work_buffer, quoted, 4);
        includer_kept = false;
        if (!found) report_fatal("Cannot open include file \"%s\"", work_buffer);
        FoundInclude& searched = found_includes.size() < LIMIT_FOUND_INCLUDES
                                     ? found_includes[written_name]
                                     : unkept_search;
        searched.includer = includer_name;
        searched.quoted = quoted;
        searched.found = work_buffer;
        char extension[256];
        split_extension(work_buffer, extension);
        upper_case(extension);
        searched.item = std::strcmp(extension, ".ITM") == 0;
        searched.tex = std::strcmp(extension, ".TEX") == 0;
        searched.shown.clear();
        searched.text = nullptr;
        if (searched.item) {
            // The full path, kept for the run, where it can be formed and is
            // no longer than a candidate may be; else the name found.
            const char* full = dos_kept_full_path(work_buffer);
            searched.shown =
                full != nullptr && std::strlen(full) < sizeof candidate_path ? full : work_buffer;
        }
        kept = &searched;
    }
    if (debug_flags & 1) trace_include(work_buffer);
    if (kept->item) {
        out_literal("#item ");
        out_write(kept->shown.data(), kept->shown.size());
        out_char('\n');
    }
    tex_mode = kept->tex;
    // The depth of the file that holds the directive, even when its last
    // line has been read to the end and its frame left: a file that includes
    // itself there would otherwise never nest any deeper.
    if (holder.depth >= LIMIT_INCLUDE_DEPTH)
        report_fatal("Include files nested too deeply at \"%s\"", work_buffer);
    if (!enter_include_file(work_buffer, kept->text))
        report_fatal("Cannot open include file \"%s\"", work_buffer);
    current_input->include_depth = static_cast<std::int16_t>(holder.depth + 1);
}

void reset_include() {
    includer_name.clear();
    first_directories.clear();
    found_includes.clear();
    written_name.clear();
    unkept_search = FoundInclude{};
    includer_kept = false;
    reset_dos_path();
}

}  // namespace marl
