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

// A parse frees a few hundred kilobytes; the default 256 MB quarantine then
// hands every run fresh, unfaulted memory, which cost more than the run. 16 MB
// still holds the frees of dozens of runs back from reuse. ASAN_OPTIONS wins.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TURNVALE_FUZZ_ENTRY(data, size);
    return 0;
}
