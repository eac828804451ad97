#pragma once

#include "tests/support/CFBBuilder.h"

namespace keelson::test {

// Root: "A" (storage holding "B" and an empty-named stream), "" (stream), "s".
inline testsupport::CFBBuilder::Result pathFile() {
    testsupport::CFBBuilder builder;
    const int a = builder.addStorage(0, "A");
    builder.addStream(a, "B", testsupport::patternBytes(10, 1));
    builder.addStream(a, "", testsupport::patternBytes(10, 2));
    builder.addStream(0, "", testsupport::patternBytes(10, 3));
    builder.addStream(0, "s", testsupport::patternBytes(10, 4));
    return builder.build();
}

} // namespace keelson::test
