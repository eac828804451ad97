#pragma once

#include <QColor>

namespace turnvale {

// The orange of warnings in the export and failure sheets.
inline const QColor kExportOrange(0xE6, 0x7E, 0x00);

} // namespace turnvale
