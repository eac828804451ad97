#pragma once

class QObject;

namespace turnvale {

// Whether `widget` takes typed text: an editable line, text or spin field.
// Every key filter asks this one question before it lets a single key act.
bool isTextField(const QObject* widget);

} // namespace turnvale
