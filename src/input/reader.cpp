// The input stack and get_char. Files are read in pieces of at most 8191
// characters through a newline; the last few bytes of the previous piece stay
// in front of the buffer so that a look-ahead across a piece boundary can
// still be stepped back. A character returned after a look-ahead that left its
// frame is kept in a one-character "ghost" frame, so it can be stepped back
// and read again like any other.
#include "input/reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define MARL_WIDE_SKIP 1
#else
#define MARL_WIDE_SKIP 0
#endif

#include "base/diagnostics.h"
#include "input/lexer.h"
#include "platform/cpu.h"
#include "platform/heap.h"
#include "platform/output.h"

namespace marl {

InputFrame* current_input = nullptr;
std::int16_t current_line = 0;
bool in_literal = false;
bool in_define_body = false;
bool keep_comments = false;
bool tex_mode = false;
std::int16_t expansion_depth = 0;
bool wide_skip = MARL_WIDE_SKIP && cpu_has_wide_vectors();
static bool always_active() {
    return true;
}
bool (*text_is_active)() = always_active;
const char* input_source_name = nullptr;
const char* input_line_name = nullptr;

namespace {

char empty_name[] = "";
InputFrame* input_frame = nullptr;  // the bottom frame while it lives
std::uint32_t next_serial = 0;
TextStream* stream_being_opened = nullptr;  // handed to open_source, not yet in a frame

// Whether the frame with this serial is still the top of the stack.
inline bool still_on_top(std::uint32_t serial) {
    return current_input != nullptr && current_input->serial == serial;
}

struct PlainTable {
    bool v[256];
    constexpr PlainTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = is_reader_plain(i);
    }
};
constexpr PlainTable plain_table;

inline void count_line(int delta) {
    current_line = static_cast<std::int16_t>(current_line + delta);
}

// Frames of pushed text with a large buffer (expansions) are made and left
// at every macro call; a few left ones are kept, with their storage, for the
// next frames of the same capacity.
constexpr int SIZE_REUSE_MIN = 1024;
constexpr int SIZE_REUSE_MAX = 16384;  // bounds what the spare frames hold
constexpr int LIMIT_SPARE_FRAMES = 16;
InputFrame* spare_frames = nullptr;  // linked through below
int spare_count = 0;
// The last file frame left (not the input's), kept with its storage and its
// name's allocation for the next file opened: an include costs no
// allocation of a frame.
InputFrame* spare_file_frame = nullptr;

InputFrame* spare_frame(int capacity) {
    for (InputFrame** link = &spare_frames; *link != nullptr; link = &(*link)->below) {
        InputFrame* f = *link;
        if (f->capacity != capacity) continue;
        *link = f->below;
        --spare_count;
        return f;
    }
    return nullptr;
}

// Memory for a frame being made. Nothing holds the parts taken for it so far
// (a, b) until it is on the stack, so they are released when this fails
// before the run ends with "Out of memory".
void* frame_memory(std::size_t size, void* a = nullptr, void* b = nullptr) {
    void* p = heap_resize(nullptr, size);
    if (p == nullptr) {
        std::free(a);
        std::free(b);
        report_fatal("Out of memory");
    }
    return p;
}

// Sets the fields of a frame whose buffer is taken for a new text: an empty
// text, on no stack yet, a new serial.
void begin_text(InputFrame* f, int capacity) {
    f->buffer[0] = '\0';
    std::memset(f->buffer + capacity + 1, 0, SIZE_TEXT_SLACK);
    f->read_pos = f->buffer;
    f->saved_line = 0;
    f->below = nullptr;
    f->line_name = nullptr;
    f->serial = ++next_serial;
}

// The per-text flags every new frame starts with, made, spare or ghost.
inline void clear_frame_flags(InputFrame* f) {
    f->line_set = false;
    f->include_depth = 0;
    f->joined_at_end = false;
    f->continues_line = false;
    f->barrier = false;
}

// The fields of a frame made for a new text in its storage (whose name is
// in name_storage): an empty text of the capacity after the margin.
void start_frame(InputFrame* f, int capacity, int margin, bool reusable) {
    f->source_name = f->name_storage;
    f->reusable = reusable;
    f->buffer = f->storage + margin;
    begin_text(f, capacity);
    f->stream = nullptr;
    f->capacity = capacity;
    f->margin = 0;
    f->expansion_nest = ExpansionNest{};
    f->ghost = false;
    clear_frame_flags(f);
}

InputFrame* make_frame(int capacity, const char* name, int margin) {
    if (name == nullptr) name = "";
    bool reusable = margin == 0 && capacity >= SIZE_REUSE_MIN && capacity <= SIZE_REUSE_MAX;
    InputFrame* f = reusable ? spare_frame(capacity) : nullptr;
    if (f != nullptr) {
        // A spare frame keeps its name's allocation too.
        std::size_t n = std::strlen(name) + 1;
        if (n > f->name_room) {
            std::free(f->name_storage);
            f->name_storage = nullptr;
            f->name_storage = static_cast<char*>(frame_memory(n, f->storage, f));
            f->name_room = n;
        }
        std::memcpy(f->name_storage, name, n);
    } else {
        f = static_cast<InputFrame*>(frame_memory(sizeof(InputFrame)));
        std::size_t size = static_cast<std::size_t>(capacity) + 1 + SIZE_TEXT_SLACK;
        f->storage = static_cast<char*>(frame_memory(size + margin, f));
        std::size_t n = std::strlen(name) + 1;
        f->name_storage = static_cast<char*>(frame_memory(n, f->storage, f));
        std::memcpy(f->name_storage, name, n);
        f->name_room = n;
    }
    start_frame(f, capacity, margin, reusable);
    return f;
}

// make_frame(0, name, SIZE_PUSHBACK_MARGIN) from the spare file frame, whose
// storage has that size.
InputFrame* file_frame_again(const char* name) {
    InputFrame* f = spare_file_frame;
    std::size_t n = std::strlen(name) + 1;
    if (n > f->name_room) {
        char* room = static_cast<char*>(frame_memory(n));
        std::free(f->name_storage);
        f->name_storage = room;
        f->name_room = n;
    }
    spare_file_frame = nullptr;
    std::memcpy(f->name_storage, name, n);
    start_frame(f, 0, SIZE_PUSHBACK_MARGIN, false);
    return f;
}

void leave_frame() {
    InputFrame* f = current_input;
    current_input = f->below;
    bool names_outlive = f == input_frame;
    if (names_outlive) {
        // The input file's names outlive its frame (__FILE__, include lookup).
        input_frame = nullptr;
        input_source_name = f->source_name;
        input_line_name = f->line_name;
    } else if (!f->ghost && f->line_name != nullptr) {
        std::free(f->line_name);
    }
    bool ghost = f->ghost;
    if (!names_outlive && f->reusable && spare_count < LIMIT_SPARE_FRAMES) {
        f->below = spare_frames;
        spare_frames = f;
        ++spare_count;
    } else if (!names_outlive && !ghost && f->include_depth > 0 && spare_file_frame == nullptr) {
        spare_file_frame = f;
    } else {
        if (!ghost && !names_outlive) std::free(f->name_storage);
        std::free(f->storage);
        std::free(f);
    }
    if (current_input != nullptr && !ghost) current_line = current_input->saved_line;
}

// Stores current_line into the top frame before another is pushed on it. A
// ghost on top does not count lines, so the frame below it gets the value too:
// diagnostics read it there.
void save_line_of_top() {
    for (InputFrame* t = current_input; t != nullptr; t = t->below) {
        t->saved_line = current_line;
        if (!t->ghost) break;
    }
}

// Re-delivers c after a look-ahead left the frame it came from: c stands,
// already read, in a frame of its own on top of the stack.
void push_ghost(int c) {
    auto* f = static_cast<InputFrame*>(frame_memory(sizeof(InputFrame)));
    f->storage = static_cast<char*>(frame_memory(2, f));
    f->buffer = f->storage;
    f->buffer[0] = static_cast<char>(c);
    f->buffer[1] = '\0';
    f->read_pos = f->buffer + 1;
    f->saved_line = 0;
    f->stream = nullptr;
    f->below = current_input;
    f->source_name = empty_name;
    f->name_storage = nullptr;
    f->name_room = 0;
    f->line_name = nullptr;
    f->capacity = 1;
    f->reusable = false;
    f->margin = 0;
    f->expansion_nest = current_input != nullptr ? current_input->expansion_nest : ExpansionNest{};
    f->serial = ++next_serial;
    f->ghost = true;
    clear_frame_flags(f);
    current_input = f;
}

// Puts the end of the held file on top of the stack: an empty ghost frame
// that get_char does not leave, so the directive reads the end of its input
// there, and that unget_char does not step back into.
int reach_held_file_end() {
    push_ghost('\0');
    current_input->read_pos = current_input->buffer;
    current_input->barrier = true;
    file_end_barrier = current_input;
    held_file = 0;
    return 0;
}

bool is_marker_piece(const char* text, std::size_t length) {
    switch (length) {
        case 7:
            return std::memcmp(text, "bitmap\n", 7) == 0;
        case 4:
            return std::memcmp(text, "avi\n", 4) == 0;
        case 6:
            return std::memcmp(text, "sound\n", 6) == 0;
        default:
            return false;
    }
}

static_assert(SIZE_FILE_BUFFER <= static_cast<int>(LIMIT_PIECE_CAP),
              "a piece of a file must fit the stream's blocks");
static_assert(SIZE_PUSHBACK_MARGIN <= static_cast<int>(SIZE_PIECE_HEADROOM),
              "the kept end of a piece must fit in front of the next one");

// Pieces read so far. A new piece may begin where the last one began (the
// stream reads each block to the same place), so a caller that must know
// whether its look-ahead read on into a new piece counts them.
static std::uint32_t pieces_read = 0;

// Reads the next piece of a file frame; false at the end of its text. The
// piece is read in place, in the stream's block, and becomes the frame's
// buffer; the end of the text read so far is kept in front of it. With
// one_line, the piece is one line, which extend_file_text may extend.
bool read_piece(InputFrame* f, bool one_line) {
    ++pieces_read;
    char* end = f->read_pos - 1;  // the terminating NUL just passed
    int total = f->margin + static_cast<int>(end - f->buffer);
    int keep = total < SIZE_PUSHBACK_MARGIN ? total : SIZE_PUSHBACK_MARGIN;
    char kept[SIZE_PUSHBACK_MARGIN];
    // Most pieces keep the whole margin: a copy of known length then.
    if (keep == SIZE_PUSHBACK_MARGIN)
        std::memcpy(kept, end - keep, SIZE_PUSHBACK_MARGIN);
    else if (keep > 0)
        std::memcpy(kept, end - keep, static_cast<std::size_t>(keep));
    std::size_t n = 0;
    char* piece = one_line ? stream_next_line(f->stream, SIZE_FILE_BUFFER, &n)
                           : stream_next_text(f->stream, SIZE_FILE_BUFFER, &n);
    if (piece == nullptr) {
        // The frame stays readable (an empty text) until it is left.
        f->buffer = f->storage + SIZE_PUSHBACK_MARGIN;
        f->buffer[0] = '\0';
        piece = f->buffer;
    }
    f->buffer = piece;
    if (keep == SIZE_PUSHBACK_MARGIN)
        std::memcpy(f->buffer - keep, kept, SIZE_PUSHBACK_MARGIN);
    else if (keep > 0)
        std::memcpy(f->buffer - keep, kept, static_cast<std::size_t>(keep));
    f->margin = keep;
    f->read_pos = f->buffer;
    f->continues_line = f->joined_at_end;
    f->joined_at_end = false;
    if (n == 0) return false;
    if (is_marker_piece(f->buffer, n) && text_is_active()) {
        out_str("#example ");
        out_str(f->source_name);
        out_char(' ');
        out_decimal(current_line);
        out_char('\n');
    }
    return true;
}

// The character after a slash, left unread.
int peek_char() {
    InputFrame* f = current_input;
    if (f == nullptr) return 0;
    if (*f->read_pos != '\0') return static_cast<unsigned char>(*f->read_pos);
    if (f->stream == nullptr) {
        // Used-up pushed text: the next byte is the one unread below it (a
        // ghost whose character was read holds nothing more).
        InputFrame* b = f->below;
        while (b != nullptr && b->ghost && !b->barrier && *b->read_pos == '\0') b = b->below;
        return b != nullptr ? static_cast<unsigned char>(*b->read_pos) : 0;
    }
    in_literal = true;
    int c = get_char();
    in_literal = false;
    unget_char();
    return c;
}

// Result of a comment: either a character to return, or "read on".
constexpr int READ_ON = -1;

int block_comment() {
    in_literal = true;
    get_char();  // the asterisk
    if (keep_comments) {
        out_char('/');
        out_char('*');
    }
    int ch = get_char();
    for (;;) {
        if (ch == 0) {
            report_error("EOF in comment");
            return 0;
        }
        if (keep_comments && ch != MARK_PASTE) out_char(ch);
        if (ch == '*') {
            ch = get_char();
            if (ch == '/') break;
            continue;
        }
        ch = get_char();
    }
    in_literal = false;
    if (keep_comments) out_char('/');
    InputFrame* top = current_input;
    if (top == nullptr) return READ_ON;
    int next = static_cast<unsigned char>(*top->read_pos);
    if (next == '\n' || char_class(next) == CLASS_SPACE) return READ_ON;
    top->read_pos[-1] = ' ';
    return ' ';
}

// Whether anything but blanks stands before the slash at `slash` of frame f
// on its line. A directive line always has its "#" there; pushed text stands
// where the name it replaces stood, so its first line follows that name.
bool text_before(const InputFrame* f, const char* slash) {
    if (in_define_body || f->ghost) return true;
    for (const char* p = slash; p > f->buffer;) {
        auto b = static_cast<unsigned char>(*--p);
        if (b == '\n') return false;
        if (char_class(b) != CLASS_SPACE && b != 0x0B && b != 0x0C && b != MARK_NOEXPAND)
            return true;
    }
    if (f->stream == nullptr) return true;
    // At the start of a piece: the file's first line, a line after a line
    // end, the rest of a long line, or a line joined to the one before.
    if (f->margin == 0) return false;
    return f->buffer[-1] != '\n' || f->continues_line;
}

// A // comment. Where text stands before it on its line, the comment ends
// before the line end, which is read next; a line that holds only the
// comment vanishes with its line end.
// Where the newline that ended the last line comment lies in its frame's
// buffer. A backslash that ends an expansion does not join with it: in the
// source a comment stood between the two.
const char* comment_newline = nullptr;

// The newline just read ended a line comment.
int comment_ended(int ch) {
    if (ch == '\n' && current_input != nullptr) comment_newline = current_input->read_pos - 1;
    return ch;
}

int line_comment(bool after_text) {
    in_literal = true;
    get_char();  // the second slash
    int ch;
    if (keep_comments) {
        out_char('/');
        out_char('/');
        for (;;) {
            ch = get_char();
            if (ch == 0 || ch == '\n') break;
            if (ch != MARK_PASTE) out_char(ch);
        }
        in_literal = false;
        return comment_ended(ch);
    }
    do ch = get_char();
    while (ch != 0 && ch != '\n');
    in_literal = false;
    if (ch == '\n' && !after_text) return READ_ON;
    return comment_ended(ch);
}

}  // namespace

