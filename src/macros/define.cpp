// #define: reads the name and parameter list, encodes the body into
// work_buffer and stores it, warning when a definition changes. #undef
// removes a name.
#include "macros/define.h"

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace marl {

char arg_area[SIZE_ARG_AREA + SIZE_ARG_SLACK];
char* arg_ptr = arg_area;
char* arg_list[LIMIT_PARAMS];
std::int16_t arg_count = 0;

namespace {

// Appends a byte of the body's own text.
void body_put(int c) {
    if (needs_text_mark(c)) work_put(MARK_TEXT);
    work_put(c);
}

// The old body of a macro being redefined, until the new one is stored. A
// fatal error while the line is read leaves it here for reset_define.
char* replaced_body = nullptr;

// Steps back the newline that ended a directive's reading too early, so that
// a diagnostic names the directive's own line and the dispatcher's check of
// the line end reads that newline instead of swallowing the next line.
void give_back_line_end(int c) {
    if (c == '\n') unget_char();
}

// skip_space, the blanks and tabs that lie in the top frame's buffer passed
// over first (get_char hands them out as they are).
inline int skip_blanks_here() {
    if (InputFrame* f = current_input)
        while (*f->read_pos == ' ' || *f->read_pos == '\t') ++f->read_pos;
    int c = get_char();
    return char_class(c) == CLASS_SPACE ? skip_space() : c;
}

// A syntax error leaves the rest of the line to the directive dispatcher.
void define_syntax_error(int c) {
    give_back_line_end(c);
    report_error("#define syntax error");
    in_define_body = false;
}

// Reads the parameter list after "("; returns the character that ended it
// (")" when the list is well formed).
int read_parameters() {
    arg_count = 0;
    for (;;) {
        if (arg_count == LIMIT_PARAMS) report_fatal("Too many arguments for macro");
        int c = skip_space();
        if (c == ')') return c;
        if (!is_letter(c)) return c;
        scan_identifier(c);
        arg_list[arg_count++] = arg_ptr;
        arg_put_name(token_buffer);
        c = skip_space();
        if (c == ',') continue;
        return c;
    }
}

// A decimal number of digits alone that a blank or the line end follows in
// the buffer, c its first digit (just read): its digits are put into the body
// straight from the buffer, and the blank or line end is left unread, as
// scan_number would leave them. Tells whether it was such a number.
bool put_plain_number(int c) {
    InputFrame* f = current_input;
    if (c < '1' || c > '9' || f == nullptr || f->ghost || f->read_pos[-1] != c) return false;
    const char* end = f->read_pos;
    while (*end >= '0' && *end <= '9') ++end;
    if (*end != '\n' && *end != ' ' && *end != '\t') return false;
    auto n = static_cast<std::size_t>(end - f->read_pos);
    // Where the work buffer would overflow, scan_number reports it.
    if (static_cast<std::size_t>(work_buffer + SIZE_WORK_BUFFER - work_ptr) <= n) return false;
    *work_ptr++ = static_cast<char>(c);
    std::memcpy(work_ptr, f->read_pos, n);
    work_ptr += n;
    f->read_pos += n;
    return true;
}

void encode_body(int c, MacroDef* macro) {
    work_ptr = work_buffer;
    in_define_body = true;
    bool newline_left = false;
    while (c != '\n' && c != 0) {
        if (c == '#') {
            c = get_char();
            if (c == '#') {
                while (work_ptr > work_buffer && char_class(work_ptr[-1]) == CLASS_SPACE)
                    --work_ptr;
                work_put(MARK_PASTE);
                c = skip_space();
                continue;
            }
            work_put('#');
            if (!is_letter(c)) continue;
            if (put_body_identifier(c, macro)) work_ptr[-2] = static_cast<char>(MARK_STRINGIZE);
            c = get_char();
            continue;
        }
        switch (char_class(c)) {
            case CLASS_DIGIT:
                if (put_plain_number(c)) break;
                scan_number(c, body_put);
                break;
            case CLASS_DOT:
                scan_number(c, body_put);
                break;
            case CLASS_LETTER:
                put_body_identifier(c, macro);
                break;
            case CLASS_QUOTE:
                scan_string(c, body_put);
                break;
            case CLASS_SPACE:
                if (work_ptr == work_buffer || work_ptr[-1] != ' ') work_put(c == '\t' ? ' ' : c);
                break;
            case CLASS_BACKSLASH:
                work_put(c);
                if (!slash_follows()) body_put(get_char());
                break;
            default:
                body_put(c);
                break;
        }
        // A newline next in the frame is left unread: get_char would count
        // it and unget_char take it back and count it off again.
        if (const InputFrame* f = current_input;
            f != nullptr && !f->barrier && *f->read_pos == '\n') {
            newline_left = true;
            break;
        }
        c = get_char();
    }
    in_define_body = false;
    if (!newline_left) unget_char();
    if (work_ptr > work_buffer && work_ptr[-1] == ' ') --work_ptr;
    work_put(0);
}

// A name in a text of the reader, as far as its bytes are plain, with the
// hashes the symbol table wants.
struct PlainName {
    const unsigned char* start = nullptr;
    std::size_t length = 0;
    unsigned sum = 0;         // of its bytes
    std::uint32_t full = 0;   // name_full_hash
    bool ends_plain = false;  // the byte after it reads back as it is (or is a newline)
};

PlainName scan_plain_name(const unsigned char* start) {
    PlainName name;
    name.start = start;
    const unsigned char* p = start;
    unsigned sum = 0;
    std::uint32_t full = 2166136261u;
    for (; reader_name_bytes.name[*p]; ++p) {
        sum += *p;
        full = (full ^ *p) * 16777619u;
    }
    name.length = static_cast<std::size_t>(p - start);
    name.sum = sum;
    name.full = full;
    name.ends_plain = reader_name_bytes.back[*p];
    return name;
}

// The names of the next two #define lines, scanned ahead, each with the line
// it begins and its first 16 bytes: the same 16 bytes at the same place are
// the same name (shorter than 16) and end.
struct NameAhead {
    const char* line = nullptr;
    PlainName name;
    unsigned char bytes[16] = {};
};
NameAhead names_ahead[2];

// save_body of the body just encoded in work_buffer: a short one is copied
// in 16 bytes (the work buffer holds them; the piece holds 16 and more).
char* save_work_body() {
    auto length = static_cast<std::size_t>(work_ptr - work_buffer - 1);
    if (length >= 16) return save_body(work_buffer, length);
    char* body = new_body(length);
    std::memcpy(body, work_buffer, 16);
    std::memset(body + length, 0, 1 + SIZE_BODY_SLACK);
    return body;
}

// Where line (in a text of the reader, not past its NUL) is a #define, its
// name is scanned into `into` and its index slot asked for.
void look_ahead_at(const char* line, NameAhead& into) {
    if (std::memcmp(line, "#define ", 8) != 0) return;
    const char* p = line + 8;
    while (*p == ' ' || *p == '\t') ++p;
    const auto* start = reinterpret_cast<const unsigned char*>(p);
    PlainName name = scan_plain_name(start);
    if (name.length == 0) return;
    into.line = line;
    into.name = name;
    std::memcpy(into.bytes, start, 16);
    prefetch_index_slot(name.full);
}

// With many names defined one line after another, each lookup of a new name
// waits for the memory (with few, the index stays in the cache). When the next lines of the buffer
// are #defines too, the index slot of the name two lines on is asked for while this line is
// finished (the next line's was one line ago), and the names are kept
// scanned for their lines. (The reader's texts have 16 readable bytes after
// their NUL: the bytes after a line end may be read, whatever they are.)
void prefetch_next_definitions() {
    const InputFrame* f = current_input;
    if (f == nullptr || f->ghost || !symbol_index_is_large()) return;
    const char* p = f->read_pos;
    if (*p != '\n') return;
    const char* next = p + 1;
    int held = names_ahead[0].line == next ? 0 : names_ahead[1].line == next ? 1 : -1;
    if (held < 0) {
        look_ahead_at(next, names_ahead[0]);
        if (names_ahead[0].line != next) return;
        held = 0;
    }
    const char* end = std::strchr(next, '\n');
    if (end != nullptr) look_ahead_at(end + 1, names_ahead[held ^ 1]);
}

// The name at start, scanned, or as scanned ahead.
PlainName plain_name_at(const unsigned char* start) {
    for (const NameAhead& ahead : names_ahead)
        if (start == ahead.name.start && ahead.name.length < 16 &&
            std::memcmp(start, ahead.bytes, 16) == 0)
            return ahead.name;
    return scan_plain_name(start);
}

// The record of the name that c, just read, begins, or a new record for it
// (*defined tells which): where the name lies plainly in the top frame's
// buffer (not a ghost's) up to a byte that get_char would hand out as it is,
// it is stored in token_buffer and hashed in one pass over it; elsewhere
// lookup_macro reads it.
MacroDef* defined_name_record(int c, bool* defined) {
    InputFrame* f = current_input;
    if (f != nullptr && !f->ghost && c != MARK_NOEXPAND && f->read_pos > f->buffer &&
        static_cast<unsigned char>(f->read_pos[-1]) == c && token_cap >= 16) {
        const auto* start = reinterpret_cast<const unsigned char*>(f->read_pos - 1);
        PlainName name = plain_name_at(start);
        std::size_t n = name.length;
        if (name.ends_plain && n <= token_cap) {
            // Every text of the reader has 16 readable bytes after its NUL.
            if (n < 16)
                std::memcpy(token_buffer, start, 16);
            else
                std::memcpy(token_buffer, start, n);
            token_buffer[n] = '\0';
            f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(start + n));
            auto hash = static_cast<std::uint16_t>(name.sum + n);
            MacroDef* m = find_macro_hashed(token_buffer, n, hash, name.full);
            *defined = m != nullptr;
            return m != nullptr ? m : define_new_macro(token_buffer, n, hash, name.full);
        }
    }
    MacroDef* m = lookup_macro(c);
    *defined = m != nullptr;
    return m != nullptr ? m : define_macro(token_buffer);
}

}  // namespace

