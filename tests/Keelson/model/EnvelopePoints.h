#pragma once

#include "Keelson/model/AAFEnvelope.h"

namespace keelson::test {

// A control point; the Bezier handles default to none.
inline AAFEnvelopePoint pt(double time, double value, double inPos = 0, double inVal = 0, double outPos = 0,
                           double outVal = 0) {
    return {time, value, inPos, inVal, outPos, outVal};
}

} // namespace keelson::test
