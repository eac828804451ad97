/*
 * Runs ClipAudioExporter against real files in a scratch folder and checks the audio it writes,
 * the report it returns and what it leaves on disk when something goes wrong. ExportBench supplies
 * the staged source, the plans and the authorization; a test then runs the exporter and reads the
 * results back. The hooks and the progress callback let a test step in between writing a scratch
 * file and publishing it, or in the middle of a file. Problems with a single file become entries
 * in the report's failures, while a cancel, a foreign scratch item or an interrupted replacement
 * ends the run with a ClipExportError that lists what was already published.
 */
#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportRateConverter.h"

#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace turnvale {
namespace {

using exporttest::ScratchFolder;
namespace fs = std::filesystem;
using Role = ApprovedLocation::DirectoryRole;

// A stereo staged file of 100000 frames (more than one chunk), a 2-channel
// source for plans and an approved output folder.
struct ExportBench {
    // The output folder is made before the policy evaluates it, and the policy must exist before
    // it can give a location.
    ExportBench()
    {
        out = dir.folder("home/Out");
        staged = dir.path / "staged.wav";
        exporttest::writeStagedFile(staged, 2, 100000);
        policy = exporttest::testPolicy(dir.path / "home");
        location = policy.evaluate(out, Role::destination);
    }

    // Builds a plan for the frames from start up to but not including end. Channels are numbered
    // from 1 in the staged file, and their order in the list is their order in the output, so the
    // default {2, 1} swaps left and right and exposes any mix-up.
    ClipExportPlan plan(const std::string& name, std::int64_t start, std::int64_t end,
                        std::vector<std::int64_t> essenceChannels = {2, 1}) const
    {
        ClipExportPlan p;
        p.clipName = name;
        p.fileName = name + ".wav";
        for (std::size_t i = 0; i < essenceChannels.size(); ++i)
            p.channels.push_back({0, staged, essenceChannels[i], static_cast<std::int64_t>(i)});
        p.sampleRateHz = 48000;
        p.bitsPerSample = 24;
        p.outputSampleRateHz = 48000;
        p.outputFormat = BWFSampleFormat::int24;
        p.startFrame = start;
        p.endFrame = end;
        p.timeReferenceFrames = 123456789;
        return p;
    }

    // Authorizes the plans' file names against the folder as it is at this call. Tests rely on the
    // timing: files placed before it are known to the authorization, files placed after it are
    // late arrivals. Names in replace are given in lower case.
    AudioDestinationAuthorization authorize(const std::vector<ClipExportPlan>& plans,
                                            const std::set<std::string>& replace = {}) const
    {
        std::vector<std::string> names;
        for (const auto& p : plans)
            names.push_back(p.fileName);
        return authorizeAudioOutputs(location, names, replace, policy, ProtectedSourceSet());
    }

    ScratchFolder dir;
    fs::path out;
    fs::path staged;
    ExportDestinationPolicy policy;
    ApprovedLocation location;
};

TEST(ClipAudioExporter, WritesEachChannelFromItsSourceSampleExact)
{
    ExportBench b;
    auto swapped = b.plan("Swapped", 1000, 90000);
    // The staged file has 100000 frames, so this span holds 1000 real frames followed by 1000 past
    // the end.
    auto pastEnd = b.plan("PastEnd", 99000, 101000, {1});
    pastEnd.grantedTrailingHandleFrames = 0;
    auto toFloat44 = b.plan("Float44", 0, 48000, {1, 2});
    toFloat44.outputFormat = BWFSampleFormat::float32;
    toFloat44.outputSampleRateHz = 44100;
    // The staged file has only two channels, so channel 3 makes this plan fail while the plans
    // after it still run.
    auto missing = b.plan("Missing", 0, 100, {1, 3});
    auto empty = b.plan("Empty", 500, 500, {1});
    const std::vector<ClipExportPlan> plans = {swapped, pastEnd, toFloat44, missing, empty};

    std::vector<ClipExportProgress> progress;
    const auto report = ClipAudioExporter::run(plans, {}, b.authorize(plans),
                                               [&](const ClipExportProgress& p) { progress.push_back(p); });

    // The failed plan leaves no gap in written, so the indexes used below are 0 for Swapped, 1 for
    // PastEnd, 2 for Float44 and 3 for Empty.
    ASSERT_EQ(report.written.size(), 4u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].fileName, "Missing.wav");
    // The missing channel is not filled with another channel's audio.
    EXPECT_EQ(report.failures[0].message, "its staged audio has no channel 3 (the file holds 2 channels), so the clip "
                                          "was left out rather than filled with another channel's audio");
    EXPECT_FALSE(fs::exists(b.out / "Missing.wav"));
    EXPECT_EQ(report.plannedCount, 5);
    EXPECT_TRUE(exporttest::scratchItems(b.out).empty());

