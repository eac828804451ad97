#pragma once

namespace keelson {

class DictDecoder;

// The tangent of a curved control point, as the walker writes it from the
// point's tangent attributes (a missing component already written as 0).
struct AAFParsedTangent {
    double pos = 0;
    double val = 0;

    bool operator==(const AAFParsedTangent&) const = default;

    // Required doubles "pos" and "val".
    static AAFParsedTangent decode(const DictDecoder& decoder);
};

} // namespace keelson
