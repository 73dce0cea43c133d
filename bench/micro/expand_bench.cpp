// Macro expansion: argument collection and substitution into expansion
// frames, and the rescan of the result through the reader.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/define.h"
#include "macros/expand.h"

namespace {

// Defines a macro with the given parameters from a body text, as #define does.
void define(const std::string& line) {
    marl_bench::push(line + "\n");
    marl::handle_define();
    while (marl::current_input != nullptr) marl::get_char();
}

// Reads every character, expanding macro names, as the main pass does.
long read_expanded() {
    long sum = 0;
    for (int c = marl::get_char(); c != 0; c = marl::get_char()) {
        c = marl::expand_identifier(c);
        sum += c;
    }
    return sum;
}

void BM_ExpandCalls(benchmark::State& state) {
    marl_bench::fresh_state();
    define(" MAX(a, b) ((a) > (b) ? (a) : (b))");
    define(" SQ(x) ((x) * (x))");
    define(" K 42");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "v = MAX(SQ(n + K), (m, \"a,b\") + f(x, y));\n";
    for (auto _ : state) {
        marl_bench::push(text);
        benchmark::DoNotOptimize(read_expanded());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000 * 4);
}
BENCHMARK(BM_ExpandCalls);

void BM_ObjectLike(benchmark::State& state) {
    marl_bench::fresh_state();
    define(" ONE 1");
    define(" TWO (ONE + ONE)");
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "TWO TWO ONE\n";
    for (auto _ : state) {
        marl_bench::push(text);
        benchmark::DoNotOptimize(read_expanded());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4000 * 5);
}
BENCHMARK(BM_ObjectLike);

// The definition of a name, found as the main pass finds it.
marl::MacroDef* find(const char* name) {
    marl_bench::push(name);
    marl::MacroDef* m = marl::lookup_macro(marl::get_char());
    while (marl::current_input != nullptr) marl::get_char();
    return m;
}

void BM_CollectSubstitute(benchmark::State& state) {
    marl_bench::fresh_state();
    define(" F(a, b, c) [a|b|c|a|#b]");
    marl::MacroDef* f = find("F");
    std::string text = "(alpha + beta, (gamma, delta), \"x, y\")";
    for (auto _ : state) {
        marl_bench::push(text);
        marl::get_char();  // the "("
        marl::arg_count = 0;
        marl::arg_ptr = marl::arg_area;
        marl::collect_arguments();
        marl::substitute_body(f);
        while (marl::current_input != nullptr) marl::get_char();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CollectSubstitute);

}  // namespace
