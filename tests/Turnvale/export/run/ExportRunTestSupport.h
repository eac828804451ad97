#pragma once

#include "Turnvale/export/run/AAFExportRun.h"
#include "Turnvale/export/run/ExportCoordinator.h"
#include "Turnvale/platform/FileIdentity.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <deque>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale::exporttest {

inline std::filesystem::path generated() { return openingtest::fixturesFolder() / "generated"; }

// Copies a generated fixture (and its media folder, when it has one) into
// `folder`, so links can be made to its media; answers the copy's path.
inline std::filesystem::path copyGeneratedFixture(const std::string& stem, const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(generated() / (stem + ".aaf"), folder / (stem + ".aaf"));
    if (std::filesystem::exists(generated() / (stem + "_media")))
        std::filesystem::copy(generated() / (stem + "_media"), folder / (stem + "_media"));
    return folder / (stem + ".aaf");
}

// Bytes and inode of every file of a tree, to prove sources unchanged.
inline std::map<std::filesystem::path, std::pair<std::uint64_t, std::vector<unsigned char>>>
snapshot(const std::filesystem::path& root)
{
    std::map<std::filesystem::path, std::pair<std::uint64_t, std::vector<unsigned char>>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[entry.path()] = {FileIdentity::probePath(entry.path()).identity.inode, readAll(entry.path())};
    return out;
}

// A save dialog that answers from a script and records what it was asked.
struct ScriptedSaveDialog final : AAFSaveDialog {
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<AAFSaveDialogRequest> requests;
    std::optional<std::filesystem::path> runAAFSaveDialog(const AAFSaveDialogRequest& request) override
    {
        requests.push_back(request);
        if (answers.empty())
            return std::nullopt;
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Skips a test when the shared fixtures are absent.
#define REQUIRE_FIXTURES()                                                           \
    if (!std::filesystem::exists(::turnvale::exporttest::generated() / "pt_session_48k.aaf")) \
    GTEST_SKIP() << "fixtures absent: " << ::turnvale::exporttest::generated()

// Dialogs that answer from scripts and record what they showed.
struct ScriptedDialogs final : ExportDialogs {
    std::deque<std::optional<std::filesystem::path>> folders;
    std::deque<int> answers;
    std::vector<ExportAlert> alerts;
    std::vector<std::optional<std::filesystem::path>> startFolders;
    int foldersShown = 0;

    std::optional<std::filesystem::path> runAudioFolderDialog(
        const std::string&, const std::optional<std::filesystem::path>& start) override
    {
        ++foldersShown;
        startFolders.push_back(start);
        if (folders.empty())
            return std::nullopt;
        auto next = folders.front();
        folders.pop_front();
        return next;
    }
    int runAlert(const ExportAlert& alert) override
    {
        alerts.push_back(alert);
        if (answers.empty())
            return static_cast<int>(alert.buttons.size()) - 1; // the last button: Cancel
        const int next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Settings in a private ini file.
inline std::unique_ptr<QSettings> scratchSettings(const std::filesystem::path& folder)
{
    return std::make_unique<QSettings>(QString::fromStdString((folder / "settings.ini").string()), QSettings::IniFormat);
}

} // namespace turnvale::exporttest
