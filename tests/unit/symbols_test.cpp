// The symbol table: the hash, the order within a bucket (equal hashes in
// ascending name order, other hashes left where they fell), replacement in
// place, delete mode, and lookups while scanning pushed text.
#include "macros/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"

namespace marl {
namespace {

// Names of bucket 5: "ab", "ba", "AA@" and "c`" share the hash 197; "VVV"
// has the hash 261, which falls into the same bucket.
constexpr int BUCKET = 197 & 63;

std::vector<std::string> bucket_names(int bucket) {
    std::vector<std::string> names;
    for (MacroDef* m = symbol_bucket(bucket); m != nullptr; m = m->link) names.push_back(m->name);
    return names;
}

class SymbolsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_all();
        create_token_buffer();
    }
    void TearDown() override { reset_all(); }
};

TEST_F(SymbolsTest, HashIsByteSumPlusLength) {
    EXPECT_EQ(name_hash("ab"), 197);
    EXPECT_EQ(name_hash("ba"), 197);
    EXPECT_EQ(name_hash("AA@"), 197);
    EXPECT_EQ(name_hash("VVV"), 261);
    EXPECT_EQ(name_hash(""), 0);
    EXPECT_EQ(name_hash("\xFF"), 256);
    // The sum wraps at 16 bits.
    std::string long_name(300, '\xFF');
    EXPECT_EQ(name_hash(long_name.c_str()), (300 * 255 + 300) & 0xFFFF);
}

TEST_F(SymbolsTest, EqualHashesStandInNameOrder) {
    define_macro("ba");
    define_macro("VVV");
    define_macro("ab");
    EXPECT_EQ(bucket_names(BUCKET), (std::vector<std::string>{"ab", "ba", "VVV"}));
    define_macro("AA@");
    define_macro("c`");  // greater than every name of its hash: to the end
    EXPECT_EQ(bucket_names(BUCKET), (std::vector<std::string>{"AA@", "ab", "ba", "VVV", "c`"}));
}

TEST_F(SymbolsTest, NewRecordIsEmpty) {
    MacroDef* m = define_macro("fresh");
    EXPECT_EQ(m->body, nullptr);
    EXPECT_EQ(m->param_count, 0);
    EXPECT_EQ(m->handler, nullptr);
    EXPECT_EQ(m->hash, name_hash("fresh"));
    EXPECT_STREQ(m->name, "fresh");
}

TEST_F(SymbolsTest, RedefinitionReplacesInPlace) {
    define_macro("ba");
    MacroDef* old = define_macro("ab");
    old->body = save_body("old body");
    define_macro("VVV");
    MacroDef* m = define_macro("ab");
    EXPECT_EQ(bucket_names(BUCKET), (std::vector<std::string>{"ab", "ba", "VVV"}));
    EXPECT_EQ(m->body, nullptr);
    EXPECT_EQ(m->param_count, 0);
    EXPECT_EQ(symbol_bucket(BUCKET), m);
}

TEST_F(SymbolsTest, DeleteModeTellsWhetherItRemoved) {
    define_macro("ab");
    define_macro("ba")->body = save_body("x");
    EXPECT_FALSE(define_macro_delete("zz"));
    EXPECT_TRUE(define_macro_delete("ba"));
    EXPECT_FALSE(define_macro_delete("ba"));
    EXPECT_EQ(bucket_names(BUCKET), (std::vector<std::string>{"ab"}));
    push_text("ba ab");
    EXPECT_EQ(lookup_macro(get_char()), nullptr);
    EXPECT_EQ(get_char(), ' ');
    EXPECT_NE(lookup_macro(get_char()), nullptr);
}

TEST_F(SymbolsTest, LookupFindsAnagramsAndLeavesTheEnd) {
    MacroDef* ab = define_macro("ab");
    MacroDef* ba = define_macro("ba");
    define_macro("AA@");
    push_text("ba+ab;abc ");
    EXPECT_EQ(lookup_macro(get_char()), ba);
    EXPECT_STREQ(token_buffer, "ba");
    EXPECT_EQ(get_char(), '+');
    EXPECT_EQ(lookup_macro(get_char()), ab);
    EXPECT_EQ(get_char(), ';');
    EXPECT_EQ(lookup_macro(get_char()), nullptr);
    EXPECT_STREQ(token_buffer, "abc");
}

TEST_F(SymbolsTest, MarkedNameIsNeverFound) {
    define_macro("ab");
    push_text(
        "\x1D"
        "ab.");
    EXPECT_EQ(lookup_macro(get_char()), nullptr);
    EXPECT_STREQ(token_buffer, "ab");
    EXPECT_EQ(get_char(), '.');
}

TEST_F(SymbolsTest, LongNameIsFoundWhileTheBufferGrows) {
    std::string name(30000, 'n');
    name += "end";
    MacroDef* m = define_macro(name.c_str());
    push_text((name + " ").c_str());
    EXPECT_EQ(lookup_macro(get_char()), m);
    EXPECT_EQ(name, token_buffer);
}