std::uint32_t held_file = 0;
InputFrame* file_end_barrier = nullptr;

const bool reader_plain[256] = {
#define R(i) plain_table.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) \
    R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

InputFrame* push_frame(int capacity, const char* name) {
    InputFrame* f = make_frame(capacity, name, 0);
    save_line_of_top();
    f->below = current_input;
    current_input = f;
    current_line = 1;
    return f;
}

void open_source(TextStream* stream, const char* name) {
    // The frame's pieces are read in place in the stream's block; its own
    // storage holds only the empty text it starts and ends with. Until the
    // frame holds the stream, a reset closes it.
    stream_being_opened = stream;
    InputFrame* f = spare_file_frame != nullptr ? file_frame_again(name)
                                                : make_frame(0, name, SIZE_PUSHBACK_MARGIN);
    stream_being_opened = nullptr;
    f->capacity = SIZE_FILE_BUFFER;
    f->stream = stream;
    InputFrame* file_below = current_input;
    while (file_below != nullptr && file_below->stream == nullptr) file_below = file_below->below;
    f->include_depth =
        static_cast<std::int16_t>(file_below != nullptr ? file_below->include_depth + 1 : 1);
    save_line_of_top();
    f->below = current_input;
    if (current_input == nullptr && input_frame == nullptr && input_source_name == nullptr) {
        input_frame = f;
        input_source_name = f->source_name;
    }
    current_input = f;
    current_line = 1;
}

void push_text(const char* text) {
    std::size_t n = std::strlen(text);
    InputFrame* f = push_frame(static_cast<int>(n + 1), "");
    std::memcpy(f->buffer, text, n + 1);
}

InputFrame* detached_frame(int capacity, const char* name) {
    return make_frame(capacity, name, 0);
}

namespace {

// A frame for expansion text, named by a name it does not copy. A spare
// frame of the capacity is taken as it is: it held pushed text, so only the
// fields that such text changes are set anew.
// The slack after its buffer was cleared when it was made, and no text is
// written past its capacity, so it is left as it is.
InputFrame* make_expansion_frame(int capacity, const char* name) {
    InputFrame* f = spare_frames;
    if (f == nullptr || f->capacity != capacity) {
        f = make_frame(capacity, "", 0);
    } else {
        spare_frames = f->below;
        --spare_count;
        f->buffer[0] = '\0';
        f->read_pos = f->buffer;
        f->saved_line = 0;
        f->below = nullptr;
        f->line_name = nullptr;
        f->serial = ++next_serial;
        f->line_set = false;
    }
    f->source_name = const_cast<char*>(name);
    f->expansion_nest = ExpansionNest{};
    return f;
}

}  // namespace

InputFrame* push_expansion_frame(int capacity, const char* name) {
    InputFrame* f = make_expansion_frame(capacity, name);
    save_line_of_top();
    f->below = current_input;
    current_input = f;
    current_line = 1;
    return f;
}

InputFrame* detached_expansion_frame(int capacity, const char* name) {
    return make_expansion_frame(capacity, name);
}

void keep_frame_names() {
    for (InputFrame* f = current_input; f != nullptr; f = f->below) {
        if (f->ghost || f->source_name == f->name_storage) continue;
        std::size_t n = std::strlen(f->source_name) + 1;
        if (n > f->name_room) {
            char* room = save_string(f->source_name);
            std::free(f->name_storage);
            f->name_storage = room;
            f->name_room = n;
        } else {
            std::memcpy(f->name_storage, f->source_name, n);
        }
        f->source_name = f->name_storage;
    }
}

// skip_plain_bytes' search: the bytes that stop it are control bytes up to
// 0x1D, a slash and a backslash; a look finds those in three tests, and a
// control byte that does not stop it (a tab, a CR) is passed over after a
// look at the table. Every text but a ghost's has SIZE_TEXT_SLACK readable
// bytes after its NUL, which stops the search, so a look may take
// Look::width bytes at a time.
template <class Look>
[[gnu::always_inline]] inline const unsigned char* skip_plain_by(Look look,
                                                                 const unsigned char* p) {
    for (;;) {
        for (unsigned mask = look.stops(p); mask != 0; mask &= mask - 1) {
            const unsigned char* q = p + __builtin_ctz(mask);
            if (!plain_table.v[*q]) return q;
        }
        p += Look::width;
    }
}

#if defined(__SSE2__)
struct SkipLook {
    static constexpr int width = 16;
    unsigned stops(const unsigned char* p) const {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1D)), v);
        __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }
};
#endif

