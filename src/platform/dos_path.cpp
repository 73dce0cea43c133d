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
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text_stream.h"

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

// The include search asks for the same directories over and over: every
// include tries each include directory in turn, and a name in another case
// than the file's needs the directory's list of names. The search therefore
// lists each directory once per run and keeps the list, and answers from it
// whether a name is there, in its case or in another; only a name that is
// there costs a system call, the open that answers the access test. Files
// are created only before the search begins (the output at start-up), so
// the lists stay true for the run.
struct Listing {
    bool readable = false;
    std::unordered_set<std::string> exact;
    // Names folded to lower case: the one entry of that name, or "" when
    // more than one entry folds to it.
    std::unordered_map<std::string, std::string> folded;
    std::unordered_set<std::string> links;  // entries that are symbolic links
};

std::unordered_map<std::string, Listing> listings;

std::string folded_name(const std::string& name) {
    std::string f = name;
    for (char& c : f) c = ascii_lower(c);
    return f;
}

// The kept list of the directory that the prefix `dir` (empty, or ending
// with "/") names.
const Listing& listing_of(const std::string& dir) {
    auto it = listings.find(dir);
    if (it != listings.end()) return it->second;
    Listing& l = listings[dir];
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return l;
    l.readable = true;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            l.exact.insert(name);
            continue;
        }
        auto [at, fresh] = l.folded.emplace(folded_name(name), name);
        if (!fresh) at->second.clear();
        if (e->d_type == DT_LNK) l.links.insert(name);
        l.exact.insert(std::move(name));
    }
    ::closedir(d);
    return l;
}

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// What the include search keeps of a name it has opened: how often, the
// text of a small file opened again, its identity, and its full path.
struct Opened {
    int opens = 0;
    std::unique_ptr<char, FreeText> text;  // its text, kept: no more reads
    std::size_t text_size = 0;
    FileId id;
    bool full_known = false;
    std::string full_path;  // empty when it cannot be formed
};

// How a DOS name maps onto the host: the path, and what the kept lists know.
struct Resolved {
    std::string path;
    bool missing = false;            // a part of it is in no list: nothing is there
    bool listed = false;             // the last part was found in its directory's list
    bool link = false;               // the last part is a symbolic link
    std::unique_ptr<Opened> opened;  // none for names never opened

    Opened& opened_part() {
        if (opened == nullptr) opened = std::make_unique<Opened>();
        return *opened;
    }
    bool text_kept() const { return opened != nullptr && opened->text != nullptr; }
};

// The mapping of host_path. With `kept` the kept lists answer for the
// directories (an unreadable directory still costs the system calls);
// without, every part is looked up anew.
Resolved resolve(const char* dos_name, bool kept) {
    std::string name(dos_name);
    for (char& c : name)
        if (c == '\\') c = '/';
    // A drive prefix names the one drive there is.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.erase(0, 2);

    Resolved r;
    std::string& out = r.path;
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
            r.listed = false;
            r.link = false;
            std::string found = comp;
            if (comp == "." || comp == "..") {
                // kept as written
            } else if (const Listing* l = kept && !r.missing ? &listing_of(out) : nullptr;
                       l != nullptr && l->readable) {
                if (l->exact.count(comp) == 0) {
                    auto f = l->folded.find(folded_name(comp));
                    if (f != l->folded.end() && !f->second.empty())
                        found = f->second;
                    else
                        r.missing = true;
                }
                if (!r.missing) {
                    r.listed = true;
                    r.link = l->links.count(found) != 0;
                }
            } else if (!exists(out + comp)) {
                std::string other;
                if (find_case_insensitive(out, comp, other)) found = other;
            }
            out += found;
        }
        if (slash == std::string::npos) break;
        if (!out.empty() && out.back() != '/') out += '/';
        pos = slash + 1;
    }
    if (out.empty()) out.assign(1, '.');
    return r;
}

// What the kept lists said of each name the search has asked for: an
// include tries the same candidates in every directory of the list. A flat
// table, probed linearly, keeps the lookup of a name to one or two reads.
struct ResolvedName {
    std::string dos_name;
    Resolved resolved;
};
struct ResolvedSlot {
    std::uint64_t hash = 0;
    ResolvedName* name = nullptr;
};
std::vector<ResolvedSlot> resolved_slots;  // a power of two in size, or empty
// The names the slots point at; owned here so that they are released with the
// table at the end of the process too.
std::vector<std::unique_ptr<ResolvedName>> resolved_names;
std::size_t resolved_count = 0;

std::uint64_t text_hash(const char* text) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (; *text != '\0'; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return h;
}

void place_resolved(ResolvedSlot slot) {
    std::size_t mask = resolved_slots.size() - 1;
    std::size_t i = slot.hash & mask;
    while (resolved_slots[i].name != nullptr) i = (i + 1) & mask;
    resolved_slots[i] = slot;
}

