#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelsonwrite {

class CFBWriteFile;

// One directory entry of a compound file being written: its 128-byte on-disk image,
// kept current at all times, plus the links into the red-black sibling tree of its
// parent storage. Links are entry numbers resolved through the owning file.
// Owned by its CFBWriteFile, which must outlive it. Thread rule: the export task only.
class CFBWriteDirEntry {
public:
    static constexpr std::size_t imageSize = 128;
    // Longest name that still leaves room for its terminator, in UTF-16 units.
    static constexpr std::size_t maxNameUnits = 31;

    enum Side : int { left = 0, right = 1 };
    enum class ObjectType : std::uint8_t { empty = 0, storage = 1, stream = 2, rootStorage = 5 };
    static constexpr std::uint8_t red = 0x00;
    static constexpr std::uint8_t black = 0x01;

    // Sort key: (scalar-value count of the name, upper-cased scalar values).
    using SortKey = std::pair<std::int64_t, std::vector<std::uint32_t>>;

    // A new entry: zero image with no links and no starting sector.
    CFBWriteDirEntry(CFBWriteFile& storage, std::uint32_t dirID);
    // The transient numberless head of an insertion: 128 zero bytes, red.
    static CFBWriteDirEntry falseRoot(CFBWriteFile& storage);

    CFBWriteDirEntry(const CFBWriteDirEntry&) = delete;
    CFBWriteDirEntry& operator=(const CFBWriteDirEntry&) = delete;
    CFBWriteDirEntry(CFBWriteDirEntry&&) = default;

    std::optional<std::uint32_t> dirID() const noexcept { return dirID_; }
    std::optional<std::uint32_t> parentID() const noexcept { return parentID_; }

    // The 128-byte image that close writes. The writer core patches FILETIMEs and
    // class identifiers straight into it.
    std::span<std::uint8_t, imageSize> data() noexcept { return data_; }
    std::span<const std::uint8_t, imageSize> data() const noexcept { return data_; }

    // Name as UTF-8. Setting refuses (CFBWriteError.invalidArgument) ill-formed UTF-8,
    // U+0000 and names of more than 31 UTF-16 units, which no reader could read back.
    std::string name() const;
    // The same text without a copy; valid until the name is set again.
    std::string_view nameView() const;
    void setName(const std::string& name);
    // Throws what setName would throw for `name`.
    static void checkName(const std::string& name);

    ObjectType objectType() const noexcept { return static_cast<ObjectType>(data_[66]); }
    void setObjectType(ObjectType type) noexcept { data_[66] = static_cast<std::uint8_t>(type); }
    std::uint8_t colour() const noexcept { return data_[67]; }
    void setColour(std::uint8_t colour) noexcept { data_[67] = colour; }
    void setCLSID(std::span<const std::uint8_t, 16> clsid) noexcept;

    std::uint32_t linkID(Side side) const noexcept;
    std::uint32_t childID() const noexcept;
    void setChildID(std::uint32_t id) noexcept;
    std::uint32_t startingSector() const noexcept;
    void setStartingSector(std::uint32_t sector) noexcept;
    std::uint64_t streamSize() const noexcept;
    void setStreamSize(std::uint64_t size) noexcept;

    // The entry a sibling link names, or null when it names none.
    CFBWriteDirEntry* link(Side side) const;
    void setLink(Side side, const CFBWriteDirEntry* entry) noexcept;

    // Makes `child` a child of this storage: its only black node, or inserted into
    // the existing sibling tree; then records its name for path resolution.
    void addChild(CFBWriteDirEntry& child);
    // Top-down red-black insertion into this storage's sibling tree.
    void insertChild(CFBWriteDirEntry& entry);
    // Rotation away from side `d`; returns the new subtree root.
    static CFBWriteDirEntry& rotate(CFBWriteDirEntry& x, int d);

    // Compound-file sibling order; equal keys sort neither way.
    bool sortsBefore(const CFBWriteDirEntry& other) const;
    const SortKey& sortKey() const;

private:
    explicit CFBWriteDirEntry(CFBWriteFile& storage);

    CFBWriteDirEntry* resolve(std::uint32_t id) const;
    std::uint32_t field(std::size_t offset) const noexcept;
    void setField(std::size_t offset, std::uint32_t value) noexcept;
    void storeName(const std::string& name, std::span<const char16_t> units);

    CFBWriteFile* storage_;
    std::optional<std::uint32_t> dirID_;
    std::optional<std::uint32_t> parentID_;
    // The entries the sibling links name, as the image holds them (entries
    // never move): the tree walk of an insertion needs no lookup by number.
    std::array<CFBWriteDirEntry*, 2> links_{};
    std::array<std::uint8_t, imageSize> data_{};
    // An ASCII name as given; its sort key is its upper-cased bytes, kept
    // beside it (every insertion compares a dozen names). Other names keep
    // their text and key in `other_`, made on demand.
    std::array<char, maxNameUnits> asciiName_{};
    std::array<unsigned char, maxNameUnits> asciiUpper_{};
    std::uint8_t asciiLength_ = 0;
    bool hasASCIIName_ = false;
    struct Other {
        std::optional<std::string> name;
        std::optional<SortKey> key;
    };
    mutable std::unique_ptr<Other> other_;
    Other& other() const;
};

} // namespace keelsonwrite
