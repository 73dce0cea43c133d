// What the processor offers beyond the base instruction set of the build.
// Code that uses wider instructions asks once, at start-up, and keeps a path
// of the base instruction set that gives the same results.
#pragma once

namespace marl {

// Whether the processor has AVX2, BMI1, BMI2 and POPCNT (always false where
// the build is not for x86-64).
bool cpu_has_wide_vectors();

}  // namespace marl
