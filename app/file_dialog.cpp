#include "app/file_dialog.h"

#include "app/qt_translations.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vesk {

namespace {
std::optional<QString> g_next;
QString g_nextFilter;
bool g_acceptProposed = false; // the next save takes the name it proposes
std::optional<FileDialog::Request> g_last;
int g_count = 0;
QString g_lastSaveDir; // the folder of the last save in this run

// A name without an extension takes the suffix, as the dialog does on accept.
QString withSuffix(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + u'.' + suffix;
}

// The name a save dialog proposes: always completed with the extension, as
// a name such as "Methods v2.5 revision" already seems to have one ("5
// revision") and the dialog would add none.
QString proposedName(const QString &suggested, const QString &suffix)
{
    if (suggested.isEmpty() || suffix.isEmpty()) return suggested;
    return suggested + u'.' + suffix;
}

// The name the user sees in the dialog's own name field: on a change of
// filter, an extension that is the previous filter's becomes the new one's.
// Native dialogs (Windows) do this themselves and have no such field.
void swapTypedSuffix(QFileDialog &dialog, const QString &from, const QString &to)
{
    auto *nameEdit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!nameEdit || from.isEmpty() || to.isEmpty()) return;
    const QString name = nameEdit->text();
    const QString old = u'.' + from;
    if (name.endsWith(old, Qt::CaseInsensitive) && name.size() > old.size())
        nameEdit->setText(name.left(name.size() - old.size()) + u'.' + to);
}
} // namespace

void FileDialog::setNextFileName(const QString &path, const QString &selectedFilter)
{
    g_next = path;
    g_nextFilter = selectedFilter;
}
void FileDialog::acceptProposedName(const QString &selectedFilter)
{
    g_next = QString();
    g_nextFilter = selectedFilter;
    g_acceptProposed = true;
}
void FileDialog::clearNextFileName()
{
    g_next.reset();
    g_nextFilter.clear();
    g_acceptProposed = false;
}
int FileDialog::requestCount() { return g_count; }
std::optional<FileDialog::Request> FileDialog::lastRequest() { return g_last; }
void FileDialog::resetRecord()
{
    g_count = 0;
    g_last.reset();
    clearNextFileName();
    g_lastSaveDir.clear();
}

QString FileDialog::filterSuffix(const QString &filter)
{
    // The first pattern of the form *.ext inside the parentheses.
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.([A-Za-z0-9_]+)(?=[\s)]))"));
    const qsizetype open = filter.indexOf(u'(');
    const QRegularExpressionMatch m = pattern.match(filter, open < 0 ? 0 : open);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString FileDialog::formatSuffix(const QString &path, const QStringList &filters, const QString &selectedFilter)
{
    const QString typed = QFileInfo(path).suffix();
    for (const QString &filter : filters) {
        const QString suffix = filterSuffix(filter);
        if (!suffix.isEmpty() && typed.compare(suffix, Qt::CaseInsensitive) == 0) return suffix;
    }
    return filterSuffix(selectedFilter);
}

QString FileDialog::saveDirectory()
{
    if (!g_lastSaveDir.isEmpty() && QFileInfo(g_lastSaveDir).isDir()) return g_lastSaveDir;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

std::optional<QString> FileDialog::takePrepared(Request &request)
{
    ++g_count;
    if (g_next) request.selectedFilter = g_nextFilter.isEmpty() ? request.filters.value(0) : g_nextFilter;
    g_last = request;
    if (!g_next) return std::nullopt;
    QString path = *g_next;
    clearNextFileName();
    return path;
}

QString FileDialog::getOpenFileName(QWidget *parent, const QString &title, const QStringList &filters)
{
    Request request{Request::Kind::Open, title, filters, QString(), QString(), QString(), QString()};
    if (auto prepared = takePrepared(request)) return *prepared;
    QFileDialog dialog(parent, title);
    dates_in_default_locale(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

QString FileDialog::getSaveFileName(QWidget *parent, const QString &title, const QStringList &filters,
                                    const QString &defaultSuffix, const QString &suggestedName,
                                    QString *selectedFilter)
{
    const QString directory = saveDirectory();
    const QString proposed = proposedName(suggestedName, defaultSuffix);
    Request request{Request::Kind::Save, title, filters, defaultSuffix, directory, proposed, QString()};
    QString path;
    const bool acceptProposed = g_acceptProposed;
    if (auto prepared = takePrepared(request)) {
        const QString chosen = filterSuffix(request.selectedFilter);
        const QString suffix = chosen.isEmpty() ? defaultSuffix : chosen;
        if (acceptProposed) {
            // The name field, where the chosen filter's extension has
            // replaced the first one's.
            if (!proposed.isEmpty()) path = QDir(directory).filePath(proposedName(suggestedName, suffix));
        } else {
            // A prepared name behaves as a typed one: the chosen filter's
            // extension is added to a bare name, as the dialog itself does.
            path = withSuffix(*prepared, suffix);
        }
        if (selectedFilter) *selectedFilter = request.selectedFilter;
    } else {
        QFileDialog dialog(parent, title);
        dates_in_default_locale(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.setDirectory(directory);
        if (!proposed.isEmpty()) dialog.selectFile(proposed);
        // The extension added to a bare name follows the filter the user picks.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, defaultSuffix](const QString &filter) {
            const QString suffix = filterSuffix(filter);
            const QString previous = dialog.defaultSuffix();
            dialog.setDefaultSuffix(suffix.isEmpty() ? defaultSuffix : suffix);
            swapTypedSuffix(dialog, previous, dialog.defaultSuffix());
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        path = dialog.selectedFiles().constFirst();
        if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
    }
    if (!path.isEmpty()) g_lastSaveDir = QFileInfo(path).absolutePath();
    return path;
}

} // namespace vesk