    const auto source = exporttest::readAllFrames(b.staged);
    const auto swappedBack = exporttest::readAllFrames(b.out / "Swapped.wav");
    ASSERT_EQ(swappedBack.size(), 89000u * 2);
    for (std::size_t j = 0; j < 89000; ++j) {
        // Samples are interleaved, so output frame j starts at 2 * j. Its first sample must be the
        // second channel of source frame j + 1000, because the plan starts at 1000 and swaps the
        // channels.
        ASSERT_EQ(swappedBack[2 * j], source[2 * (j + 1000) + 1]) << j;
        ASSERT_EQ(swappedBack[2 * j + 1], source[2 * (j + 1000)]) << j;
    }
    std::string history;
    EXPECT_EQ(exporttest::bextTimeReference(b.out / "Swapped.wav", &history), 123456789u);
    EXPECT_EQ(history, "A=PCM,F=48000,W=24,M=stereo,T=Turnvale\r\n");
    EXPECT_EQ(report.written[0].frameCount, 89000);
    EXPECT_EQ(report.written[0].byteCount, static_cast<std::int64_t>(fs::file_size(b.out / "Swapped.wav")));
    // The identity in the report must be that of the file at its final name, so it can be used
    // later to tell whether that file was replaced.
    EXPECT_EQ(report.written[0].publishedIdentity, FileIdentity::probePath(b.out / "Swapped.wav").identity);

    // Frames past the staged file's end are silence, at full length.
    const auto tail = exporttest::readAllFrames(b.out / "PastEnd.wav");
    ASSERT_EQ(tail.size(), 2000u);
    // The last real sample: output frame 999 is source frame 99000 + 999 = 99999. The source is
    // stereo and the output mono, hence the factor 2 on one side only.
    EXPECT_EQ(tail[999], source[2 * 99999]);
    EXPECT_EQ(tail[1000], 0.0f);
    EXPECT_EQ(tail[1999], 0.0f);

    // Converted: the length at the new rate, the source rate in F=.
    auto converted = AudioFile::openForReading(b.out / "Float44.wav");
    EXPECT_EQ(converted->sampleRate(), 44100);
    EXPECT_TRUE(converted->isFloatEncoding());
    EXPECT_NEAR(static_cast<double>(converted->length()), 44100.0, 2.0);
    EXPECT_EQ(report.written[2].frameCount, static_cast<std::int64_t>(converted->length()));
    EXPECT_EQ(report.written[2].sourceSampleRateHz, 48000);
    exporttest::bextTimeReference(b.out / "Float44.wav", &history);
    EXPECT_EQ(history, "A=PCM,F=48000,W=32,M=stereo,T=Turnvale\r\n");

    // An empty span is a valid file with an empty data chunk.
    EXPECT_EQ(AudioFile::openForReading(b.out / "Empty.wav")->length(), 0u);

    // Progress counts source frames and ends complete with no name.
    ASSERT_FALSE(progress.empty());
    // The total of 139100 includes the 100 frames of the plan that fails; the empty plan adds
    // nothing. The last progress therefore stops at 139000 frames, yet counts all 5 files as
    // completed.
    const std::int64_t total = 89000 + 2000 + 48000 + 100;
    // The clip left out never read its frames.
    EXPECT_EQ(progress.back(), (ClipExportProgress{5, 5, total - 100, total, ""}));
    // Progress may repeat a frame count but must not go back, even where one file ends and the
    // next begins or where a plan fails.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].framesWritten, progress[i - 1].framesWritten);
}

