#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vesk {

namespace {
const QString QT_CATALOG = QStringLiteral("qtbase_zh_TW");

// The locale's short date with the time on a 24-hour clock. Qt 6.4's short
// time for zh_TW holds a day-period letter ("B") that it cannot write and
// prints as it stands ("B18:38").
QString dialog_date(const QDateTime &when)
{
    const QLocale locale;
    return locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
}

// The file dialog's own model with its date column written anew.
class DefaultLocaleDates : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    static constexpr int DATE_COLUMN = 3; // QFileSystemModel's "Date Modified"

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() == DATE_COLUMN) {
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel()))
                return dialog_date(files->lastModified(mapToSource(index)));
        }
        return QIdentityProxyModel::data(index, role);
    }
};
} // namespace

void use_interface_locale() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)); }

void dates_in_default_locale(QFileDialog &dialog)
{
    // Ignored by a dialog that has no widgets of Qt's own (a native one).
    dialog.setProxyModel(new DefaultLocaleDates(&dialog));
}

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