TEST_F(SymbolsTest, DefineBuiltinOwnsItsBody) {
    char body[] = "1";
    define_builtin("ONE", nullptr, body);
    body[0] = '2';
    push_text("ONE");
    MacroDef* m = lookup_macro(get_char());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->body, "1");
    EXPECT_EQ(m->param_count, PARAMS_OBJECT_LIKE);
    define_builtin(
        "SPECIAL", [](const char*) {}, "b");
    push_text("SPECIAL");
    m = lookup_macro(get_char());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->param_count, PARAMS_SPECIAL);
    EXPECT_NE(m->handler, nullptr);
}

// A prefetch reads the text only up to its NUL, with or without names
// defined (run under AddressSanitizer, a read past the end is reported).
TEST_F(SymbolsTest, PrefetchReadsNoFurtherThanTheText) {
    const char* texts[] = {"", " ", "\t name", "name", "  x1 y", "+name", "name\n"};
    for (int defined = 0; defined < 2; ++defined) {
        if (defined == 1) define_macro("name");
        for (const char* text : texts) {
            std::vector<char> exact(text, text + std::strlen(text) + 1);
            prefetch_macro_after(exact.data());
        }
    }
    EXPECT_NE(find_macro("name", 4, name_hash("name")), nullptr);
}

// The insertion rule applied by a walk of a plain list per bucket.
class WalkModel {
   public:
    void define(const std::string& name) {
        std::uint16_t hash = name_hash(name.c_str());
        std::vector<std::string>& list = lists_[hash & 63];
        std::size_t i = 0;
        for (; i < list.size(); ++i) {
            if (name_hash(list[i].c_str()) != hash) continue;
            if (list[i] == name) return;  // replaced in place
            if (std::strcmp(list[i].c_str(), name.c_str()) > 0) break;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), name);
    }
    bool remove(const std::string& name) {
        std::vector<std::string>& list = lists_[name_hash(name.c_str()) & 63];
        auto it = std::find(list.begin(), list.end(), name);
        bool found = it != list.end();
        if (found) list.erase(it);
        return found;
    }
    bool holds(const std::string& name) const {
        const auto& list = lists_[name_hash(name.c_str()) & 63];
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    const std::vector<std::string>& list(int bucket) const { return lists_[bucket]; }

   private:
    std::vector<std::string> lists_[SIZE_SYMBOL_BUCKETS];
};

// The bucket lists after thousands of definitions, redefinitions and
// removals in a shuffled order, many of them of names of one hash (anagrams,
// names sharing their first eight bytes), against the walk of plain lists.
// The lists are read now and then on the way (so that changes meet linked
// records as well as records not yet linked), or only at the end after a
// long run of removals.
TEST_F(SymbolsTest, ManyNamesKeepTheOrderOfAWalk) {
    struct Case {
        int names_per_kind;
        bool define_all_first;
        int steps;
        int remove_one_in;
        int read_one_in;  // 0: read only at the end
    };
    const Case cases[] = {
        {1500, false, 24000, 4, 1500},
        {1500, false, 12000, 4, 0},
        {6000, true, 30000, 2, 0},
        {6000, true, 30000, 2, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.names_per_kind << " names of each kind, " << c.steps
                                        << " steps, reads one in " << c.read_one_in);
        reset_all();
        create_token_buffer();
        WalkModel model;
        std::mt19937 rng(12345);
        std::vector<std::string> names;
        std::string letters = "abcdefgh";
        for (int i = 0; i < c.names_per_kind; ++i) {
            std::shuffle(letters.begin(), letters.end(), rng);
            names.push_back(letters);         // anagrams: one hash
            std::string shared = "prefix__";  // equal first eight bytes
            shared += letters;
            names.push_back(shared);
            std::string numbered = "k";  // many hashes
            numbered += std::to_string(i);
            names.push_back(numbered);
        }
        auto expect_model = [&](int step) {
            for (int b = 0; b < SIZE_SYMBOL_BUCKETS; ++b)
                ASSERT_EQ(bucket_names(b), model.list(b)) << "bucket " << b << ", step " << step;
        };
        if (c.define_all_first) {
            std::vector<std::string> shuffled = names;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            for (const std::string& name : shuffled) {
                define_macro(name.c_str());
                model.define(name);
            }
        }
        for (int step = 0; step < c.steps; ++step) {
            const std::string& name = names[rng() % names.size()];
            if (rng() % static_cast<unsigned>(c.remove_one_in) == 0) {
                ASSERT_EQ(define_macro_delete(name.c_str()), model.remove(name)) << name;
            } else {
                MacroDef* m = define_macro(name.c_str());
                model.define(name);
                ASSERT_STREQ(m->name, name.c_str());
            }
            if (c.read_one_in != 0 && rng() % static_cast<unsigned>(c.read_one_in) == 0)
                expect_model(step);
            // The filter brought up to date now and then holds the name just defined.
            if (step % 97 == 0 && model.holds(name)) {
                update_name_filter();
                std::string text = name + std::string(8, ' ');
                ASSERT_TRUE(name_may_be_defined(text.data(), name.size())) << name;
            }
            // A name defined and removed at once, with nothing in between.
            if (step % 1000 == 500) {
                define_macro("just_once");
                ASSERT_TRUE(define_macro_delete("just_once"));
            }
        }
        expect_model(c.steps);
        // Every name is found exactly when the model holds it, and the filter
        // holds every name defined.
        update_name_filter();
        for (const std::string& name : names) {
            MacroDef* m = find_macro(name.c_str(), name.size(), name_hash(name.c_str()));
            ASSERT_EQ(m != nullptr, model.holds(name)) << name;
            std::string text = name + std::string(8, ' ');  // readable past the name
            if (m != nullptr) {
                ASSERT_TRUE(name_may_be_defined(text.data(), name.size())) << name;
            }
        }
    }
}

