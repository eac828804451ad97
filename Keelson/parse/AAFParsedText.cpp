#include "Keelson/parse/AAFParsedText.h"

#include "Keelson/parse/DictDecoder.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <unordered_map>
#include <vector>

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
constinit ParsedTextWord wordMono("mono");
constinit ParsedTextWord wordStereo("stereo");
constinit ParsedTextWord wordMulti("multi");
constinit ParsedTextWord wordUnknown("unknown");

const ParsedTextRep* const parsedTextWords[] = {
    &wordNone.rep,        &wordLinear.rep,   &wordLog.rep,     &wordConstant.rep,     &wordPower.rep,
    &wordBSpline.rep,     &wordVariable.rep, &wordFadeIn.rep,  &wordFadeOut.rep,      &wordCrossfade.rep,
    &wordSingleCurve.rep, &wordClipGain.rep, &wordVolumeAutomation.rep, &wordMono.rep,   &wordStereo.rep,
    &wordMulti.rep,       &wordUnknown.rep,
};

const ParsedTextRep* parsedTextWord(std::string_view text) noexcept {
    if (text.size() > 17) return nullptr;
    // Byte by byte: these are a few bytes long, shorter than a call to memcmp.
    const auto sameBytes = [&text](const ParsedTextRep* word) {
        const char* wordText = reinterpret_cast<const char*>(word + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (wordText[i] != text[i]) return false;
        }
        return true;
    };
    for (const ParsedTextRep* word : parsedTextWords) {
        if (word->size == text.size() && sameBytes(word)) return word;
    }
    return nullptr;
}

} // namespace

// Equal texts of one decode share a block. The dictionary shares a text
// among the values that copy it (every reference to a mob), so a table by
// address answers most look-ups without hashing the text; a hit is still
// checked byte for byte, and a miss falls back to a map by content.
struct AAFParsedText::SharingScope::Pool {
    struct ByAddress {
        const char* data = nullptr;
        AAFParsedText text;
    };

    AAFParsedText share(std::string_view text) {
        ByAddress* slot = slotFor(text.data());
        if (slot->data == text.data() && slot->text.view() == text) return slot->text;
        auto found = byContent.find(text);
        if (found == byContent.end()) {
            AAFParsedText made(text);
            const std::string_view key = made.view();
            found = byContent.emplace(key, std::move(made)).first;
        }
        if (slot->data == nullptr) {
            if (++used * 2 > byAddress.size()) {
                grow();
                slot = slotFor(text.data());
            }
        }
        slot->data = text.data();
        slot->text = found->second;
        return found->second;
    }

    // Open addressing by the text's address: its slot, or the empty one
    // where it goes; the table is at most half full.
    ByAddress* slotFor(const char* data) noexcept {
        const std::size_t mask = byAddress.size() - 1;
        std::size_t index = ((reinterpret_cast<std::uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15ull) >> 32;
        for (;; ++index) {
            ByAddress& slot = byAddress[index & mask];
            if (slot.data == data || slot.data == nullptr) return &slot;
        }
    }

    void grow() {
        std::vector<ByAddress> old(byAddress.size() * 2);
        old.swap(byAddress);
        for (ByAddress& entry : old) {
            if (entry.data != nullptr) *slotFor(entry.data) = std::move(entry);
        }
    }

    std::vector<ByAddress> byAddress = std::vector<ByAddress>(1024);
    std::size_t used = 0;
    std::unordered_map<std::string_view, AAFParsedText> byContent;
};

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

std::ostream& operator<<(std::ostream& stream, const AAFParsedOptional<AAFParsedText>& optional) {
    if (optional) return stream << *optional;
    return stream << "nullopt";
}

constinit const AAFParsedText::Rep AAFParsedText::absentMark{{0}, 0};

template <>
std::string dictionary_detail::typeName<AAFParsedText>() {
    return "String";
}

} // namespace keelson
