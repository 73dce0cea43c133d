// Identifier lookup in a full symbol table: every word of a text is scanned
// and looked up, as the main pass does, with few or many names defined.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/symbols.h"

namespace {

std::string identifier_text(std::size_t names, std::size_t count, bool hits) {
    std::string text;
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        std::size_t n = (state >> 8) % names;
        // Misses use names of the same shape that are not defined.
        text += hits ? marl_bench::identifier(n) : marl_bench::identifier(n + names);
        text += (i % 12 == 11) ? '\n' : ' ';
    }
    return text;
}

void BM_LookupMacro(benchmark::State& state) {
    auto names = static_cast<std::size_t>(state.range(0));
    bool hits = state.range(1) != 0;
    marl_bench::fresh_state();
    for (std::size_t i = 0; i < names; ++i) {
        marl::MacroDef* m = marl::define_macro(marl_bench::identifier(i).c_str());
        m->param_count = marl::PARAMS_OBJECT_LIKE;
    }
    const std::size_t count = 100000;
    std::string text = identifier_text(names, count, hits);
    for (auto _ : state) {
        marl_bench::push(text);
        std::size_t found = 0;
        for (int c = marl::get_char(); c != 0; c = marl::get_char())
            if (marl::is_letter(c)) found += marl::lookup_macro(c) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_LookupMacro)
    ->ArgNames({"names", "hits"})
    ->Args({16, 0})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({5000, 1});

}  // namespace