// Every channel of one file in order, at its own rate and depth: the bytes
// are copied, and must be exactly what the converting path writes.
TEST(ClipAudioExporter, UnconvertedAudioIsCopiedBitForBit)
{
    ExportBench b;
    // Channels 1 and 2 in order, from one file at the same rate and depth, meet the conditions for
    // copying bytes; the default channel order would not.
    auto copied = b.plan("Copied", 1000, 90000, {1, 2});
    auto converted = b.plan("Converted", 1000, 90000, {1, 2});
    converted.channels[1].url = b.dir.path / "staged-link.wav"; // another name: not one file, so converted
    fs::create_hard_link(b.staged, converted.channels[1].url);
    // Also qualifies for copying but runs 1000 frames past the end, so the copying path has to
    // supply the silence itself.
    auto tail = b.plan("Tail", 99000, 101000, {1, 2});
    const std::vector<ClipExportPlan> plans = {copied, converted, tail};
    const auto report = ClipAudioExporter::run(plans, {}, b.authorize(plans), {});
    ASSERT_EQ(report.written.size(), 3u);
    const auto a = exporttest::readAll(b.out / "Copied.wav");
    const auto c = exporttest::readAll(b.out / "Converted.wav");
    ASSERT_EQ(a.size(), c.size());
    // Each frame takes 2 channels of 3 bytes, so the audio is the last 89000 * 6 = 534000 bytes.
    // Only that part is compared, since the test makes no claim about the headers.
    const std::size_t header = a.size() - 89000 * 6;
    EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(header), a.end(),
                           c.begin() + static_cast<std::ptrdiff_t>(header)));
    const auto source = exporttest::readAllFrames(b.staged);
    const auto back = exporttest::readAllFrames(b.out / "Tail.wav");
    ASSERT_EQ(back.size(), 4000u);
    // Real frame 999 is the last one, at samples 1998 and 1999 of the stereo output; from sample
    // 2000 on there is silence.
    EXPECT_EQ(back[1998], source[2 * 99999]);
    EXPECT_EQ(back[1999], source[2 * 99999 + 1]);
    EXPECT_EQ(back[2000], 0.0f);
    EXPECT_EQ(back[3999], 0.0f);
    EXPECT_EQ(report.written[2].frameCount, 2000);
}

TEST(ClipAudioExporter, DitherFollowsTheSourceAndTheWrittenDepth)
{
    ExportBench b;
    // int24 source as int24: exact; as int16: dithered, so not simply rounded.
    auto exact = b.plan("Exact", 0, 4000, {1});
    auto to16 = b.plan("To16", 0, 4000, {1});
    // Going from 24 to 16 bits loses precision, which is what calls for dither; the plan above
    // keeps its depth and must come back exact.
    to16.outputFormat = BWFSampleFormat::int16;
    const std::vector<ClipExportPlan> plans = {exact, to16};
    const auto report = ClipAudioExporter::run(plans, {}, b.authorize(plans), {});
    ASSERT_EQ(report.written.size(), 2u);
    const auto source = exporttest::readAllFrames(b.staged);
    const auto back24 = exporttest::readAllFrames(b.out / "Exact.wav");
    const auto back16 = exporttest::readAllFrames(b.out / "To16.wav");
    int differsFromRounding = 0;
    for (std::size_t j = 0; j < 4000; ++j) {
        ASSERT_EQ(back24[j], source[2 * j]);
        // The value plain rounding to 16 bits would give, where one step is 1/32768. Dither may
        // move a sample off it, but the result must stay within 3 steps of the source.
        const float rounded = std::nearbyint(source[2 * j] * 32768.0f) / 32768.0f;
        EXPECT_NEAR(back16[j], source[2 * j], 3.0 / 32768.0);
        differsFromRounding += back16[j] != rounded ? 1 : 0;
    }
    // An exporter that only rounded would score 0 here. The threshold is kept far below 4000
    // because dithered samples can still land on the rounded value.
    EXPECT_GT(differsFromRounding, 100);
}

