// The outbound writer: a value built from the input (or a frame read from it)
// is written, read back and written again; the wire text must be printable
// ASCII, read back to the same value and be written the same way twice.

#include "fuzz/checks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString problem = vesk::fuzz::check_writer(data, size);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "writer: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
