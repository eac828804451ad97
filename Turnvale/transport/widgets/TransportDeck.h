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

    TransportControlsWidget* transportControls() const { return m_controls; }
    ZoomControlsWidget* zoomControls() const { return m_zoom; }
    TimelineToggleControlsWidget* toggles() const { return m_toggles; }
    MasterMeterWidget* masterMeter() const { return m_meter; }
    MainCounterWidget* mainCounter() const { return m_main; }
    SubCounterWidget* subCounter() const { return m_sub; }
    SelectionCountersWidget* selectionCounters() const { return m_selection; }

private:
    TransportControlsWidget* m_controls;
    ZoomControlsWidget* m_zoom;
    TimelineToggleControlsWidget* m_toggles;
    MasterMeterWidget* m_meter;
    MainCounterWidget* m_main;
    SubCounterWidget* m_sub;
    SelectionCountersWidget* m_selection;
};

// The row above the timeline: Open, the session's tiles (and the waveform
// progress chip the window hands in), then the deck.
class TransportHeaderWidget final : public QWidget {
public:
    TransportHeaderWidget(QWidget* deck, QWidget* waveformProgress, QWidget* parent = nullptr);

    void setMetadataItems(std::vector<TransportHeaderItem> items);
    void setOnOpenAAF(std::function<void()> onOpen) { m_onOpen = std::move(onOpen); }

    TransportButton* openButton() const { return m_open; }
    MetadataTileGridWidget* tiles() const { return m_tiles; }

private:
    TransportButton* m_open;
    MetadataTileGridWidget* m_tiles;
    std::function<void()> m_onOpen;
};

} // namespace turnvale
