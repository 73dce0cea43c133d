// Shared set-up for the micro-benchmarks (see fixture.h).
#include "fixture.h"

#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace marl_bench {

void fresh_state() {
    marl::reset_all();
    marl::create_token_buffer();
}

std::string identifier(std::size_t i) {
    static const char* const stems[] = {"name", "Value", "x", "ITEM", "get_", "buf"};
    // Remainder and quotient by 6 together determine i, and no stem holds a digit, so no two
    // numbers share a name: 8 gives stem 2, number 1 and, as a multiple of 4, the suffix, hence
    // "x1_t".
    return std::string(stems[i % 6]) + std::to_string(i / 6) + (i % 4 == 0 ? "_t" : "");
}

std::string prose_text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the",   "help", "window", "topic", "select", "menu",
                                        "press", "key",  "option", "of",    "and",    "text",
                                        "file",  "open", "print",  "screen"};
    std::string out;
    // The last word and its separator can run up to six characters past size; the slack spares a
    // regrowth.
    out.reserve(size + 64);
    std::uint32_t state = seed;
    int on_line = 0;
    while (out.size() < size) {
        // Unsigned wrap-around is the modulus here. The low bits of such a generator repeat
        // quickly, so the word comes from bits 16 to 19.
        state = state * 1664525u + 1013904223u;
        out += words[(state >> 16) % 16];
        if (++on_line == 10) {
            out += '\n';
            on_line = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

void push(const std::string& text) {
    marl::push_text(text.c_str());
}

}  // namespace marl_bench
