#pragma once

#include "Turnvale/export/run/ExportCoordinator.h"

#include <QSettings>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale::exporttest {

// Panels that answer from scripts and record what they showed.
struct ScriptedPanels final : ExportPanels {
    std::deque<std::optional<std::filesystem::path>> folders;
    std::deque<int> answers;
    std::vector<ExportAlert> alerts;
    std::vector<std::optional<std::filesystem::path>> startFolders;
    int foldersShown = 0;

    std::optional<std::filesystem::path> runAudioFolderPanel(const std::string&,
                                                             const std::optional<std::filesystem::path>& start) override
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
