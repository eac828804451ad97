#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// A storage name, held in place up to 30 bytes and on the heap beyond: every
// element of a collection has one ("Components-1001{1a}"), and a file holds
// tens of thousands of them. Compares and converts as a string view.
class AAFStorageName {
public:
    AAFStorageName() noexcept { bytes_[kTag] = 0; }
    AAFStorageName(std::string_view text) { assign(text); }
    AAFStorageName(const char* text) { assign(std::string_view(text)); }
    AAFStorageName(const std::string& text) { assign(text); }
    AAFStorageName(const AAFStorageName& other) { assign(other.view()); }
    AAFStorageName(AAFStorageName&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTag] = 0;
    }
    AAFStorageName& operator=(const AAFStorageName& other) {
        if (this != &other) {
            AAFStorageName copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    AAFStorageName& operator=(AAFStorageName&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[kTag] = 0;
        }
        return *this;
    }
    ~AAFStorageName() { release(); }

    std::string_view view() const {
        if (!onHeap()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
        const char* text = nullptr;
        std::size_t size = 0;
        std::memcpy(&text, bytes_, sizeof text);
        std::memcpy(&size, bytes_ + sizeof text, sizeof size);
        return std::string_view(text, size);
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }

    friend bool operator==(const AAFStorageName& a, const AAFStorageName& b) { return a.view() == b.view(); }
    friend bool operator==(const AAFStorageName& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const AAFStorageName& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const AAFStorageName& a, const std::string& b) { return a.view() == b; }

private:
    static constexpr std::size_t kTag = 31;
    static constexpr char kHeap = static_cast<char>(0xFF);
    static constexpr std::size_t kInline = 30;

    bool onHeap() const { return bytes_[kTag] == kHeap; }
    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            std::memcpy(bytes_, text.data(), text.size());
            bytes_[kTag] = static_cast<char>(text.size());
            return;
        }
        char* copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        const std::size_t size = text.size();
        std::memcpy(bytes_, &copy, sizeof copy);
        std::memcpy(bytes_ + sizeof copy, &size, sizeof size);
        bytes_[kTag] = kHeap;
    }
    void release() noexcept {
        if (!onHeap()) return;
        char* text = nullptr;
        std::memcpy(&text, bytes_, sizeof text);
        delete[] text;
        bytes_[kTag] = 0;
    }

    char bytes_[32];
};

// One element of a strong-reference vector or set: the child storage that holds
// the element, and how the index identified it.
struct AAFRef {
    // localKey for vector elements; auid or mobID for set elements. The
    // MobID case is boxed, so that a key takes half the room.
    class Key {
    public:
        Key() = default;
        Key(const Key& other)
            : auid_(other.auid_), mobID_(other.mobID_ ? std::make_unique<MobID>(*other.mobID_) : nullptr),
              local_(other.local_), kind_(other.kind_) {}
        Key(Key&&) noexcept = default;
        Key& operator=(const Key& other) {
            if (this != &other) {
                auid_ = other.auid_;
                mobID_ = other.mobID_ ? std::make_unique<MobID>(*other.mobID_) : nullptr;
                local_ = other.local_;
                kind_ = other.kind_;
            }
            return *this;
        }
        Key& operator=(Key&&) noexcept = default;

        static Key localKey(std::uint32_t key) {
            Key made;
            made.local_ = key;
            made.kind_ = Kind::localKey;
            return made;
        }
        static Key auid(const AUID& key) {
            Key made;
            made.auid_ = key;
            made.kind_ = Kind::auid;
            return made;
        }
        static Key mobID(const MobID& key) {
            Key made;
            made.mobID_ = std::make_unique<MobID>(key);
            made.kind_ = Kind::mobID;
            return made;
        }

        const std::uint32_t* asLocalKey() const { return kind_ == Kind::localKey ? &local_ : nullptr; }
        const AUID* asAUID() const { return kind_ == Kind::auid ? &auid_ : nullptr; }
        const MobID* asMobID() const { return kind_ == Kind::mobID ? mobID_.get() : nullptr; }

        friend bool operator==(const Key& a, const Key& b) {
            if (a.kind_ != b.kind_) return false;
            switch (a.kind_) {
            case Kind::localKey: return a.local_ == b.local_;
            case Kind::auid: return a.auid_ == b.auid_;
            case Kind::mobID: return *a.mobID_ == *b.mobID_;
            }
            return false;
        }

    private:
        enum class Kind : std::uint8_t { localKey, auid, mobID };

        AUID auid_;
        std::unique_ptr<MobID> mobID_;
        std::uint32_t local_ = 0;
        Kind kind_ = Kind::localKey;
    };

    AAFStorageName storageName;
    // Absent when the collection's index could not be read.
    std::optional<Key> key;

    bool operator==(const AAFRef&) const = default;
};

static_assert(sizeof(AAFRef) <= 72);

} // namespace keelson
