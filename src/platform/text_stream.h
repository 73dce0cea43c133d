// DOS text-mode input streams on the host. A source file is read in large
// blocks and handed out as the line pieces a DOS line read would give: at most
// cap - 1 characters, ending after the first newline. As in DOS text mode, a CR
// directly before a LF is dropped and a Ctrl-Z byte ends the file's text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marl {

struct TextStream;

// Wraps an open descriptor (standard input or a file opened by the caller).
// The stream owns the descriptor unless it is standard input.
TextStream* stream_from_fd(int fd);

// Tells the next stream_from_fd of fd the size of the regular file it reads:
// the stream then knows its end when it has read that much, without a read
// that returns nothing.
void stream_expect_size(int fd, std::uint64_t size);

// A stream over text in memory, as a file of those bytes would read when its
// whole text came with its first read (a Ctrl-Z in it already cut off). The
// text is copied into the stream; n is at most SIZE_WHOLE_TEXT.
TextStream* stream_from_text(const char* text, std::size_t n);

// The most text that stream_whole_text can hand out: one read's worth.
constexpr std::size_t SIZE_WHOLE_TEXT = 1 << 16;

// For a stream of a regular file whose size is known and of which nothing
// has been handed out yet: reads its first block now (the first piece would
// read it), and when that holds all of the file's text, without an error,
// points *text at it and returns its length; else returns -1, and the stream
// goes on as it would have. A copy of the text read into stream_from_text
// gives a stream that hands out the same pieces.
long stream_whole_text(TextStream* stream, const char** text);

// Bytes in front of every piece that stream_next_piece hands out which the
// caller may overwrite (with the end of the text it read before).
constexpr std::size_t SIZE_PIECE_HEADROOM = 16;

// Bytes that may be read (never used) after the NUL that ends a text the
// reader hands out, a piece or a frame's buffer, so that a scan can look at
// 32 bytes at a time, from the NUL's next byte too.
constexpr std::size_t SIZE_TEXT_SLACK = 48;

// The largest cap of a piece: the unread end of a block, which is carried
// into the next one, is shorter than a piece.
constexpr std::size_t LIMIT_PIECE_CAP = 8192;

// Cuts the next piece of at most cap - 1 characters (cap is at most
// LIMIT_PIECE_CAP) and returns it in place,
// NUL-terminated, with its length in *length; none at the end of the text or
// on a read error. The piece stays valid, and may be written to, until the
// next call; the SIZE_PIECE_HEADROOM bytes before it may be written too.
char* stream_next_piece(TextStream* stream, std::size_t cap, std::size_t* length);

// Like stream_next_piece, but a piece that is a whole line takes along the
// whole lines after it in the block for which nothing depends on where a piece
// begins: the reader meets the same characters and the same piece starts
// wherever they matter (marker lines, the rest of a line after a NUL, a CR,
// a line longer than a piece, a line that goes on from one ending in a
// backslash), with far fewer pieces.
char* stream_next_text(TextStream* stream, std::size_t cap, std::size_t* length);

// For a reader that looks at every byte of the text itself, up to where it
// stops: like stream_next_text, but the piece is one line (as
// stream_next_piece cuts it), which stream_extend_lines may then extend.
char* stream_next_line(TextStream* stream, std::size_t cap, std::size_t* length);

// At `at`, the NUL that ends the last piece, where that piece ends in a line
// the lines after it may join: extends the piece, in place, over the whole
// lines after it in the block that are neither marker lines nor longer than
// cap - 1 characters, and returns its new end (the NUL); none when there is
// no such line. Their other bytes are not looked at: the caller must stop
// at every NUL, CR and backslash in them and call stream_settle_lines there
// (and wherever else it stops) before anything else reads on. Where it
// reads on to the new end, the piece is as stream_next_text would cut it.
//
// With markers_seen, the line ends are not looked at either: the caller
// also stops at every line end before a marker line (stream_marker_line_at)
// once it looks; only the line at `at`, and those after blanks and line ends
// alone from there (which a caller may pass before it looks, as the main
// pass does), are looked at here.
char* stream_extend_lines(TextStream* stream, char* at, std::size_t cap, bool markers_seen);

// Whether a marker line begins at p: "bitmap", "avi" or "sound" and a newline
// (or a CR-LF, which a piece folds). Looks at up to 8 bytes from p.
bool stream_marker_line_at(const char* p);

// Where the caller of stream_extend_lines stopped, at `at`, before the end it
// returned, with no NUL, CR or backslash before `at` in the lines it was
// handed: the piece then ends with the line that holds `at` (a CR-LF at its
// end folded, as stream_next_piece folds it), and the line after begins the
// next piece unless that line may join it.
void stream_settle_lines(TextStream* stream, char* at);

// The error number of a read that failed, 0 while none has. The text of a
// stream ends where its read failed, so a caller told "none" by
// stream_next_piece asks here whether that was the end or an error.
int stream_error(const TextStream* stream);

// Whether stream_next_text looks at the lines with the wider instructions of
// newer processors; set at start-up where the processor has them. The pieces
// are the same either way: a test turns it off to compare.
extern bool stream_wide_checks;

// A regular file of known size (see stream_expect_size) with more than this
// many bytes after its first block is read ahead on a second thread, so that
// its reads are not on the way of the pieces; the thread ends with the
// file's text or when the stream is closed. The pieces are the same either
// way: tests set it to 0, to read every such file ahead, or to the largest
// value, to read none so.
extern std::uint64_t stream_ahead_above;

// Whether the stream's file is read ahead on a second thread. One stream at
// a time is: a big file opened while another is read ahead reads by itself.
bool stream_reads_ahead(const TextStream* stream);

// Closes the descriptor (unless it is standard input) and frees the stream
// (stopping its reading ahead first).
void stream_close(TextStream* stream);

// Every read of a stream goes through this function (the system's read by
// default). Tests put a failing one in its place to see how a read error is
// handled; the program itself never changes it.
using StreamReadFunction = long (*)(int fd, void* buffer, std::size_t count);
extern StreamReadFunction stream_read_function;

}  // namespace marl
