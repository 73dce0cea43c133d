// Mapping of DOS names onto the host file system, with the case-insensitive
// lookup that DOS programs rely on, and the path services built on it.
#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace marl {

namespace {

constexpr std::size_t SIZE_EXTENSION = 256;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two names are equal when ASCII letters are compared without case;
// other bytes must match exactly, whatever the locale.
bool same_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

// Finds the one entry of dir whose name equals name ignoring ASCII case.
// Returns false when there is none or more than one.
bool find_case_insensitive(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    int matches = 0;
    while (dirent* e = ::readdir(d)) {
        if (same_ignoring_case(e->d_name, name.c_str())) {
            if (++matches > 1) break;
            found = e->d_name;
        }
    }
    ::closedir(d);
    return matches == 1;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string host_path(const char* dos_name) {
    std::string name(dos_name);
    for (char& c : name)
        if (c == '\\') c = '/';
    // A drive prefix names the one drive there is.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.erase(0, 2);

    std::string out;
    std::size_t pos = 0;
    if (!name.empty() && name[0] == '/') {
        out.assign(1, '/');
        pos = 1;
    }
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        std::size_t end = slash == std::string::npos ? name.size() : slash;
        std::string comp = name.substr(pos, end - pos);
        if (!comp.empty()) {
            std::string candidate = out + comp;
            if (comp != "." && comp != ".." && !exists(candidate)) {
                std::string found;
                if (find_case_insensitive(out, comp, found)) candidate = out + found;
            }
            out = candidate;
        }
        if (slash == std::string::npos) break;
        if (!out.empty() && out.back() != '/') out += '/';
        pos = slash + 1;
    }
    if (out.empty()) out.assign(1, '.');
    return out;
}

bool dos_access(const char* dos_name, int mode) {
    if (dos_name[0] == '\0') return false;
    std::string path = host_path(dos_name);
    int how = F_OK;
    if (mode & 4) how |= R_OK;
    if (mode & 2) how |= W_OK;
    return ::access(path.c_str(), how) == 0;
}

int dos_open_read(const char* dos_name, FileId* id) {
    if (dos_name[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    std::string path = host_path(dos_name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd);
        errno = err;  // the caller describes the failure
        return -1;
    }
    if (id != nullptr) *id = FileId{st.st_dev, st.st_ino};
    return fd;
}

bool file_id_of(int fd, FileId* id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    *id = FileId{st.st_dev, st.st_ino};
    return true;
}

char* dos_full_path(const char* dos_name) {
    std::string path = host_path(dos_name);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return nullptr;
    return ::strdup(resolved);
}

void split_extension(const char* path, char* out) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    std::size_t n = 0;
    if (dot != nullptr)
        for (; dot[n] != '\0' && n < SIZE_EXTENSION - 1; ++n) out[n] = dot[n];
    out[n] = '\0';
}

void upper_case(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace marl
