// Qt's own dialogs and texts: in Traditional Chinese, and the real save
// dialog driven the way a user drives it (a filter picked, a bare name typed).
//
// A test program of its own: the translations installed here stay for the
// rest of the run.

#include "app/file_dialog.h"
#include "app/qt_translations.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace vesk;
using namespace vesk::test;

namespace {

QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) texts << a->text().section(u'\t', 0, 0); // the shortcut follows a tab
    return texts;
}

// Runs `drive` on the save dialog as soon as it is up (the dialog is modal:
// the call that opens it returns only when it closes).
void whenDialogOpens(std::function<void(QFileDialog *)> drive)
{
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, drive] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        drive(dialog);
    });
    poll->start();
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The same calls the program makes at start.
        use_interface_locale();
        QCOMPARE(install_qt_translations(), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    void init() { FileDialog::resetRecord(); }

    // Context menus of views and fields, and Qt's dialog texts, speak the
    // interface's language.
    void qtTextsAreInTraditionalChinese()
    {
        AppOptions options;
        options.start_link = false;
        auto app = makeApp(QStringLiteral("ws://127.0.0.1:9"), options);
        app->_w_out->append(QStringLiteral("正文"));
        app->_w_out->selectAll();
        std::unique_ptr<QMenu> viewMenu(app->_w_out->createStandardContextMenu());
        const QStringList viewTexts = actionTexts(viewMenu.get());
        QVERIFY2(viewTexts.contains(QStringLiteral("複製(&C)")), qPrintable(viewTexts.join(u'|')));
        QVERIFY2(viewTexts.contains(QStringLiteral("全部選擇")), qPrintable(viewTexts.join(u'|')));
        QVERIFY2(viewTexts.contains(QStringLiteral("貼上(&P)")), qPrintable(viewTexts.join(u'|')));

        std::unique_ptr<QMenu> fieldMenu(app->_host->createStandardContextMenu());
        QVERIFY(actionTexts(fieldMenu.get()).contains(QStringLiteral("複製(&C)")));

        QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("另存新檔"));
    }

    // Qt's own file dialog writes the dates of its files as the rest of the
    // window does, in Traditional Chinese (Taiwan), whatever the system's
    // locale is ("16 Dec" under an English one).
    void fileDialogDatesInTraditionalChinese()
    {
        QCOMPARE(QLocale().name(), QStringLiteral("zh_TW"));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("錄音.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        QVERIFY(file.flush()); // before the time is set: a later write would set it anew
        const QDateTime modified(QDate(2026, 12, 16), QTime(17, 30));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();

        QFileDialog dialog(nullptr, QString(), folder.path());
        dates_in_default_locale(dialog);
        auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(view);
        auto dateOf = [&]() -> QString {
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                if (view->model()->index(r, 0, root).data().toString() == QStringLiteral("錄音.wav"))
                    return view->model()->index(r, 3, root).data().toString();
            return QString();
        };
        QTRY_VERIFY(!dateOf().isEmpty());
        QCOMPARE(dateOf(), QStringLiteral("2026/12/16 17:30"));
    }

    // Where Qt's own folder lacks the file, the one beside the program serves.
    void translationFolderBesideTheProgram()
    {
        QTemporaryDir dir;
        const QString beside = dir.filePath(QStringLiteral("translations"));
        QVERIFY(QDir().mkpath(beside));
        QVERIFY(QFile::copy(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_TW.qm"),
                            beside + QStringLiteral("/qtbase_zh_TW.qm")));
        QCOMPARE(install_qt_translations({dir.filePath(QStringLiteral("no-such-folder")), QString(), beside}), beside);
        QCOMPARE(install_qt_translations({dir.filePath(QStringLiteral("no-such-folder"))}), QString());
        QCOMPARE(qt_translation_folders().value(1),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    }

    // The real dialog: in Chinese, opened in the folder and with the name
    // proposed; the filter the user picks decides the extension of a bare name.
    void realSaveDialogFollowsTheChosenFilter()
    {
        QTemporaryDir dir;
        // The folder of the last save is where the next dialog opens.
        FileDialog::setNextFileName(dir.filePath(QStringLiteral("earlier")));
        QCOMPARE(FileDialog::getSaveFileName(nullptr, QString(), {QStringLiteral("Markdown (*.md)")},
                                             QStringLiteral("md")),
                 dir.filePath(QStringLiteral("earlier.md")));

        QString title, folder, nameBefore, nameAfter;
        QStringList buttons;
        whenDialogOpens([&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            if (!name || !types) {
                dialog->reject();
                return;
            }
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) buttons << b->text();
            nameBefore = name->text();
            // The user picks the second filter with the keyboard.
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Down);
            nameAfter = name->text();
            // ...then types a bare name of their own and presses Enter.
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("notes"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        const QString path = FileDialog::getSaveFileName(
            nullptr, QString(), {QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)")},
            QStringLiteral("md"), QStringLiteral("寫作-20260101"));

        QCOMPARE(title, QStringLiteral("另存新檔"));
        QVERIFY2(buttons.contains(QStringLiteral("儲存(&S)")), qPrintable(buttons.join(u'|')));
        QCOMPARE(folder, QDir(dir.path()).absolutePath());
        QCOMPARE(nameBefore, QStringLiteral("寫作-20260101.md"));
        QCOMPARE(nameAfter, QStringLiteral("寫作-20260101.txt"));
        QCOMPARE(path, QDir(dir.path()).absoluteFilePath(QStringLiteral("notes.txt")));
    }

    // A proposed name that seems to have an extension ("5 revision") still
    // gets the chosen filter's; accepted as it stands, that is the name saved.
    void realSaveDialogCompletesAProposedNameWithDots_data()
    {
        QTest::addColumn<int>("filterDowns"); // presses of Down in the file-type list
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("filter");
        QTest::newRow("first filter") << 0 << "Methods v2.5 revision.md" << "Markdown (*.md)";
        QTest::newRow("Word chosen") << 2 << "Methods v2.5 revision.docx" << "Word 文件 (*.docx)";
    }
    void realSaveDialogCompletesAProposedNameWithDots()
    {
        QFETCH(int, filterDowns);
        QFETCH(QString, shown);
        QFETCH(QString, filter);
        QTemporaryDir dir;
        FileDialog::setNextFileName(dir.filePath(QStringLiteral("earlier.md")));
        FileDialog::getSaveFileName(nullptr, QString(), {QStringLiteral("Markdown (*.md)")}, QStringLiteral("md"));

        QString proposed, nameShown;
        whenDialogOpens([&](QFileDialog *dialog) {
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            if (!name || !types) {
                dialog->reject();
                return;
            }
            proposed = name->text();
            types->setFocus();
            for (int i = 0; i < filterDowns; ++i) QTest::keyClick(types, Qt::Key_Down);
            nameShown = name->text();
            name->setFocus();
            QTest::keyClick(name, Qt::Key_Return);
        });
        QString chosen;
        const QString path = FileDialog::getSaveFileName(
            nullptr, QString(),
            {QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)"), QStringLiteral("Word 文件 (*.docx)")},
            QStringLiteral("md"), QStringLiteral("Methods v2.5 revision"), &chosen);

        QCOMPARE(proposed, QStringLiteral("Methods v2.5 revision.md"));
        QCOMPARE(nameShown, shown);
        QCOMPARE(path, QDir(dir.path()).absoluteFilePath(shown));
        QCOMPARE(chosen, filter);
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