#if MARL_WIDE_SKIP
#define MARL_WIDE_SKIP_TARGET __attribute__((target("avx2,bmi")))
static_assert(SIZE_TEXT_SLACK >= 32);
// The look with the instructions of newer processors, 32 bytes at a time.
struct WideSkipLook {
    static constexpr int width = 32;
    MARL_WIDE_SKIP_TARGET unsigned stops(const unsigned char* p) const {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1D)), v);
        __m256i hit =
            _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')),
                                                     _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        return static_cast<unsigned>(_mm256_movemask_epi8(hit));
    }
};

MARL_WIDE_SKIP_TARGET const unsigned char* skip_plain_wide(const unsigned char* p) {
    return skip_plain_by(WideSkipLook{}, p);
}
#endif

const unsigned char* skip_plain_base(const unsigned char* p) {
#if defined(__SSE2__)
    return skip_plain_by(SkipLook{}, p);
#else
    // Without the looks: byte by byte.
    while (plain_table.v[*p]) ++p;
    return p;
#endif
}

#if !MARL_WIDE_SKIP
const unsigned char* skip_plain_wide(const unsigned char* p) {
    return skip_plain_base(p);
}
#endif

void skip_plain_bytes() {
    InputFrame* f = current_input;
    if (f == nullptr) return;
    const auto* p = reinterpret_cast<const unsigned char*>(f->read_pos);
    if (!f->ghost) {
        p = skip_plain_run(p);
    } else {
        // A ghost's text has no slack for the looks: byte by byte.
        while (plain_table.v[*p]) ++p;
    }
    f->read_pos = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
}

