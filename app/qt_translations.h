#pragma once
// Qt's own texts (file dialogs, context menus, standard buttons) in the
// interface's language, Traditional Chinese.

#include <QString>
#include <QStringList>

class QFileDialog;

namespace vesk {

// Makes Traditional Chinese (Taiwan) Qt's default locale for the rest of the
// run, so that the dates and numbers Qt's own widgets write read like the
// rest of the window. Once at start, before any window exists.
void use_interface_locale();

// Qt's own file dialog writes its "modified" dates in the system's locale,
// whatever the default: this makes the dialog write them in the default one.
// A native dialog (Windows) follows the system, and is left alone.
void dates_in_default_locale(QFileDialog &dialog);

// Where Qt's translation files are looked for, in order: Qt's own folder,
// then a "translations" folder beside the executable (where a package that
// brings its own Qt keeps them).
QStringList qt_translation_folders();

// Installs Qt's Traditional Chinese translation from the first folder that
// has it, for the rest of the run. Returns that folder, or an empty text
// when none has it (Qt's texts then stay in English).
QString install_qt_translations(const QStringList &folders = qt_translation_folders());

} // namespace vesk
