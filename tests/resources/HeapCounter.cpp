/*
 * Each replaced allocation function, or the sanitizer's hook in its place, goes through Count(),
 * which adds to one shared total while a flag is set. StartCounting zeroes the total and raises
 * the flag, and StopCounting lowers it and returns the total, so the pair can be used repeatedly.
 * Frees are not subtracted: a block allocated and released in between still counts as one.
 */
#include "HeapCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVI_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVI_UNDER_ASAN 1
#endif
#endif

namespace heap {
namespace {
// Plain globals: the hooks run inside the allocator, before anything could be
// constructed, and the program is single-threaded.
bool counting = false;
long allocations = 0;

// Must not allocate: it runs inside malloc, so an allocation here would recurse without end.
void Count() {
    if (counting) {
        ++allocations;
    }
}
}  // namespace

#if defined(ORVI_UNDER_ASAN)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, std::size_t) {
    Count();
}
void OnFree(const volatile void*) {}
}  // namespace

void StartCounting() {
    // A static local, so repeated starts install the hooks once; a second installation could count
    // each allocation twice.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    (void)installed;
    allocations = 0;
    counting = true;
}

#else

void StartCounting() {
    allocations = 0;
    counting = true;
}

#endif

bool CanCount() {
#if defined(RUNNING_ON_VALGRIND)
    return RUNNING_ON_VALGRIND == 0;
#else
    return true;
#endif
}

long StopCounting() {
    // Cleared first, so what the caller allocates afterwards, such as a test's failure message,
    // stays out of the total.
    counting = false;
    return allocations;
}

}  // namespace heap

#if !defined(ORVI_UNDER_ASAN)

// glibc's own allocator under its internal names. Under valgrind these are
// the ones valgrind replaces, so its checking still sees every block.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    heap::Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    heap::Count();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
    // One call counts as one, even when the block is resized in place.
    heap::Count();
    return __libc_realloc(block, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    heap::Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    heap::Count();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *block is left untouched.
    if (p == nullptr) {
        return ENOMEM;
    }
    *block = p;
    return 0;
}
}

#endif
