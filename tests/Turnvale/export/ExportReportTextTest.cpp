/*
 * Checks the text of an export report and the rules for saving it. The first tests cover the pure
 * text steps with a fixed date and explicit time zones, so the results don't depend on the
 * machine: cleaning a line, formatting dates, proposing a file name and rendering an outcome. The
 * last one writes real files and expects the save to refuse the session's own sources, folders and
 * links, while replacing an unrelated regular file.
 */
#include "Turnvale/export/ExportReportText.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using exporttest::ScratchFolder;
namespace fs = std::filesystem;
using Date = ExportReportText::Date;

// 2025-02-03 14:07:30 UTC.
const Date feb3 = std::chrono::system_clock::from_time_t(1738591650);

TEST(ExportReportText, SanitisingDatesAndNames)
{
    EXPECT_EQ(ExportReportText::sanitizedLine(""), "");
    // The newline, U+202E, U+2028, U+2066 and U+0085 each become one U+FFFD; the tab alone becomes
    // a space.
    EXPECT_EQ(ExportReportText::sanitizedLine("a\nb\tc\u202Ed\u2028e\u2066f\u0085"),
              "a\uFFFDb c\uFFFDd\uFFFDe\uFFFDf\uFFFD");
    EXPECT_EQ(ExportReportText::sanitizedLine("Café · “x”"), "Café · “x”");

    const auto utc = ReportTimeZone::utc();
    EXPECT_EQ(ExportReportText::formatDate(feb3, "yyyy-MM-dd HH:mm", utc), "2025-02-03 14:07");
    // Fifteen hours behind UTC, 14:07 falls on the evening before: 23:07 on 2 February.
    EXPECT_EQ(ExportReportText::formatDate(feb3, "yyyy-MM-dd HH:mm", ReportTimeZone{-15 * 3600}), "2025-02-02 23:07");
    // Only the last extension is dropped, so "A.B.aaf" keeps "A.B". An empty source name falls
    // back to "Turnvale", and the time is written without its colon.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Reel 3.aaf", "Reel 3 export report 2025-02-03 1407.txt"},
        {"A.B.aaf", "A.B export report 2025-02-03 1407.txt"},
        {"", "Turnvale export report 2025-02-03 1407.txt"},
        {"NoExtension", "NoExtension export report 2025-02-03 1407.txt"},
    };
    for (const auto& [source, expected] : names)
        EXPECT_EQ(ExportReportText::defaultFileName(source, feb3, utc), expected) << source;
}

TEST(ExportReportText, RenderLeavesOutEmptySections)
{
    ExportOutcome outcome;
    outcome.headline = "Exported 1 audio file.";
    outcome.details = {"1 file written to “Stems”."};
    // The newline in the source name must not start a line of its own in the report.
    EXPECT_EQ(ExportReportText::render(outcome, feb3, "Reel\n3.aaf", ReportTimeZone::utc()),
              "Turnvale export report\nSource: Reel\uFFFD3.aaf\nDate: 2025-02-03 14:07\n\nExported 1 audio file.\n"
              "1 file written to “Stems”.\n");
    outcome.failures = {"“A” — broken"};
    outcome.writtenFiles = {"B.wav", "C\twav"};
    // An empty source keeps its "Source: " line, while "Please note", having no entries, loses
    // even its heading.
    EXPECT_EQ(ExportReportText::render(outcome, feb3, "", ReportTimeZone::utc()),
              "Turnvale export report\nSource: \nDate: 2025-02-03 14:07\n\nExported 1 audio file.\n"
              "1 file written to “Stems”.\n\nNot written\n• “A” — broken\n\nWritten\n• B.wav\n• C wav\n");
    const auto sections = ExportReportText::sections(outcome);
    // sections() still lists the empty section; leaving it out is up to render().
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[1], (ExportReportSection{"Please note", {}}));
}

TEST(ExportReportText, GuardedWrite)
{
    ScratchFolder dir;
    const auto aaf = dir.file("Reel.aaf", "aaf bytes");
    const auto media = dir.file("media.wav", "media");
    const auto cache = dir.folder("cache");
    // Another name for the same inode as media.wav, so comparing paths would not find the
    // conflict.
    fs::create_hard_link(media, dir.path / "hardlink.txt");
    // The target is never created: a write that followed the link would make other.txt appear.
    fs::create_symlink(dir.path / "other.txt", dir.path / "link.txt");
    dir.folder("folder.txt");
    const auto unrelated = dir.file("old.txt", "old");
    const auto id = [](const fs::path& p) { return FileIdentity::probePath(p).identity; };
    const ProtectedSourceSet sources({{id(aaf), ProtectedSource::Role::openedAAF, {aaf.string()}},
                                      {id(media), ProtectedSource::Role::linkedMedia, {media.string()}},
                                      {id(cache), ProtectedSource::Role::cacheRoot, {cache.string()}}});
    using Result = ExportReportText::SaveResult;
    // The cache folder is both a protected source and a folder; its row expects the
    // protected-source message, so that check has to come before the plain folder one.
    const std::vector<std::pair<fs::path, Result>> rows = {
        {aaf, Result::failed("that is the AAF this session is reading. Choose another name — nothing was written.")},
        {dir.path / "hardlink.txt",
         Result::failed("that is media this session is reading. Choose another name — nothing was written.")},
        {cache, Result::failed("that is the staged-audio folder this session is reading. Choose another name — "
                               "nothing was written.")},
        {dir.path / "folder.txt", Result::failed("a folder already has that name, and the report never replaces a folder.")},
        {dir.path / "link.txt", Result::failed("the item already with that name is not a regular file, so the report "
                                               "was not written over it.")},
        {unrelated, Result::saved("old.txt")},
        {dir.path / "new.txt", Result::saved("new.txt")},
    };
    for (const auto& [url, expected] : rows)
        EXPECT_EQ(ExportReportText::write("report\n", url, &sources), expected) << url;
    // 9 and 5 are the lengths of "aaf bytes" and "media", still as they were; 7 is "report\n" in
    // place of the 3 bytes of "old".
    EXPECT_EQ(exporttest::readAll(aaf).size(), 9u);
    EXPECT_EQ(exporttest::readAll(media).size(), 5u);
    EXPECT_EQ(exporttest::readAll(unrelated).size(), 7u);
    EXPECT_FALSE(fs::exists(dir.path / "other.txt"));
    EXPECT_FALSE(ExportReportText::write("x", std::nullopt, &sources));
    // A null source set means the conflicts cannot be checked, so even an unused name is refused.
    EXPECT_EQ(ExportReportText::write("x", dir.path / "n.txt", nullptr),
              Result::failed("this session could not establish which files it is reading, so the report was not "
                             "written anywhere."));
    EXPECT_FALSE(fs::exists(dir.path / "n.txt"));
}

} // namespace
} // namespace turnvale
