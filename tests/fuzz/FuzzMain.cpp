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

// The quarantine keeps freed memory from reuse so that a use after free is
// caught. The default 256 MB handed every run fresh, unfaulted memory; even
// 16 MB spread a run's allocations over memory long out of the caches, and the
// allocator's reads of it took an eighth of the walker fuzzer's time. A run
// of the AAF fuzzers frees about 130 KB, so 2 MB still holds back the frees of
// a dozen runs.
// Every allocation records its stack; past ten frames the recording cost a few
// percent of each run and adds only outer callers to a report's "allocated by"
// and "freed by" stacks (the faulting access keeps its whole stack). For the
// full ones, run the saved crash input again with
// ASAN_OPTIONS=malloc_context_size=30, which wins over these.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=2:malloc_context_size=10"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TURNVALE_FUZZ_ENTRY(data, size);
    return 0;
}
