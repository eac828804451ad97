#include "Keelson/parse/AAFParsedText.h"

#include "Keelson/parse/DictDecoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <unordered_map>

namespace keelson {

namespace {

using ParsedTextRep = AAFParsedText::Rep;

// A word the walker writes into every clip, in static storage.
template <std::size_t N>
struct ParsedTextWord {
    ParsedTextRep rep;
    char text[N];

    constexpr ParsedTextWord(const char (&word)[N]) : rep{{0}, N - 1}, text{} {
        for (std::size_t i = 0; i < N; ++i) text[i] = word[i];
    }
};

constinit ParsedTextWord wordNone("none");
constinit ParsedTextWord wordLinear("linear");
constinit ParsedTextWord wordLog("log");
constinit ParsedTextWord wordConstant("constant");
constinit ParsedTextWord wordPower("power");
constinit ParsedTextWord wordBSpline("bspline");
constinit ParsedTextWord wordVariable("variable");
constinit ParsedTextWord wordFadeIn("fade_in");
constinit ParsedTextWord wordFadeOut("fade_out");
constinit ParsedTextWord wordCrossfade("crossfade");
constinit ParsedTextWord wordSingleCurve("single_curve");
constinit ParsedTextWord wordClipGain("clip_gain");
constinit ParsedTextWord wordVolumeAutomation("volume_automation");

const ParsedTextRep* const parsedTextWords[] = {
    &wordNone.rep,        &wordLinear.rep,   &wordLog.rep,     &wordConstant.rep,     &wordPower.rep,
    &wordBSpline.rep,     &wordVariable.rep, &wordFadeIn.rep,  &wordFadeOut.rep,      &wordCrossfade.rep,
    &wordSingleCurve.rep, &wordClipGain.rep, &wordVolumeAutomation.rep,
};

const ParsedTextRep* parsedTextWord(std::string_view text) noexcept {
    if (text.size() > 17) return nullptr;
    for (const ParsedTextRep* word : parsedTextWords) {
        if (word->size == text.size() && std::memcmp(word + 1, text.data(), text.size()) == 0) return word;
    }
    return nullptr;
}

} // namespace

// Equal texts of one decode share a block. The dictionary shares a text
// among the values that copy it (every reference to a mob), so a cache by
// address answers most look-ups without hashing the text; a hit is still
// checked byte for byte, and a miss falls back to a map by content.
struct AAFParsedText::SharingScope::Pool {
    struct Recent {
        const char* data = nullptr;
        AAFParsedText text;
    };

    static constexpr std::size_t recentSlots = 512;

    AAFParsedText share(std::string_view text) {
        const auto address = reinterpret_cast<std::uintptr_t>(text.data());
        Recent& slot = recent[((address >> 3) * 0x9E3779B97F4A7C15ull) >> 55];
        if (slot.data == text.data() && slot.text.view() == text) return slot.text;
        auto found = byContent.find(text);
        if (found == byContent.end()) {
            AAFParsedText made(text);
            const std::string_view key = made.view();
            found = byContent.emplace(key, std::move(made)).first;
        }
        slot.data = text.data();
        slot.text = found->second;
        return found->second;
    }

    std::array<Recent, recentSlots> recent;
    std::unordered_map<std::string_view, AAFParsedText> byContent;
};

static_assert((std::size_t{1} << (64 - 55)) == AAFParsedText::SharingScope::Pool::recentSlots);

namespace {

thread_local AAFParsedText::SharingScope::Pool* currentTextPool = nullptr;

} // namespace

AAFParsedText::SharingScope::SharingScope() {
    if (currentTextPool == nullptr) {
        pool_ = std::make_unique<Pool>();
        currentTextPool = pool_.get();
    }
}

AAFParsedText::SharingScope::~SharingScope() {
    if (pool_ != nullptr) currentTextPool = nullptr;
}

AAFParsedText::AAFParsedText(std::string_view text) {
    if (text.empty()) return;
    void* block = ::operator new(sizeof(Rep) + text.size() + 1);
    auto* rep = new (block) Rep{{1}, text.size()};
    char* out = reinterpret_cast<char*>(rep + 1);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    rep_ = rep;
}

void AAFParsedText::freeRep(const Rep* rep) noexcept {
    rep->~Rep();
    ::operator delete(const_cast<Rep*>(rep));
}

AAFParsedText AAFParsedText::shared(std::string_view text) {
    if (const Rep* word = parsedTextWord(text)) return AAFParsedText(word);
    if (currentTextPool != nullptr) return currentTextPool->share(text);
    return AAFParsedText(text);
}

AAFParsedText AAFParsedText::decode(const DictDecoder& decoder) {
    const DictValue& value = decoder.value();
    // Anything but a text fails exactly as a plain string does.
    if (!value.isText()) return AAFParsedText(decoder.decode<std::string>());
    return shared(value.asText());
}

std::ostream& operator<<(std::ostream& stream, const AAFParsedText& text) {
    return stream << text.view();
}

template <>
std::string dictionary_detail::typeName<AAFParsedText>() {
    return "String";
}

} // namespace keelson
