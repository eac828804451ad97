#pragma once

// What the whole-window benches share: how many timed iterations a row runs,
// and a window holding a turnover with every clip selected.

#include "bench/BenchProcesses.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/WaveformComputeService.h"

// Brings Qt's keywords: after the libraries' headers, which use them as names.
#include "bench/BenchEventLoop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace benchwindow {

// The count in the environment variable `name`, else `fallback`.
inline int iterationsFrom(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

// The main window (offscreen) over settings of its own, shown.
struct ShownWindow {
    ShownWindow() { window->show(); }

    turnvale::MainContentView& view() { return window->content(); }
    turnvale::MainWindowModel& model() { return view().model(); }

    benchprocess::ScratchFolder home{"turnvale-bench"};
    turnvale::AppSettings settings{QString::fromStdString((home / "settings.ini").string())};
    std::unique_ptr<turnvale::MainWindow> window =
        std::make_unique<turnvale::MainWindow>(std::make_shared<turnvale::QtMainQueue>(), settings);
};

// Opens `file` in the window, waits until its waveforms are built (drawing
// them as they come is no bench's time) and selects every one of its
// `clips` clips; why not, when it could not.
inline std::optional<std::string> openAndSelectEveryClip(
    turnvale::MainContentView& view, const std::filesystem::path& file, int clips)
{
    using namespace std::chrono_literals;
    turnvale::MainWindowModel& model = view.model();
    model.openDocument(file, std::make_shared<turnvale::FileAccess>(file));
    if (!benchprocess::runUntil([&] { return model.session() != nullptr && model.displayedDocument(); }, 600s))
        return "the open did not finish: " + file.string();
    turnvale::WaveformComputeService& waveforms = view.coordinator().waveforms();
    if (!benchprocess::runUntil(
            [&] {
                return waveforms.totalEssenceCount() > 0
                    && waveforms.completedEssenceCount() == waveforms.totalEssenceCount();
            },
            600s))
        return std::string("the waveforms were not built");
    turnvale::ClipSelectionSet all;
    for (const auto& track : model.displayedDocument()->document().tracks)
        for (const auto& clip : track.clips) all.insert({track.id, clip.id});
    if (static_cast<int>(all.size()) != clips)
        return "the turnover holds " + std::to_string(all.size()) + " clips";
    model.setSelection(turnvale::TimelineSelection::ofClips(std::move(all)));
    model.settle();
    return std::nullopt;
}

} // namespace benchwindow
