#pragma once

#include <string>

namespace keelson {

// The storage path of the object whose properties are being decoded: given
// as text, or made by that object on first use. A collection reads its index
// stream through the owner's directory entry, so only a failure report needs
// the path as text, and most decodes never make it.
class OwnerPath {
public:
    using Make = const std::string& (*)(const void* owner);

    OwnerPath(const std::string& path) : path_(&path) {} // NOLINT: a path reads as an owner path
    OwnerPath(const void* owner, Make make) : owner_(owner), make_(make) {}

    // The path as text, made once when the owner was given.
    const std::string& str() const {
        if (path_ == nullptr) path_ = &make_(owner_);
        return *path_;
    }
    // The object given in place of text; null when the path came as text.
    const void* owner() const { return owner_; }

private:
    mutable const std::string* path_ = nullptr;
    const void* owner_ = nullptr;
    Make make_ = nullptr;
};

} // namespace keelson
