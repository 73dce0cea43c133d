// #include on a DOS path model: the name is read after macro expansion,
// directory names and the base name are cut to 8 characters, and the file is
// searched next to a rooted including file, in the current directory (quoted
// names only) and in the include directories. .ITM files are announced with an
// "#item" record; .TEX files have their line ends escaped.
#pragma once

#include "platform/dos_path.h"

namespace marl {

constexpr int SIZE_CANDIDATE_PATH = 8192;
constexpr int LIMIT_INCLUDE_DEPTH = 200;

void handle_include();
int read_include_name();
void shorten_to_8_3(char* name);
bool find_include(char* name, bool quoted, int mode);
// Rooted: a name that begins with "\\" or "/", or a drive and either of them.
bool is_rooted(const char* path);
// For a rooted path, its directory through the last separator, into out.
bool directory_part(const char* path, char* out);
// Opens the include file found under path (the search's last access test
// passed for it) and reads on in it; kept, where given, is what that test
// gave for a file whose text is kept (dos_kept_include).
bool enter_include_file(const char* path, const KeptInclude* kept = nullptr);

// Looks at each include file once it is open and before any of it is read:
// path is the name it was found under, id tells which file it is. Returns
// nullptr to go on, or the format of a fatal error (its one %s is the path)
// that refuses the file. Start-up installs it.
using IncludeOpenedHook = const char* (*)(const char* path, const FileId& id);
extern IncludeOpenedHook include_opened_hook;

void reset_include();

}  // namespace marl
