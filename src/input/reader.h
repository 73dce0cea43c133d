// The input stack and the character reader. Every character the program sees
// comes from get_char, which reads the top InputFrame: a file (read in line
// pieces) or pushed text (macro expansions, built-in texts). On the way it
// removes or copies comments, joins continued lines, turns VT and FF into
// spaces, counts lines, and writes the records of marker lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/diagnostics.h"
#include "platform/text_stream.h"

namespace marl {

constexpr int SIZE_FILE_BUFFER = 8192;   // one piece: at most 8191 characters
constexpr int SIZE_PUSHBACK_MARGIN = 4;  // end of the previous piece kept for stepping back
constexpr unsigned char MARK_PASTE = 0x1E;
constexpr unsigned char MARK_NOEXPAND = 0x1D;

// How the expansion that filled a frame of pushed text was nested: kept by
// macro expansion to bound recursion; all zero for files and plain text.
struct ExpansionNest {
    std::int16_t level;       // expansions in progress counted from the stack
    std::int16_t tails;       // expansions in a row started by a text's last name
    std::int16_t generation;  // expansions since the name read from a file
    std::int16_t line;        // line of the file where the outermost expansion began
    std::uint32_t chain;      // the tail chain the expansion belongs to
    bool cycled;              // that chain came back to a macro already in it
};

struct InputFrame {
    char* read_pos;           // next character to read
    std::int16_t saved_line;  // current_line of this frame while others lie above
    TextStream* stream;       // file frames only; none for pushed text
    InputFrame* below;
    // The file's name, or the macro's whose expansion the frame holds. The
    // name of an expansion frame is the macro record's own, not a copy (see
    // keep_frame_names); every other name is held in name_storage.
    char* source_name;
    char* line_name;  // set by #line
    char* buffer;     // NUL-terminated text
    char* storage;    // allocation holding the margin and the buffer
    int capacity;
    int margin;  // bytes of the previous piece kept before buffer
    ExpansionNest expansion_nest;
    std::uint32_t serial;        // tells frames apart after one is released
    bool ghost;                  // holds one character re-delivered after a look-ahead
    bool reusable;               // storage may serve another frame of this capacity
    bool line_set;               // pushed text whose numbering a #line in it has set
    std::int16_t include_depth;  // file frames: 1 for the input, one more per #include
    bool joined_at_end;          // file frames: the piece ended in a joined backslash-newline
    bool continues_line;         // file frames: the piece goes on with a line so joined
    bool barrier;                // a ghost standing for the end of a directive's file
    char* name_storage;          // the frame's own copy of a name; none for a ghost
    std::size_t name_room;       // bytes allocated for name_storage (reusable frames)
};

extern InputFrame* current_input;
extern std::int16_t current_line;
extern bool in_literal;
extern bool in_define_body;
extern bool keep_comments;
extern bool tex_mode;
extern std::int16_t expansion_depth;  // owned by expansion; lowered as frames are left
extern bool (*text_is_active)();      // whether marker lines are announced now

// The input file's names, kept after its frame is gone.
extern const char* input_source_name;
extern const char* input_line_name;

InputFrame* push_frame(int capacity, const char* name);
void open_source(TextStream* stream, const char* name);
void push_text(const char* text);
InputFrame* detached_frame(int capacity, const char* name);
// push_frame and detached_frame for the text of a macro's expansion: the frame
// is named by `name` itself, the name of the macro's record, which must stay
// until the frame is left or keep_frame_names has run.
InputFrame* push_expansion_frame(int capacity, const char* name);
InputFrame* detached_expansion_frame(int capacity, const char* name);
// Gives every frame on the stack that is named by a macro record's name its
// own copy of the name. Called before a directive, which may remove or
// replace the record while the expansion's text is still read.
void keep_frame_names();
void unget_char();
int get_char_nopaste();
// A directive ends with the file that holds it. hold_file_end, called when a
// directive begins, names the file of the top frame (unless it is the last
// frame: its end is the end of all input anyway); when that file ends while
// the directive is read, get_char returns 0, on every call, until
// release_file_end, called when the directive is done, lets reading go on in
// the including file. file_end_reached tells whether that end was reached.
bool file_end_reached();

// Their state: the file whose end ends the directive being read (its serial;
// 0 for none), and the barrier frame that stands for its end once it has been
// reached.
extern std::uint32_t held_file;
extern InputFrame* file_end_barrier;
// The frame below f, passing over ghost frames.
InputFrame* frame_below(const InputFrame* f);
// hold_file_end where the top frame is a ghost or there is none, and the
// part of release_file_end that takes a barrier away.
void hold_file_end_below_ghosts();
void remove_file_end_barrier();

inline void hold_file_end() {
    InputFrame* f = current_input;
    if (f == nullptr || f->ghost) {
        hold_file_end_below_ghosts();
        return;
    }
    InputFrame* b = f->below;
    held_file = f->stream != nullptr && b != nullptr && (!b->ghost || frame_below(f) != nullptr)
                    ? f->serial
                    : 0;
}

inline void release_file_end() {
    held_file = 0;
    if (file_end_barrier != nullptr) remove_file_end_barrier();
}

// Whether the next character is a slash, which may begin a comment; it is
// left unread. A #define body and a macro argument keep a backslash together
// with the character after it, but a comment there is read as a comment.
bool slash_follows();
// f is the top frame, a file frame whose text is used up (its NUL read):
// reads its next piece and returns true, or, at the end of the file, closes
// it, leaves the frame and returns false, as get_char does there.
bool next_file_piece(InputFrame* f);
// The top frame is pushed text, no ghost, read up to its NUL: leaves it as
// get_char does on reading that NUL, without reading on in the frame below.
void leave_used_text();
int get_char_slow();

// For a caller that looks at every byte of a file's text up to where it stops
// (the main pass's run copier), which then need not be looked at twice:
// next_file_line is next_file_piece with a piece of one line; at `at`, the
// NUL that ends the text of file frame f (the top frame),
// extend_file_text extends the text over whole lines after it and returns
// its new end, or none. In those lines the caller must stop at every NUL,
// CR and backslash and call settle_file_text where it stops, before
// anything else reads on: the text then ends with that line (see
// stream_extend_lines, also for markers_seen).
bool next_file_line(InputFrame* f);
char* extend_file_text(InputFrame* f, char* at, bool markers_seen);
void settle_file_text(InputFrame* f, char* at);

// Bytes that get_char returns at once without any further look: everything
// but NUL, newline, VT, FF, MARK_NOEXPAND, slash and backslash.
constexpr bool is_reader_plain(int b) {
    return b != 0 && b != '\n' && b != 0x0B && b != 0x0C && b != MARK_NOEXPAND && b != '/' &&
           b != '\\';
}
extern const bool reader_plain[256];

// The letters of a name (CharClass's letters, MARK_NOEXPAND aside) and its
// digits.
constexpr bool is_name_letter(int b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == '$' || b == '\'';
}
constexpr bool is_name_digit(int b) {
    return b >= '0' && b <= '9';
}

// For the scanners that read a name in a frame's buffer in place: the bytes
// of a name that get_char hands out as they are (letters and digits), and
// the bytes after a name that reading and stepping back over leave as they
// were (reader_plain's and the newline).
struct ReaderNameBytes {
    bool name[256];
    bool back[256];
    constexpr ReaderNameBytes() : name(), back() {
        for (int b = 0; b < 256; ++b) {
            name[b] = (is_name_letter(b) || is_name_digit(b)) && is_reader_plain(b);
            back[b] = is_reader_plain(b) || b == '\n';
        }
    }
};
inline constexpr ReaderNameBytes reader_name_bytes;

inline int get_char() {
    InputFrame* f = current_input;
    if (f != nullptr) {
        unsigned char b = static_cast<unsigned char>(*f->read_pos);
        if (reader_plain[b]) {
            ++f->read_pos;
            return b;
        }
    }
    return get_char_slow();
}

// Moves the read position of the top frame past the bytes that get_char
// would hand out unchanged without a look at them (see reader_plain), so a
// caller that drops characters need not take them one by one.
void skip_plain_bytes();
// Whether skip_plain_bytes looks with the wider instructions of newer
// processors (set at start-up where the processor has them; tests turn it
// off to compare with the base path).
extern bool wide_skip;
// skip_plain_run's search with each look: the base one, and the wider one
// (the base one where the program is built without it).
const unsigned char* skip_plain_base(const unsigned char* p);
const unsigned char* skip_plain_wide(const unsigned char* p);
// The first byte from p on that get_char would not hand out as it is, in the
// text of a frame that is no ghost (which has the slack after its text that
// the looks need).
inline const unsigned char* skip_plain_run(const unsigned char* p) {
    return wide_skip ? skip_plain_wide(p) : skip_plain_base(p);
}
// Passes the rest of the line in f, the top frame (no ghost), as far as
// get_char would hand its bytes out as they are, and takes its newline,
// counted, where it ends there: true then; false, read up to the byte that
// stopped the look, where it does not.
inline bool pass_plain_line(InputFrame* f) {
    const unsigned char* p = skip_plain_run(reinterpret_cast<const unsigned char*>(f->read_pos));
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
    if (*p != '\n') return false;
    ++f->read_pos;
    current_line = static_cast<std::int16_t>(current_line + 1);
    return true;
}

// The top frame, passing over ghost frames; none when the stack is empty.
inline InputFrame* top_frame() {
    InputFrame* f = current_input;
    while (f != nullptr && f->ghost) f = f->below;
    return f;
}

// The place a diagnostic names: the nearest file frame and the line as that
// file sees it, and a trace line per frame below it (see diagnostic_locator).
void locate_input(const char** file, int* line, DiagnosticSink trace);

// Sets line_name of the current frame (a heap copy; the previous is freed).
void set_line_name(const char* name);

void reset_reader();

}  // namespace marl