bool put_body_identifier(int c, MacroDef* macro) {
    scan_identifier(c);
    for (int n = 0; n < arg_count; ++n) {
        if (std::strcmp(token_buffer, arg_list[n]) == 0) {
            work_put(MARK_PARAM + n);
            return true;
        }
    }
    if (std::strcmp(token_buffer, macro->name) == 0) work_put(MARK_NOEXPAND);
    for (const char* p = token_buffer; *p != '\0'; ++p) work_put(*p);
    return false;
}

char* save_plain_body(const char* text) {
    std::size_t n = 1;
    for (const char* p = text; *p != '\0'; ++p)
        n += needs_text_mark(static_cast<unsigned char>(*p)) ? 2 : 1;
    char* body = new_body(n - 1);
    char* w = body;
    for (const char* p = text; *p != '\0'; ++p) {
        if (needs_text_mark(static_cast<unsigned char>(*p))) *w++ = static_cast<char>(MARK_TEXT);
        *w++ = *p;
    }
    std::memset(w, 0, 1 + SIZE_BODY_SLACK);
    return body;
}

void arg_put_name(const char* name) {
    std::size_t n = std::strlen(name) + 1;
    if (static_cast<std::size_t>(arg_area + SIZE_ARG_AREA - arg_ptr) <= n)
        report_fatal("Macro work area overflow");
    std::memcpy(arg_ptr, name, n);
    arg_ptr += n;
}

