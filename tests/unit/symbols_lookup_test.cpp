// Lookup of scanned names against a model of the table: many names sharing
// their bucket hash, defined, redefined and removed in a random order, must
// be found exactly while they are defined, by find_macro and lookup_macro.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "macros/symbols.h"

namespace marl {
namespace {

std::string name_of(int i) {
    // Permutations of a few characters: equal byte sums, equal lengths.
    char text[32];
    std::snprintf(text, sizeof text, "K%d_%d", i % 97, i / 97);
    std::string n = text;
    if (i % 3 == 0) std::reverse(n.begin() + 1, n.end());
    return n;
}

MacroDef* scanned(const std::string& name) {
    push_text((name + " ").c_str());
    MacroDef* m = lookup_macro(get_char());
    while (current_input != nullptr) get_char();
    return m;
}

TEST(SymbolsLookupTest, FindsExactlyTheDefinedNamesThroughChurn) {
    reset_all();
    create_token_buffer();
    std::map<std::string, MacroDef*> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        std::string n = name_of(static_cast<int>(rng() % 3000));
        if (rng() % 3 != 0) {
            model[n] = define_macro(n.c_str());
        } else {
            EXPECT_EQ(define_macro_delete(n.c_str()), model.erase(n) == 1) << n;
        }
        if (step % 7 == 0) {
            std::string probe = name_of(static_cast<int>(rng() % 3000));
            auto it = model.find(probe);
            MacroDef* want = it == model.end() ? nullptr : it->second;
            ASSERT_EQ(find_macro(probe.data(), probe.size(), name_hash(probe.c_str())), want)
                << probe;
            ASSERT_EQ(scanned(probe), want) << probe;
        }
    }
    for (const auto& [n, m] : model)
        ASSERT_EQ(find_macro(n.data(), n.size(), name_hash(n.c_str())), m);
    reset_all();
}

}  // namespace
}  // namespace marl
