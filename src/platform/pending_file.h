// Files that change only when the run succeeds. A pending file is written
// under a temporary name in the directory of the file it stands for, so that
// the file itself keeps its old content (or stays absent) until
// pending_commit_all puts every pending file in place by rename. Until then
// pending_discard_all removes them; it also runs by itself when SIGINT,
// SIGTERM or SIGHUP stops the process while a pending file is open.
#pragma once

namespace marl {

constexpr int LIMIT_PENDING_FILES = 4;

// Opens path (a host path) for writing. A regular file, or a name that does
// not exist yet, gets a new temporary file beside it that replaces it on
// commit: a symbolic link is followed to the name it leads to (the link stays
// a link), an existing file lends its permission bits and, where that may be
// set, its owner; a new one gets what creating it would give. Anything else
// that is not a directory (a terminal, /dev/null, a FIFO) is opened as it
// stands and written directly; *direct tells which. Returns the descriptor,
// or -1 with errno set (EISDIR for a directory, EACCES for a file that may not
// be written, EMFILE beyond LIMIT_PENDING_FILES, or what the system gave).
int pending_open(const char* path, bool* direct);

// Puts every pending file in place, in the order they were opened; the
// caller has closed their descriptors first (and checked the close). On a
// failure returns false with errno set and *failed_path pointing to the path
// given to pending_open for the file that could not be put in place (valid
// until the next pending_open); it and the files after it are discarded.
bool pending_commit_all(const char** failed_path);

// Removes every pending file; the files they stand for stay as they were.
void pending_discard_all();

// How many pending files wait for commit or discard.
int pending_count();

}  // namespace marl
