// The heap that the program's records, texts and streams come from. Every
// allocation and reallocation goes through heap_resize, which is the
// standard library's realloc: none when no memory is left. Tests and the fuzz
// harness put a function in its place that fails on purpose, to see that
// running out of memory ends a run cleanly; the program never changes it.
#pragma once

#include <cstddef>

namespace marl {

using HeapResizeFunction = void* (*)(void* block, std::size_t size);
extern HeapResizeFunction heap_resize;

}  // namespace marl
