#pragma once

#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/transport/LiveReadoutDriver.h"
#include "Turnvale/transport/MetadataTiles.h"
#include "Turnvale/transport/TransportDeckValues.h"
#include "Turnvale/transport/ZoomSteps.h"
#include "Turnvale/transport/widgets/CounterWidgets.h"
#include "Turnvale/transport/widgets/DeckControls.h"
#include "Turnvale/transport/widgets/HeaderWidgets.h"
#include "Turnvale/transport/widgets/MasterMeterModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace turnvale { class AppSettings; }

namespace turnvale {

class MasterMeterWidget;
class TransportButton;

// The main window's handlers, set once.
struct TransportDeckHandlers {
    TransportControlsHandlers transport;
    ZoomControlsHandlers zoom;
    std::function<void(SubCounterMode)> onSubCounterModeSelected;
    std::function<void(DeckSetting, bool)> onTimelineToggleChanged;
    // Space in a counter field; none posts the app's togglePlayback command.
    std::function<void()> onTogglePlayback;
};

// The deck: keys, zoom and toggles and the master meter; the counters; the
// selection counters. Moving parts are fed by the live readout driver.
class TransportModuleWidget final : public QWidget {
public:
    TransportModuleWidget(std::shared_ptr<LiveReadoutDriver> driver, AppSettings& settings, QWidget* parent = nullptr);

    void setHandlers(const TransportDeckHandlers& handlers);
    void setValues(const TransportDeckValues& values);

    TransportControlsWidget* transportControls() const { return controls_; }
    ZoomControlsWidget* zoomControls() const { return zoom_; }
    TimelineToggleControlsWidget* toggles() const { return toggles_; }
    MasterMeterWidget* masterMeter() const { return meter_; }
    MainCounterWidget* mainCounter() const { return main_; }
    SubCounterWidget* subCounter() const { return sub_; }
    SelectionCountersWidget* selectionCounters() const { return selection_; }

private:
    TransportControlsWidget* controls_;
    ZoomControlsWidget* zoom_;
    TimelineToggleControlsWidget* toggles_;
    MasterMeterWidget* meter_;
    MainCounterWidget* main_;
    SubCounterWidget* sub_;
    SelectionCountersWidget* selection_;
};

// The row above the timeline: Open, the session's tiles (and the waveform
// progress chip the window hands in), then the deck.
class TransportHeaderWidget final : public QWidget {
public:
    TransportHeaderWidget(QWidget* deck, QWidget* waveformProgress, QWidget* parent = nullptr);

    void setMetadataItems(std::vector<TransportHeaderItem> items);
    void setOnOpenAAF(std::function<void()> onOpen) { onOpen_ = std::move(onOpen); }

    TransportButton* openButton() const { return open_; }
    MetadataTileGridWidget* tiles() const { return tiles_; }

private:
    TransportButton* open_;
    MetadataTileGridWidget* tiles_;
    std::function<void()> onOpen_;
};

} // namespace turnvale
