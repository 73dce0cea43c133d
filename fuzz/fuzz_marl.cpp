// libFuzzer target: runs the whole program in-process on the fuzzer's bytes.
// The first three bytes choose the command line (options, input and output
// names, INCLUDE); the rest is the input file. A small fixed set of include
// files waits in a temporary directory. A fatal diagnostic ends one input
// through run_exit_hook, and reset_all() returns every subsystem to its first
// state before the next one. With MARL_FUZZ_CHECK_RESET=1 every input is run
// twice and the two runs must agree byte for byte (output, diagnostics,
// status), which catches state that survives a reset. For every fourth input
// the heap gives out only a budget of bytes drawn from the input; a run whose
// memory ran out must end through the program's own "Out of memory" fatal
// error with status 1, never by an abort or with another status. After every run the
// directory of the output file must hold no file the run left behind (a
// temporary output that was neither put in place nor removed).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "platform/heap.h"

namespace {

std::string dir;         // the temporary directory, absolute
std::string input_path;  // per input: the file the bytes are written to
bool check_reset = false;
int null_fd = -1;
// Output beyond this many bytes fails (EFBIG), which ends the run with the
// program's own write-error diagnostic. Macros that expand exponentially
// would otherwise turn a few hundred input bytes into gigabytes of output
// and show up as timeouts that are no hangs.
// MARL_FUZZ_OUTPUT_LIMIT (bytes) changes it: a run that loops for ever while
// it writes is cut short by the cap too, so a campaign with a cap far above
// any real output and -timeout tells the two apart.
rlim_t output_limit = 1 << 18;
std::jmp_buf run_end;

// The heap budget of a run (0: none) and whether a request went past it.
std::size_t heap_budget = 0;
std::size_t heap_given = 0;
bool heap_ran_out = false;

void* budget_resize(void* block, std::size_t size) {
    if (heap_budget != 0 && (heap_given += size) > heap_budget) {
        heap_ran_out = true;
        return nullptr;
    }
    return std::realloc(block, size);
}

struct FixedFile {
    const char* name;
    const char* text;
};

// The include files every input may name. d.h includes itself without end;
// e.h ends in a slash without a final newline; dir.h is a directory.
constexpr FixedFile fixed_files[] = {
    {"a.h", "#define A_H 1\n#define TWICE(x) ((x)+(x))\n#include \"b.ITM\"\nA_H TWICE(A_H)\n"},
    {"b.ITM", "item text don't\nbitmap\n#ifaspect A_H\naspect\n#endif\n"},
    {"c.TEX", "first line\n\nsecond \"quoted\" line\n#include \"a.h\"\nlast"},
    {"d.h", "d\n#include \"d.h\"\n"},
    {"e.h", "#define E_H(a,b) a##b #a\nE_H(x,y) /"},
    {"LONGFILE.H", "long name found\n"},
    {"sub/f.h", "#if sizeof(int) == 2 && defined(A_H)\nf16\n#else\nf\n#endif\n"},
    {"sub/g.tex", "tex\n#include <f.h>\nend\n"},
};

void write_file(const std::string& path, const void* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w <= 0) std::abort();
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

std::string read_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<absent>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::set<std::string> list_dir(const std::string& path) {
    std::set<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
    return names;
}

// Names the harness itself creates in the directory around a run.
bool harness_file(const std::string& name) {
    return name == "out.txt" || name == "capture.out" || name == "capture.err";
}

void check_no_stray_file(const std::set<std::string>& before) {
    for (const std::string& name : list_dir(dir)) {
        if (before.count(name) != 0 || harness_file(name)) continue;
        std::fprintf(stderr, "marl fuzz: the run left %s in the output's directory\n",
                     name.c_str());
        std::abort();
    }
}

[[noreturn]] void leave_run(int status) {
    std::longjmp(run_end, status + 1);
}

// The command line drawn from the first bytes:
//   byte 0: 1 -C, 2 -D, 4 -U, 8 -S, 16 -X, 32 -N, 64 -M, 128 -A
//   byte 1: bits 0-1 the -X value, 4 a second -N, bits 3-4 the -M letter,
//           bits 5-6 the input name (in.c, in.cpp, TOPICS.def, "-"),
//           128 a named output file
//   byte 2: 1 -E, 2 INCLUDE set, 4 -I of the sub directory, 8 output named
//           as the input, 16 an unknown option, bits 5-7 the -S and -D variant
std::vector<std::string> command_line(const std::uint8_t* opt, bool* from_stdin) {
    std::vector<std::string> args = {"marl"};
    std::uint8_t a = opt[0], b = opt[1], c = opt[2];
    int variant = c >> 5;
    if (a & 1) args.push_back("-C");
    if (a & 2) {
        static const char* defines[] = {
            "-DFOO=bar", "-DX", "-DF=F+1", "-DA_H=", "-DMSDOS=0", "-Dx(a)=a a", "-DE=a=b", "-DFOO"};
        args.push_back(defines[variant]);
        args.push_back("-DBAR=FOO");
    }
    if (a & 4) {
        args.push_back("-UFOO");
        args.push_back("-UMSDOS");
    }
    if (a & 8) {
        static const char* sizes[] = {
            "-S1,2,2,4,4,8", "-S*4,4,4,4,4,4,4,4", "-S1", "-S9 9 9 9 9 9 9",
            "-S*",           "-S65535,-1,32768",   "-Sx", "-S*2,2,2,2,2,2,2,2,2"};
        args.push_back(sizes[variant]);
    }
    if (a & 16) args.push_back("-X" + std::to_string(b & 3));
    if (a & 32) args.push_back("-N");
    if (b & 4) args.push_back("-n");
    if (a & 64) {
        static const char* models[] = {"-MS", "-ml", "-MC", "-MX"};
        args.push_back(models[(b >> 3) & 3]);
    }
    if (a & 128) args.push_back("-A");
    if (c & 1) args.push_back("-E");
    if (c & 4) args.push_back("-I" + dir + "\\sub");
    if (c & 16) args.push_back("-Q");
    args.push_back("-I" + dir);

    static const char* names[] = {"in.c", "in.cpp", "TOPICS.def", "-"};
    int which = (b >> 5) & 3;
    *from_stdin = which == 3;
    input_path = dir + "/" + (which == 3 ? "in.c" : names[which]);
    args.push_back(which == 3 ? std::string("-") : input_path);
    if (c & 8)
        args.push_back(which == 3 ? dir + "/in.c" : dir + "//" + names[which]);
    else if (b & 128)
        args.push_back(dir + "/out.txt");

    if (c & 2)
        ::setenv("INCLUDE", (dir + "\\sub;;" + dir).c_str(), 1);
    else
        ::unsetenv("INCLUDE");
    return args;
}

struct RunResult {
    int status;
    std::string out;
    std::string err;
    std::string file;
};

RunResult run_once(const std::vector<std::string>& args, bool from_stdin) {
    // The program owns fd 1 (it may reopen or close it); the harness points it
    // at a sink before every run.
    int err_fd = -1;
    int saved_err = -1;
    std::string out_capture = dir + "/capture.out";
    std::string err_capture = dir + "/capture.err";
    int out_fd = ::open(out_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (check_reset) {
        err_fd = ::open(err_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        saved_err = ::dup(2);
        ::dup2(err_fd, 2);
    }
    ::dup2(out_fd, 1);
    if (from_stdin) {
        int in = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
        ::dup2(in, 0);
        ::close(in);
    }
    ::unlink((dir + "/out.txt").c_str());

    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    rlimit saved_limit;
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit limit = saved_limit;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > output_limit)
        limit.rlim_cur = output_limit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A write past the limit fails instead of raising the signal.
    void (*saved_xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);

    marl::run_exit_hook = leave_run;
    heap_given = 0;
    heap_ran_out = false;
    marl::heap_resize = budget_resize;
    int status;
    int jumped = setjmp(run_end);
    if (jumped == 0) {
        marl::end_run(marl::run_marl(static_cast<int>(argv.size() - 1), argv.data()));
    }
    status = jumped - 1;
    if (heap_ran_out && status != 1) {
        std::fprintf(stderr, "marl fuzz: a run out of memory ended with status %d\n", status);
        std::abort();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_xfsz);
    marl::reset_all();
    ::dup2(null_fd, 1);
    ::close(out_fd);

    RunResult r{status, "", "", ""};
    if (check_reset) {
        ::dup2(saved_err, 2);
        ::close(saved_err);
        ::close(err_fd);
        r.out = read_file(out_capture);
        r.err = read_file(err_capture);
        r.file = read_file(dir + "/out.txt");
    }
    return r;
}

bool same(const RunResult& x, const RunResult& y) {
    return x.status == y.status && x.out == y.out && x.err == y.err && x.file == y.file;
}

}  // namespace

// Filling every fresh allocation costs more than the runs themselves (each
// file frame holds a 64 KB block); the sanitizers' checks stay as they are.
extern "C" const char* __asan_default_options() {
    return "max_malloc_fill_size=0:malloc_context_size=10:quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/marl-fuzz-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    dir = buf.data();
    ::mkdir((dir + "/sub").c_str(), 0755);
    ::mkdir((dir + "/dir.h").c_str(), 0755);
    for (const FixedFile& f : fixed_files)
        write_file(dir + "/" + f.name, f.text, std::strlen(f.text));
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const char* check = std::getenv("MARL_FUZZ_CHECK_RESET");
    check_reset = check != nullptr && check[0] == '1';
    if (const char* cap = std::getenv("MARL_FUZZ_OUTPUT_LIMIT"))
        output_limit = static_cast<rlim_t>(std::strtoull(cap, nullptr, 10));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t opt[3] = {0, 0, 0};
    std::size_t n = size < 3 ? size : 3;
    std::memcpy(opt, data, n);
    bool from_stdin = false;
    std::vector<std::string> args = command_line(opt, &from_stdin);
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    heap_budget = hash % 4 == 0 ? std::size_t{1} << (17 + hash / 4 % 8) : 0;
    write_file(input_path, data + n, size - n);

    int fd_before = ::dup(0);
    ::close(fd_before);
    std::set<std::string> files_before = list_dir(dir);
    RunResult first = run_once(args, from_stdin);
    check_no_stray_file(files_before);
    int fd_after = ::dup(0);
    ::close(fd_after);
    if (fd_after != fd_before) {
        std::fprintf(stderr, "marl fuzz: the run left a file descriptor open\n");
        std::abort();
    }
    if (read_file(input_path) != std::string(reinterpret_cast<const char*>(data + n), size - n)) {
        std::fprintf(stderr, "marl fuzz: the run changed its input file\n");
        std::abort();
    }
    if (check_reset) {
        write_file(input_path, data + n, size - n);
        RunResult second = run_once(args, from_stdin);
        check_no_stray_file(files_before);
        if (!same(first, second)) {
            // The clock may have ticked between the runs (__TIME__): try once more.
            write_file(input_path, data + n, size - n);
            RunResult third = run_once(args, from_stdin);
            write_file(input_path, data + n, size - n);
            RunResult fourth = run_once(args, from_stdin);
            if (!same(third, fourth)) {
                std::fprintf(stderr, "marl fuzz: two runs of one input differ (status %d/%d)\n",
                             third.status, fourth.status);
                std::abort();
            }
        }
    }
    return 0;
}
