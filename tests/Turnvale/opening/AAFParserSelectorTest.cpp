/*
 * Checks how an AAF is opened: the bytes are read ahead, the file is parsed, and the result is
 * either a mapped timeline or a failure with words for the user and a diagnostic. Tests that pass
 * ParserOperations put lambdas in place of the parser to count calls, choose a status or throw,
 * while the others run the default parser on real bytes. Files made here live in a ScratchFolder,
 * and the tests that need stored fixtures skip when those are absent.
 */
#include "Turnvale/opening/AAFParserSelector.h"

#include "OpeningTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <functional>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <fcntl.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::ScratchFolder;
using AAFParserSelector::ParserOperations;

// Units change at exact powers of 1024 and rounding does not promote a value: 1048575 bytes is
// just under 1 MB and prints as 1024.0 KB. KB and MB carry one decimal, GB two.
TEST(FormatByteCount, UnitEdgesAndEstimate)
{
    const std::vector<std::pair<std::uint64_t, std::string>> rows {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.00 GB"},
    };
    for (const auto& [n, text] : rows)
        EXPECT_EQ(formatByteCount(n), text);
    // The estimate grows by 1.2 s per 1073741824 bytes, so two of them give 2.4 and three give
    // 3.6. By that rate 100000000 bytes would take about 0.11 s, so the 0.5 expected below shows a
    // lower bound.
    EXPECT_DOUBLE_EQ(firstPhaseExpectedSeconds(2ULL * 1073741824ULL), 2.4);
    EXPECT_DOUBLE_EQ(firstPhaseExpectedSeconds(3ULL * 1073741824ULL), 3.6000000000000001);
    EXPECT_DOUBLE_EQ(firstPhaseExpectedSeconds(100000000), 0.5);
    EXPECT_EQ(parserPathFromRawValue("keelson_native"), ParserPath::keelsonNative);
    // An unknown name yields no value instead of falling back to a default parser.
    EXPECT_EQ(parserPathFromRawValue("other"), std::nullopt);
}

TEST(Prewarm, ReportsEveryChunkAndAReadErrorAsSuch)
{
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "nine.aaf";
    // Nine times 1048576 bytes is not a multiple of the 4194304-byte chunk, so the last read is a
    // short one.
    openingtest::writeBytes(file, std::vector<std::uint8_t>(9 * 1048576, 7));
    std::vector<std::uint64_t> totals;
    const auto warm = AAFParserSelector::prewarm(file, [&totals](std::uint64_t total) { totals.push_back(total); });
    // The callback receives running totals, not chunk sizes: two full chunks reach 8388608, and
    // the remaining 1048576 bytes bring it to 9437184.
    EXPECT_EQ(totals, (std::vector<std::uint64_t> {4194304, 8388608, 9437184}));
    EXPECT_EQ(warm.bytesRead, 9437184U);
    EXPECT_FALSE(warm.readErrorNumber);

    // A missing file gives zero bytes and no read error number, so a caller can't tell it from an
    // empty file by these two fields. The empty callback is accepted as well.
    const auto missing = AAFParserSelector::prewarm(scratch.path() / "none.aaf", {});
    EXPECT_EQ(missing.bytesRead, 0U);
    EXPECT_FALSE(missing.readErrorNumber);

    // A directory is refused before any read.
    const auto directory = AAFParserSelector::prewarm(scratch.path(), {});
    EXPECT_EQ(directory.notRegularFile, "a directory");
    EXPECT_FALSE(directory.readErrorNumber);
    EXPECT_EQ(directory.bytesRead, 0U);
}

