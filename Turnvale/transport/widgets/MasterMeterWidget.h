#pragma once

#include "Turnvale/transport/LiveReadoutDriver.h"
#include "Turnvale/transport/widgets/MasterMeterModel.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace turnvale {

// The master output's two bars, left over right, metered on the live
// readout frames while playing.
class MasterMeterWidget final : public QWidget, public LiveReadoutTarget {
public:
    using Now = std::function<MasterMeterModel::Clock::time_point()>;

    explicit MasterMeterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent = nullptr);
    ~MasterMeterWidget() override;

    // A stop (playing to not playing) empties both bars at once.
    void update(MasterMeterDrain drain, bool isPlaying);
    void setNow(Now now) { now_ = std::move(now); }

    void apply(const std::optional<TransportCounterTexts>& texts) override;

    const MasterMeterModel::Lanes& lanes() const { return lanes_; }
    int repaintRequests() const { return repaints_; }

    QSize sizeHint() const override { return {294, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<LiveReadoutDriver> driver_;
    MasterMeterDrain drain_;
    bool isPlaying_ = false;
    MasterMeterModel model_;
    MasterMeterModel::Lanes lanes_;
    Now now_;
    int repaints_ = 0;
};

// Draws one horizontal bar filling rightward from the left edge.
void drawMasterMeterBar(class QPainter& painter, const QRectF& rect, double displayDB, double peakDB,
    Appearance appearance);

} // namespace turnvale
