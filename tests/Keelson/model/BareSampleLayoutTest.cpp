/*
 * Checks how bareSampleLayout chooses the bytes per sample for a stream whose size may disagree
 * with its record. Each row gives the record's values, the stream's size and sometimes where its
 * trailing zeros begin, together with the layout expected or none. The expected sizes come from
 * length * channels * bytes per sample, compared with the bytes in the stream.
 */
#include "Keelson/model/BareSampleCoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keelson {
namespace {

// Which layout a record's stream is read in, and how much of a longer stream
// is left unread, by the record's bits, channels, BlockAlign and length and
// the stream's size.
TEST(BareSampleLayout, TheLayoutNearestTheRecordsLengthIsRead)
{
    struct Row {
        std::string name;
        std::int64_t bits;
        std::int64_t channels;
        // Bytes per frame over all channels: 8 with 2 channels means 4 bytes per sample, while 7
        // cannot be divided and gives no layout. An exact stream size overrides it: 1000 frames in
        // 6000 bytes are read as 3 bytes even when this says 8.
        std::optional<std::int64_t> blockAlign;
        std::int64_t length;
        // Without a size the record decides alone, so 20 bits with no BlockAlign gives no layout.
        // With 10000 bytes for 1000 stereo frames, 4 bytes per sample (8000) is nearer than 3
        // (6000).
        std::optional<std::uint64_t> streamBytes;
        // Bytes per sample, then the bytes left unread at the end. 480000 mono samples of 3 bytes
        // take 1440000 of 1441792 bytes, leaving 1792; a stream that is too short leaves 0.
        std::optional<BareSampleLayout> layout;
        // Separates padding from sound. In 8192 bytes, zeros from 6000 fit 3-byte samples and
        // leave 2192, while sound up to 8000 needs 4-byte samples and leaves 192. A stream of
        // exactly 8000 bytes stays at 4 even with zeros from 5000.
        std::optional<std::uint64_t> zerosFrom = std::nullopt; // where the stream's trailing zeros begin
    };
    const std::vector<Row> rows{
        {"24 packed, exactly", 24, 1, 3, 1000, 3000, BareSampleLayout{3, 0}},
        {"an editor's 24 packed, padded with zeros to 4 KiB", 24, 1, 3, 480000, 1441792, BareSampleLayout{3, 1792}},
        {"24 packed, an odd record padded by one byte", 24, 1, std::nullopt, 48001, 144004, BareSampleLayout{3, 1}},
        {"24 in 4, padded with zeros to 4 KiB", 24, 1, 4, 48000, 192512, BareSampleLayout{4, 512}},
        {"24 in 4, one frame short", 24, 2, std::nullopt, 1000, 7992, BareSampleLayout{4, 0}},
        {"24 in 4, one frame long", 24, 2, std::nullopt, 1000, 8008, BareSampleLayout{4, 8}},
        {"24 in 4, the BlockAlign of packed samples", 24, 2, 6, 1000, 8000, BareSampleLayout{4, 0}},
        {"24 packed, the BlockAlign of padded samples", 24, 2, 8, 1000, 6000, BareSampleLayout{3, 0}},
        {"24 packed, the stream half as long", 24, 2, 6, 1000, 3000, BareSampleLayout{3, 0}},
        {"24 in 4, the stream half as long", 24, 2, 8, 1000, 4000, BareSampleLayout{4, 0}},
        {"24 packed, no BlockAlign, a padded stream cut at half", 24, 2, std::nullopt, 1000, 4000,
            BareSampleLayout{3, 0}},
        {"20 in 3, no BlockAlign, the stream half as long", 20, 2, std::nullopt, 1000, 3000, BareSampleLayout{3, 0}},
        {"24, a stream nearer padded than packed", 24, 2, std::nullopt, 1000, 10000, BareSampleLayout{4, 2000}},
        {"20 in 3, no BlockAlign", 20, 2, std::nullopt, 1000, 6000, BareSampleLayout{3, 0}},
        {"16 in 3, no BlockAlign", 16, 2, std::nullopt, 1000, 6000, BareSampleLayout{3, 0}},
        {"32, padded to 4 KiB", 32, 1, std::nullopt, 1000, 4096, BareSampleLayout{4, 96}},
        {"a tie: the record's own", 16, 1, std::nullopt, 5, 12, BareSampleLayout{2, 2}},
        {"24 in 5, as the record gives it", 24, 2, 10, 1000, 10000, BareSampleLayout{5, 0}},
        {"no stream size: the record's own", 24, 2, 8, 1000, std::nullopt, BareSampleLayout{4, 0}},
        {"20 bits, no BlockAlign, no stream size", 20, 2, std::nullopt, 1000, std::nullopt, std::nullopt},
        {"a BlockAlign the channels do not share", 24, 2, 7, 1000, 6000, std::nullopt},
        {"24 packed, short, padded with zeros to 4 KiB", 24, 2, std::nullopt, 1000, 8192, BareSampleLayout{3, 2192},
            6000},
        {"24 packed, short, sound past its own layout", 24, 2, std::nullopt, 1000, 8192, BareSampleLayout{4, 192},
            8000},
        {"24 in 4 exactly, ending in zeros, the record saying packed", 24, 2, std::nullopt, 1000, 8000,
            BareSampleLayout{4, 0}, 5000},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message; the check below does not stop the loop, so the
        // remaining rows still run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bareSampleLayout(row.bits, row.channels, row.blockAlign, row.length, row.streamBytes, row.zerosFrom), row.layout);
    }
}

} // namespace
} // namespace keelson
