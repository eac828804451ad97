#pragma once

#include <QFileDialog>

#include <filesystem>
#include <optional>

namespace turnvale {

// Makes `dialog` the Open Reference Video dialog: one existing file, the video
// name filters with an "All files" choice, starting in `startFolder` when
// given. Main thread.
void prepareReferenceVideoOpenDialog(QFileDialog& dialog, const std::optional<std::filesystem::path>& startFolder);

} // namespace turnvale
