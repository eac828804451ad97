#include "Turnvale/staging/AudioPlaybackError.h"
#include "Turnvale/staging/SniffedContainer.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace turnvale;
using namespace std::literals;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A header partition pack key, a BER length and an operational pattern label
// whose byte 12 is `op` at the place the partition fields put it.
std::vector<std::uint8_t> mxfHeader(std::uint8_t op, std::vector<std::uint8_t> berLength = {0x58})
{
    std::vector<std::uint8_t> out = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                     0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
    for (const std::uint8_t byte : berLength)
        out.push_back(byte);
    out.resize(out.size() + 64, 0);
    const std::vector<std::uint8_t> label = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, op, 0x00, 0x00, 0x00};
    for (const std::uint8_t byte : label)
        out.push_back(byte);
    out.resize(out.size() + 40, 0);
    return out;
}

} // namespace

TEST(ContainerSniffing, ClassifiesHeaders)
{
    std::vector<std::uint8_t> bodyPartition = mxfHeader(0x10);
    bodyPartition[13] = 0x03; // a body partition pack at offset 0 is not a header
    const std::vector<std::uint8_t> opAtom = mxfHeader(0x10);
    const std::vector<std::uint8_t> truncated(opAtom.begin(), opAtom.begin() + 40);
    std::vector<std::uint8_t> badLabel = mxfHeader(0x10);
    badLabel[81 + 9] = 0x7F; // label middle bytes wrong
    struct Row {
        const char* name;
        std::vector<std::uint8_t> header;
        SniffedContainer expected;
    };
    const std::vector<Row> rows = {
        {"wave", bytesOf("RIFF\x24\0\0\0WAVEfmt "sv), SniffedContainer::wav()},
        {"aiff", bytesOf("FORM\0\0\0\0AIFFCOMM"sv), SniffedContainer::aiff()},
        {"aifc", bytesOf("FORM\0\0\0\0AIFCFVER"sv), SniffedContainer::aiff()},
        // 11 bytes: too short for any form type
        {"short riff", bytesOf("RIFF1234WAV"sv), SniffedContainer::unknown("5249464631323334574156")},
        // an AVI is RIFF but not WAVE: its first 16 bytes in hex
        {"avi", bytesOf("RIFF\x10\0\0\0AVI LIST\x01\x02"sv), SniffedContainer::unknown("5249464610000000415649204C495354")},
        // lower-case magic is not a match
        {"lower case", bytesOf("riff\0\0\0\0wave"sv), SniffedContainer::unknown("726966660000000077617665")},
        {"empty", {}, SniffedContainer::unknown("")},
        {"op atom", mxfHeader(0x10), SniffedContainer::mxfOpAtom()},
        {"op1a", mxfHeader(0x01), SniffedContainer::mxfOther()},
        {"long-form length", mxfHeader(0x10, {0x83, 0x00, 0x00, 0x58}), SniffedContainer::mxfOpAtom()},
        // BER length byte 0x80 / 0x89: zero or nine length bytes are refused
        {"ber 0x80", mxfHeader(0x10, {0x80}), SniffedContainer::mxfOther()},
        {"ber 0x89", mxfHeader(0x10, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x58}), SniffedContainer::mxfOther()},
        {"bad label", badLabel, SniffedContainer::mxfOther()},
        // the key alone, cut before the label
        {"truncated mxf", truncated, SniffedContainer::mxfOther()},
        {"body partition", bodyPartition, SniffedContainer::unknown("060E2B34020501010D01020101030400")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(classifyContainerHeader(row.header), row.expected) << row.name;
}

TEST(ContainerSniffing, ReadsOnlyTheFirst256BytesOfAFile)
{
    stagingtest::ScratchFolder folder;
    std::vector<std::uint8_t> bytes = bytesOf("RIFF\0\0\0\0WAVE"sv);
    bytes.resize(100000, 0xAB);
    stagingtest::writeBytes(folder.path() / "a.wav", bytes);
    EXPECT_EQ(sniffContainer((folder.path() / "a.wav").string()), SniffedContainer::wav());
    stagingtest::writeBytes(folder.path() / "empty", {});
    EXPECT_EQ(sniffContainer((folder.path() / "empty").string()), SniffedContainer::unknown(""));
}

TEST(ContainerSniffing, UnreadableFilesRaiseExternalWAVUnreadable)
{
    stagingtest::ScratchFolder folder;
    const std::string missing = (folder.path() / "missing.wav").string();
    try {
        sniffContainer(missing);
        FAIL() << "no error";
    } catch (const AudioPlaybackError& error) {
        EXPECT_EQ(error.kind(), AudioPlaybackError::Kind::externalWAVUnreadable);
        EXPECT_EQ(error.description(), "External WAV file is not readable at " + missing
                                           + ": cannot open for sniffing: No such file or directory");
    }
    // A folder opens but cannot be read.
    try {
        sniffContainer(folder.path().string());
        FAIL() << "no error";
    } catch (const AudioPlaybackError& error) {
        EXPECT_NE(error.description().find(": cannot read header for sniffing: "), std::string::npos);
    }
    // A FIFO with no writer is reported, never waited on.
    const std::string fifo = (folder.path() / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(sniffContainer(fifo), AudioPlaybackError);
}

TEST(ContainerSniffing, HexDumpIsTwoUpperCaseDigitsPerByte)
{
    const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0xFF, 0x7e};
    EXPECT_EQ(hexDumpPrefix(bytes), (std::vector<std::string> {"00", "0A", "FF", "7E"}));
}
