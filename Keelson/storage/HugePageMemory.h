#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace keelson {

// Memory for the parse's arenas. A parse fills tens of megabytes of fresh
// memory, and a fault per 4 KiB page is dear (in a virtual machine about as
// dear as the parse itself), so arena blocks are mapped on 2 MiB boundaries
// with transparent huge pages advised and populated in one call: a fault per
// 2 MiB, or none.
inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

struct HugePageBlock {
    std::byte* begin = nullptr;
    std::size_t size = 0; // a whole number of huge pages
};

// At least `bytes`, rounded up to whole huge pages, zeroed. Throws
// std::bad_alloc when nothing can be mapped.
[[nodiscard]] HugePageBlock mapHugePageBlock(std::size_t bytes);
void unmapHugePageBlock(HugePageBlock block) noexcept;

// One huge page from a small process-wide pool of pages that ended arenas gave
// back, else freshly mapped: a reused page is already faulted in, which saves
// the next parse the kernel's zeroing. Not zeroed. Throws std::bad_alloc.
[[nodiscard]] std::byte* takePooledHugePage();
// Back to the pool, or unmapped when the pool is full.
void givePooledHugePage(std::byte* page) noexcept;
// Unmaps every pooled page: for a program that parses once and then keeps
// running, where the pool would stay resident for a next parse that may
// never come.
void releasePooledHugePages() noexcept;

// Bytes of blocks held now (pooled pages not included), for measuring a
// parse's memory beside its heap.
[[nodiscard]] std::size_t hugePageBytesInUse() noexcept;

// Faults in, in one call, the whole pages inside [begin, begin + bytes) of
// memory about to be written (a reserved vector); leaves the contents as they
// are. Does nothing below a few pages, where the call costs more than it
// saves, or where the kernel cannot.
void populateForWriting(void* begin, std::size_t bytes) noexcept;

// glibc makes a thread's malloc heap a few pages at a time and grows it a page
// at a time, and the kernel faults in each 4 KiB page: for a parse that fills
// tens of megabytes that costs about as much as the parse. Programs call this
// first thing in main, before any thread starts: heaps made after it reserve
// 64 MiB at once (only what is touched is used), which lets
// adviseHugePagesForThreadHeap back them with huge pages.
void configureProcessHeap() noexcept;

// Advises transparent huge pages for the malloc heap the calling thread
// allocates from, once per heap. Called before work that fills tens of
// megabytes (a parse, the mapping of its result); a hint, and nothing happens
// where the heap cannot be found.
void adviseHugePagesForThreadHeap() noexcept;

// A bump resource over huge-page blocks: everything goes when it does.
// One thread at a time.
class HugePageArenaResource final : public std::pmr::memory_resource {
public:
    HugePageArenaResource() = default;
    ~HugePageArenaResource() override;
    HugePageArenaResource(const HugePageArenaResource&) = delete;
    HugePageArenaResource& operator=(const HugePageArenaResource&) = delete;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) noexcept override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<HugePageBlock> blocks_;
    std::byte* cursor_ = nullptr;
    std::byte* end_ = nullptr;
};

} // namespace keelson
