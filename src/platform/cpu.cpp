// The processor's instruction set extensions, asked of the processor itself.
#include "platform/cpu.h"

namespace marl {

bool cpu_has_wide_vectors() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(MARL_NO_WIDE_VECTORS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace marl
