#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace keelson {

// An optional path in one pointer's room: weak references are among the most
// numerous values of a file, and readers never set it.
class WeakRefPath {
public:
    WeakRefPath() = default;
    WeakRefPath(std::nullopt_t) {}
    WeakRefPath(std::string path) : path_(std::make_unique<std::string>(std::move(path))) {}
    WeakRefPath(const WeakRefPath& other) : path_(other.path_ ? std::make_unique<std::string>(*other.path_) : nullptr) {}
    WeakRefPath(WeakRefPath&&) noexcept = default;
    WeakRefPath& operator=(const WeakRefPath& other) {
        if (this != &other) path_ = other.path_ ? std::make_unique<std::string>(*other.path_) : nullptr;
        return *this;
    }
    WeakRefPath& operator=(WeakRefPath&&) noexcept = default;

    bool has_value() const { return path_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *path_; }
    const std::string* operator->() const { return path_.get(); }

    friend bool operator==(const WeakRefPath& a, const WeakRefPath& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }

private:
    std::unique_ptr<std::string> path_;
};

// One weak reference: the target is named by key inside the collection that
// entry `weakrefIndex` of the document's referenced-properties table points at.
// 32 bytes, so that a decoded value costs no more than a string: weak
// references are among the most numerous values of a file.
struct WeakRefKey {
    // An AUID (held in place) or a MobID (boxed: weak references to mobs are
    // rare, and the box keeps every weak reference small).
    class Key {
    public:
        Key() : auid_() {}
        Key(const Key& other) : auid_() { copyFrom(other); }
        Key(Key&& other) noexcept : auid_() { take(other); }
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
                take(other);
            }
            return *this;
        }
        ~Key() { release(); }

        static Key auid(const AUID& key) {
            Key made;
            made.auid_ = key;
            return made;
        }
        static Key mobID(const MobID& key) {
            Key made;
            made.mobID_ = new MobID(key);
            made.isMobID_ = true;
            return made;
        }

        const AUID* asAUID() const { return isMobID_ ? nullptr : &auid_; }
        const MobID* asMobID() const { return isMobID_ ? mobID_ : nullptr; }

        friend bool operator==(const Key& a, const Key& b) {
            if (a.isMobID_ || b.isMobID_) return a.isMobID_ && b.isMobID_ && *a.mobID_ == *b.mobID_;
            return a.auid_ == b.auid_;
        }

    private:
        void release() noexcept {
            if (!isMobID_) return;
            delete mobID_;
            auid_ = AUID();
            isMobID_ = false;
        }
        // Takes over the other's case and value; the other is left a zero AUID.
        void take(Key& other) noexcept {
            if (other.isMobID_) {
                mobID_ = other.mobID_;
                isMobID_ = true;
                other.auid_ = AUID();
                other.isMobID_ = false;
            } else {
                auid_ = other.auid_;
            }
        }
        void copyFrom(const Key& other) {
            if (other.isMobID_) {
                mobID_ = new MobID(*other.mobID_);
                isMobID_ = true;
            } else {
                auid_ = other.auid_;
            }
        }

        union {
            AUID auid_;
            MobID* mobID_;
        };
        bool isMobID_ = false;
    };

    WeakRefKey() = default;
    WeakRefKey(std::uint16_t index, std::uint16_t pid, Key targetKey, WeakRefPath path = {})
        : key(std::move(targetKey)), weakrefIndex(index), keyPID(pid), resolvedPath(std::move(path)) {}

    // The indices below lie in the key's tail padding.
    [[no_unique_address]] Key key;
    std::uint16_t weakrefIndex = 0;
    std::uint16_t keyPID = 0;
    // Every reader leaves this absent; the document resolves on demand.
    WeakRefPath resolvedPath;

    bool operator==(const WeakRefKey&) const = default;
};

static_assert(sizeof(WeakRefKey) == 32);

} // namespace keelson

template <>
struct std::hash<keelson::WeakRefKey::Key> {
    std::size_t operator()(const keelson::WeakRefKey::Key& key) const noexcept {
        const std::size_t caseSalt = key.asMobID() != nullptr ? 0x9e3779b97f4a7c15ULL : 0;
        if (const auto* auid = key.asAUID()) {
            return caseSalt ^ std::hash<keelson::AUID>{}(*auid);
        }
        return caseSalt ^ std::hash<keelson::MobID>{}(*key.asMobID());
    }
};
