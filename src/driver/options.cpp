// Option parsing, the include search list and define_builtin.
#include "driver/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "driver/predefined.h"
#include "expr/sizeof.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "platform/output.h"

namespace marl {

namespace {

// Walks the command line once, carrying out options as they are met and packing the file arguments
// to the front of argv for the caller. Arguments with two dashes are tried first as long options;
// what is left is chosen by its letter. Results go into shared settings, the macro table and the
// include list, so the order of arguments can matter. Include directories and the long option
// values are kept as pointers, not copies. That is why the text of INCLUDE, once split, stays in
// this buffer until reset_options frees it.
char* include_env_copy = nullptr;

// Goes to standard error after the warning about an unknown option, while usage_text answers
// --help on standard output.
constexpr const char* help_text =
    "The following options are valid:\n"
    "  -C\t\t\tWrite source file comments to output\n"
    "  -Dsymbol=value\tDefine a symbol with the given (optional) value\n"
    "  -Idirectory\t\tAdd a directory to the #include search list\n"
    "  -N\t\t\tDon't predefine target-specific names\n"
    "  -Stext\t\tSpecify sizes for #if sizeof\n"
    "  -Usymbol\t\tUndefine symbol\n"
    "  -Xvalue\t\tSet internal debug flag\n";

// The full list for --help, on standard output: every option, one line each.
constexpr const char* usage_text =
    "Usage: marl [options] [input [output]]\n"
    "Preprocesses input (standard input when absent or \"-\") into output\n"
    "(standard output when absent or \"-\"). Option letters may be written in\n"
    "either case; a value follows its letter in the same argument.\n"
    "  -A                  Define __STDC__\n"
    "  -B                  Accepted; no effect\n"
    "  -C                  Write source file comments to output\n"
    "  -Dsymbol=value      Define a symbol with the given (optional) value\n"
    "  -E                  Exit with status 0 even when errors were reported\n"
    "  -G                  Accepted; no effect\n"
    "  -Idirectory         Add a directory to the #include search list\n"
    "  -Mletter            Choose the memory model: S, M, C or L\n"
    "  -N                  Don't predefine target-specific names (twice: none)\n"
    "  -P                  Accepted; no effect (the layout is always kept)\n"
    "  -Stext              Specify sizes for #if sizeof\n"
    "  -Usymbol            Undefine symbol\n"
    "  -Xvalue             Set internal debug flag\n"
    "  --deps=FILE         Write a make rule for the output and its sources to FILE\n"
    "  --deps-target=NAME  Name the target of that rule (default: the output file)\n"
    "  --line-markers      Write #line records so a C compiler names source lines\n"
    "  --help              Show this list and exit\n"
    "  --version           Show the version and exit\n";

#ifndef MARL_VERSION
// Must be a string literal, since --version joins it to the text around it at compile time.
#define MARL_VERSION "unknown"
#endif

// --help and --version: the text on standard output, and the run ends there,
// before any file is opened.
[[noreturn]] void show_and_exit(const char* text) {
    out_str(text);
    // Closing before end_run(0) lets a failed write be reported instead of ending with status 0.
    if (!output_close()) report_fatal("Can't write output file \"%s\"", "standard output");
    end_run(0);
}

// The value of a long option written --name=value; the empty text for --name
// alone; none when the argument is not that option.
const char* long_value(const char* argument, const char* name) {
    std::size_t n = std::strlen(name);
    if (std::strncmp(argument, name, n) != 0) return nullptr;
    // Here the name matched in full, so "--deps" gives the empty text at its end, the same result
    // as "--deps=".
    if (argument[n] == '\0') return argument + n;
    // Any other character means a longer name: "--deps-target=x" tested against "--deps" has '-'
    // here and gives null, so the test for --deps-target still gets its turn.
    return argument[n] == '=' ? argument + n + 1 : nullptr;
}

// Takes --name=value into *setting; a missing value is an error. Returns
// whether the argument is that option.
bool take_long_value(const char* argument, const char* name, const char* missing,
                     const char** setting) {
    const char* value = long_value(argument, name);
    if (value == nullptr) return false;
    if (value[0] == '\0')
        report_error(missing, argument);
    else
        *setting = value;
    // True even when the value was missing, so the argument is not reported a second time as
    // unknown; *setting then keeps its old value.
    return true;
}

// The options spelt with two dashes. Returns false for one it does not know.
bool carry_out_long(const char* argument) {
    // Acts as soon as it is met: options before it have been carried out, arguments after it are
    // not looked at.
    if (std::strcmp(argument, "--help") == 0) show_and_exit(usage_text);
    if (std::strcmp(argument, "--version") == 0) show_and_exit("marl " MARL_VERSION "\n");
    if (std::strcmp(argument, "--line-markers") == 0) {
        opt_line_markers = true;
        return true;
    }
    return take_long_value(argument, "--deps", "Option \"%s\" needs a file name", &opt_deps_file) ||
           take_long_value(argument, "--deps-target", "Option \"%s\" needs a target name",
                           &opt_deps_target);
}

// Stores the pointer itself, so dir must stay valid as long as the list is used.
void add_include_dir(const char* dir) {
    if (include_count == LIMIT_INCLUDE_DIRS) report_fatal("Too many include directories");
    include_dirs[include_count++] = dir;
}

void define_option(const char* value) {
    const char* eq = std::strchr(value, '=');
    // The first '=' ends the name: "A=B=C" defines A as "B=C". "A=" gives an empty body, but "A"
    // alone gives 1.
    std::string name = eq != nullptr ? std::string(value, eq) : std::string(value);
    MacroDef* m = define_macro(name.c_str());
    m->body = save_plain_body(eq != nullptr ? eq + 1 : "1");
    m->param_count = PARAMS_OBJECT_LIKE;
}

void undefine_option(const char* name) {
    // Only sees macros defined so far, so -UX before -DX warns and leaves X defined.
    if (!define_macro_delete(name)) report_warning("\"%s\" wasn't defined", name);
}

void debug_option(const char* value) {
    if (value[0] >= '0' && value[0] <= '9') {
        std::uint16_t n = 0;
        // Stops at the first character that is not a digit, so "12x" gives 12. The 16-bit value
        // wraps: 70000 becomes 4464.
        for (const char* p = value; *p >= '0' && *p <= '9'; ++p)
            n = static_cast<std::uint16_t>(n * 10 + (*p - '0'));
        // Values above 32767 turn negative here: 40000 is stored as -25536.
        debug_flags = static_cast<std::int16_t>(n);
    } else {
        debug_flags = 1;
    }
    char line[40];
    format_message(line, sizeof line, "Debug set to %d\n", debug_flags);
    write_stderr(line);
}

void unknown_option(const char* argument) {
    report_warning("Unknown option \"%s\"", argument);
    write_stderr(help_text);
}

void carry_out(const char* argument) {
    // A lone "--" and unknown long options fall through to the switch, where the letter is '-' and
    // the default case reports them.
    if (argument[1] == '-' && argument[2] != '\0' && carry_out_long(argument)) return;
    int letter = static_cast<unsigned char>(argument[1]);
    // Folds lower case to upper by subtracting 32, so 'd' (100) becomes 'D' (68). Long options get
    // no such folding.
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    const char* value = argument + 2;
    switch (letter) {
        case 'A':
            opt_stdc = true;
            break;
        case 'B':
        case 'G':
        case 'P':
            break;
        case 'C':
            opt_keep_comments = true;
            keep_comments = true;
            break;
        case 'D':
            define_option(value);
            break;
        case 'E':
            opt_ignore_errors = true;
            break;
        case 'I':
            // A separate limit for -I, tested against all directories listed so far, before
            // add_include_dir tests the size of the list itself.
            if (include_count >= LIMIT_INCLUDE_OPTIONS)
                report_fatal("Too many include directories");
            add_include_dir(value);
            break;
        case 'M':
            apply_model_option(static_cast<unsigned char>(value[0]));
            break;
        case 'N':
            // Counted rather than set, because giving -N twice has a stronger effect than once.
            opt_no_predef = static_cast<std::int16_t>(opt_no_predef + 1);
            break;
        case 'S':
            // Gets the whole argument, dash and letter included, unlike the other options that
            // take a value.
            parse_size_option(argument);
            break;
        case 'U':
            undefine_option(value);
            break;
        case 'X':
            debug_option(value);
            break;
        default:
            unknown_option(argument);
            break;
    }
}

}  // namespace

// Returns the number of entries kept in argv, the program name included. With "marl -C a.c -",
// argv[1] becomes "a.c", argv[2] becomes "-" and the result is 3.
std::int16_t parse_options(int argc, char** argv) {
    if (argc <= 1) return 1;
    int files = 1;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (argument[0] == '-' && argument[1] != '\0')
            carry_out(argument);
        else
            argv[files++] = argument;
    }
    // Reported as an error, yet the full count is still returned.
    if (files > 3) report_error("Too many file arguments.  Usage: marl [input [output]]");
    return static_cast<std::int16_t>(files);
}

void add_include_env() {
    const char* value = std::getenv("INCLUDE");
    if (value == nullptr) return;
    // The loop writes a terminator over each semicolon, which must not be done to the text getenv
    // returns.
    include_env_copy = save_string(value);
    char* piece = include_env_copy;
    for (;;) {
        char* semicolon = std::strchr(piece, ';');
        if (semicolon != nullptr) *semicolon = '\0';
        // Empty pieces are added too: "a;;b" gives "a", "" and "b".
        add_include_dir(piece);
        if (semicolon == nullptr) break;
        piece = semicolon + 1;
    }
}

void define_builtin(const char* name, MacroHandler handler, const char* body) {
    MacroDef* m = define_macro(name);
    m->handler = handler;
    m->body = save_body(body);
    // A handler makes the macro special; with a null handler it is an ordinary object-like macro
    // that expands to body.
    m->param_count = handler != nullptr ? PARAMS_SPECIAL : PARAMS_OBJECT_LIKE;
}

void reset_options() {
    reset_settings();
    std::free(include_env_copy);
    include_env_copy = nullptr;
}

}  // namespace marl
