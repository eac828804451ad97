#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace keelsonwrite {

// Allocator for the writer's tables (sector tables, entries, path index). A
// stream of gigabytes makes a FAT of megabytes, grown by doubling: blocks of
// 256 KiB and more are mapped whole huge pages at a time, on huge-page
// boundaries with huge pages advised, so growing costs a page fault per 2 MiB
// instead of per 4 KiB, which counts where faults are dear (virtual machines).
// Smaller blocks come from the ordinary heap.
template <class T> struct CFBTableAllocator {
    using value_type = T;
    static constexpr std::size_t hugePage = 2u << 20;
    static constexpr std::size_t mappedFrom = 256u << 10;

    CFBTableAllocator() = default;
    template <class U> CFBTableAllocator(const CFBTableAllocator<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mappedFrom)
            return std::allocator<T>().allocate(count);
        const std::size_t length = mappedLength(bytes);
        // Map one huge page more and cut the ends off so the block starts on a boundary.
        void* mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto address = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (address + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
        if (aligned > address)
            ::munmap(mapped, aligned - address);
        if (aligned + length < address + length + hugePage)
            ::munmap(reinterpret_cast<void*>(aligned + length), address + length + hugePage - (aligned + length));
        ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE); // a hint
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mappedFrom)
            std::allocator<T>().deallocate(block, count);
        else
            ::munmap(block, mappedLength(bytes));
    }

    template <class U> bool operator==(const CFBTableAllocator<U>&) const noexcept { return true; }

private:
    static std::size_t mappedLength(std::size_t bytes) noexcept { return (bytes + hugePage - 1) & ~(hugePage - 1); }
};

// A sector table (FAT, MiniFAT) or chain of sector numbers.
using CFBSectorTable = std::vector<std::uint32_t, CFBTableAllocator<std::uint32_t>>;

} // namespace keelsonwrite
