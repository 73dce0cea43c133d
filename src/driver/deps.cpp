// Dependency files. The input and every file #include opens are recorded by
// their host names, each once, in the order they were first opened. The file
// is a pending file, like the output: the rule is written at the end of a run
// that succeeded and put in place together with the output, so that a build
// never reads half a rule or the rule of a failed run.
#include "driver/deps.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "platform/dos_path.h"
#include "platform/pending_file.h"

namespace marl {

namespace {

std::string target;
std::vector<std::string> prerequisites;  // the input first, then the includes
std::unordered_set<std::string> recorded;
std::size_t includes_from = 0;  // index of the first included file
std::string deps_path;          // host name of the file
int deps_fd = -1;

void record(const char* dos_name) {
    std::string host = host_path(dos_name);
    if (recorded.insert(host).second) prerequisites.push_back(host);
}

// The default target with standard output: the input's base name, its last
// extension replaced by ".i".
std::string preprocessed_name(const char* input) {
    const char* base = input;
    if (base[0] != '\0' && base[1] == ':') base += 2;
    for (const char* p = base; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    std::string name = dot != nullptr && dot != base ? std::string(base, dot) : std::string(base);
    return name + ".i";
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string make_escaped(const std::string& name) {
    std::string out;
    std::size_t backslashes = 0;  // the run of backslashes just copied
    for (char c : name) {
        if (c == ' ' || c == '\t') {
            // Backslashes in front of a blank would escape the escape.
            out.append(backslashes, '\\');
            out += '\\';
        } else if (c == '#') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return out;
}

bool start_deps(const char* input, const char* output_host, const std::string& deps_host) {
    if (opt_deps_target != nullptr)
        target = opt_deps_target;
    else if (output_host != nullptr)
        target = output_host;
    else if (input != nullptr)
        target = preprocessed_name(input);
    if (target.empty()) {
        report_error(
            "Option \"%s\" needs --deps-target=NAME when the input and the output "
            "are standard streams",
            "--deps");
        return true;
    }
    deps_path = deps_host;
    bool direct = false;
    deps_fd = pending_open(deps_path.c_str(), &direct);
    if (deps_fd < 0) return false;
    if (input != nullptr) record(input);
    includes_from = prerequisites.size();
    return true;
}

std::string deps_text() {
    std::string text = make_escaped(target) + ":";
    for (std::size_t i = 0; i < prerequisites.size(); ++i) {
        text += i == 0 ? " " : " \\\n  ";
        text += make_escaped(prerequisites[i]);
    }
    text += '\n';
    for (std::size_t i = includes_from; i < prerequisites.size(); ++i) {
        text += '\n';
        text += make_escaped(prerequisites[i]);
        text += ":\n";
    }
    return text;
}

void record_dependency(const char* path) {
    record(path);
}

bool finish_deps(bool succeeded) {
    if (deps_fd < 0) return true;
    bool written = !succeeded || write_all(deps_fd, deps_text());
    int error_number = errno;
    if (::close(deps_fd) != 0 && written) {
        written = false;
        error_number = errno;
    }
    deps_fd = -1;
    errno = error_number;
    return written;
}

const std::string& deps_host_name() {
    return deps_path;
}

void reset_deps() {
    if (deps_fd >= 0) ::close(deps_fd);
    deps_fd = -1;
    deps_path.clear();
    target.clear();
    prerequisites.clear();
    recorded.clear();
    includes_from = 0;
}

}  // namespace marl
