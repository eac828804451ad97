#include "Turnvale/opening/EarlyDocumentLoad.h"

#include "OpeningTestSupport.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <stdexcept>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::ScratchFolder;

// A parser whose parse waits for the test, then fails: the loader's lines and
// answer come out at a moment the test chooses.
struct GatedParser {
    std::promise<void> entered;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();

    AAFParserSelector::ParserOperations operations()
    {
        AAFParserSelector::ParserOperations ops;
        ops.parse = [this](const fs::path&) -> keelson::AAFNativeParseResult {
            entered.set_value();
            opened.wait();
            throw std::runtime_error("gated");
        };
        ops.inspect = [](const fs::path&) {
            return keelson::AAFInspectionOutcome{keelson::AAFInspectionOutcome::InternalFailure{"gated"}};
        };
        return ops;
    }
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    return lines;
}

struct Told {
    std::vector<std::uint64_t> sizes;
    std::vector<LoaderProgress> progress;
    std::vector<LoaderAnswer> answers;
};

LoaderListener listenerInto(Told& told)
{
    LoaderListener listener;
    listener.sizeKnown = [&told](std::uint64_t bytes) { told.sizes.push_back(bytes); };
    listener.progress = [&told](const LoaderProgress& event) { told.progress.push_back(event); };
    return listener;
}

// Starts the early load of a file of `bytes` bytes with standard output
// captured, and waits until it is parsing.
fs::path startCapturedUntilParsing(const ScratchFolder& scratch, std::size_t bytes, GatedParser& parser)
{
    const fs::path file = scratch.path() / "early.aaf";
    openingtest::writeBytes(file, std::vector<std::uint8_t>(bytes, 1));
    testing::internal::CaptureStdout();
    EarlyDocumentLoad::start(file, parser.operations());
    parser.entered.get_future().wait();
    return file;
}

// Whether the open takes the load while it is still parsing or once it has
// answered, it sees the same thing, and the loader's lines come out after the
// open's own line, in the loader's order.
class EarlyDocumentLoadAttach : public testing::TestWithParam<bool> {};

TEST_P(EarlyDocumentLoadAttach, HandsOverLinesProgressAndAnswerInOrderAfterTheOpensOwnLine)
{
    const bool whileParsing = GetParam();
    ScratchFolder scratch;
    GatedParser parser;
    const fs::path file = startCapturedUntilParsing(scratch, 5000, parser);
    if (!whileParsing) {
        parser.gate.set_value();
        WorkerPool::waitUntilEveryPoolIdle();
    }
    writeStandardOutputLine("[TurnvaleOpen] open start");
    const auto load = EarlyDocumentLoad::take(file);
    ASSERT_NE(load, nullptr);
    Told told;
    load->attach(listenerInto(told), {}, [&told](LoaderAnswer answer) { told.answers.push_back(std::move(answer)); });
    if (whileParsing) {
        parser.gate.set_value();
        WorkerPool::waitUntilEveryPoolIdle();
    }
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(linesOf(out),
        (std::vector<std::string>{"[TurnvaleOpen] open", "[TurnvaleOpen] source_pin", "[TurnvaleOpen] prewarm",
            "[TurnvaleOpen] dispatch", "[TurnvaleOpen] parser=keelson_native", "[TurnvaleOpen] inspect"}))
        << out;
    EXPECT_EQ(told.sizes, std::vector<std::uint64_t>{5000});
    EXPECT_EQ(told.progress,
        (std::vector<LoaderProgress>{LoaderProgress::readingFile(5000), LoaderProgress::buildingTimeline()}));
    ASSERT_EQ(told.answers.size(), 1u);
    EXPECT_EQ(told.answers[0].result.status, AAFDocumentLoadStatus::failed);
    EXPECT_EQ(told.answers[0].resolvedPath, fs::canonical(file));
    EXPECT_TRUE(told.answers[0].firstPin.isPresent());
}

INSTANTIATE_TEST_SUITE_P(WhenTaken, EarlyDocumentLoadAttach, testing::Values(true, false),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "whileParsing" : "afterAnswer"; });

TEST(EarlyDocumentLoad, OnlyItsOwnFileTakesItOnceAndADiscardedLoadSaysNothing)
{
    ScratchFolder scratch;
    GatedParser parser;
    const fs::path file = startCapturedUntilParsing(scratch, 100, parser);
    EXPECT_EQ(EarlyDocumentLoad::take(scratch.path() / "other.aaf"), nullptr);
    EarlyDocumentLoad::discard();
    EXPECT_EQ(EarlyDocumentLoad::take(file), nullptr);
    parser.gate.set_value();
    WorkerPool::waitUntilEveryPoolIdle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Taken once: a second open of the same file loads it itself.
    GatedParser second;
    EarlyDocumentLoad::start(file, second.operations());
    second.gate.set_value();
    EXPECT_NE(EarlyDocumentLoad::take(file), nullptr);
    EXPECT_EQ(EarlyDocumentLoad::take(file), nullptr);
    WorkerPool::waitUntilEveryPoolIdle();
}

} // namespace
} // namespace turnvale
