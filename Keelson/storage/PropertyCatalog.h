#pragma once

#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace keelson {

// Maps a property id to the AUID of its typedef, for values stored as data.
// A plain value owned by one document; a pid without a row decodes as raw.
struct PropertyCatalog {
    // Pid to typedef: open addressing over one array, so that copying a
    // catalog (every document starts with a copy of the built-in rows) is one
    // allocation instead of one per row. Iterates its rows in no set order.
    class Table {
        // Trivial, so that a copy of the table is a copy of its bytes; a
        // value-initialised slot is free.
        struct Slot {
            std::uint64_t lo;
            std::uint64_t hi;
            std::uint16_t pid;
            bool used;
        };

    public:
        using value_type = std::pair<std::uint16_t, AUID>;

        class const_iterator {
        public:
            value_type operator*() const { return {at_->pid, AUID(at_->lo, at_->hi)}; }
            const_iterator& operator++()
            {
                ++at_;
                skipFree();
                return *this;
            }
            bool operator==(const const_iterator&) const = default;

        private:
            friend class Table;
            const_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skipFree(); }
            void skipFree()
            {
                while (at_ != end_ && !at_->used) ++at_;
            }
            const Slot* at_ = nullptr;
            const Slot* end_ = nullptr;
        };

        std::size_t size() const noexcept { return count_; }
        bool empty() const noexcept { return count_ == 0; }
        std::optional<AUID> find(std::uint16_t pid) const noexcept;
        void insert_or_assign(std::uint16_t pid, const AUID& typedefAUID);
        const_iterator begin() const noexcept { return {slots_.data(), slots_.data() + slots_.size()}; }
        const_iterator end() const noexcept { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

        // The same rows, whatever order they were set in.
        friend bool operator==(const Table& a, const Table& b);

    private:
        std::vector<Slot> slots_; // a power of two, at most three quarters in use
        std::size_t count_ = 0;
    };

    Table table;

    // Adds the 312 built-in rows.
    void registerBuiltins();
    // Sets (or replaces) the row of a pid.
    void registerPid(std::uint16_t pid, const AUID& typedefAUID);
    std::optional<AUID> lookup(std::uint16_t pid) const;

    // The built-in (pid, typedef) rows, parsed once per process.
    static const std::vector<std::pair<std::uint16_t, AUID>>& builtinRows();

    bool operator==(const PropertyCatalog&) const = default;
};

} // namespace keelson