InputFrame* frame_below(const InputFrame* f) {
    InputFrame* b = f->below;
    while (b != nullptr && b->ghost) b = b->below;
    return b;
}

void set_line_name(const char* name) {
    InputFrame* f = top_frame();
    if (f == nullptr) {
        // The input has been read to its end: its names are all that is left.
        if (input_source_name != nullptr) {
            char* copy = save_string(name);
            std::free(const_cast<char*>(input_line_name));
            input_line_name = copy;
        }
        return;
    }
    // The copy is made first: when memory runs out there, the run ends with
    // the old name still in place, released once when the frame is.
    char* copy = save_string(name);
    std::free(f->line_name);
    f->line_name = copy;
    if (f == input_frame) input_line_name = f->line_name;
}

void unget_char() {
    InputFrame* f = current_input;
    if (f == nullptr || f->barrier) return;
    if (f->read_pos == f->buffer - f->margin) report_fatal("Too much pushback");
    --f->read_pos;
    if (*f->read_pos == '\n') count_line(-1);
}

// A file that cannot be read to its end ends the run: taking the error for
// the end of the file would cut the output and report success. The system's
// description comes first, as for a file that cannot be opened, then the
// fatal error, named in the file's frame at the line reached.
[[noreturn]] static void report_read_error(const InputFrame* f, int error_number) {
    bool input = f == input_frame;
    const char* name = f->source_name;
    if (input && name[0] == '\0') name = "standard input";
    write_stderr(name);
    write_stderr(": ");
    write_stderr(std::strerror(error_number));
    write_stderr("\n");
    report_fatal(input ? "Can't read input file \"%s\"" : "Can't read include file \"%s\"", name);
}