// What is no regular file (a named pipe, a folder, a device) is refused before
// it is read, without blocking, and neither parsed nor inspected: a named pipe
// would otherwise block the read until a writer came, for good.
TEST(AAFParserSelector, NonRegularFilesAreRefusedBeforeReading)
{
    ScratchFolder scratch;
    const fs::path fifo = scratch.path() / "pipe.aaf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = scratch.path() / "folder.aaf";
    fs::create_directory(folder);
    const fs::path device = scratch.path() / "device.aaf";
    // The link is followed, so the kind reported is that of the device it points to.
    fs::create_symlink("/dev/null", device);
    struct Row {
        fs::path url;
        std::string kind;
        std::string readError;
        std::string message; // what the failure sheet tells the user
    };
    const std::string notAFile = "This is a pipe, a device or a socket, not a file Turnvale can read.";
    // The folder differs from the other two: its diagnostic carries the system's error text and
    // number, and its message calls it a folder, while the pipe and the device share one sentence.
    const std::vector<Row> rows {
        {fifo, "a named pipe (FIFO)", "Not a regular file: a named pipe (FIFO)", notAFile},
        {folder, "a directory", "Is a directory (errno 21)", "This is a folder, not a file."},
        {device, "a character device", "Not a regular file: a character device", notAFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // Both counters must stay at zero. The lambdas still return or throw something valid, so a
        // load that does reach them finishes and shows up in the counts.
        int parses = 0;
        int inspections = 0;
        ParserOperations parser;
        parser.parse = [&parses](const fs::path&) -> keelson::AAFNativeParseResult {
            ++parses;
            throw keelson::AAFNativeParserError::openFailed("parsed");
        };
        parser.inspect = [&inspections](const fs::path&) {
            ++inspections;
            return keelson::AAFInspectionOutcome {keelson::AAFInspectionOutcome::InternalFailure {"inspected"}};
        };
        // A hang guard: before the fix a named pipe blocked the open until a
        // writer came, so the writer end is opened to free a stuck loader.
        auto loading = std::async(std::launch::async, [&] { return AAFParserSelector::load(row.url, {}, parser); });
        // The 30 s are only spent when the load hangs; a refusal returns without waiting for them.
        if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the load blocked";
            // With O_NONBLOCK, opening the write end fails at once if nobody is reading, so the
            // test can't hang here itself. If the loader is waiting in its open, this releases it,
            // and the close then gives it end of file.
            const int writer = ::open(row.url.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // get() waits for the loader thread without a limit, as would the destructor of a future
        // from std::async, so a stuck load has to be released before this point.
        const AAFParserSelectorResult result = loading.get();
        EXPECT_EQ(result.status, AAFDocumentLoadStatus::failed);
        EXPECT_EQ(parses, 0);
        EXPECT_EQ(inspections, 0);
        // The parser never ran, so there is no document token to keep as the origin.
        EXPECT_FALSE(result.origin);
        EXPECT_EQ(result.message,
                  "Couldn't parse this AAF.\nFile: " + row.url.string() + "\nReason: not a regular file: " + row.kind);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->title, "Couldn\u2019t open \u201C" + row.url.filename().string() + "\u201D");
        EXPECT_EQ(result.failure->message, row.message);
        ASSERT_TRUE(result.failure->diagnostic);
        EXPECT_NE(result.failure->diagnostic->find("Read error: " + row.readError), std::string::npos)
            << *result.failure->diagnostic;
    }
}

// Builds a document with no composition and no tracks. The status is stored exactly as given,
// because the tests rely on its letter case.
keelson::AAFParsedDocument parsedDocument(std::string status)
{
    keelson::AAFParsedDocument document;
    document.parser = "keelson_native";
    document.parserVersion = "0.3";
    document.sourceFile = "/x/a.aaf";
    document.parseStatus = std::move(status);
    return document;
}

TEST(AAFParserSelector, SummaryLines)
{
    auto document = parsedDocument("ok");
    // A composition without a name still counts as present, and the summary prints its name as not
    // available.
    document.composition.emplace();
    document.tracks.resize(2);
    document.tracks[0].clips.resize(3);
    // Walker errors don't turn an "ok" document into a failed one; they are only counted, as
    // warnings.
    document.walkerErrors.resize(3);
    EXPECT_EQ(AAFParserSelector::openSummary(document, nullptr, "keelson-native"),
              "keelson-native parser: opened\nkeelson-native version: 0.3\nFile: /x/a.aaf\nComposition name: not available\n"
              "Audio tracks: 2\nAudio clips: 3\nAudio crossfades: 0\nAudio essences: 0\nWalker warnings: 3");
    // The status comparison is case-sensitive: "OK" is not "ok", so the summary reports a failure,
    // and with no error text set it falls back to a fixed phrase.
    auto failed = parsedDocument("OK");
    EXPECT_EQ(AAFParserSelector::openSummary(failed, nullptr, "keelson-native"),
              "keelson-native parser: failed\nkeelson-native version: 0.3\nFile: /x/a.aaf\nError: no error message");
}

// A parser that returns normally with a status other than "ok" takes a different path from one
// that throws: the load fails with the summary as its message, but the failure for the sheet stays
// empty.
TEST(AAFParserSelector, StatusOtherThanOkFailsWithoutAFailure)
{
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "a.aaf";
    openingtest::writeBytes(file, {1, 2, 3});
    ParserOperations parser;
    parser.parse = [](const fs::path&) {
        return keelson::AAFNativeParseResult {parsedDocument("OK"), keelson::AAFDocumentToken {"tok"}};
    };
    parser.inspect = [](const fs::path&) { return keelson::AAFInspectionOutcome {}; };
    std::vector<LoaderProgress> events;
    const auto result = AAFParserSelector::load(file, [&events](const LoaderProgress& p) { events.push_back(p); }, parser);
    EXPECT_EQ(result.status, AAFDocumentLoadStatus::failed);
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(result.timelineDocument);
    // The parse did return a token, so the origin is kept even though the load failed.
    EXPECT_EQ(result.origin, AAFParserOrigin {keelson::AAFDocumentToken {"tok"}});
    EXPECT_TRUE(result.message.starts_with("keelson-native parser: failed\n"));
    // The reading event carries the file's 3 bytes, and the building event is sent although no
    // timeline comes out of it.
    EXPECT_EQ(events, (std::vector<LoaderProgress> {LoaderProgress::readingFile(3), LoaderProgress::buildingTimeline()}));
}

TEST(AAFParserSelector, ThrownErrorsBecomeExplainedFailures)
{
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "a.aaf";
    openingtest::writeBytes(file, {});
    std::vector<keelson::AAFDocumentToken> discarded;
    ParserOperations parser;
    // Anything thrown that is not the parser's own error type is reported with an "untyped: "
    // prefix before its what() text.
    parser.parse = [](const fs::path&) -> keelson::AAFNativeParseResult { throw std::runtime_error("boom"); };
    parser.inspect = [](const fs::path&) {
        // After a failed parse the file is inspected, and this outcome hands over a token of its
        // own. The load must give that token back through discard, which the check on discarded
        // confirms, and must not expose it as the origin.
        return keelson::AAFInspectionOutcome {keelson::AAFInspectionOutcome::Readable {{{}, keelson::AAFDocumentToken {"seen"}}}};
    };
    parser.discard = [&discarded](const keelson::AAFDocumentToken& token) { discarded.push_back(token); };
    std::vector<LoaderProgress> events;
    const auto result = AAFParserSelector::load(file, [&events](const LoaderProgress& p) { events.push_back(p); }, parser);
    EXPECT_EQ(result.status, AAFDocumentLoadStatus::failed);
    EXPECT_EQ(result.message, "Couldn't parse this AAF.\nFile: " + file.string() + "\nReason: untyped: boom");
    EXPECT_EQ(result.parsedDocument.parseErrorMessage, "untyped: boom");
    EXPECT_EQ(result.parsedDocument.parseStatus, "error");
    EXPECT_FALSE(result.origin);
    EXPECT_EQ(discarded, (std::vector<keelson::AAFDocumentToken> {{"seen"}}));
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message, "Turnvale couldn\u2019t read this file\u2019s structure.");
    EXPECT_EQ(result.damage, OpenDamage {});
    // An empty file: no reading event, then building as usual.
    EXPECT_EQ(events, (std::vector<LoaderProgress> {LoaderProgress::buildingTimeline()}));

    // The parser's own errors are written as the case name with its labelled reason. The reason is
    // quoted and its inner quotes are escaped, so no "root" gains a backslash before each quote
    // mark.
    parser.parse = [](const fs::path&) -> keelson::AAFNativeParseResult {
        throw keelson::AAFNativeParserError::walkerHardFailure("no \"root\"");
    };
    EXPECT_TRUE(AAFParserSelector::load(file, {}, parser).message.ends_with("Reason: walkerHardFailure(reason: \"no \\\"root\\\"\")"));
}

