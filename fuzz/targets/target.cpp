// One libFuzzer target, built once per harness entry (FUZZ_ENTRY names it): a finding is
// printed and aborts, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string finding = fuzzing::FUZZ_ENTRY(data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "FINDING: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
