// Allocation as a host without the address sanitizer meets it: a request
// too large to meet fails (operator new throws std::bad_alloc, malloc gives
// NULL) instead of ending the process. The sanitizer's own operator new
// reports any failed request as fatal, and a script may well ask the gateway
// for a matrix larger than memory; these versions go through malloc, which
// the sanitizer still watches, and the options below make it fail requests
// beyond 256 MB.
#include <cstdlib>
#include <new>

extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

void *operator new(std::size_t size) {
    if (void *memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size != 0 ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
