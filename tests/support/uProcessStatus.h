#pragma once
// What the kernel says of this process's memory, for the benchmarks that measure a
// read's or a window's peak above the memory the program had before it.

#include <cstdint>

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
[[nodiscard]] int64_t StatusField(const char* field);
