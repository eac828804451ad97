#include "Keelson/parse/AAFParsedText.h"

#include "Keelson/parse/DictDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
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
    // The sizes apart, so that only a word of the right size is read.
    static constexpr std::array<std::size_t, std::size(parsedTextWords)> sizes{
        sizeof wordNone.text - 1,        sizeof wordLinear.text - 1,   sizeof wordLog.text - 1,
        sizeof wordConstant.text - 1,    sizeof wordPower.text - 1,    sizeof wordBSpline.text - 1,
        sizeof wordVariable.text - 1,    sizeof wordFadeIn.text - 1,   sizeof wordFadeOut.text - 1,
        sizeof wordCrossfade.text - 1,   sizeof wordSingleCurve.text - 1, sizeof wordClipGain.text - 1,
        sizeof wordVolumeAutomation.text - 1, sizeof wordMono.text - 1, sizeof wordStereo.text - 1,
        sizeof wordMulti.text - 1,       sizeof wordUnknown.text - 1,
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] == text.size() && sameBytes(parsedTextWords[i])) return parsedTextWords[i];
    }
    return nullptr;
}

} // namespace

namespace {

// Open addressing by address (of a text, or of a record's entries): a slot
// holds the address or is the empty one where it goes; at most half full.
template <typename Slot, std::size_t firstSize>
struct ParsedTextAddressTable {
    Slot* slotFor(const void* address) noexcept {
        const std::size_t mask = slots.size() - 1;
        std::size_t index = ((reinterpret_cast<std::uintptr_t>(address) >> 3) * 0x9E3779B97F4A7C15ull) >> 32;
        for (;; ++index) {
            Slot& slot = slots[index & mask];
            if (slot.address == address || slot.address == nullptr) return &slot;
        }
    }

    // The slot of `address`, taken when it was free.
    Slot* claim(const void* address) {
        Slot* slot = slotFor(address);
        if (slot->address == nullptr) {
            if (++used * 2 > slots.size()) {
                grow();
                slot = slotFor(address);
            }
            slot->address = address;
        }
        return slot;
    }

    void clear() noexcept {
        if (used == 0) return;
        std::fill(slots.begin(), slots.end(), Slot{});
        used = 0;
    }

    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& entry : old) {
            if (entry.address != nullptr) *slotFor(entry.address) = entry;
        }
    }

    std::vector<Slot> slots = std::vector<Slot>(firstSize);
    std::size_t used = 0;
};

} // namespace

// Equal texts of one decode share a block. The dictionary shares a text
// among the values that copy it (every reference to a mob), so a table by
// address answers most look-ups without hashing the text; a hit is checked
// byte for byte unless the dictionary is marked stable, and a miss falls back
// to a map by content.
//
// Handing out a copy costs no atomic operation: each block is made with a
// large credit of references that the copies take one by one, counted here;
// the credit not handed out goes back when the pool closes, and the block
// goes with the last reference as usual.
struct AAFParsedText::SharingScope::Pool {
    static_assert(sizeof(std::size_t) >= 8, "the credit needs a 64-bit count");
    static constexpr std::size_t credit = std::size_t{1} << 40;