// Damaged inputs made here, through the real parser.
TEST(AAFParserSelector, DamagedFilesGetTheirExplanations)
{
    ScratchFolder scratch;
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Both longer than a compound-file header, so they are judged by their bytes.
    std::string text;
    // The text is 30 characters long, so 20 rounds reach exactly 600.
    while (text.size() < 600)
        text += "Just some notes\nabout the mix\n";
    std::vector<std::uint8_t> zip(600, 0);
    // Only these four bytes mark the data as a ZIP archive; the other 596 stay zero.
    zip[0] = 0x50;
    zip[1] = 0x4B;
    zip[2] = 0x03;
    zip[3] = 0x04;
    // Three bytes are too few for any header, so the file counts as cut off and the message states
    // the size. Zero bytes get a sentence of their own.
    const std::vector<Row> rows {
        {"tiny.aaf", {1, 2, 3}, "This file was cut off before it finished writing \u2014 only 3 bytes are present and the rest is missing."},
        {"zero.aaf", {}, "This file is empty \u2014 0 bytes, so nothing was ever written into it."},
        {"notes.aaf", {text.begin(), text.end()}, "This isn\u2019t an AAF file \u2014 it looks like plain text."},
        {"zip.aaf", zip, "This isn\u2019t an AAF file \u2014 it looks like a ZIP archive."},
    };
    for (const Row& row : rows) {
        const fs::path file = scratch.path() / row.name;
        openingtest::writeBytes(file, row.bytes);
        const auto result = AAFParserSelector::load(file, {});
        EXPECT_EQ(result.status, AAFDocumentLoadStatus::failed) << row.name;
        ASSERT_TRUE(result.failure) << row.name;
        EXPECT_EQ(result.failure->message, row.message) << row.name;
        EXPECT_EQ(result.failure->title, "Couldn\u2019t open \u201C" + row.name + "\u201D");
    }

    // A directory: the warm-up read fails, which is reported as a read failure.
    const fs::path folder = scratch.path() / "folder.aaf";
    fs::create_directory(folder);
    const auto unreadable = AAFParserSelector::load(folder, {});
    ASSERT_TRUE(unreadable.failure);
    EXPECT_EQ(unreadable.failure->message, "This is a folder, not a file.");
    // The diagnostic keeps the system's wording and error number, while the message above stays in
    // plain words.
    EXPECT_NE(unreadable.failure->diagnostic->find("Read error: Is a directory (errno 21)"), std::string::npos);
}

