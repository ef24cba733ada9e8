// Preloaded into a run: every allocation from the one KIVO_FAIL_ALLOCATION
// counts (1 = the process's first) on fails, as when storage is exhausted
// from the very start. The C library's own allocator serves the rest.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

long failFrom = 0;  // 0: none fails
long calls = 0;

// The variable is read once the C library is up; allocations before that are served.
__attribute__((constructor(101))) void readLimit() {
    if (const char* value = std::getenv("KIVO_FAIL_ALLOCATION")) failFrom = std::strtol(value, nullptr, 10);
}

bool refused() {
    if (failFrom <= 0 || ++calls < failFrom) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void* malloc(size_t size) noexcept { return refused() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) noexcept { return refused() ? nullptr : __libc_calloc(count, size); }
extern "C" void* realloc(void* block, size_t size) noexcept { return refused() ? nullptr : __libc_realloc(block, size); }
