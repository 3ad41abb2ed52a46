// Frames from the box, as the link hands them over: text -> JSON reader ->
// event queue -> pump -> the handler of the message's type, in one headless
// application that lives for the whole run.

#include "fuzz/checks.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {
vesk::fuzz::InboundHarness *harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never used for a connection (the link stays off), but set all the same.
    qputenv("VESK_RESEARCH_WS", "ws://127.0.0.1:9");
    static int argc = 1;
    static char name[] = "fuzz_inbound";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    harness = new vesk::fuzz::InboundHarness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    harness->feed(data, size);
    const QString damage = harness->damage();
    if (!damage.isEmpty()) {
        std::fprintf(stderr, "inbound: %s\n", qPrintable(damage));
        std::abort();
    }
    return 0;
}