    // A block of the pool, or one of the fixed words, which are never
    // counted.
    struct Kept {
        const Rep* rep;
        std::size_t handedOut = 0;
        bool isWord = false;
    };
    // Sixteen bytes a slot: a dictionary's texts and a pool's count fit in
    // 32 bits.
    struct TextSlot {
        const void* address = nullptr;
        std::uint32_t size = 0;
        std::uint32_t index = 0;
    };
    struct PairSlot {
        const void* address = nullptr;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
    };

    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        for (const Kept& text : kept) giveBack(text);
    }

    AAFParsedText share(std::string_view text) { return handOut(indexOf(text)); }

    std::size_t indexOf(std::string_view text) {
        if (text.size() > UINT32_MAX || kept.size() >= UINT32_MAX) return indexByContent(text);
        const TextSlot* slot = byAddress.slotFor(text.data());
        if (slot->address == text.data() && slot->size == text.size() &&
            (stableDepth > 0 || std::memcmp(chars(kept[slot->index].rep), text.data(), text.size()) == 0)) {
            return slot->index;
        }
        const std::size_t index = indexByContent(text);
        TextSlot* claimed = byAddress.claim(text.data());
        claimed->size = static_cast<std::uint32_t>(text.size());
        claimed->index = static_cast<std::uint32_t>(index);
        return index;
    }

    std::size_t indexByContent(std::string_view text) {
        auto found = byContent.find(text);
        if (found == byContent.end()) {
            const Rep* word = parsedTextWord(text);
            const Rep* rep = word != nullptr ? word : makeRep(text, credit);
            kept.push_back(Kept{rep, 0, word != nullptr});
            found = byContent.emplace(std::string_view(chars(rep), text.size()), kept.size() - 1).first;
        }
        return found->second;
    }

    AAFParsedText handOut(std::size_t index) noexcept {
        Kept& text = kept[index];
        if (text.isWord) return AAFParsedText(text.rep, Adopt{});
        if (++text.handedOut == credit) {
            // Every reference of the credit is out: a fresh credit.
            text.rep->refs.fetch_add(credit, std::memory_order_relaxed);
            text.handedOut = 0;
        }
        return AAFParsedText(text.rep, Adopt{});
    }

    // The pool's index of a text it handed out, or none.
    std::optional<std::size_t> indexOfShared(const AAFParsedText& text) const {
        const auto found = byContent.find(text.view());
        if (found == byContent.end() || kept[found->second].rep != text.rep_) return std::nullopt;
        return found->second;
    }

    static void giveBack(const Kept& text) noexcept {
        if (text.isWord) return;
        const std::size_t unused = credit - text.handedOut;
        if (text.rep->refs.fetch_sub(unused, std::memory_order_acq_rel) == unused) freeRep(text.rep);
    }

    void forgetAddresses() noexcept {
        byAddress.clear();
        pairs.clear();
    }

    std::vector<Kept> kept;
    std::unordered_map<std::string_view, std::size_t> byContent;
    ParsedTextAddressTable<TextSlot, 1024> byAddress;
    // A document names a few hundred mobs at most.
    ParsedTextAddressTable<PairSlot, 256> pairs;
    int stableDepth = 0;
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

// Addresses seen before the mark may belong to a dictionary since freed, and
// those seen under it to one about to be: both are forgotten.
AAFParsedText::SharingScope::StableDictionary::StableDictionary() : pool_(currentTextPool) {
    if (pool_ == nullptr) return;
    pool_->forgetAddresses();
    ++pool_->stableDepth;
}

AAFParsedText::SharingScope::StableDictionary::~StableDictionary() {
    if (pool_ == nullptr) return;
    pool_->forgetAddresses();
    --pool_->stableDepth;
}

bool AAFParsedText::SharingScope::findPair(const void* record, AAFParsedText& first, AAFParsedText& second) {
    Pool* pool = currentTextPool;
    if (pool == nullptr || pool->stableDepth == 0) return false;
    const Pool::PairSlot* slot = pool->pairs.slotFor(record);
    if (slot->address != record) return false;
    first = pool->handOut(slot->first);
    second = pool->handOut(slot->second);
    return true;
}

void AAFParsedText::SharingScope::rememberPair(const void* record, const AAFParsedText& first,
                                               const AAFParsedText& second) {
    Pool* pool = currentTextPool;
    if (pool == nullptr || pool->stableDepth == 0) return;
    const std::optional<std::size_t> firstIndex = pool->indexOfShared(first);
    const std::optional<std::size_t> secondIndex = pool->indexOfShared(second);
    if (!firstIndex || !secondIndex) return;
    if (*firstIndex > UINT32_MAX || *secondIndex > UINT32_MAX) return;
    Pool::PairSlot* slot = pool->pairs.claim(record);
    slot->first = static_cast<std::uint32_t>(*firstIndex);
    slot->second = static_cast<std::uint32_t>(*secondIndex);
}

const AAFParsedText::Rep* AAFParsedText::makeRep(std::string_view text, std::size_t refs) {
    void* block = ::operator new(sizeof(Rep) + text.size() + 1);
    auto* rep = new (block) Rep{{refs}, text.size()};
    char* out = reinterpret_cast<char*>(rep + 1);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return rep;
}

AAFParsedText::AAFParsedText(std::string_view text) {
    if (!text.empty()) rep_ = makeRep(text, 1);
}

void AAFParsedText::freeRep(const Rep* rep) noexcept {
    rep->~Rep();
    ::operator delete(const_cast<Rep*>(rep));
}

// Under a pool the fixed words too are found by address first, which skips
// reading the text when the dictionary is stable.
AAFParsedText AAFParsedText::shared(std::string_view text) {
    if (text.empty()) return AAFParsedText();
    if (currentTextPool != nullptr) return currentTextPool->share(text);
    if (const Rep* word = parsedTextWord(text)) return AAFParsedText(word, Adopt{});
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
