// The Base64 decoder used when a picture is saved: its own encoder's texts
// decode back to the bytes, and any text decodes as a plain reference decoder
// of the same lenient rule says.

#include "fuzz/checks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString problem = vesk::fuzz::check_base64(data, size);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "base64: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
