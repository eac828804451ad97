#include "Keelson/storage/HugePageMemory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KEELSON_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEELSON_LEAK_CHECKED 1
#endif
#endif
#ifdef KEELSON_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace keelson {

namespace {

// The leak checker scans the heap, not our own mappings: objects in these
// blocks hold the only pointers to some heap memory, so the blocks are roots.
void registerLeakRoot([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size) noexcept {
#ifdef KEELSON_LEAK_CHECKED
    __lsan_register_root_region(begin, size);
#endif
}

void unregisterLeakRoot([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size) noexcept {
#ifdef KEELSON_LEAK_CHECKED
    __lsan_unregister_root_region(begin, size);
#endif
}

std::atomic<std::size_t> hugePageBytesMapped{0};

std::byte* hugePageAlignUp(std::byte* at, std::size_t alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + ((alignment - address % alignment) % alignment);
}

} // namespace

HugePageBlock mapHugePageBlock(std::size_t bytes) {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    const std::size_t length = (bytes + hugePageBytes - 1) & ~(hugePageBytes - 1);
    // One huge page more, cut off at both ends, so the block starts on a boundary.
    void* mapped = ::mmap(nullptr, length + hugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (address + hugePageBytes - 1) & ~(std::uintptr_t{hugePageBytes} - 1);
    if (aligned > address) ::munmap(mapped, aligned - address);
    const std::uintptr_t tail = address + length + hugePageBytes - (aligned + length);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* begin = reinterpret_cast<std::byte*>(aligned);
    // Both are hints: without huge pages the block is still populated in one
    // call rather than a fault per page; on older kernels it faults as usual.
    ::madvise(begin, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(begin, length, MADV_POPULATE_WRITE);
#endif
    registerLeakRoot(begin, length);
    hugePageBytesMapped.fetch_add(length, std::memory_order_relaxed);
    return {begin, length};
}

void unmapHugePageBlock(HugePageBlock block) noexcept {
    if (block.begin == nullptr) return;
    unregisterLeakRoot(block.begin, block.size);
    ::munmap(block.begin, block.size);
    hugePageBytesMapped.fetch_sub(block.size, std::memory_order_relaxed);
}

namespace {

// What the pool keeps between parses at most; the rest is unmapped.
constexpr std::size_t pooledPages = 48;

class PagePool {
public:
    std::byte* take() {
        std::lock_guard guard(lock_);
        if (free_.empty()) return nullptr;
        std::byte* page = free_.back();
        free_.pop_back();
        return page;
    }

    bool give(std::byte* page) noexcept {
        std::lock_guard guard(lock_);
        if (free_.size() >= pooledPages) return false;
        try {
            free_.push_back(page);
            return true;
        } catch (...) {
            return false;
        }
    }

    std::vector<std::byte*> takeAll() noexcept {
        std::lock_guard guard(lock_);
        return std::exchange(free_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::byte*> free_;
};

// Never destroyed: arenas may still end on a releasing thread while statics
// go at exit.
PagePool& pagePool() {
    static PagePool* const pool = new PagePool;
    return *pool;
}

} // namespace

std::byte* takePooledHugePage() {
    if (std::byte* page = pagePool().take()) {
        hugePageBytesMapped.fetch_add(hugePageBytes, std::memory_order_relaxed);
        return page;
    }
    return mapHugePageBlock(hugePageBytes).begin;
}

void givePooledHugePage(std::byte* page) noexcept {
    if (page == nullptr) return;
    if (pagePool().give(page)) {
        hugePageBytesMapped.fetch_sub(hugePageBytes, std::memory_order_relaxed);
        return;
    }
    unmapHugePageBlock({page, hugePageBytes});
}

void releasePooledHugePages() noexcept {
    for (std::byte* page : pagePool().takeAll()) {
        unregisterLeakRoot(page, hugePageBytes);
        ::munmap(page, hugePageBytes);
    }
}

std::size_t hugePageBytesInUse() noexcept { return hugePageBytesMapped.load(std::memory_order_relaxed); }

void populateForWriting(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t pageBytes = 4096;
    constexpr std::size_t worthFrom = 16 * pageBytes;
    if (begin == nullptr || bytes < worthFrom) return;
    const auto address = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (address + pageBytes - 1) & ~(std::uintptr_t{pageBytes} - 1);
    const std::uintptr_t last = (address + bytes) & ~(std::uintptr_t{pageBytes} - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

namespace {

// glibc's thread heaps are reserved at this size and alignment, so the heap
// holding a chunk starts at the chunk's address rounded down to it.
constexpr std::uintptr_t threadHeapReserve = std::uintptr_t{64} << 20;

struct MappedRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool isMainHeap = false;
};

// The mapping that holds `address`, from /proc/self/maps.
[[maybe_unused]] MappedRange mappingHolding(std::uintptr_t address) noexcept {
    MappedRange found;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return found;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &begin, &end) != 2) continue;
        if (address >= begin && address < end) {
            found = {begin, end, std::strstr(line, "[heap]") != nullptr};
            break;
        }
    }
    std::fclose(maps);
    return found;
}

// Whether the heap at `heap` is advised for the first time. Once per heap:
// glibc gives a new thread the heap of a thread that ended, and finding a
// heap's mapping means reading /proc/self/maps.
[[maybe_unused]] bool firstAdviceFor(std::uintptr_t heap) noexcept {
    struct Advised {
        std::mutex lock;
        std::vector<std::uintptr_t> heaps;
    };
    static Advised* const advised = new Advised; // threads may still advise during exit
    try {
        std::lock_guard guard(advised->lock);
        if (std::find(advised->heaps.begin(), advised->heaps.end(), heap) != advised->heaps.end()) return false;
        advised->heaps.push_back(heap);
    } catch (...) {
        // Not remembered: it is advised again next time, which is harmless.
    }
    return true;
}

} // namespace

void configureProcessHeap() noexcept {
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    ::mallopt(M_TOP_PAD, static_cast<int>(threadHeapReserve));
#endif
}

void adviseHugePagesForThreadHeap() noexcept {
#if defined(__GLIBC__) && !defined(KEELSON_LEAK_CHECKED)
    void* probe = std::malloc(64);
    if (probe == nullptr) return;
    const auto address = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    const std::uintptr_t heap = address & ~(threadHeapReserve - 1);
    if (!firstAdviceFor(heap)) return;
    const MappedRange mapping = mappingHolding(address);
    if (mapping.begin == 0) return;
    if (mapping.isMainHeap) {
        // The process's first heap grows by brk; what is there now.
        ::madvise(reinterpret_cast<void*>(mapping.begin), mapping.end - mapping.begin, MADV_HUGEPAGE);
        return;
    }
    // A thread heap: its whole reservation, so the part made writable later
    // is advised too. Only when the mapping really is such a heap.
    if (mapping.begin != heap) return;
    ::madvise(reinterpret_cast<void*>(heap), threadHeapReserve, MADV_HUGEPAGE);
#endif
}

HugePageArenaResource::~HugePageArenaResource() {
    for (const HugePageBlock& block : blocks_) {
        if (block.size == hugePageBytes) {
            givePooledHugePage(block.begin);
        } else {
            unmapHugePageBlock(block);
        }
    }
}

void* HugePageArenaResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0) bytes = 1;
    std::byte* start = cursor_ == nullptr ? nullptr : hugePageAlignUp(cursor_, alignment);
    if (start == nullptr || start > end_ || static_cast<std::size_t>(end_ - start) < bytes) {
        if (bytes > SIZE_MAX - alignment) throw std::bad_alloc();
        blocks_.reserve(blocks_.size() + 1);
        const HugePageBlock block = bytes + alignment <= hugePageBytes ? HugePageBlock{takePooledHugePage(), hugePageBytes}
                                                                       : mapHugePageBlock(bytes + alignment);
        blocks_.push_back(block);
        // A block larger than the standard one holds its request alone; the
        // current block keeps filling.
        if (block.size > hugePageBytes && cursor_ != nullptr) return hugePageAlignUp(block.begin, alignment);
        cursor_ = block.begin;
        end_ = block.begin + block.size;
        start = hugePageAlignUp(cursor_, alignment);
    }
    cursor_ = start + bytes;
    return start;
}

} // namespace keelson
