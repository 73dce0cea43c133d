// The processor's instruction set extensions. Where the C library offers them
// (glibc's <sys/platform/x86.h>), they are taken from what its loader found at
// start-up, which also knows whether the system saves the wide registers;
// elsewhere the processor is asked. Asking costs a few cpuid instructions,
// each of which a virtual machine traps, and the compiler's way of asking
// does all its asking in a constructor at start-up.
#include "platform/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(MARL_NO_WIDE_VECTORS)
#define MARL_CPU_ASKED 1
// The header is written for C (its flags are _Bool), which clang's C++ does
// not take.
#if !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define MARL_CPU_FROM_LOADER 1
#endif
#endif

namespace marl {

bool cpu_has_wide_vectors() {
#if defined(MARL_CPU_FROM_LOADER)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
           CPU_FEATURE_ACTIVE(POPCNT);
#elif defined(MARL_CPU_ASKED)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace marl
