/*
 * Walks UTF-8 text by code point and by grapheme cluster and hands back views into the caller's
 * bytes, not copies. The trimming pass steps through decodeUtf8, which moves forward at least one
 * byte even on bad input, so the pass ends. Cluster splitting leaves decoding to ICU and follows
 * its character break iterator.
 */
#include "Turnvale/timeline-model/UnicodeText.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdint>
#include <limits>

namespace turnvale {

Utf8Step decodeUtf8(std::string_view text, std::size_t offset)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(offset);
    Utf8Step invalid{0, false, offset + 1};
    if (lead < 0x80)
        return {lead, true, offset + 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
    // U+10FFFF, so they are left to the invalid branch. For the bytes C3 A9 the lead gives 3 and
    // the loop makes (3 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() - offset < length)
        return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char continuation = byte(offset + i);
        if ((continuation & 0xC0u) != 0x80u)
            return invalid;
        value = (value << 6) | (continuation & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    return {value, true, offset + length};
}

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    // A start equal to text.size() means that no character worth keeping has been seen. end moves
    // past each such character, so inner spaces stay: " a b " gives start 1 and end 4.
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decodeUtf8(text, offset);
        const bool isSpace = step.isValid && u_isUWhiteSpace(static_cast<UChar32>(step.codePoint));
        if (!isSpace) {
            if (start == text.size())
                start = offset;
            end = step.next;
        }
        offset = step.next;
    }
    if (start == text.size())
        return text.substr(0, 0);
    return text.substr(start, end - start);
}

std::vector<std::string_view> graphemeClusters(std::string_view text)
{
    std::vector<std::string_view> clusters;
    if (text.empty())
        return clusters;
    // The iterator's offsets are 32-bit, so longer text comes back whole as one cluster.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        clusters.push_back(text);
        return clusters;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once status holds an error, so one check after all three calls is
    // enough.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status))
        ubrk_setUText(iterator, utext, &status);
    if (U_FAILURE(status)) {
        // Without break data every byte sequence counts as one character.
        ubrk_close(iterator);
        utext_close(utext);
        clusters.push_back(text);
        return clusters;
    }
    // With a UTF-8 UText the iterator's offsets are byte offsets.
    std::int32_t start = ubrk_first(iterator);
    // For "e", a combining acute accent and "x" the boundaries are 0, 3 and 4, which gives views
    // of 3 bytes and 1 byte.
    for (std::int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator))
        clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    ubrk_close(iterator);
    utext_close(utext);
    return clusters;
}

} // namespace turnvale
