#pragma once

// Shared by the files that implement MainWindowModel; not for other users.

#include "Turnvale/main-window/MainWindowModel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>

namespace turnvale {

// Defers the watchers of nested handler calls to the outermost one.
class MainWindowModel::SettleScope final {
public:
    explicit SettleScope(MainWindowModel& model) : model_(model) { ++model_.settleDepth_; }
    ~SettleScope()
    {
        if (--model_.settleDepth_ == 0)
            model_.settle();
    }
    SettleScope(const SettleScope&) = delete;
    SettleScope& operator=(const SettleScope&) = delete;

private:
    MainWindowModel& model_;
};

namespace window_model {

inline std::chrono::nanoseconds nanoseconds(double seconds)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

inline std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

inline const ClipSelectionSet* clipSelection(const TimelineSelection& selection)
{
    return std::get_if<ClipSelectionSet>(&selection.value);
}

} // namespace window_model

} // namespace turnvale
