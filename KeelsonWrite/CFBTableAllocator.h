#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Keelson/storage/HugePageMemory.h"

namespace keelsonwrite {

// Allocator for the writer's tables (sector tables, entries, path index). A
// stream of gigabytes makes a FAT of megabytes, grown by doubling: blocks of
// 256 KiB and more are whole huge-page blocks (the parse's arenas use the same
// ones), so growing costs a page fault per 2 MiB instead of per 4 KiB, which
// counts where faults are dear (virtual machines). A block of one huge page
// comes from the process's pool of pages that ended parses and exports gave
// back, already faulted in: the kernel need not zero it again. Smaller blocks
// come from the ordinary heap.
template <class T> struct CFBTableAllocator {
    using value_type = T;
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
        if (mappedLength(bytes) == keelson::hugePageBytes)
            return reinterpret_cast<T*>(keelson::takePooledHugePage());
        return reinterpret_cast<T*>(keelson::mapHugePageBlock(bytes).begin);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mappedFrom)
            std::allocator<T>().deallocate(block, count);
        else if (mappedLength(bytes) == keelson::hugePageBytes)
            keelson::givePooledHugePage(reinterpret_cast<std::byte*>(block));
        else
            keelson::unmapHugePageBlock({reinterpret_cast<std::byte*>(block), mappedLength(bytes)});
    }

    template <class U> bool operator==(const CFBTableAllocator<U>&) const noexcept { return true; }

private:
    static std::size_t mappedLength(std::size_t bytes) noexcept
    {
        return (bytes + keelson::hugePageBytes - 1) & ~(keelson::hugePageBytes - 1);
    }
};

// A sector table (FAT, MiniFAT) or chain of sector numbers.
using CFBSectorTable = std::vector<std::uint32_t, CFBTableAllocator<std::uint32_t>>;

} // namespace keelsonwrite
