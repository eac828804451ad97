#pragma once

// Counts every heap allocation made on threads that mark themselves as the
// audio thread: malloc, calloc, realloc, memalign and the aligned forms (operator new
// goes through malloc). Include it in exactly one source of a test program:
// it defines the program's allocation functions, which hand the work to the
// C library's own allocator. Under a sanitizer, which owns malloc, only
// operator new is counted.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {

// Counts while set; set and cleared by the thread that plays the audio thread.
inline thread_local constinit bool onAudioThread = false;
inline constinit std::atomic<std::uint64_t> audioThreadAllocations {0};

// A test stores its probe allocations here, where the compiler must assume
// they are read, so the calls are kept.
inline void* volatile keptAllocation = nullptr;

inline void countAudioThreadAllocation() noexcept
{
    if (onAudioThread)
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace testsupport

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TURNVALE_TEST_SANITIZED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TURNVALE_TEST_SANITIZED_MALLOC 1
#endif
#endif

#ifndef TURNVALE_TEST_SANITIZED_MALLOC

extern "C" {
// The C library's allocator under its own names.
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* memory, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void __libc_free(void* memory) noexcept;

void* malloc(std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return __libc_realloc(memory, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* aligned = __libc_memalign(alignment, size);
    if (aligned == nullptr)
        return ENOMEM;
    *memory = aligned;
    return 0;
}

void free(void* memory) noexcept
{
    __libc_free(memory);
}
}

#else

inline void* countedOperatorNew(std::size_t size)
{
    testsupport::countAudioThreadAllocation();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size)
{
    return countedOperatorNew(size);
}
void* operator new[](std::size_t size)
{
    return countedOperatorNew(size);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

#endif
