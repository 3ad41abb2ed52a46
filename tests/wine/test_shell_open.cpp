// The browser opener on Windows: the address goes to the shell's open action,
// which starts the program registered for web addresses with the address as
// its one argument, and nothing else is ever started. The registered program
// is a recording stub (url_stub.exe) for the whole test, so no browser can
// start; the earlier registration comes back at the end.

#include "app/url_opener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>
#include <tlhelp32.h>

#include <optional>

using namespace vesk;

namespace {

const wchar_t *const kHandlerKey = L"https\\shell\\open\\command";

std::wstring wide(const QString &s) { return s.toStdWString(); }

// The classes' handler for https addresses, replaced while the object lives.
// Wine reads the classes from the machine's part of the registry only (a
// per-user entry is ignored there), so the entry goes through
// HKEY_CLASSES_ROOT, which writes where the shell reads.
class HttpsHandler {
public:
    explicit HttpsHandler(const QString &command)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kHandlerKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            wchar_t value[2048];
            DWORD size = sizeof value;
            DWORD type = 0;
            if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS)
                m_previous = std::wstring(value, size / sizeof(wchar_t)).c_str();
            RegCloseKey(key);
        }
        m_ok = set(wide(command));
    }
    ~HttpsHandler()
    {
        if (m_previous) set(*m_previous);
        else RegDeleteTreeW(HKEY_CLASSES_ROOT, L"https\\shell\\open");
    }
    bool ok() const { return m_ok; }

private:
    static bool set(const std::wstring &command)
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                                              DWORD((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }
    std::optional<std::wstring> m_previous;
    bool m_ok = false;
};

// Copies of the recording stub in a folder of their own, which also heads
// PATH while the object lives, so that a launcher looked up there would be
// one of them.
class Stubs {
public:
    Stubs() : m_oldPath(qEnvironmentVariable("PATH"))
    {
        SetEnvironmentVariableW(L"VESK_STUB_LOG", wide(QDir::toNativeSeparators(logPath())).c_str());
        SetEnvironmentVariableW(L"PATH", wide(QDir::toNativeSeparators(m_dir.path()) + u';' + m_oldPath).c_str());
    }
    ~Stubs()
    {
        SetEnvironmentVariableW(L"PATH", wide(m_oldPath).c_str());
        SetEnvironmentVariableW(L"VESK_STUB_LOG", nullptr);
    }
    bool add(const QString &name)
    {
        return QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/url_stub.exe"), exe(name));
    }
    QString exe(const QString &name) const { return QDir::toNativeSeparators(m_dir.filePath(name + QStringLiteral(".exe"))); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("log")); }

    // The records once every stub started so far has ended. The shell has
    // created a handler's process by the time it returns, so a stub that was
    // started at all shows up in the process list until it has written.
    QStringList settledLog() const
    {
        QDeadlineTimer deadline(20000);
        while (anyRunning()) {
            if (deadline.hasExpired()) return {QStringLiteral("(a stub never ended)")};
            QTest::qWait(10);
        }
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    bool anyRunning() const
    {
        const QString folder = QDir::toNativeSeparators(m_dir.path()).toLower() + u'\\';
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        bool running = false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !running; more = Process32NextW(snapshot, &entry)) {
            const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (!process) continue;
            wchar_t path[MAX_PATH];
            DWORD size = MAX_PATH;
            if (QueryFullProcessImageNameW(process, 0, path, &size))
                running = QString::fromWCharArray(path, int(size)).toLower().startsWith(folder);
            CloseHandle(process);
        }
        CloseHandle(snapshot);
        return running;
    }

    QTemporaryDir m_dir;
    QString m_oldPath;
};

} // namespace

class TestShellOpen : public QObject {
    Q_OBJECT
private slots:
    void addressReachesTheRegisteredProgramWhole_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("PubMed page") << pubmed_url(QStringLiteral("38123456"));
        QTest::newRow("nine digits, leading zero") << pubmed_url(QStringLiteral("012345678"));
        QTest::newRow("full-width digits") << pubmed_url(QStringLiteral("１２３４５６７"));
        // What a command interpreter would split or redirect stays in the address.
        QTest::newRow("blanks and command characters") << QStringLiteral("https://example.org/a b?x=1&y=2|z>w^v<u");
    }
    void addressReachesTheRegisteredProgramWhole()
    {
        QFETCH(QString, url);
        Stubs stubs;
        QVERIFY(stubs.add(QStringLiteral("browser")));
        QVERIFY(stubs.add(QStringLiteral("xdg-open")));
        QVERIFY(stubs.add(QStringLiteral("open")));
        HttpsHandler handler(u'"' + stubs.exe(QStringLiteral("browser")) + QStringLiteral("\" \"%1\""));
        QVERIFY(handler.ok());

        _open_url(url);
        QCOMPARE(stubs.settledLog(), (QStringList{QStringLiteral("browser 1"), url}));
    }

    // When the shell cannot open the address, nothing else is tried: no
    // launcher from PATH, no second attempt.
    void failingShellStartsNothingElse()
    {
        Stubs stubs;
        QVERIFY(stubs.add(QStringLiteral("xdg-open")));
        QVERIFY(stubs.add(QStringLiteral("open")));
        HttpsHandler handler(u'"' + stubs.exe(QStringLiteral("no-such-browser")) + QStringLiteral("\" \"%1\""));
        QVERIFY(handler.ok());

        _open_url(pubmed_url(QStringLiteral("38123456")));
        QCOMPARE(stubs.settledLog(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestShellOpen)
#include "test_shell_open.moc"