void handle_define() {
    int c = skip_blanks_here();
    if (!is_letter(c)) {
        define_syntax_error(c);
        return;
    }
    bool redefinition;
    MacroDef* macro = defined_name_record(c, &redefinition);
    char* old_body = nullptr;
    if (redefinition) {
        old_body = macro->body;
        macro->body = nullptr;
        replaced_body = old_body;
    }
    arg_ptr = arg_area;
    c = get_char();
    if (c == '(') {
        c = read_parameters();
        if (c != ')') {
            replaced_body = nullptr;
            release_body(old_body);
            define_syntax_error(c);
            return;
        }
        c = skip_space();
    } else {
        arg_count = -1;
        if (char_class(c) == CLASS_SPACE) c = skip_blanks_here();
    }
    encode_body(c, macro);
    prefetch_next_definitions();
    // The old body stays where a fatal error is released from until the new
    // one is stored: taking its copy may run out of memory.
    macro->body = save_work_body();
    replaced_body = nullptr;
    macro->param_count = arg_count;
    if (redefinition) {
        if (old_body == nullptr || std::strcmp(old_body, macro->body) != 0)
            report_warning("Redefining defined variable \"%s\"", macro->name);
        release_body(old_body);
    }
}

void handle_undef() {
    int c = skip_space();
    if (!is_letter(c)) {
        give_back_line_end(c);
        report_error("Illegal #undef argument");
        return;
    }
    scan_identifier(c);
    define_macro_delete(token_buffer);
}

void reset_define() {
    for (NameAhead& ahead : names_ahead) ahead = NameAhead{};
    release_body(replaced_body);
    replaced_body = nullptr;
    arg_ptr = arg_area;
    arg_count = 0;
}

}  // namespace marl