static bool next_piece_of(InputFrame* f, bool one_line) {
    comment_newline = nullptr;  // the buffer is filled anew
    if (read_piece(f, one_line)) return true;
    if (int error_number = stream_error(f->stream)) report_read_error(f, error_number);
    // The closing newline goes out while the frame is still a file frame, so
    // a failed write is reported against this file.
    if (tex_mode) out_char('\n');
    tex_mode = false;
    stream_close(f->stream);
    f->stream = nullptr;
    leave_frame();
    return false;
}

// leave_frame as a call of its own, so that leave_used_text's short path
// saves no registers for it.
[[gnu::noinline]] static void leave_frame_called() {
    leave_frame();
}

void leave_used_text() {
    if (expansion_depth > 0) --expansion_depth;
    InputFrame* f = current_input;
    if (f->reusable && f->line_name == nullptr && spare_count < LIMIT_SPARE_FRAMES) {
        // leave_frame for an expansion's frame kept for the next expansion
        // (pushed text is never the input file's frame).
        current_input = f->below;
        f->below = spare_frames;
        spare_frames = f;
        ++spare_count;
        if (current_input != nullptr) current_line = current_input->saved_line;
        return;
    }
    leave_frame_called();
}

bool next_file_piece(InputFrame* f) {
    return next_piece_of(f, false);
}

