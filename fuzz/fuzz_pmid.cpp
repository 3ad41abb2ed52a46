// The PMID citation scanner: its pieces cover the text exactly and its
// citations are those that a hand-written walk of the same rule finds.

#include "fuzz/checks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString problem = vesk::fuzz::check_pmid(data, size);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "pmid: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
