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

// A storage name, held in place up to 22 bytes and on the heap beyond: every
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
    static constexpr std::size_t kTag = 23;
    static constexpr char kHeap = static_cast<char>(0xFF);
    static constexpr std::size_t kInline = 22;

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

    char bytes_[24];
};

// One element of a strong-reference vector or set: the child storage that holds
// the element, and how the index identified it.
struct AAFRef {
    // localKey for vector elements; auid or mobID for set elements. The
    // MobID case is boxed, so that a key takes 24 bytes.
    class Key {
    public:
        Key() : local_(0) {}
        Key(const Key& other) : local_(0) { copyFrom(other); }
        Key(Key&& other) noexcept : local_(0) {
            copyFrom(other, false);
            other.box_ = kLocal;
        }
        Key& operator=(const Key& other) {
            if (this != &other) {
                Key copy(other);
                *this = std::move(copy);
            }
            return *this;
        }
        Key& operator=(Key&& other) noexcept {
            if (this != &other) {
                release();
                copyFrom(other, false);
                other.box_ = kLocal;
            }
            return *this;
        }
        ~Key() { release(); }

        static Key localKey(std::uint32_t key) {
            Key made;
            made.local_ = key;
            return made;
        }
        static Key auid(const AUID& key) {
            Key made;
            made.auid_ = key;
            made.box_ = kAUID;
            return made;
        }
        static Key mobID(const MobID& key) {
            Key made;
            made.box_ = reinterpret_cast<std::uintptr_t>(new MobID(key));
            return made;
        }

        const std::uint32_t* asLocalKey() const { return box_ == kLocal ? &local_ : nullptr; }
        const AUID* asAUID() const { return box_ == kAUID ? &auid_ : nullptr; }
        const MobID* asMobID() const { return boxed(); }

        friend bool operator==(const Key& a, const Key& b) {
            if (const MobID* mobID = a.boxed()) return b.boxed() != nullptr && *mobID == *b.boxed();
            if (a.box_ != b.box_) return false;
            return a.box_ == kLocal ? a.local_ == b.local_ : a.auid_ == b.auid_;
        }

    private:
        // Odd markers, which no MobID's address is.
        static constexpr std::uintptr_t kLocal = 1;
        static constexpr std::uintptr_t kAUID = 3;

        const MobID* boxed() const { return (box_ & 1) != 0 ? nullptr : reinterpret_cast<const MobID*>(box_); }
        void release() noexcept {
            delete boxed();
            box_ = kLocal;
        }
        // Takes the case and value of `other`; a boxed MobID is copied, or
        // taken over when `deep` is false.
        void copyFrom(const Key& other, bool deep = true) {
            if (const MobID* mobID = other.boxed()) {
                box_ = reinterpret_cast<std::uintptr_t>(deep ? new MobID(*mobID) : mobID);
            } else if (other.box_ == kAUID) {
                auid_ = other.auid_;
                box_ = kAUID;
            } else {
                local_ = other.local_;
                box_ = kLocal;
            }
        }

        union {
            std::uint32_t local_;
            AUID auid_;
        };
        // The boxed MobID, else the marker of the case held.
        std::uintptr_t box_ = kLocal;
    };

    AAFStorageName storageName;
    // Absent when the collection's index could not be read.
    std::optional<Key> key;

    bool operator==(const AAFRef&) const = default;
};

static_assert(sizeof(AAFRef::Key) == 24);
static_assert(sizeof(AAFRef) <= 56);

} // namespace keelson
