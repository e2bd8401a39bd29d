#pragma once
// How many processors the machine has, and how many workers the program runs.

// Physical processor cores; at least 1.
int inq_processor_core_count();

// Logical processors (hardware threads); at least 1.
int inq_processor_count();

// Whether this is a 32-bit process on 64-bit Windows; never true here.
bool is_wow64_process();

// The most worker threads any pool or row-band runner of the program starts.
constexpr int worker_count_cap = 16;

// The process-wide worker count: the processor cores, capped at
// worker_count_cap. Read once, on the first call, and the same for the rest
// of the run; worker pools, row-band runners and per-thread tables size
// themselves from it.
int inq_worker_count();

// Whether the processor runs AVX2 instructions; asked once.
bool is_avx2_available();
