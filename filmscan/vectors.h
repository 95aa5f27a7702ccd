// Which form of a vector kernel runs: each kernel has a plain form, a form in
// the vectors every processor of the build has (SSE2 on x86-64), and one in
// the wider vectors (AVX2) where the processor has them, and the one switch
// of the fast paths in lumora (pm_fastpaths, LUMORA_PORTABLE) picks among
// them. A caller picks once per picture, row or writer, never per sample.
#pragma once

#include <lumora/lumora.h>

#include <algorithm>

// A kernel's forms by level: portable, baseline, wide. A form that has no
// vector code of its own repeats the one below it.
template <typename Kernel> using KernelForms = Kernel[PM_PATHS_WIDE + 1];

static_assert(PM_PATHS_PORTABLE == 0 && PM_PATHS_BASELINE == 1 && PM_PATHS_WIDE == 2);

// The form for the level in force.
template <typename Kernel> const Kernel& kernelfor(const KernelForms<Kernel>& forms)
{
    return forms[std::clamp(pm_fastpaths(), PM_PATHS_PORTABLE, PM_PATHS_WIDE)];
}
