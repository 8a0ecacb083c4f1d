// The one place the kernel's x86-64 vector paths are chosen, at compile time: SSE2, the baseline
// every x86-64 CPU runs, where the target has it, else the scalar path. Each family with only
// these two paths names its chosen one `chosen`, an alias of this namespace.
#pragma once

#if defined(__SSE2__)
#define CORVALEN_KERNEL_VECTOR_PATH sse2
#else
#define CORVALEN_KERNEL_VECTOR_PATH scalar
#endif
