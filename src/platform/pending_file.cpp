// Pending files: written under a temporary name beside their target and put in
// place by rename, so that a target changes only when the whole run succeeded
// and is never seen half written. The temporary names live in a small fixed
// table that a signal handler can walk: while any pending file is open, every
// signal whose default is to end the process (and that is at its default, not
// ignored) removes them before it takes its course: hang-up, interrupt, quit,
// termination, the alarm and user signals, and the CPU and file size limits.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace marl {

namespace {

// Symbolic links followed before the name counts as a loop, as the system does.
constexpr int LIMIT_LINK_HOPS = 40;
// The temporary name is the target's name, cut to this many bytes, with
// TEMP_SUFFIX after it, so that it stays a valid name beside any target.
constexpr std::size_t SIZE_TEMP_BASE = 200;
constexpr char TEMP_SUFFIX[] = ".marl-XXXXXX";

constexpr int cleanup_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
constexpr int COUNT_CLEANUP_SIGNALS = sizeof cleanup_signals / sizeof cleanup_signals[0];

struct PendingSlot {
    char* temp;         // the temporary file, from malloc
    char* target;       // the name it is renamed to
    std::string given;  // the path the caller gave
};

PendingSlot slots[LIMIT_PENDING_FILES];
// Slots in use; a signal handler reads slots[0 .. used - 1]. It changes only
// while the cleanup signals are blocked.
volatile std::sig_atomic_t used = 0;
struct sigaction saved_actions[COUNT_CLEANUP_SIGNALS];
bool installed[COUNT_CLEANUP_SIGNALS];
std::string failed_given;

void remove_temp_files() {
    for (std::sig_atomic_t i = 0; i < used; ++i) ::unlink(slots[i].temp);
}

void restore_actions() {
    for (int i = 0; i < COUNT_CLEANUP_SIGNALS; ++i) {
        if (installed[i]) ::sigaction(cleanup_signals[i], &saved_actions[i], nullptr);
        installed[i] = false;
    }
}

// Removes the temporary files, then lets the signal do what it would have
// done without us (end the process, as a rule).
void on_cleanup_signal(int sig) {
    int saved_errno = errno;
    remove_temp_files();
    used = 0;
    restore_actions();
    ::raise(sig);  // delivered when the handler returns
    errno = saved_errno;
}

// A signal that was ignored when we started stays ignored (nohup). One that
// the process handles itself is left to its handler: a program that runs marl
// in-process (the fuzz harness, whose timeout is an alarm) goes on after that
// handler, and must find its pending files as they were.
void install_actions() {
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = on_cleanup_signal;
    sigemptyset(&ours.sa_mask);
    for (int sig : cleanup_signals) sigaddset(&ours.sa_mask, sig);
    for (int i = 0; i < COUNT_CLEANUP_SIGNALS; ++i) {
        struct sigaction old;
        if (::sigaction(cleanup_signals[i], nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        saved_actions[i] = old;
        installed[i] = ::sigaction(cleanup_signals[i], &ours, nullptr) == 0;
    }
}

// Holds the cleanup signals off while the table changes.
class SignalBlock {
   public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

   private:
    sigset_t saved_;
};

void release_slot(PendingSlot& slot) {
    std::free(slot.temp);
    std::free(slot.target);
    slot.temp = nullptr;
    slot.target = nullptr;
    slot.given.clear();
}

// Empties the table; the caller holds a SignalBlock.
void clear_table() {
    for (std::sig_atomic_t i = 0; i < used; ++i) release_slot(slots[i]);
    used = 0;
    restore_actions();
}

// Follows symbolic links from path to the name a write would reach. *st is
// filled and *exists set when that name exists. False with errno set when a
// link cannot be read or the links form a loop.
bool follow_links(const char* path, std::string* target, struct stat* st, bool* exists) {
    std::string name = path;
    for (int hops = 0;; ++hops) {
        if (::lstat(name.c_str(), st) != 0) {
            if (errno != ENOENT) return false;
            *exists = false;
            break;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            break;
        }
        if (hops == LIMIT_LINK_HOPS) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t n = ::readlink(name.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(link, static_cast<std::size_t>(n));
        if (next[0] != '/') {
            std::size_t slash = name.rfind('/');
            next.insert(0, slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
        }
        name = next;
    }
    *target = name;
    return true;
}

// Creates the temporary file beside target, "name.marl-XXXXXX".
int create_temp(const std::string& target, std::string* temp) {
    std::size_t slash = target.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (base == target.size()) {  // "dir/": only a directory has that name
        errno = EISDIR;
        return -1;
    }
    std::size_t length = target.size() - base;
    if (length > SIZE_TEMP_BASE) length = SIZE_TEMP_BASE;
    *temp = target.substr(0, base + length) + TEMP_SUFFIX;
    return ::mkostemp(temp->data(), O_CLOEXEC);
}

// The temporary file takes over what the target had: owner (where we may set
// it) and permission bits; a new file gets the bits the creation mask leaves.
bool take_over_attributes(int fd, const struct stat& st, bool exists) {
    if (!exists) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(fd, 0666 & ~mask) == 0;
    }
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)!::fchown(fd, st.st_uid, st.st_gid);  // not ours to give: the run's own
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

}  // namespace

int pending_open(const char* path, bool* direct) {
    *direct = false;
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            *direct = true;
            return ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        }
    }
    if (used == LIMIT_PENDING_FILES) {
        errno = EMFILE;
        return -1;
    }
    std::string target;
    bool exists = false;
    if (!follow_links(path, &target, &st, &exists)) return -1;
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return -1;

    SignalBlock block;
    std::string temp;
    int fd = create_temp(target, &temp);
    if (fd < 0) return -1;
    if (!take_over_attributes(fd, st, exists)) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = err;
        return -1;
    }
    PendingSlot& slot = slots[used];
    slot.temp = ::strdup(temp.c_str());
    slot.target = ::strdup(target.c_str());
    slot.given = path;
    if (slot.temp == nullptr || slot.target == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        release_slot(slot);
        errno = ENOMEM;
        return -1;
    }
    if (used == 0) install_actions();
    used = used + 1;
    return fd;
}

bool pending_commit_all(const char** failed_path) {
    // Without pending files there is no table to change, and no signal to
    // hold off (the actions are installed with the first file).
    if (used == 0) return true;
    SignalBlock block;
    std::sig_atomic_t i = 0;
    while (i < used && ::rename(slots[i].temp, slots[i].target) == 0) ++i;
    bool ok = i == used;
    int err = errno;
    if (!ok) {
        failed_given = slots[i].given;
        *failed_path = failed_given.c_str();
        for (; i < used; ++i) ::unlink(slots[i].temp);
    }
    clear_table();
    errno = err;
    return ok;
}

void pending_discard_all() {
    if (used == 0) return;
    SignalBlock block;
    remove_temp_files();
    clear_table();
}

int pending_count() {
    return static_cast<int>(used);
}

}  // namespace marl