// A converted file holds every frame of its span at the new rate: the rational
// length rounded to the nearest frame, never one short.
TEST(ClipAudioExporter, ConvertedFilesHoldTheirWholeSpanAtTheNewRate)
{
    // The expected length is frames * outputRate / 48000, rounded to nearest. For example, 1000
    // frames at 44100 Hz give 918.75 and so 919, while 7 frames give 6.43 and so 6.
    struct Row {
        std::int64_t frames;
        std::int64_t outputRate;
        BWFSampleFormat format;
        std::int64_t expected;
    };
    const std::vector<Row> rows = {
        {48000, 44100, BWFSampleFormat::int16, 44100}, // exact
        {48001, 44100, BWFSampleFormat::int16, 44101}, // 44100.919
        {1000, 44100, BWFSampleFormat::int16, 919},    // 918.75
        {65537, 44100, BWFSampleFormat::int16, 60212}, // 60212.1: past one chunk
        {90001, 44100, BWFSampleFormat::int24, 82688}, // 82688.42
        {7, 44100, BWFSampleFormat::int16, 6},         // 6.43
        {1, 44100, BWFSampleFormat::float32, 1},       // 0.919
        {1001, 96000, BWFSampleFormat::int24, 2002},   // upward
        {999, 32000, BWFSampleFormat::int16, 666},     // 666.0
        {1000, 22050, BWFSampleFormat::int16, 459},    // 459.375
    };
    ExportBench b;
    std::vector<ClipExportPlan> plans;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Starting at frame 100 avoids the special case of the file's beginning, and the longest
        // row ends at 90101, still inside the staged 100000 frames, so no silence is mixed in.
        auto plan = b.plan("R" + std::to_string(i), 100, 100 + rows[i].frames);
        plan.outputSampleRateHz = rows[i].outputRate;
        plan.outputFormat = rows[i].format;
        plans.push_back(plan);
    }
    const auto report = ClipAudioExporter::run(plans, {}, b.authorize(plans), {});
    ASSERT_EQ(report.written.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The length is checked in three places: the calculation alone, the count in the report,
        // and the file read back. They must agree, or the report would describe a file other than
        // the one written.
        EXPECT_EQ(
            ExportRateConverter::outputFrames(static_cast<std::uint64_t>(rows[i].frames), 48000, rows[i].outputRate),
            static_cast<std::uint64_t>(rows[i].expected))
            << i;
        EXPECT_EQ(report.written[i].frameCount, rows[i].expected) << i;
        auto back = AudioFile::openForReading(b.out / plans[i].fileName);
        EXPECT_EQ(static_cast<std::int64_t>(back->length()), rows[i].expected) << i;
        EXPECT_EQ(back->sampleRate(), static_cast<double>(rows[i].outputRate)) << i;
    }
}

TEST(ClipAudioExporter, ClashesAfterApprovalFailOnlyThatFileAndReplaceOnlyTheApprovedOne)
{
    ExportBench b;
    // Both files must exist before authorize is called below, so that one is a known clash and the
    // other an approved replacement.
    const auto keep = b.dir.file("home/Out/Taken.wav", "someone else's");
    const auto old = b.dir.file("home/Out/Old.wav", "old take");
    const std::vector<ClipExportPlan> plans = {b.plan("Taken", 0, 10), b.plan("Old", 0, 10), b.plan("Late", 0, 10)};
    // Taken.wav was there but not approved for replacement; Late.wav appears
    // after approval; Old.wav is approved for replacement.
    const auto authorization = b.authorize(plans, {"old.wav"});
    b.dir.file("home/Out/Late.wav", "arrived late");
    // Taken before the run, to show afterwards that a new file took the place of the old one.
    const auto oldIdentity = FileIdentity::probePath(old).identity;

    const auto report = ClipAudioExporter::run(plans, {}, authorization, {});
    // Failures keep the order of the plans. The first clash does not stop the run, since Old.wav
    // comes after Taken.wav and is still written.
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].fileName, "Taken.wav");
    EXPECT_NE(report.failures[0].message.find("was not approved for replacement"), std::string::npos);
    EXPECT_EQ(report.failures[1].fileName, "Late.wav");
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_EQ(report.written[0].fileName, "Old.wav");
    EXPECT_EQ(exporttest::readAll(keep), std::vector<unsigned char>({'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l',
                                                                     's', 'e', '\'', 's'}));
    // Twelve bytes is the length of "arrived late", so the late file kept its content.
    EXPECT_EQ(fs::file_size(b.out / "Late.wav"), 12u);
    // A changed identity means the old file was replaced by another one, not overwritten in place.
    EXPECT_NE(FileIdentity::probePath(old).identity, oldIdentity);
    EXPECT_EQ(AudioFile::openForReading(old)->length(), 10u);
    EXPECT_TRUE(exporttest::scratchItems(b.out).empty());
}