bool next_file_line(InputFrame* f) {
    return next_piece_of(f, true);
}

char* extend_file_text(InputFrame* f, char* at, bool markers_seen) {
    char* end = stream_extend_lines(f->stream, at, SIZE_FILE_BUFFER, markers_seen);
    // The text read on is as that of a next piece.
    if (end != nullptr) comment_newline = nullptr;
    return end;
}

void settle_file_text(InputFrame* f, char* at) {
    stream_settle_lines(f->stream, at);
}

bool slash_follows() {
    in_literal = true;
    int c = get_char();
    in_literal = false;
    if (c != 0) unget_char();
    return c == '/';
}

void hold_file_end_below_ghosts() {
    InputFrame* f = top_frame();
    held_file = f != nullptr && f->stream != nullptr && frame_below(f) != nullptr ? f->serial : 0;
}

void remove_file_end_barrier() {
    InputFrame* b = file_end_barrier;
    file_end_barrier = nullptr;
    for (InputFrame** link = &current_input; *link != nullptr; link = &(*link)->below) {
        if (*link != b) continue;
        *link = b->below;
        std::free(b->storage);
        std::free(b);
        return;
    }
}

bool file_end_reached() {
    return file_end_barrier != nullptr;
}

int get_char_nopaste() {
    int c;
    do c = get_char();
    while (c == MARK_PASTE);
    return c;
}

