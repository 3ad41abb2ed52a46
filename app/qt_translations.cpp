#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace vesk {

namespace {
const QString QT_CATALOG = QStringLiteral("qtbase_zh_TW");
} // namespace

QStringList qt_translation_folders()
{
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QString install_qt_translations(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty()) continue;
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QT_CATALOG, folder) && QCoreApplication::installTranslator(translator)) return folder;
        delete translator;
    }
    return QString();
}

} // namespace vesk