TEST(ClipAudioExporter, ScratchSwappedBetweenWriteAndPublishStopsAndListsWhatWasPublished)
{
    ExportBench b;
    const std::vector<ClipExportPlan> plans = {b.plan("One", 0, 10), b.plan("Two", 0, 10), b.plan("Three", 0, 10)};
    ClipAudioExporter::TestHooks hooks;
    fs::path planted;
    // Runs after a scratch file is written and before it is published, and acts only on the second
    // plan, so that one file is already out when the error comes.
    hooks.afterWrite = [&](const fs::path& scratch, const std::string& name) {
        if (name != "Two.wav")
            return;
        // Made while the scratch file still exists, so it is another inode.
        std::ofstream(b.dir.path / "planted") << "planted";
        // The rename puts the planted file at the scratch path, so the path is the same but the
        // identity is not.
        fs::rename(b.dir.path / "planted", scratch);
        planted = scratch;
    };
    try {
        ClipAudioExporter::run(plans, {}, b.authorize(plans), {}, {}, &hooks);
        FAIL() << "no error";
    } catch (const ClipExportError& error) {
        // Unlike a name clash, this ends the whole run: Three.wav is never attempted, and the
        // error carries the list of what was published before it.
        EXPECT_EQ(error.kind(), ClipExportError::Case::scratchNotOwned);
        EXPECT_EQ(error.description(), "“Two.wav” was not published: a different file now occupies its temporary "
                                       "location. Nothing at the destination was changed, and the rest of the export "
                                       "was stopped.");
        ASSERT_EQ(error.published.size(), 1u);
        EXPECT_EQ(error.published[0].fileName, "One.wav");
    }
    // The planted file is not ours: left alone.
    EXPECT_EQ(fs::file_size(planted), 7u);
    EXPECT_FALSE(fs::exists(b.out / "Two.wav"));
    EXPECT_FALSE(fs::exists(b.out / "Three.wav"));
}

TEST(ClipAudioExporter, CancelStopsBetweenChunksAndRemovesOnlyItsScratch)
{
    ExportBench b;
    const std::vector<ClipExportPlan> plans = {b.plan("One", 0, 10), b.plan("Long", 0, 100000)};
    std::stop_source stop;
    const auto report = [&](const ClipExportProgress& p) {
        // framesWritten counts across the whole run and One.wav accounts for 10, so a larger value
        // means part of Long.wav has been written. Its 100000 frames are more than one chunk,
        // which leaves a point between chunks where the stop can be noticed.
        if (p.currentFileName == "Long.wav" && p.framesWritten > 10)
            stop.request_stop();
    };
    try {
        ClipAudioExporter::run(plans, {}, b.authorize(plans), report, stop.get_token());
        FAIL() << "no error";
    } catch (const ClipExportError& error) {
        EXPECT_EQ(error.kind(), ClipExportError::Case::cancelled);
        EXPECT_EQ(error.description(), "export cancelled");
        // Files finished before the cancel stay published and are listed in the error.
        ASSERT_EQ(error.published.size(), 1u);
    }
    EXPECT_TRUE(exporttest::scratchItems(b.out).empty());
    EXPECT_TRUE(fs::exists(b.out / "One.wav"));
    EXPECT_FALSE(fs::exists(b.out / "Long.wav"));
}

