// Start-up: options, predefined names, files, the search list, the input
// frame, the .def and .cpp rules, the main pass, the final checks and the
// exit status.
#include "driver/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "base/diagnostics.h"
#include "directives/directive.h"
#include "directives/include.h"
#include "driver/deps.h"
#include "driver/line_markers.h"
#include "driver/main_pass.h"
#include "driver/options.h"
#include "driver/predefined.h"
#include "expr/sizeof.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "macros/expand.h"
#include "macros/symbols.h"
#include "platform/dos_path.h"
#include "platform/output.h"
#include "platform/pending_file.h"
#include "platform/text_stream.h"

namespace marl {

namespace {

std::string output_display_name;
// The host path of a named output file, as handed to output_open_file.
std::string output_host_name;
bool output_named = false;
// The input's descriptor while it is open but not yet on the input stack: a
// fatal error in between leaves it to reset_all.
int pending_input_fd = -1;

bool text_active() {
    return active != 0;
}

// The system's description of a failed open or write: "name: text".
void describe_system_error(const char* name, int error_number) {
    std::string line = name;
    line += ": ";
    line += std::strerror(error_number);
    line += '\n';
    write_stderr(line.c_str());
}

void output_write_failed(int error_number) {
    if (error_number == EPIPE && !output_named) {
        // Whoever read standard output has gone: the run ends at once and
        // quietly, as a filter does, by the signal it would have had.
        pending_discard_all();
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        end_run(1);
    }
    describe_system_error(output_display_name.c_str(), error_number);
    report_fatal("Can't write output file \"%s\"", output_display_name.c_str());
}

// Opening the output would empty the input before it is read when both name
// the same regular file, whatever the spelling or link. The input is standard
// input when its name is "-"; the output is given by its host path (a name
// not there costs host_path a listing of its directory: it is formed once).
bool output_is_input(const char* input, const std::string& output_host) {
    struct stat in_st;
    struct stat out_st;
    int got = std::strcmp(input, "-") == 0 ? ::fstat(0, &in_st)
                                           : ::stat(host_path(input).c_str(), &in_st);
    if (got != 0 || !S_ISREG(in_st.st_mode)) return false;
    if (::stat(output_host.c_str(), &out_st) != 0) return false;
    return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

// A regular file that standard output writes in place and that the run would
// also read would feed the output back into the input without end.
const char* include_opened(const char* path, const FileId& id) {
    if (opt_deps_file != nullptr) record_dependency(path);
    if (!output_is_file(id)) return nullptr;
    output_withdraw();
    return "Standard output is the include file \"%s\"; nothing was written";
}

bool input_is_output(const FileId& input, const char* name) {
    if (!output_is_file(input)) return false;
    if (name[0] == '\0')
        report_error("Standard output is the same file as standard input; nothing was written");
    else
        report_error("Standard output is the input file \"%s\"; nothing was written", name);
    return true;
}

// Whether two files given by their host names are the same file: by the
// file when both exist, else by the names.
bool same_file(const std::string& a_host, const std::string& b_host) {
    struct stat a_st;
    struct stat b_st;
    if (::stat(a_host.c_str(), &a_st) == 0 && ::stat(b_host.c_str(), &b_st) == 0)
        return a_st.st_dev == b_st.st_dev && a_st.st_ino == b_st.st_ino;
    return a_host == b_host;
}

// --deps: the dependency file must be neither the input nor the output, which
// it would replace at the end. False (reported) when it cannot be opened.
bool open_deps(int n, char** argv) {
    const char* input = n >= 2 && std::strcmp(argv[1], "-") != 0 ? argv[1] : nullptr;
    const char* output = n == 3 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
    const char* deps = opt_deps_file;
    // Each host name is formed once: a name not there yet (the dependency
    // file and the output of a first build) costs a listing of its directory.
    const std::string deps_host = host_path(deps);
    if (input != nullptr && same_file(deps_host, host_path(input))) {
        report_error("Dependency file \"%s\" is the input file; nothing was written", deps);
        return false;
    }
    if (output != nullptr && same_file(deps_host, output_host_name)) {
        report_error("Dependency file \"%s\" is the output file; nothing was written", deps);
        return false;
    }
    if (start_deps(input, output != nullptr ? output_host_name.c_str() : nullptr, deps_host))
        return true;
    describe_system_error(deps, errno);
    report_error("Can't open dependency file \"%s\"", deps);
    return false;
}

// Closes the output and, when the run succeeded, puts a pending output file
// in place. Returns the final status.
int finish_output(int status) {
    if (!output_close()) {
        describe_system_error(output_display_name.c_str(), errno);
        report_error("Can't write output file \"%s\"", output_display_name.c_str());
        return 1;
    }
    if (status != 0) return status;
    const char* failed = nullptr;
    if (!pending_commit_all(&failed)) {
        int error_number = errno;
        if (!deps_host_name().empty() && deps_host_name() == failed) {
            describe_system_error(opt_deps_file, error_number);
            report_error("Can't write dependency file \"%s\"", opt_deps_file);
            return 1;
        }
        const char* shown =
            output_named && output_host_name == failed ? output_display_name.c_str() : failed;
        describe_system_error(shown, error_number);
        report_error("Can't write output file \"%s\"", shown);
        return 1;
    }
    return 0;
}

// The .def rule: the base name of an input "name.def" becomes a macro "1".
void apply_def_rule(const char* name) {
    if (name[0] != '\0' && name[1] == ':') name += 2;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strcmp(dot, ".def") != 0) return;
    std::string base(name, dot);
    define_builtin(base.c_str(), nullptr, "1");
}

// The .cpp rule: an input whose name ends in ".cpp" defines __cplusplus.
void apply_cpp_rule(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr && std::strcmp(dot + 1, "cpp") == 0)
        define_builtin("__cplusplus", nullptr, "1");
}

}  // namespace