// Records and bodies come from blocks of the table's own, and come back to
// it when a name is redefined, replaced or removed, to be lent out again: a
// piece lent twice, or a large one (a long name, a long body) mixed up with a
// small one, shows as a name or body that changed under a record that still
// holds it. Bodies with a NUL inside go back as shorter pieces.
TEST_F(SymbolsTest, RecordsAndBodiesLentAgainNeverOverlap) {
    std::mt19937 rng(4242);
    std::map<std::string, std::string> model;  // name -> body
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        std::size_t length = i % 97 == 0 ? 9000 + static_cast<std::size_t>(i) : 1 + rng() % 40;
        std::string name(length, 'a');
        for (char& ch : name) ch = static_cast<char>('a' + rng() % 26);
        names.push_back(name);
    }
    auto body_of = [&](std::size_t length) {
        std::string body(length, 'x');
        for (char& ch : body) ch = static_cast<char>('0' + rng() % 40);
        return body;
    };
    auto expect_model = [&](int step) {
        for (const auto& [name, body] : model) {
            MacroDef* m = find_macro(name.c_str(), name.size(), name_hash(name.c_str()));
            ASSERT_NE(m, nullptr) << name << ", step " << step;
            ASSERT_EQ(std::string(m->name), name) << "step " << step;
            ASSERT_EQ(std::string(m->body), body) << name << ", step " << step;
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const std::string& name = names[rng() % names.size()];
        unsigned what = rng() % 8;
        if (what == 0) {
            ASSERT_EQ(define_macro_delete(name.c_str()), model.erase(name) == 1) << name;
        } else if (what == 1 && model.count(name) != 0) {
            // A body with a NUL inside: what follows the NUL is no longer its own.
            std::string body = body_of(rng() % 60);
            std::string stored = body + '\0' + body_of(1 + rng() % 60);
            MacroDef* m = find_macro(name.c_str(), name.size(), name_hash(name.c_str()));
            release_body(m->body);
            m->body = save_body(stored.data(), stored.size());
            model[name] = body;
        } else {
            std::size_t length = rng() % 23 == 0 ? 8200 + rng() % 2000 : rng() % 200;
            std::string body = body_of(length);
            MacroDef* m = define_macro(name.c_str());  // a new record in any case
            m->body = save_body(body.data(), body.size());
            model[name] = body;
        }
        if (step % 1000 == 0) expect_model(step);
    }
    expect_model(20000);
    // The filter, made from the records, holds every name (of 1 to 40
    // characters, and long ones).
    update_name_filter();
    for (const auto& [name, body] : model) {
        std::string text = name + std::string(8, ' ');
        EXPECT_TRUE(name_may_be_defined(text.data(), name.size())) << name;
    }
}

// With a few hundred thousand names the index and the blocks of records grow
// past the size where they are placed on huge pages (allocated larger and
// aligned inside): every name is still found, its body intact, removals
// still remove, and a reset gives everything back.
TEST_F(SymbolsTest, TablesOnHugePagesHoldEveryName) {
    constexpr int NAMES = 270000;  // the index grows to 2^20 slots, 8 MB
    auto name_of = [](int i) {
        std::string name = "n";
        name += std::to_string(i);
        name += '_';
        return name;
    };
    for (int i = 0; i < NAMES; ++i) {
        std::string name = name_of(i);
        MacroDef* m = define_macro(name.c_str());
        std::string body = std::to_string(i * 7);
        m->body = save_body(body.data(), body.size());
    }
    for (int i = 0; i < NAMES; i += 2) ASSERT_TRUE(define_macro_delete(name_of(i).c_str())) << i;
    for (int i = 0; i < NAMES; ++i) {
        std::string name = name_of(i);
        MacroDef* m = find_macro(name.c_str(), name.size(), name_hash(name.c_str()));
        if (i % 2 == 0) {
            ASSERT_EQ(m, nullptr) << name;
        } else {
            ASSERT_NE(m, nullptr) << name;
            ASSERT_STREQ(m->body, std::to_string(i * 7).c_str()) << name;
        }
    }
}

}  // namespace
}  // namespace marl
