// Role: storage of the 1-based arrays. Large blocks on huge pages.

#include "core/base/array1.hpp"

#include <sys/mman.h>

#include <new>

namespace array_detail {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void* allocate_large(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    void* p = ::operator new (size, std::align_val_t{huge_page});
#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no huge pages, small ones serve.
    (void)::madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p) noexcept { ::operator delete (p, std::align_val_t{huge_page}); }

}  // namespace array_detail
