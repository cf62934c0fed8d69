#include "support/process_allocator.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sarnitex::support {

void tune_process_allocator() {
#if defined(__GLIBC__)
  // By default the heap is handed back to the system as soon as 128 KiB lie
  // free at its top, and every block from 128 KiB up is mapped on its own
  // and unmapped when freed; so each page of a document touches fresh
  // memory again, one page fault per 4 KiB, which costs more than the work
  // on the page. Keeping 64 MiB at the top and taking blocks below 32 MiB
  // from the heap lets a page reuse the memory the page before it touched.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  // Grow the heap by that pad now and ask for transparent huge pages over
  // it: a large page's first growth then faults once per 2 MiB. Where huge
  // pages are off, or the heap could not grow, nothing changes.
  char* const before = static_cast<char*>(sbrk(0));
  void* const probe = std::malloc(1 << 20);
  // The compiler may not drop the pair of calls: the growth is the point.
  asm volatile("" : : "r"(probe) : "memory");
  char* const after = static_cast<char*>(sbrk(0));
  if (before != reinterpret_cast<char*>(-1) && after != reinterpret_cast<char*>(-1) && after > before) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(before) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(after) - start),
            MADV_HUGEPAGE);
  }
  std::free(probe);
#endif
}

}  // namespace sarnitex::support
