// A diagnostic takes no memory from the heap: "Out of memory" is reported
// when there is none left, and a report that needed some would fail in turn.
// The allocations of the test binary are counted while a diagnostic with a
// long head and trace lines is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "base/diagnostics.h"
#include "driver/startup.h"
#include "input/lexer.h"
#include "input/reader.h"
#include "platform/heap.h"
#include "platform/text_stream.h"

namespace {
bool counting = false;
int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// The replacement new takes its memory from malloc, so free is its match;
// GCC cannot see that through a replaced operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace marl {
namespace {

TEST(DiagnosticsMemoryTest, AReportWithTraceLinesTakesNoMemory) {
    reset_all();
    create_token_buffer();
    std::string long_name(3000, 'n');
    for (int i = 0; i < 20; ++i) open_source(stream_from_fd(::dup(0)), long_name.c_str());
    push_text("pushed");
    allocations = 0;
    counting = true;
    report_warning("a %s of some length", long_name.c_str());
    report_error("Out of memory");
    counting = false;
    EXPECT_EQ(allocations, 0);
    reset_all();
}

// With the heap exhausted, an allocation ends the run with the fatal error,
// named where reading stands, and status 1.
TEST(DiagnosticsMemoryTest, AnAllocationThatFailsEndsTheRun) {
    reset_all();
    push_text("x");
    HeapResizeFunction system = heap_resize;
    heap_resize = [](void*, std::size_t) -> void* { return nullptr; };
    EXPECT_EXIT(push_text("more"), ::testing::ExitedWithCode(1),
                "^marl: \"\\(null\\)\", line 1: Fatal error: Out of memory\n$");
    heap_resize = system;
    reset_all();
}

}  // namespace
}  // namespace marl
