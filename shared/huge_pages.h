#pragma once
// Transparent huge pages for large buffers that are about to be written in
// full: on Linux the pages inside the buffer are asked to be huge before their
// first touch, which makes fewer, cheaper page faults and keeps strided reads
// within the TLB's reach. A refusal, or another system, changes nothing but
// the speed; the values are never touched.
#include <cstddef>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pages {

inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below two huge pages, no aligned huge page is sure to fit inside.
  constexpr std::size_t smallestAdvised = std::size_t{4} << 20;
  if (bytes < smallestAdvised) return;
  // Only whole pages inside the buffer: its neighbours' pages keep their own.
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (start + pageSize - 1) / pageSize * pageSize;
  const auto end = (start + bytes) / pageSize * pageSize;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace pages
