#include "app/palette.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace vesk {

QStringList families_for(const QString &family, const QStringList &cjk)
{
    if (QFontDatabase::hasFamily(family)) return {family};
    QStringList families{family};
    QFont asked(family);
    if (family == MONO_FAMILY) asked.setStyleHint(QFont::Monospace);
    const QString substitute = QFontInfo(asked).family();
    if (!substitute.isEmpty() && substitute != family) families.append(substitute);
    for (const QString &candidate : cjk) {
        if (QFontDatabase::hasFamily(candidate)) {
            families.append(candidate);
            break;
        }
    }
    return families;
}

} // namespace vesk
