#pragma once

#include "Turnvale/shell/MenuTable.h"

class QObject;

namespace turnvale {

// Whether `widget` takes typed text: an editable line, text or spin field.
// Every key filter asks this one question before it lets a single key act.
bool isTextField(const QObject* widget);

// Edit's clipboard items on a text widget (line, text or spin field, read-only
// ones for Copy and Select All): whether `widget` allows the edit now, and
// making it. Both answer false for any other widget. Main thread.
bool canEditTextField(const QObject* widget, FieldEdit edit);
bool editTextField(QObject* widget, FieldEdit edit);

} // namespace turnvale