// Memory the standard library asks for and cannot get ends the run as
// mem_alloc does, never with an uncaught exception.
[[noreturn]] static void standard_memory_exhausted() {
    report_fatal("Out of memory");
}

int run_marl(int argc, char** argv) {
    std::set_new_handler(standard_memory_exhausted);
    text_is_active = text_active;
    diagnostic_locator = locate_input;
    output_failed_hook = output_write_failed;
    include_opened_hook = include_opened;
    output_display_name = "standard output";
    output_host_name.clear();
    output_named = false;

    std::int16_t n = parse_options(argc, argv);
    predefine_names();
    if (n > 3) return 1;
    if (n == 3 && std::strcmp(argv[2], "-") != 0) {
        const char* out = argv[2];
        output_host_name = host_path(out);
        if (output_is_input(argv[1], output_host_name)) {
            report_error("Output file \"%s\" is the input file; nothing was written", out);
            return 1;
        }
        output_display_name = out;
        output_named = true;
        if (!output_open_file(output_host_name.c_str())) {
            describe_system_error(out, errno);
            report_error("Can't open output file \"%s\"", out);
            end_run(1);
        }
    }
    output_note_start();
    int input_fd = 0;
    FileId input_id;
    bool input_known = true;
    if (n >= 2 && std::strcmp(argv[1], "-") != 0) {
        input_fd = dos_open_read(argv[1], &input_id);
        if (input_fd < 0) {
            describe_system_error(argv[1], errno);
            report_error("Can't open input file \"%s\"", argv[1]);
            end_run(1);
        }
        input_name = argv[1];
    } else {
        input_name = "";
        input_known = file_id_of(0, &input_id);
    }
    if (input_known && input_is_output(input_id, input_name)) {
        if (input_fd > 2) ::close(input_fd);
        return 1;
    }
    if (opt_deps_file != nullptr && !open_deps(n, argv)) {
        if (input_fd > 2) ::close(input_fd);
        return 1;
    }
    pending_input_fd = input_fd;
    add_include_env();
    TextStream* stream = stream_from_fd(input_fd);
    if (stream == nullptr) report_fatal("Out of memory");
    pending_input_fd = -1;
    open_source(stream, input_name);
    apply_def_rule(input_name);
    apply_cpp_rule(input_source_name);

    if (opt_line_markers) start_line_markers();
    main_pass();

    if (cond_top != 0)
        report_internal_error("Inside #ifdef block at end of input, depth = %d", cond_top);
    int status = (error_count > 0 && !opt_ignore_errors) ? 1 : 0;
    // The rule of a run that failed is not known to be complete: it is not
    // written, and the file stays as it was.
    if (!finish_deps(status == 0)) {
        describe_system_error(opt_deps_file, errno);
        report_error("Can't write dependency file \"%s\"", opt_deps_file);
        status = 1;
    }
    return finish_output(status);
}

void reset_all() {
    reset_reader();
    reset_lexer();
    reset_define();  // gives back a body to the symbol table's memory
    reset_symbols();
    reset_expand();
    reset_directives();
    reset_include();
    reset_sizeof();
    reset_options();
    reset_predefined();
    reset_diagnostics();
    pending_discard_all();
    output_reset();
    reset_line_markers();
    reset_deps();
    if (pending_input_fd > 2) ::close(pending_input_fd);
    pending_input_fd = -1;
}

}  // namespace marl
