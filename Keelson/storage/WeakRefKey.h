#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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
struct WeakRefKey {
    struct Key {
        std::variant<AUID, MobID> value;

        static Key auid(const AUID& key) { return Key{key}; }
        static Key mobID(const MobID& key) { return Key{key}; }

        const AUID* asAUID() const { return std::get_if<AUID>(&value); }
        const MobID* asMobID() const { return std::get_if<MobID>(&value); }

        bool operator==(const Key&) const = default;
    };

    std::uint16_t weakrefIndex = 0;
    std::uint16_t keyPID = 0;
    Key key;
    // Every reader leaves this absent; the document resolves on demand.
    WeakRefPath resolvedPath;

    bool operator==(const WeakRefKey&) const = default;
};

} // namespace keelson

template <>
struct std::hash<keelson::WeakRefKey::Key> {
    std::size_t operator()(const keelson::WeakRefKey::Key& key) const noexcept {
        const std::size_t caseSalt = key.value.index() * 0x9e3779b97f4a7c15ULL;
        if (const auto* auid = key.asAUID()) {
            return caseSalt ^ std::hash<keelson::AUID>{}(*auid);
        }
        return caseSalt ^ std::hash<keelson::MobID>{}(*key.asMobID());
    }
};