// Runs the work on a thread of its own without the capabilities that let
// root read any file, so permission bits apply as they do to a user; threads
// it starts inherit that. False when the capabilities cannot be changed.
bool runWithoutReadOverride(const std::function<void()>& work)
{
    // Stays false if either system call fails, and then the work has not run at all.
    bool dropped = false;
    // Linux keeps capabilities per thread and the raw system call changes only the caller, so the
    // test's own thread keeps its rights. Joining before the return keeps the captured references
    // valid and makes the work's results visible to the caller. An exception that left the work
    // would end the process, since nothing catches it on this thread.
    std::thread([&] {
        // A pid of 0 means the calling thread. Version 3 of this interface passes 64-bit sets as
        // two 32-bit halves, hence the array of two.
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        // Both capability numbers are below 32, so their bits lie in the first half, data[0].
        const auto overrides = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
        // File access is judged by the effective set, so clearing the bits there is enough; the
        // permitted set is left alone.
        data[0].effective &= ~overrides;
        if (::syscall(SYS_capset, &header, data) != 0)
            return;
        dropped = true;
        work();
    }).join();
    return dropped;
}

// A file the user may not read, through the real loader: the permission
// words, not the catch-all sentence.
TEST(AAFParserSelector, UnreadableFileIsNamedAsSuch)
{
    ScratchFolder scratch;
    const fs::path locked = scratch.path() / "locked.aaf";
    openingtest::writeBytes(locked, std::vector<std::uint8_t>(600, 1));
    // With mode 0 even the owner is refused, once the overriding capabilities are gone.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    AAFParserSelectorResult result;
    // If the capabilities can't be dropped the test fails here, because a load that never ran
    // would leave result in its default state.
    ASSERT_TRUE(runWithoutReadOverride([&] { result = AAFParserSelector::load(locked, {}); }));
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message, "Turnvale isn\u2019t allowed to read from this location.")
        << *result.failure->diagnostic;
    EXPECT_NE(result.failure->diagnostic->find("Permission denied"), std::string::npos) << *result.failure->diagnostic;
}

TEST(AAFParserSelector, TruncatedFixtureIsCutOff)
{
    const fs::path source = openingtest::fixturesFolder() / "editors" / "one_audio_clip.aaf";
    if (!fs::exists(source))
        GTEST_SKIP() << "fixtures absent: " << source;
    ScratchFolder scratch;
    auto bytes = openingtest::readBytes(source);
    // Keeps the first third, so the beginning is intact and only the tail is missing.
    bytes.resize(bytes.size() / 3);
    const fs::path file = scratch.path() / "cut.aaf";
    openingtest::writeBytes(file, bytes);
    const auto result = AAFParserSelector::load(file, {});
    ASSERT_EQ(result.status, AAFDocumentLoadStatus::failed);
    ASSERT_TRUE(result.failure);
    // Only the start of the sentence is compared, as the byte count after it depends on the
    // fixture's size.
    EXPECT_TRUE(result.failure->message.starts_with("This file was cut off before it finished writing \u2014 only "))
        << result.failure->message;
}

TEST(AAFParserSelector, FixtureOpensAndMaps)
{
    const fs::path file = openingtest::fixturesFolder() / "generated" / "mc_turnover_25fps.aaf";
    if (!fs::exists(file))
        GTEST_SKIP() << "fixtures absent: " << file;
    const auto result = AAFParserSelector::load(file, {});
    ASSERT_EQ(result.status, AAFDocumentLoadStatus::opened) << result.message;
    ASSERT_TRUE(result.timelineDocument);
    EXPECT_EQ(result.timelineDocument->tracks.size(), 4U);
    // The parsed clips are not kept beside the mapped ones for the life of the open.
    EXPECT_TRUE(result.parsedDocument.tracks.empty());
    // A successful open keeps the origin token, which still identifies the parsed document after
    // its tracks have been emptied.
    ASSERT_TRUE(result.origin);
    EXPECT_FALSE(result.failure);
    EXPECT_NE(result.message.find("Mapped tracks: 4"), std::string::npos);
}

} // namespace
} // namespace turnvale
