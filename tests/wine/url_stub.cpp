// A stand-in for a browser or launcher on Windows. It appends one record to
// the file named by VESK_STUB_LOG: its own name (the executable's base name,
// so copies under other names tell themselves apart) with the number of its
// arguments, then each argument on a line of its own, in UTF-8. The record
// is written in one call so that records of stubs started together stay
// whole. It exits with status 0.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring ownName()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
    return name;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t log[MAX_PATH];
    if (GetEnvironmentVariableW(L"VESK_STUB_LOG", log, MAX_PATH) == 0) return 2;

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    std::wstring record = ownName() + L' ' + std::to_wstring(argc - 1) + L'\n';
    for (int i = 1; i < argc; ++i) record += std::wstring(argv[i]) + L'\n';
    LocalFree(argv);

    const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    const std::string bytes = utf8(record);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
