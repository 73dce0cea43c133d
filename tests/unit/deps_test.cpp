// Unit tests of the escaping of file names in dependency rules, as make reads
// them: blanks and "#" behind a backslash, "$" doubled, and backslashes in
// front of a blank doubled so that they do not escape its escape.
#include "driver/deps.h"

#include <gtest/gtest.h>

namespace marl {
namespace {

TEST(MakeEscaped, BlanksHashAndDollar) {
    struct Case {
        const char* name;
        const char* escaped;
    };
    const Case cases[] = {
        {"plain/name.h", "plain/name.h"},
        {"", ""},
        {"a b", "a\\ b"},
        {"a  b", "a\\ \\ b"},
        {"tab\there", "tab\\\there"},
        {"x#y.h", "x\\#y.h"},
        {"$HOME/$$", "$$HOME/$$$$"},
        // Backslashes: alone they stay; in front of a blank they are doubled.
        {"a\\b", "a\\b"},
        {"a\\ b", "a\\\\\\ b"},
        {"a\\\\ b", "a\\\\\\\\\\ b"},
        {"end\\", "end\\"},
        {"C:\\x y", "C:\\x\\ y"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_escaped(c.name), c.escaped) << c.name;
}

}  // namespace
}  // namespace marl
