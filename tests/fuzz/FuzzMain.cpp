// The libFuzzer entry of one layer's fuzzer; the build names the layer's
// function in TURNVALE_FUZZ_ENTRY (see CMakeLists.txt).
#include "tests/fuzz/ContainerFuzzEntry.h"
#include "tests/fuzz/HelperProtocolFuzzEntry.h"
#include "tests/fuzz/MxfFuzzEntry.h"
#include "tests/fuzz/ParseFuzzEntry.h"
#include "tests/fuzz/PropertyFuzzEntry.h"
#include "tests/fuzz/WalkerFuzzEntry.h"
#include "tests/fuzz/WavFuzzEntry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TURNVALE_FUZZ_ENTRY(data, size);
    return 0;
}