int get_char_slow() {
    for (;;) {
        InputFrame* f = current_input;
        if (f == nullptr) return 0;
        int b = static_cast<unsigned char>(*f->read_pos++);
        // Line ends and text ends come most: tested before the switch, whose
        // table jump the processor foresees badly.
        if (b == '\n') {
            count_line(1);
            return '\n';
        }
        switch (b) {
            case 0:
                if (f->stream == nullptr) {
                    if (f->barrier) {
                        --f->read_pos;
                        return 0;
                    }
                    if (!f->ghost && expansion_depth > 0) --expansion_depth;
                    leave_frame();
                    continue;
                }
                if (f->serial == held_file) {
                    if (!next_file_piece(f)) return reach_held_file_end();
                    continue;
                }
                next_file_piece(f);
                continue;
            case 0x0B:
            case 0x0C:
                return in_literal ? b : ' ';
            case MARK_NOEXPAND:
                if (f->stream == nullptr) return b;
                continue;
            case '/': {
                if (in_literal) return '/';
                std::uint32_t serial = f->serial;
                // Looked at before peek_char, which may replace the buffer.
                bool after_text = text_before(f, f->read_pos - 1);
                int next = peek_char();
                int r;
                if (next == '*') {
                    r = block_comment();
                } else if (next == '/') {
                    r = line_comment(after_text);
                } else {
                    if (!still_on_top(serial)) push_ghost('/');
                    return '/';
                }
                if (r == READ_ON) continue;
                return r;
            }
            case '\\': {
                if (in_literal || in_define_body) return '\\';
                int raw = static_cast<unsigned char>(*f->read_pos);
                if (raw == '\n') {
                    ++f->read_pos;
                    count_line(1);
                    if (f->stream != nullptr) f->joined_at_end = true;
                    continue;
                }
                // Only a frame end or a dropped mark can hide a newline.
                if (raw != 0 && raw != MARK_NOEXPAND) return '\\';
                // The look-ahead reads raw bytes: a comment after the
                // backslash is left for the next read, and a further
                // backslash is not looked past.
                std::uint32_t serial = f->serial;
                char* after = f->read_pos;
                std::uint32_t pieces = pieces_read;
                in_literal = true;
                int follow = get_char();
                in_literal = false;
                if (follow == '\n' && current_input->read_pos - 1 != comment_newline) {
                    InputFrame* t = current_input;
                    if (t != nullptr && t->stream != nullptr) t->joined_at_end = true;
                    continue;
                }
                if (still_on_top(serial) && pieces_read == pieces) {
                    // Dropped marks stay unread too, so that stepping back
                    // from the next character lands on the backslash.
                    f->read_pos = after;
                    return '\\';
                }
                unget_char();
                if (!still_on_top(serial)) push_ghost('\\');
                return '\\';
            }
            default:
                return b;
        }
    }
}

