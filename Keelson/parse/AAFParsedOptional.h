#pragma once

#include <concepts>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace keelson {

template <typename T>
class AAFParsedOptional;

namespace parsed_optional_detail {

template <typename U>
inline constexpr bool isOptionalLike = false;
template <typename U>
inline constexpr bool isOptionalLike<std::optional<U>> = true;
template <typename U>
inline constexpr bool isOptionalLike<AAFParsedOptional<U>> = true;
template <>
inline constexpr bool isOptionalLike<std::nullopt_t> = true;

} // namespace parsed_optional_detail

// An optional number or ratio for the fields of records a document holds by
// the thousand: the value's bytes and its flag without padding (nine bytes
// for a 64-bit integer, where std::optional takes sixteen), so that a
// record's optionals sit side by side. Reads like the std::optional it stands
// for (has_value, *, value_or, comparison, assignment from a value, an
// optional or nullopt) and converts to one; the value is handed out by copy,
// since its bytes may sit at any address. Made from a std::optional only
// explicitly or by assignment, so that a choice between the two types
// (`c ? std::optional(x) : field`) is a std::optional.
template <typename T>
class AAFParsedOptional {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    AAFParsedOptional() noexcept = default;
    AAFParsedOptional(std::nullopt_t) noexcept {}
    template <typename U = T>
        requires std::is_convertible_v<U, T> && (!parsed_optional_detail::isOptionalLike<std::remove_cvref_t<U>>)
    AAFParsedOptional(U&& value) noexcept : engaged_(true) {
        const T converted = static_cast<T>(std::forward<U>(value));
        std::memcpy(bytes_, &converted, sizeof(T));
    }
    template <typename U>
        requires std::is_convertible_v<const U&, T>
    explicit AAFParsedOptional(const std::optional<U>& other) noexcept {
        if (other) *this = AAFParsedOptional(*other);
    }
    template <typename U>
        requires std::is_convertible_v<const U&, T>
    AAFParsedOptional& operator=(const std::optional<U>& other) noexcept {
        return *this = AAFParsedOptional(other);
    }

    bool has_value() const noexcept { return engaged_; }
    explicit operator bool() const noexcept { return engaged_; }
    T operator*() const noexcept {
        T out;
        std::memcpy(&out, bytes_, sizeof(T));
        return out;
    }
    T value() const {
        if (!engaged_) throw std::bad_optional_access();
        return **this;
    }
    template <typename U>
    T value_or(U&& fallback) const {
        return engaged_ ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() noexcept { *this = AAFParsedOptional(); }

    operator std::optional<T>() const { return engaged_ ? std::optional<T>(**this) : std::nullopt; }

    friend bool operator==(const AAFParsedOptional& a, const AAFParsedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const AAFParsedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
    template <typename U>
    friend bool operator==(const AAFParsedOptional& a, const std::optional<U>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    // Not a template, so that it wins over the standard optional's own
    // comparison with any value, which would call two empty ones unequal.
    friend bool operator==(const std::optional<T>& a, const AAFParsedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    template <typename U>
        requires(!parsed_optional_detail::isOptionalLike<U>) && requires(const T& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    friend bool operator==(const AAFParsedOptional& a, const U& b) {
        return a.has_value() && *a == b;
    }

    // Printable where the value is (test failures).
    template <typename Stream>
        requires requires(Stream& stream, const T& value) { stream << value; }
    friend Stream& operator<<(Stream& stream, const AAFParsedOptional& optional) {
        if (optional) stream << *optional;
        else stream << "nullopt";
        return stream;
    }

private:
    unsigned char bytes_[sizeof(T)]{};
    bool engaged_ = false;
};

} // namespace keelson
