// The main text pass.
#include "driver/main_pass.h"

#include <cstdint>

#include "directives/directive.h"
#include "driver/options.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"
#include "platform/output.h"

namespace marl {

namespace {

void write_line_end() {
    if (tex_mode) {
        out_char('\\');
        out_char('n');
    } else {
        out_char('\n');
    }
}

// One line of active text, from its first non-blank character; returns the
// character that ended it (a newline or 0).
int text_line() {
    for (;;) {
        int c = get_char();
        unsigned char cls = char_class(c);
        if (cls == CLASS_SPACE) {
            out_char(c);
            continue;
        }
        if (c == '\n' || c == 0) return c;
        c = expand_identifier(c);
        if (c == '\n' || c == 0) return c;
        switch (char_class(c)) {
            case CLASS_DIGIT:
            case CLASS_DOT:
                scan_number(c, output_char);
                break;
            case CLASS_LETTER:
                out_str(token_buffer);
                break;
            case CLASS_QUOTE:
                scan_string(c, output_char);
                break;
            default:
                if (c != MARK_PASTE) out_char(c);
                break;
        }
    }
}

}  // namespace

void output_char(int c) {
    if (c != MARK_PASTE) out_char(c);
}

void main_pass() {
    create_token_buffer();
    std::int16_t unwritten_lines = 0;
    for (;;) {
        int c = get_char();
        if (char_class(c) == CLASS_SPACE) {
            out_char(c);
            continue;
        }
        if (c == '\n') {
            if (active)
                write_line_end();
            else
                unwritten_lines = static_cast<std::int16_t>(unwritten_lines + 1);
            continue;
        }
        if (c == '#') {
            keep_comments = false;
            unwritten_lines = handle_directive(unwritten_lines);
            keep_comments = opt_keep_comments && active;
            continue;
        }
        if (c == 0) return;
        if (!active) {
            skip_line();
            unwritten_lines = static_cast<std::int16_t>(unwritten_lines + 1);
            continue;
        }
        unget_char();
        if (text_line() == '\n') write_line_end();
        unwritten_lines = 0;
    }
}

}  // namespace marl
