#pragma once
// Qt's own texts (file dialogs, context menus, standard buttons) in the
// interface's language, Traditional Chinese.

#include <QString>
#include <QStringList>

namespace vesk {

// Where Qt's translation files are looked for, in order: Qt's own folder,
// then a "translations" folder beside the executable (where a package that
// brings its own Qt keeps them).
QStringList qt_translation_folders();

// Installs Qt's Traditional Chinese translation from the first folder that
// has it, for the rest of the run. Returns that folder, or an empty text
// when none has it (Qt's texts then stay in English).
QString install_qt_translations(const QStringList &folders = qt_translation_folders());

} // namespace vesk
