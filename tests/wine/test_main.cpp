// The end of every test program of the Windows build. Under Wine a test
// program that has used the box link hangs at exit, in the C++ runtime's
// DLL detach, after all its results are out. Each test's own main is
// compiled as vesk_test_main (tests/wine/CMakeLists.txt); this one runs it,
// so that every object of the test is gone, and then ends the process with
// the test's status without the DLL detach.

#include <cstdio>
#include <windows.h>

int vesk_test_main(int argc, char **argv);

int main(int argc, char **argv)
{
    const int status = vesk_test_main(argc, argv);
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
    return status;
}
