/*
 * Builds a font's family list from what is installed; ui_font() and mono_font() each keep their
 * first result for the whole run.
 */
#include "app/palette.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace vesk {

QStringList families_for(const QFont &asked, const QStringList &cjk)
{
    const QString family = asked.family();
    if (QFontDatabase::hasFamily(family)) return {family};
    QStringList families{family};
    const QString substitute = QFontInfo(asked).family();
    if (!substitute.isEmpty() && substitute != family) families.append(substitute);
    // The first installed candidate ends the search; with none, the list stops at the substitute.
    for (const QString &candidate : cjk) {
        if (QFontDatabase::hasFamily(candidate)) {
            families.append(candidate);
            break;
        }
    }
    return families;
}

} // namespace vesk