Resolved& resolve_kept(const char* dos_name) {
    std::uint64_t hash = text_hash(dos_name);
    if (!resolved_slots.empty()) {
        std::size_t mask = resolved_slots.size() - 1;
        for (std::size_t i = hash & mask; resolved_slots[i].name != nullptr; i = (i + 1) & mask) {
            const ResolvedSlot& slot = resolved_slots[i];
            if (slot.hash == hash && slot.name->dos_name == dos_name) return slot.name->resolved;
        }
    }
    if ((resolved_count + 1) * 2 > resolved_slots.size()) {
        std::vector<ResolvedSlot> old;
        old.swap(resolved_slots);
        resolved_slots.resize(old.empty() ? 64 : old.size() * 2);
        for (const ResolvedSlot& slot : old)
            if (slot.name != nullptr) place_resolved(slot);
    }
    resolved_names.push_back(
        std::make_unique<ResolvedName>(ResolvedName{dos_name, resolve(dos_name, true)}));
    ResolvedName* name = resolved_names.back().get();
    place_resolved({hash, name});
    ++resolved_count;
    return name->resolved;
}

void forget_resolved() {
    resolved_slots.clear();
    resolved_names.clear();
    resolved_count = 0;
}

// The descriptor the last access test opened, kept for the open of the
// same name that follows it, and what is kept of the name; a name whose text
// is kept is not opened (fd -1).
struct KeptOpen {
    std::string dos_name;
    int fd = -1;
    Resolved* record = nullptr;
};
KeptOpen kept_open;

void drop_kept_open() {
    if (kept_open.fd >= 0) ::close(kept_open.fd);
    kept_open.fd = -1;
    kept_open.record = nullptr;
    kept_open.dos_name.clear();
}

// The text of files included again is kept, up to these sizes: a file that
// one read brings in whole, and all of them together a small part of the
// memory a run takes.
constexpr std::size_t SIZE_KEPT_FILE = SIZE_WHOLE_TEXT;
constexpr std::size_t LIMIT_KEPT_TEXT = 256 * 1024;
std::size_t kept_text_total = 0;
Resolved* record_to_keep = nullptr;  // the last include opened to be kept

// The real path of each directory the full paths were formed in.
std::unordered_map<std::string, std::string> real_directories;

std::uint64_t lists_generation = 0;

}  // namespace

std::string host_path(const char* dos_name) {
    return resolve(dos_name, false).path;
}

bool dos_access(const char* dos_name, int mode) {
    if (dos_name[0] == '\0') return false;
    drop_kept_open();
    Resolved& r = resolve_kept(dos_name);
    if (r.missing) return false;
    if (mode == 4) {
        // A file that can be opened for reading passes; the open is kept. A
        // file whose text is kept was opened before and passes.
        int fd = -1;
        if (!r.text_kept()) {
            fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
        }
        kept_open.fd = fd;
        kept_open.record = &r;
        kept_open.dos_name = dos_name;
        return true;
    }
    int how = F_OK;
    if (mode & 4) how |= R_OK;
    if (mode & 2) how |= W_OK;
    return ::access(r.path.c_str(), how) == 0;
}

bool dos_listed_missing(const char* dos_name) {
    return dos_name[0] != '\0' && resolve_kept(dos_name).missing;
}

std::uint64_t dos_path_generation() {
    return lists_generation;
}

