// The #if evaluator on lines of the kind found in real sources: defined()
// tests, macro names that expand to numbers, and arithmetic with precedence.
#include <benchmark/benchmark.h>

#include "expr/eval.h"
#include "fixture.h"
#include "input/reader.h"
#include "macros/define.h"

namespace {

void BM_EvalExpression(benchmark::State& state) {
    marl_bench::fresh_state();
    marl_bench::push(" VERSION 0x0310\n");
    marl::handle_define();
    while (marl::current_input != nullptr) marl::get_char();
    const char* lines[] = {
        " defined(VERSION) && VERSION >= 0x0300 && !defined(OLD)\n",
        " (1 + 2 * 3 - (4 << 2)) % 7 == 0 || VERSION / 16 > 40\n",
        " VERSION > 0x200 ? (VERSION & 0xFF) : -1\n",
    };
    std::string text;
    for (int i = 0; i < 300; ++i) text += lines[i % 3];
    long sum = 0;
    for (auto _ : state) {
        marl_bench::push(text);
        for (int i = 0; i < 300; ++i) {
            sum += marl::eval_expression();
            marl::get_char();  // the newline left unread
        }
        while (marl::current_input != nullptr) marl::get_char();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300);
}
BENCHMARK(BM_EvalExpression);

}  // namespace