TEST(ClipAudioExporter, SubstitutedFolderEndsTheLoopWithARefusal)
{
    ExportBench b;
    const std::vector<ClipExportPlan> plans = {b.plan("One", 0, 10), b.plan("Two", 0, 10), b.plan("Three", 0, 10)};
    ClipAudioExporter::TestHooks hooks;
    hooks.afterWrite = [&](const fs::path&, const std::string& name) {
        if (name != "Two.wav")
            return;
        // The approved folder moves away and an empty one takes its path, so a check by path alone
        // would not notice the change.
        fs::rename(b.out, b.dir.path / "home/Moved");
        fs::create_directory(b.out);
    };
    std::vector<ClipExportProgress> progress;
    const auto report = ClipAudioExporter::run(plans, {}, b.authorize(plans),
                                               [&](const ClipExportProgress& p) { progress.push_back(p); }, {}, &hooks);
    // One.wav was published before the swap and stays in the report, although it now lies in the
    // moved folder. The refusal is reported once for the run, not as a failure of each remaining
    // file, and run returns normally.
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_TRUE(report.refusal);
    EXPECT_TRUE(fs::is_empty(b.out));
    // The closing progress counts all three plans, although only one was published, so a progress
    // display can still reach its end.
    EXPECT_EQ(progress.back().filesCompleted, 3);
    EXPECT_EQ(progress.back().currentFileName, "");
}

// What the exporter says of a folder it may not write into, and that it writes
// nothing there. Folder permissions bind no privileged user, so a privileged run
// asks as an unprivileged one, in a child that owns the folder.
std::string folderRefusal(const std::vector<ClipExportPlan>& plans, const AudioDestinationAuthorization& authorization)
{
    // Every outcome becomes text, because text is all the forked child can send back. An exception
    // that escaped there would unwind into the child's copy of the test runner.
    try {
        ClipAudioExporter::run(plans, {}, authorization, {});
        return "no error";
    } catch (const ClipExportError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return std::string("another error: ") + error.what();
    } catch (...) {
        return "another error";
    }
}