namespace {

// The host file of a DOS name, opened for reading. A name without a
// backslash or a drive is tried as it is first: where that opens, every part
// of it exists as written, so host_path would give the same name (at most
// with doubled slashes made single), and its look at each part is saved.
int open_host_file(const char* dos_name) {
    bool drive =
        dos_name[0] != '\0' && dos_name[1] == ':' &&
        ((dos_name[0] >= 'A' && dos_name[0] <= 'Z') || (dos_name[0] >= 'a' && dos_name[0] <= 'z'));
    if (!drive && std::strchr(dos_name, '\\') == nullptr) {
        int fd = ::open(dos_name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return ::open(host_path(dos_name).c_str(), O_RDONLY | O_CLOEXEC);
}

// dos_open_read, which also tells what is kept of the name when the access
// test that came before it opened the file.
int open_for_reading(const char* dos_name, FileId* id, Resolved** record) {
    *record = nullptr;
    if (dos_name[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    int fd = -1;
    if (kept_open.fd >= 0 && kept_open.dos_name == dos_name) {
        fd = kept_open.fd;
        *record = kept_open.record;
        kept_open.fd = -1;
        kept_open.record = nullptr;
        kept_open.dos_name.clear();
    } else {
        drop_kept_open();
        fd = open_host_file(dos_name);
        if (fd < 0) return -1;
    }
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd);
        errno = err;  // the caller describes the failure
        return -1;
    }
    if (id != nullptr) *id = FileId{st.st_dev, st.st_ino};
    // The end of a regular file is known from its size.
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        stream_expect_size(fd, static_cast<std::uint64_t>(st.st_size));
    // A small regular file opened again is read whole, to keep its text.
    if (*record != nullptr && ++(*record)->opened_part().opens < 2) *record = nullptr;
    if (*record != nullptr &&
        (!S_ISREG(st.st_mode) || st.st_size <= 0 ||
         static_cast<std::uint64_t>(st.st_size) > SIZE_KEPT_FILE ||
         kept_text_total + static_cast<std::uint64_t>(st.st_size) > LIMIT_KEPT_TEXT))
        *record = nullptr;
    if (*record != nullptr) (*record)->opened->id = FileId{st.st_dev, st.st_ino};
    return fd;
}

}  // namespace

int dos_open_read(const char* dos_name, FileId* id) {
    Resolved* record;
    return open_for_reading(dos_name, id, &record);
}

// A kept include is the record of its name (KeptInclude is never defined:
// the pointer goes back to the record it came from).
const KeptInclude* dos_kept_include() {
    Resolved* r = kept_open.record;
    if (r == nullptr || kept_open.fd >= 0 || !r->text_kept()) return nullptr;
    return reinterpret_cast<const KeptInclude*>(r);
}

void dos_open_kept(const KeptInclude* k, IncludeFile* file) {
    const auto* r = reinterpret_cast<const Resolved*>(k);
    drop_kept_open();
    record_to_keep = nullptr;
    file->fd = -1;
    file->keep = false;
    file->id = r->opened->id;
    file->text = r->opened->text.get();
    file->text_size = r->opened->text_size;
}

bool dos_open_include(const char* dos_name, IncludeFile* file) {
    record_to_keep = nullptr;
    file->text = nullptr;
    file->text_size = 0;
    file->keep = false;
    if (kept_open.record != nullptr && kept_open.record->text_kept() && kept_open.fd < 0 &&
        kept_open.dos_name == dos_name) {
        // Read before, and kept: no system call.
        Resolved* r = kept_open.record;
        drop_kept_open();
        file->fd = -1;
        file->id = r->opened->id;
        file->text = r->opened->text.get();
        file->text_size = r->opened->text_size;
        return true;
    }
    Resolved* record;
    file->fd = open_for_reading(dos_name, &file->id, &record);
    if (file->fd < 0) return false;
    record_to_keep = record;
    file->keep = record != nullptr;
    return true;
}

void dos_keep_text(char* text, std::size_t size) {
    Resolved* r = record_to_keep;
    record_to_keep = nullptr;
    if (r == nullptr || r->text_kept() || kept_text_total + size > LIMIT_KEPT_TEXT) {
        std::free(text);
        return;
    }
    r->opened_part().text.reset(text);
    r->opened->text_size = size;
    kept_text_total += size;
}

bool file_id_of(int fd, FileId* id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    *id = FileId{st.st_dev, st.st_ino};
    return true;
}

namespace {

// The full path of a name that resolved to r, or "" when it cannot be formed.
std::string form_full_path(const Resolved& r) {
    if (r.missing) return "";
    char resolved[PATH_MAX];
    if (!r.listed || r.link) {
        if (::realpath(r.path.c_str(), resolved) == nullptr) return "";
        return resolved;
    }
    // A plain entry of a listed directory: the directory's real path, kept,
    // and the entry's name.
    std::size_t cut = r.path.rfind('/');
    std::string dir = cut == std::string::npos ? std::string(".") : r.path.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? r.path : r.path.substr(cut + 1);
    auto it = real_directories.find(dir);
    if (it == real_directories.end()) {
        if (::realpath(dir.c_str(), resolved) == nullptr) return "";
        it = real_directories.emplace(dir, resolved).first;
    }
    std::string full = it->second;
    if (full.empty() || full.back() != '/') full += '/';
    full += base;
    if (full.size() >= PATH_MAX) return "";
    return full;
}

}  // namespace

const char* dos_kept_full_path(const char* dos_name) {
    Resolved& r = resolve_kept(dos_name);
    Opened& o = r.opened_part();
    if (!o.full_known) {
        o.full_path = form_full_path(r);
        o.full_known = true;
    }
    return o.full_path.empty() ? nullptr : o.full_path.c_str();
}

char* dos_full_path(const char* dos_name) {
    const char* full = dos_kept_full_path(dos_name);
    return full != nullptr ? ::strdup(full) : nullptr;
}

void reset_dos_path() {
    ++lists_generation;
    listings.clear();
    drop_kept_open();
    record_to_keep = nullptr;
    forget_resolved();
    kept_text_total = 0;
    real_directories.clear();
    // A size told for a descriptor that no stream took (its open was used
    // some other way) must not reach a later descriptor of the same number.
    stream_expect_size(-1, 0);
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
