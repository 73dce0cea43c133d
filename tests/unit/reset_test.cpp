// In-process runs: run_marl with run_exit_hook jumping back, then reset_all().
// A run after any other run, fatal or not, must give exactly what it gives on
// its own; under LeakSanitizer nothing a fatal run held may be left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "in_process.h"
#include "platform/heap.h"

namespace {

using marl::test::InProcess;
using marl::test::Result;

// A heap whose allocation number fail_at (counted from 0) fails; -1: none.
long heap_calls = 0;
long fail_at = -1;
bool heap_failed = false;

void* failing_resize(void* block, std::size_t size) {
    if (heap_calls++ == fail_at) {
        heap_failed = true;
        return nullptr;
    }
    return std::realloc(block, size);
}

const std::string kPlain =
    "#define F(a,b) a##b #a\n#if defined(F) && sizeof(int) == 2\nF(x, y) __LINE__\n#endif\n"
    "#ifaspect F\nbitmap\n#endif\n";

// Inputs that end in a fatal error or leave state behind (open conditionals,
// a redefined macro, frames on the stack, pending pushed text, -D/-U/-S/-M).
const std::vector<std::pair<std::string, std::vector<std::string>>> kHostile = {
    {"#define A 1\n#define "
     "A(p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14,p15,p16,p17,p18,p19,p20,"
     "p21,p22,p23,p24,p25,p26,p27,p28,p29,p30,p31,p32) x\n",
     {}},
    {"#define B old\n#define B " + std::string(5000, 'y') + "\n", {}},
    {"#include \"self.h\"\n", {}},
    {"#if 1\n#if 1\n#define X Y\n#define Y X\nX\n#include \"missing.h\"\n", {"-C"}},
    {"#define F(a) a\nF(1,\n",
     {"-DF=2", "-UMSDOS", "-S*4,4,4,4,4,4,4,4", "-ML", "-X3", "-A", "-N"}},
    {"#line 7 \"renamed.c\"\n#if 1\n#ifdef X\n\"unterminated\n/* open", {"-E"}},
    {"#define f(x) g(x x)\n#define g(x) f(x x)\nf(a)\n", {}},
};

TEST_F(InProcess, RunsAfterAnyOtherRunAsOnTheirOwn) {
    write("self.h", "text\n#include \"self.h\"\n");
    Result first = run(kPlain);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "xy \"x\" 3\n#aspect F\n#example " + dir_ + "/in.c 6\nbitmap\n");
    for (const auto& [input, options] : kHostile) {
        Result once = run(input, options);
        Result again = run(input, options);
        EXPECT_EQ(once, again) << input;
        EXPECT_EQ(run(kPlain), first) << "after " << input;
    }
}

TEST_F(InProcess, FatalErrorsEndTheRunWithStatusOne) {
    write("self.h", "#include \"self.h\"\n");
    for (const auto& [input, options] : kHostile) {
        Result r = run(input, options);
        if (r.err.find("Fatal error") != std::string::npos) {
            EXPECT_EQ(r.status, 1) << input;
        }
    }
    EXPECT_EQ(run(kHostile[0].first).err,
              "marl: \"" + dir_ + "/in.c\", line 2: Fatal error: Too many arguments for macro\n");
}

// Every allocation of a run, one after the other, is made to fail: the run
// must end with "Out of memory" and status 1, and leave no descriptor open
// and (under LeakSanitizer) no memory behind once reset; when no allocation is left to fail, the
// run gives what it gives with the whole heap.
TEST_F(InProcess, EveryFailedAllocationEndsTheRunCleanly) {
    write("inc.h", "#define INC(a) [a]\nINC(inc)\n");
    const std::string input = kPlain + "#define R old\n#define R new body\n#include \"inc.h\"\n" +
                              "#define LONG(x) x x x x\nLONG(" + std::string(3000, 'z') + ")\n" +
                              "#define X Y\n#define Y X\nX R\n" +
                              "#line 7 \"one.c\"\n#line 8 \"two.c\"\n__FILE__\n" +
                              "#define FN(x) x\nFN" + std::string(20, '\n') + "FN(fn)\n";
    Result whole = run(input);
    int free_fd = ::dup(0);  // the lowest free descriptor: none may stay open
    ::close(free_fd);
    marl::HeapResizeFunction system = marl::heap_resize;
    marl::heap_resize = failing_resize;
    for (fail_at = 0;; ++fail_at) {
        heap_calls = 0;
        heap_failed = false;
        Result r = run(input);
        int probe = ::dup(0);
        ::close(probe);
        EXPECT_EQ(probe, free_fd) << "a descriptor is left open after allocation " << fail_at;
        if (!heap_failed) {
            EXPECT_EQ(r, whole) << "no allocation failed after " << fail_at;
            break;
        }
        ASSERT_EQ(r.status, 1) << "allocation " << fail_at;
        std::size_t head = r.err.rfind("marl: ");
        ASSERT_NE(head, std::string::npos) << "allocation " << fail_at;
        EXPECT_NE(r.err.find("Fatal error: Out of memory\n", head), std::string::npos)
            << "allocation " << fail_at << ": " << r.err.substr(head);
    }
    marl::heap_resize = system;
    fail_at = -1;
    EXPECT_GT(heap_calls, 10);
}

}  // namespace
