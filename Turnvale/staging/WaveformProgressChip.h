#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QVariantAnimation;

namespace turnvale {

class WaveformComputeService;

// A small rounded label, "Generating waveforms… 3 / 10", that pulses while a
// waveform run is going and fades out when it is done. Absent (no room taken)
// while the service's total is 0. Main thread only.
class WaveformProgressChip final : public QWidget {
public:
    explicit WaveformProgressChip(WaveformComputeService* service, QWidget* parent = nullptr);

    bool isRunning() const { return running_; }
    bool pulse() const { return pulse_; }
    double chipOpacity() const { return opacity_; }

    // The row text: "Generating waveforms… <completed> / <total>".
    static QString label(std::int64_t completed, std::int64_t total);
    static QString helpText(std::int64_t completed, std::int64_t total);
    static QString accessibilityLabel(std::int64_t completed, std::int64_t total);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void updatePulse(bool running);

    QPointer<WaveformComputeService> service_;
    bool running_ = false;
    bool pulse_ = false;
    double opacity_ = 0;    // chip opacity, animated over 0.5 s
    double pulsePhase_ = 0; // 0 (pulse false) .. 1 (pulse true), animated
    QVariantAnimation* fade_ = nullptr;
    QVariantAnimation* pulseAnimation_ = nullptr;
};

} // namespace turnvale