TEST(ClipAudioExporter, FolderCheckedBeforeAnythingIsWritten)
{
    ExportBench b;
    const std::vector<ClipExportPlan> plans = {b.plan("One", 0, 10)};
    // Authorized while the folder can still be written; the permissions change only afterwards, so
    // it is run that must notice.
    const auto authorization = b.authorize(plans);
    const std::string expected = "destination not writable: " + b.out.string();
    if (::geteuid() != 0) {
        fs::permissions(b.out, fs::perms::owner_read | fs::perms::owner_exec);
        // Checks the setup itself: if this user could still write here, the refusal tested below
        // would prove nothing.
        ASSERT_NE(::access(b.out.c_str(), W_OK), 0) << "this user writes into a folder it may not";
        EXPECT_EQ(folderRefusal(plans, authorization), expected);
        EXPECT_TRUE(fs::is_empty(b.out));
        return;
    }
    constexpr uid_t nobody = 65534;
    // The child reaches the folder through the scratch folders, owns it, and is
    // refused by its permissions alone.
    for (fs::path p = b.out.parent_path(); p != b.dir.path.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    // The child must also be able to read the staged audio, so that the folder's permissions are
    // the only obstacle left.
    fs::permissions(b.staged, fs::perms::others_read, fs::perm_options::add);
    // Only the owner or a privileged user may change a folder's mode, so the child needs to own it
    // for its own chmod to work.
    ASSERT_EQ(::chown(b.out.c_str(), nobody, nobody), 0);
    // The child's expectations would be lost with its process, so it sends its text through this
    // pipe and the parent does the checking.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string said;
        // The group is changed first, because after the user is changed the process no longer has
        // the right to change its group. The access checks before and after chmod then show that
        // the mode alone took the write permission away. Each failed step sends its own text,
        // which cannot equal the expected one.
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            said = "could not become an unprivileged user";
        else if (::access(b.out.c_str(), W_OK) != 0)
            said = "the folder was not writable before its permissions changed";
        else if (::chmod(b.out.c_str(), S_IRUSR | S_IXUSR) != 0 || ::access(b.out.c_str(), W_OK) == 0)
            said = "the folder stayed writable";
        else
            said = folderRefusal(plans, authorization);
        // The child then leaves through _exit, which runs no destructors or exit handlers;
        // otherwise its copy of the bench could clean up the scratch folder the parent is still
        // using.
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    // The loop ends when read returns 0, which happens only once every write end is closed. That
    // is why the parent closes its own end first.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    // Called after the pipe is drained, to collect the finished child. The verdict comes from the
    // text, not from the exit status.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(fs::is_empty(b.out));
}

TEST(ClipAudioExporter, InterruptedReplacementTexts)
{
    ScratchFolder dir;
    const auto scratch = dir.file(".turnvale-export-X.wav", "original");
    const auto final = dir.path / "Take.wav";
    // The identity of the file at the scratch path, used as that of the original, which describes
    // a replacement that stopped after the two files had changed places.
    const auto original = FileIdentity::probePath(scratch).identity;
    // The replaced file sits at the scratch location: named once.
    auto error = ClipAudioExporter::describeInterruptedReplacement("Operation not permitted", std::nullopt, "Take.wav",
                                                                   final, original, scratch);
    EXPECT_EQ(error.description(),
              "Replacing “Take.wav” failed partway (Operation not permitted). Your original file was preserved at “" +
                  scratch.string() + "”. “" + final.string() +
                  "” may now be in an uncertain state — do not move, delete, or overwrite any of these locations until "
                  "you have inspected them. No cleanup was performed after the failure, and the rest of the export "
                  "was stopped.");
    // Something else at the scratch location; the original nowhere to be found.
    error = ClipAudioExporter::describeInterruptedReplacement("x", std::nullopt, "Take.wav", final,
                                                              FileIdentity{1, 2, FileIdentity::Kind::file}, scratch);
    // The made-up identity matches neither location, so the text must admit that the original was
    // not found, while still naming the item at the scratch path.
    EXPECT_NE(error.description().find("Where your original file ended up could not be established. An item was "
                                       "preserved at this export's temporary location “" + scratch.string() + "”. "),
              std::string::npos);
    EXPECT_EQ(TemporaryItemState({TemporaryItemState::Kind::unreadable, "/a/b"}).sentence(std::nullopt),
              "This export's temporary location “/a/b” could not be examined, so whether anything is there is unknown; "
              "inspect it too. ");
    // A default state has nothing to report and adds no sentence to the message.
    EXPECT_EQ(TemporaryItemState{}.sentence(std::nullopt), "");
    EXPECT_EQ(ExportRateConversionUnavailable("a.wav", 48000, 44100, 1).description(),
              "“a.wav” could not be written at 44100 Hz — its audio is 48000 Hz across 1 channel, and this system "
              "would not build a sample-rate converter for it. Exporting at the clip's own rate will work.");
    EXPECT_EQ(ExportVerificationFailure("a.wav", ExportVerificationFailure::notTheWrittenFile).description(),
              "“a.wav” could not be verified in place after it was published — what is there now is not the file this "
              "export wrote.");
}

TEST(ClipAudioExporter, ReplacementThatCannotCompleteTouchesNothing)
{
    ExportBench b;
    const auto old = b.dir.file("home/Out/Old.wav", "old take");
    const std::vector<ClipExportPlan> plans = {b.plan("Old", 0, 10), b.plan("Next", 0, 10)};
    ClipAudioExporter::TestHooks hooks;
    fs::path moved = b.dir.path / "elsewhere.wav";
    // Moves the approved original away just before publishing, so the replacement finds nothing at
    // the destination to replace.
    hooks.beforePublish = [&](const fs::path&, const std::string&) { fs::rename(old, moved); };
    try {
        ClipAudioExporter::run(plans, {}, b.authorize(plans, {"old.wav"}), {}, {}, &hooks);
        FAIL() << "no error";
    } catch (const ClipExportError& error) {
        EXPECT_EQ(error.kind(), ClipExportError::Case::replacementInterrupted);
        // The original now lies at a path the exporter does not know, so it must report no
        // location rather than guess one.
        EXPECT_FALSE(error.originalAt());
        // What is present at the temporary location is the newly written take, which never reached
        // its final name.
        EXPECT_EQ(error.temporaryLocation().kind, TemporaryItemState::Kind::present);
    }
    // No cleanup: the scratch item stays for the user to inspect.
    EXPECT_EQ(exporttest::scratchItems(b.out).size(), 1u);
    // The interrupted replacement ends the run, so the second plan is never published.
    EXPECT_FALSE(fs::exists(b.out / "Next.wav"));
}

} // namespace
} // namespace turnvale
