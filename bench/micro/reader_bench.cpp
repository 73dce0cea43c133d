// The reader's innermost loop: get_char over a large buffer of prose, and the
// identifier scan that every word of text goes through.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace {

void BM_GetChar(benchmark::State& state) {
    marl_bench::fresh_state();
    std::string text = marl_bench::prose_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Reading uses the text up, so each pass pushes it again inside the timed loop; the 0 from
        // get_char ends the pass.
        marl_bench::push(text);
        long sum = 0;
        while (int c = marl::get_char()) sum += c;
        benchmark::DoNotOptimize(sum);
    }
    // Counts the real length, since prose_text may overshoot the requested size by a few
    // characters.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GetChar)->Arg(1 << 20)->Arg(8 << 20);

void BM_ScanIdentifiers(benchmark::State& state) {
    marl_bench::fresh_state();
    std::string text = marl_bench::prose_text(1 << 20);
    for (auto _ : state) {
        marl_bench::push(text);
        // The scan is handed a first letter that is already read; a blank or line end that arrives
        // here is merely skipped.
        for (int c = marl::get_char(); c != 0; c = marl::get_char())
            if (marl::is_letter(c)) marl::scan_identifier(c);
        // Relies on fresh_state having created token_buffer; using a byte of it keeps the scan's
        // result observable.
        benchmark::DoNotOptimize(marl::token_buffer[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScanIdentifiers);

}  // namespace
