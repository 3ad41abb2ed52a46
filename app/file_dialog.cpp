#include "app/file_dialog.h"

#include <QFileDialog>

namespace vesk {

namespace {
std::optional<QString> g_next;
std::optional<FileDialog::Request> g_last;
int g_count = 0;
} // namespace

void FileDialog::setNextFileName(const QString &path) { g_next = path; }
void FileDialog::clearNextFileName() { g_next.reset(); }
int FileDialog::requestCount() { return g_count; }
std::optional<FileDialog::Request> FileDialog::lastRequest() { return g_last; }
void FileDialog::resetRecord()
{
    g_count = 0;
    g_last.reset();
    g_next.reset();
}

std::optional<QString> FileDialog::takePrepared(const Request &request)
{
    ++g_count;
    g_last = request;
    if (!g_next) return std::nullopt;
    QString path = *g_next;
    g_next.reset();
    return path;
}

QString FileDialog::getOpenFileName(QWidget *parent, const QString &title, const QStringList &filters)
{
    const Request request{Request::Kind::Open, title, filters, QString()};
    if (auto prepared = takePrepared(request)) return *prepared;
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

QString FileDialog::getSaveFileName(QWidget *parent, const QString &title, const QStringList &filters,
                                    const QString &defaultSuffix)
{
    const Request request{Request::Kind::Save, title, filters, defaultSuffix};
    if (auto prepared = takePrepared(request)) {
        // A prepared name behaves as a typed one: the default extension is added
        // to a bare name, as the dialog itself does.
        QString path = *prepared;
        if (!path.isEmpty() && !defaultSuffix.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += u'.' + defaultSuffix;
        return path;
    }
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace vesk