void locate_input(const char** file, int* line, DiagnosticSink trace) {
    InputFrame* f = top_frame();
    int at = current_line;
    while (f != nullptr && f->stream == nullptr) {
        InputFrame* below = frame_below(f);
        if (below != nullptr) at = static_cast<std::int16_t>(below->saved_line + current_line - 1);
        f = below;
    }
    if (f == nullptr) at = current_line;
    *file = f != nullptr ? f->source_name : nullptr;
    *line = at;
    if (f == nullptr || trace == nullptr) return;
    for (InputFrame* b = frame_below(f); b != nullptr; b = frame_below(b)) {
        if (b->stream != nullptr) {
            trace(" from file ");
            trace(b->line_name != nullptr ? b->line_name : b->source_name);
            char digits[16];
            std::snprintf(digits, sizeof digits, ", line %d", static_cast<int>(b->saved_line));
            trace(digits);
        } else {
            trace(" from macro ");
            trace(b->source_name);
        }
        trace(frame_below(b) != nullptr ? ",\n" : ".\n");
    }
}

void reset_reader() {
    comment_newline = nullptr;
    diagnostic_locator = locate_input;
    stream_close(stream_being_opened);
    stream_being_opened = nullptr;
    held_file = 0;
    file_end_barrier = nullptr;
    while (current_input != nullptr) {
        InputFrame* f = current_input;
        if (f->stream != nullptr) stream_close(f->stream);
        f->stream = nullptr;
        leave_frame();
    }
    if (input_frame == nullptr && input_source_name != nullptr) {
        std::free(const_cast<char*>(input_source_name));
        std::free(const_cast<char*>(input_line_name));
    }
    input_source_name = nullptr;
    input_line_name = nullptr;
    input_frame = nullptr;
    if (InputFrame* f = spare_file_frame) {
        spare_file_frame = nullptr;
        std::free(f->name_storage);
        std::free(f->storage);
        std::free(f);
    }
    while (spare_frames != nullptr) {
        InputFrame* f = spare_frames;
        spare_frames = f->below;
        std::free(f->name_storage);
        std::free(f->storage);
        std::free(f);
    }
    spare_count = 0;
    current_line = 0;
    in_literal = false;
    in_define_body = false;
    keep_comments = false;
    tex_mode = false;
    expansion_depth = 0;
    text_is_active = always_active;
}

}  // namespace marl
