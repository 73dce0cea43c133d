// The heap: the one function pointer that every allocation goes through.
#include "platform/heap.h"

#include <cstdlib>

namespace marl {

namespace {
void* system_resize(void* block, std::size_t size) {
    return std::realloc(block, size);
}
}  // namespace

HeapResizeFunction heap_resize = system_resize;

}  // namespace marl
