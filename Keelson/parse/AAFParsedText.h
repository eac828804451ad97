#pragma once

#include "Keelson/parse/AAFParsedOptional.h"

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace keelson {

class DictDecoder;

// An immutable text that copies share: a pointer to a reference-counted
// block. A document names the same few mobs and the same handful of words
// ("none", "linear", "fade_in") in every clip; as plain strings each clip
// held its own copies. Reads like a const std::string (size, data, c_str,
// comparison with any text, conversion to std::string and std::string_view).
// Eight bytes; empty when default-made. Copies and frees on any thread.
class AAFParsedText {
public:
    using value_type = char;
    using size_type = std::size_t;
    using const_iterator = const char*;
    using iterator = const_iterator;
    static constexpr size_type npos = std::string_view::npos;

    AAFParsedText() noexcept = default;
    AAFParsedText(std::string_view text);
    AAFParsedText(const char* text) : AAFParsedText(std::string_view(text)) {}
    AAFParsedText(const std::string& text) : AAFParsedText(std::string_view(text)) {}
    AAFParsedText(const AAFParsedText& other) noexcept : rep_(other.rep_) { retain(); }
    AAFParsedText(AAFParsedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    AAFParsedText& operator=(const AAFParsedText& other) noexcept {
        AAFParsedText copy(other);
        std::swap(rep_, copy.rep_);
        return *this;
    }
    AAFParsedText& operator=(AAFParsedText&& other) noexcept {
        AAFParsedText moved(std::move(other));
        std::swap(rep_, moved.rep_);
        return *this;
    }
    ~AAFParsedText() { release(); }

    const char* data() const noexcept { return rep_ != nullptr ? chars(rep_) : ""; }
    const char* c_str() const noexcept { return data(); }
    size_type size() const noexcept { return rep_ != nullptr ? rep_->size : 0; }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    char operator[](size_type index) const noexcept { return data()[index]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
    size_type find(std::string_view text, size_type from = 0) const noexcept { return view().find(text, from); }
    size_type find(char c, size_type from = 0) const noexcept { return view().find(c, from); }
    size_type rfind(std::string_view text, size_type from = npos) const noexcept { return view().rfind(text, from); }
    size_type rfind(char c, size_type from = npos) const noexcept { return view().rfind(c, from); }
    std::string substr(size_type from = 0, size_type count = npos) const {
        return std::string(view().substr(from, count));
    }
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    friend bool operator==(const AAFParsedText& a, const AAFParsedText& b) noexcept {
        return a.rep_ == b.rep_ || a.view() == b.view();
    }
    friend bool operator==(const AAFParsedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const AAFParsedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const AAFParsedText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const AAFParsedText& a, const AAFParsedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const AAFParsedText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const AAFParsedText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const AAFParsedText& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    // A text of the dictionary. While a SharingScope is open on this thread,
    // equal texts decoded under it share one block; the fixed words the walker
    // writes are static and never counted. Any other value fails as a String
    // field does.
    static AAFParsedText decode(const DictDecoder& decoder);

    // Opens sharing for the decodes of one document on this thread (nested
    // scopes use the outermost). Texts outlive the scope.
    class SharingScope {
    public:
        SharingScope();
        ~SharingScope();
        SharingScope(const SharingScope&) = delete;
        SharingScope& operator=(const SharingScope&) = delete;

        struct Pool;

        // Marks, on this thread, the decode of one whole dictionary that
        // stays alive and unchanged meanwhile: a text or record found again
        // at the same address is then the same without comparing its bytes.
        // Nothing without an open scope; ends before the scope it marks.
        class StableDictionary {
        public:
            StableDictionary();
            ~StableDictionary();
            StableDictionary(const StableDictionary&) = delete;
            StableDictionary& operator=(const StableDictionary&) = delete;

        private:
            Pool* pool_; // the one marked, if any
        };

        // For the decoders of this library: two texts decoded from the record
        // whose entries sit at `record`, handed out again for the same record
        // while a StableDictionary is marked. False when none is remembered.
        static bool findPair(const void* record, AAFParsedText& first, AAFParsedText& second);
        static void rememberPair(const void* record, const AAFParsedText& first, const AAFParsedText& second);

    private:
        std::unique_ptr<Pool> pool_;
    };

    // The header of a block; the text and a terminating zero follow it.
    // `refs` is zero for the static words, which are never counted.
    struct Rep {
        mutable std::atomic<std::size_t> refs;
        std::size_t size;
    };

private:
    friend class AAFParsedOptional<AAFParsedText>;

    explicit AAFParsedText(const Rep* rep) noexcept : rep_(rep) { retain(); }
    // Takes over a reference already counted for it.
    struct Adopt {};
    AAFParsedText(const Rep* rep, Adopt) noexcept : rep_(rep) {}

    // The mark of an empty optional text; never a value.
    static const Rep absentMark;
    static AAFParsedText absent() noexcept { return AAFParsedText(&absentMark, Adopt{}); }
    bool isAbsent() const noexcept { return rep_ == &absentMark; }

    static const char* chars(const Rep* rep) noexcept { return reinterpret_cast<const char*>(rep + 1); }
    // Inline: most texts are the uncounted words and absent marks, and a
    // clip makes and drops a few dozen of them.
    [[gnu::always_inline]] void retain() const noexcept {
        if (rep_ != nullptr && rep_->refs.load(std::memory_order_relaxed) != 0) {
            rep_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    [[gnu::always_inline]] void release() noexcept {
        if (rep_ != nullptr && rep_->refs.load(std::memory_order_relaxed) != 0 &&
            rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            freeRep(rep_);
        }
    }
    static void freeRep(const Rep* rep) noexcept;
    // A block holding `text` with `refs` references.
    static const Rep* makeRep(std::string_view text, std::size_t refs);
    static AAFParsedText shared(std::string_view text);

    const Rep* rep_ = nullptr;
};

std::ostream& operator<<(std::ostream& stream, const AAFParsedText& text);

// An optional text in the eight bytes of the text itself, where
// std::optional<AAFParsedText> takes sixteen: empty is a mark no text
// carries. Reads like std::optional<AAFParsedText> and converts to it and to
// std::optional<std::string>; made from a std::optional only explicitly or by
// assignment.
template <>
class AAFParsedOptional<AAFParsedText> {
public:
    using value_type = AAFParsedText;

    AAFParsedOptional() noexcept : text_(AAFParsedText::absent()) {}
    AAFParsedOptional(std::nullopt_t) noexcept : AAFParsedOptional() {}
    template <typename U = AAFParsedText>
        requires std::is_convertible_v<U, AAFParsedText> &&
                 (!parsed_optional_detail::isOptionalLike<std::remove_cvref_t<U>>)
    AAFParsedOptional(U&& value) : text_(std::forward<U>(value)) {}
    explicit AAFParsedOptional(std::optional<AAFParsedText>&& other) noexcept
        : text_(other ? std::move(*other) : AAFParsedText::absent()) {}
    template <typename U>
        requires std::is_convertible_v<const U&, AAFParsedText>
    explicit AAFParsedOptional(const std::optional<U>& other)
        : text_(other ? AAFParsedText(*other) : AAFParsedText::absent()) {}
    template <typename U>
        requires std::is_convertible_v<const U&, AAFParsedText>
    AAFParsedOptional& operator=(const std::optional<U>& other) {
        return *this = AAFParsedOptional(other);
    }

    bool has_value() const noexcept { return !text_.isAbsent(); }
    explicit operator bool() const noexcept { return has_value(); }
    const AAFParsedText& operator*() const noexcept { return text_; }
    const AAFParsedText* operator->() const noexcept { return &text_; }
    const AAFParsedText& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_;
    }
    template <typename U>
    AAFParsedText value_or(U&& fallback) const {
        return has_value() ? text_ : AAFParsedText(std::forward<U>(fallback));
    }
    void reset() noexcept { text_ = AAFParsedText::absent(); }

    operator std::optional<AAFParsedText>() const {
        return has_value() ? std::optional<AAFParsedText>(text_) : std::nullopt;
    }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(text_.str()) : std::nullopt;
    }

    friend bool operator==(const AAFParsedOptional& a, const AAFParsedOptional& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const AAFParsedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
    template <typename U>
    friend bool operator==(const AAFParsedOptional& a, const std::optional<U>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    // Not templates, so that they win over the standard optional's own
    // comparison with any value, which would call two empty ones unequal.
    friend bool operator==(const std::optional<AAFParsedText>& a, const AAFParsedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const std::optional<std::string>& a, const AAFParsedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *b == *a);
    }
    template <typename U>
        requires(!parsed_optional_detail::isOptionalLike<U>) && requires(const AAFParsedText& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    friend bool operator==(const AAFParsedOptional& a, const U& b) {
        return a.has_value() && *a == b;
    }

    friend std::ostream& operator<<(std::ostream& stream, const AAFParsedOptional& optional);

private:
    AAFParsedText text_;
};

static_assert(sizeof(AAFParsedOptional<AAFParsedText>) == sizeof(void*));

using AAFParsedOptionalText = AAFParsedOptional<AAFParsedText>;

namespace dictionary_detail {

// Errors name a parsed text's type as that of the plain string it stands for.
template <typename T>
std::string typeName();
template <>
std::string typeName<AAFParsedText>();

} // namespace dictionary_detail

} // namespace keelson

template <>
struct std::hash<keelson::AAFParsedText> {
    std::size_t operator()(const keelson::AAFParsedText& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};
