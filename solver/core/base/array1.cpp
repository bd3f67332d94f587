// Role: storage of the 1-based arrays. Large blocks on huge pages.

#include "core/base/array1.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace array_detail {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % huge_page == 0; }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer watches the blocks it gives out itself.
void* allocate_large(std::size_t bytes) {
    return ::operator new (rounded(bytes), std::align_val_t{huge_page});
}

void free_large(void* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{huge_page}); }
#else
// The C library's aligned allocation would map 2 MiB more beside each block
// to align it, and keep them mapped while the block lives. The system mostly
// places a mapping of whole huge pages on a huge page by itself; where it
// does not, a mapping larger by one huge page is trimmed to the aligned block.
void* allocate_large(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    if (size < bytes || size > SIZE_MAX - huge_page) throw std::bad_alloc();
    constexpr int protection = PROT_READ | PROT_WRITE;
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* p = ::mmap(nullptr, size, protection, flags, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (!aligned(p)) {
        ::munmap(p, size);
        void* wider = ::mmap(nullptr, size + huge_page, protection, flags, -1, 0);
        if (wider == MAP_FAILED) throw std::bad_alloc();
        char* const start = static_cast<char*>(wider);
        char* const block = start + (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
        if (block > start) ::munmap(start, static_cast<std::size_t>(block - start));
        const std::size_t tail = static_cast<std::size_t>(start + size + huge_page - (block + size));
        if (tail > 0) ::munmap(block + size, tail);
        p = block;
    }
#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no huge pages, small ones serve.
    (void)::madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p, std::size_t bytes) noexcept { ::munmap(p, rounded(bytes)); }
#endif

}  // namespace array_detail
