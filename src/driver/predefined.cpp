// Predefined macros and the memory-model option: the names defined at start-up,
// the -M pairs, and the handlers that give __LINE__ and __FILE__ their text.
#include "driver/predefined.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/diagnostics.h"
#include "driver/options.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/expand.h"
#include "macros/symbols.h"

namespace marl {

namespace {

constexpr const char* target_names[] = {"M_I86SM", "SPTR", "I8086", "MSDOS", "CL", "ASCII"};

struct ModelNames {
    char letter;
    const char* first;
    const char* second;
};

constexpr ModelNames model_names[] = {
    {'S', "M_I86SM", "SPTR"},
    {'M', "M_I86MM", "SPTR"},
    {'C', "M_I86CM", "LPTR"},
    {'L', "M_I86LM", "LPTR"},
};

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const ModelNames* last_model = nullptr;

void define_one(const char* name) {
    MacroDef* m = define_macro(name);
    m->body = save_body("1");
    m->param_count = PARAMS_OBJECT_LIKE;
}

// The target names open with the small model's pair; a model chosen with -M
// stands instead of it.
bool is_small_model_name(const char* name) {
    return std::strcmp(name, "M_I86SM") == 0 || std::strcmp(name, "SPTR") == 0;
}

}  // namespace

void predefine_names() {
    if (opt_no_predef == 0)
        for (const char* name : target_names)
            if (last_model == nullptr || !is_small_model_name(name)) define_one(name);
    if (opt_no_predef >= 2) return;
    define_builtin("__QMV__", nullptr, "0x210");
    define_builtin("__LINE__", line_macro_handler, "");
    define_builtin("__FILE__", file_macro_handler, "");
    if (opt_stdc) define_builtin("__STDC__", nullptr, "1");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};
    int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    // "Mar 07 1994" and "08:04:09"; the fields are in range, the buffers
    // only have room to spare.
    char date[32];
    std::snprintf(date, sizeof date, "%s %02d %04d", month_names[month], local.tm_mday,
                  local.tm_year + 1900);
    define_builtin("__DATE__", nullptr, date);
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    define_builtin("__TIME__", nullptr, time);
}

void apply_model_option(int letter) {
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    define_macro_delete("M_I86SM");
    define_macro_delete("SPTR");
    for (const ModelNames& model : model_names)
        if (model.letter == letter) last_model = &model;
    if (last_model == nullptr) return;
    define_one(last_model->first);
    define_one(last_model->second);
}

void line_macro_handler(const char* /*body*/) {
    // Inside an expansion, the line of the file where the outermost expansion
    // began, so a macro that reports __LINE__ names the line that used it.
    format_message(work_buffer, SIZE_WORK_BUFFER, "%d", expansion_start_line());
    push_text(work_buffer);
}

void file_macro_handler(const char* /*body*/) {
    // The input file of the run, by the name #line gave it if any. The reader
    // keeps these names after the input's frame is gone.
    const char* name = input_line_name != nullptr ? input_line_name : input_source_name;
    if (name == nullptr) name = "";
    std::size_t n = std::strlen(name);
    if (n + 3 <= SIZE_WORK_BUFFER) {
        work_buffer[0] = '"';
        std::memcpy(work_buffer + 1, name, n);
        work_buffer[n + 1] = '"';
        work_buffer[n + 2] = '\0';
        push_text(work_buffer);
        return;
    }
    // A name from the command line may be longer than the work buffer; cutting
    // it would leave the string open.
    std::string text = "\"";
    text += name;
    text += '"';
    push_text(text.c_str());
}

void reset_predefined() {
    last_model = nullptr;
}

}  // namespace marl
