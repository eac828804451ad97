#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace turnvale {

// An optional value kept on the heap: for data that few of many objects have
// (a clip's gain, fades, rendered effect), so that the others pay a pointer
// rather than the value's whole size. Reads like std::optional; copies copy
// the value.
template <typename T>
class OutOfLine {
public:
    OutOfLine() noexcept = default;
    OutOfLine(std::nullopt_t) noexcept {}
    OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}
    OutOfLine(std::optional<T> value)
    {
        if (value)
            value_ = std::make_unique<T>(std::move(*value));
    }
    OutOfLine(const OutOfLine& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other)
    {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;
    ~OutOfLine() = default;

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] const T* get() const noexcept { return value_.get(); }

    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }
    T& value()
    {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const
    {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }

    template <typename... Args>
    T& emplace(Args&&... args)
    {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b)
    {
        return a.value_ && b.value_ ? *a.value_ == *b.value_ : a.value_ == b.value_;
    }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) noexcept { return !a.value_; }

private:
    std::unique_ptr<T> value_;
};

} // namespace turnvale
