// DOS file names on the host file system. Names keep their DOS form inside the
// program; only when a file is opened or tested are they mapped: a backslash is
// a separator, a leading backslash is the host root, a drive prefix is dropped,
// and a component that does not exist with its exact case is matched
// case-insensitively when the directory holds exactly one such entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace marl {

// The host path that a DOS name refers to.
std::string host_path(const char* dos_name);

// Access test as DOS knows it: mode 4 asks for read access; any existing file
// or directory that may be read passes.
bool dos_access(const char* dos_name, int mode);

// Whether the directory lists the include search keeps say that nothing is
// there under the name: then no access test will ever pass for it in the
// run, and none costs a system call.
bool dos_listed_missing(const char* dos_name);

// Counts the times the kept lists were forgotten (reset_dos_path): what was
// learnt from them holds while this stays the same.
std::uint64_t dos_path_generation();

// What tells files apart on the host: two open files are one and the same
// file when their FileIds are equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Opens a DOS name for reading as a descriptor; -1 when it cannot be opened
// (directories included, which DOS cannot open as files). *id, when given,
// receives the file's identity (from the check for a directory, so it costs
// no further system call).
int dos_open_read(const char* dos_name, FileId* id = nullptr);

// An include file as dos_open_include opened it: a descriptor, or (fd -1)
// the text kept from when it was read before, with its identity. `keep`
// asks for the text of this read: the file was opened before, and is small.
struct IncludeFile {
    int fd = -1;
    FileId id;
    const char* text = nullptr;
    std::size_t text_size = 0;
    bool keep = false;
};

// dos_open_read for the file the include search has just found under the
// name (dos_access): the files it opens again are read from memory, and
// cost no system call. The search assumes that files do not change while
// marl runs (as it assumes of the directories). False when the file cannot
// be opened, as dos_open_read.
bool dos_open_include(const char* dos_name, IncludeFile* file);

// What the include search keeps of a file whose text it keeps (opened again
// and small): after an access test of its name that passed (dos_access with
// mode 4), dos_kept_include gives it, none for a file whose text is not
// kept. It stays valid, and names the same file, while dos_path_generation
// stays the same.
struct KeptInclude;
const KeptInclude* dos_kept_include();
// dos_access(name, 4) and then dos_open_include(name, file) for the name
// whose access test gave k: the same result, without a look at the name
// (and, as there, without a system call).
void dos_open_kept(const KeptInclude* k, IncludeFile* file);
// Keeps text (from malloc, owned from here on) as the text of the file the
// last dos_open_include asked to keep, within the room for kept texts; frees
// it where it is not kept.
void dos_keep_text(char* text, std::size_t size);

// dos_full_path, formed once per name and kept for the run: valid until
// reset_dos_path.
const char* dos_kept_full_path(const char* dos_name);

// The identity of an open descriptor; false when the system cannot tell it.
bool file_id_of(int fd, FileId* id);

// The absolute path of a DOS name on the host, "." and ".." resolved, in
// memory from malloc that the caller frees; nullptr when it cannot be formed.
char* dos_full_path(const char* dos_name);

// The extension of a path: from the last "." after the last "/" or "\" to the
// end, at most 255 characters, copied into out (256 bytes); empty when none.
void split_extension(const char* path, char* out);

// ASCII upper-casing in place; other bytes are left alone.
void upper_case(char* text);

// Forgets the directory lists, real paths and the descriptor that the include
// search keeps for the run (dos_access, dos_open_read, dos_full_path).
void reset_dos_path();

}  // namespace marl
