#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/transport/TimelineInspector.h"

#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace turnvale {

// The read-only inspector pane: the content of the one inspected item, or a
// placeholder. Keeps no state beyond its inputs and rebuilds its whole content
// whenever they are set. Main thread.
class TimelineInspectorView : public QWidget {
public:
    explicit TimelineInspectorView(QWidget* parent = nullptr);

    void setInputs(std::shared_ptr<const TimelineDocument> document, const std::optional<InspectedItem>& inspectedItem,
        InspectorPlaceholder placeholderKind, InspectorMediaStatusLookup mediaStatus);
    void setDarkAppearance(bool dark);

    // What the pane shows now; none while it shows the placeholder.
    const std::optional<InspectorContent>& content() const { return content_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<const TimelineDocument> document_;
    std::optional<InspectedItem> inspectedItem_;
    InspectorPlaceholder placeholderKind_ = InspectorPlaceholder::nothingSelected;
    InspectorMediaStatusLookup mediaStatus_;
    std::optional<InspectorContent> content_;
    bool dark_ = true;
    QScrollArea* scrollArea_ = nullptr;
};

} // namespace turnvale
