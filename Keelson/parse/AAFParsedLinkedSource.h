#pragma once

#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// The picture format of a linked source.
struct AAFParsedLinkedVideo {
    std::optional<std::int64_t> storedWidth;  // pixels
    std::optional<std::int64_t> storedHeight; // lines
    std::optional<AAFParsedRational> imageAspectRatio;
    std::optional<std::string> frameLayout;
    std::optional<std::string> compression;
    std::optional<AAFParsedRational> frameRate;

    bool operator==(const AAFParsedLinkedVideo&) const = default;

    static AAFParsedLinkedVideo decode(const DictDecoder& decoder);
};

// A source mob that holds media but that no essence uses.
struct AAFParsedLinkedSource {
    std::optional<AAFParsedMobID> sourceMobID;
    std::optional<std::string> name;
    std::string kind; // "video", "audio", "unknown"
    std::optional<std::string> path;
    std::optional<std::string> container;
    std::optional<std::int64_t> sampleRateHz;
    std::optional<std::int64_t> sampleSizeBits;
    std::optional<std::int64_t> channelCount;
    std::optional<AAFParsedLinkedVideo> video;

    bool operator==(const AAFParsedLinkedSource&) const = default;

    static AAFParsedLinkedSource decode(const DictDecoder& decoder);
};

} // namespace keelson
