#pragma once

// Counts every heap allocation made on threads that mark themselves as the
// audio thread: malloc, calloc, realloc, memalign and the aligned forms (operator new
// goes through malloc). Include it in exactly one source of a test program:
// it defines the program's allocation functions, which hand the work to the
// C library's own allocator. Under a sanitizer, which owns malloc, only
// operator new (every form of it) is counted.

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

// Every replaceable allocation form is replaced, so that memory from any of
// them goes back through the matching one here: a form left to the sanitizer
// (std::stable_sort's nothrow buffer, say) would be freed by std::free below
// and reported as a mismatch.
inline void* countedOperatorNew(std::size_t size) noexcept
{
    testsupport::countAudioThreadAllocation();
    return std::malloc(size == 0 ? 1 : size);
}

inline void* countedAlignedOperatorNew(std::size_t size, std::align_val_t alignment) noexcept
{
    testsupport::countAudioThreadAllocation();
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size == 0 ? 1 : size) + align - 1;
    return std::aligned_alloc(align, rounded - rounded % align);
}

void* operator new(std::size_t size)
{
    if (void* memory = countedOperatorNew(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedOperatorNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedOperatorNew(size); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* memory = countedAlignedOperatorNew(size, alignment))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return countedAlignedOperatorNew(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return countedAlignedOperatorNew(size, alignment);
}

// Every delete form frees with std::free: the C library's aligned_alloc and
// malloc share it.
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
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

#endif
