#pragma once
// The client's palette and fonts: every widget takes its colours from here.

#include <QFont>
#include <QString>
#include <QStringList>

namespace vesk {

inline const QString BG = QStringLiteral("#0d1117");
inline const QString FG = QStringLiteral("#e6edf3");
inline const QString SUB = QStringLiteral("#8b949e");
inline const QString ACC = QStringLiteral("#ffd6a5");
inline const QString PANEL = QStringLiteral("#161b22");
inline const QString BTN = QStringLiteral("#238636");
inline const QString BTN2 = QStringLiteral("#1f6feb");
inline const QString MUT = QStringLiteral("#21262d");
inline const QString ERR = QStringLiteral("#f85149");
inline const QString GOOD = QStringLiteral("#3fb950");
inline const QString WARN = QStringLiteral("#f0883e");
inline const QString INFO = QStringLiteral("#a5d6ff");

// Single-use colours.
inline const QString WHITE = QStringLiteral("#fff");
inline const QString MODE_ACTIVE = QStringLiteral("#2ea043");
inline const QString SRC_GREEN = QStringLiteral("#7ee787");
inline const QString LINK_BLUE = QStringLiteral("#58a6ff");
inline const QString DRAW_PURPLE = QStringLiteral("#a371f7");
inline const QString DRAW_PURPLE_ACTIVE = QStringLiteral("#b585ff");

inline const QString UI_FAMILY = QStringLiteral("Segoe UI");
inline const QString MONO_FAMILY = QStringLiteral("Consolas");

// Traditional Chinese faces, most wanted first: the platform's own, then the
// free one most Linux desktops carry.
inline const QStringList CJK_FAMILIES = {QStringLiteral("Microsoft JhengHei"), QStringLiteral("PingFang TC"),
                                         QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Source Han Sans TC")};
inline const QStringList CJK_MONO_FAMILIES = {QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("Sarasa Mono TC")};

// The families a font asks for: the named family first. Where it is not
// installed, the face the system puts in its place comes next, and then a
// Traditional Chinese face, so that a Chinese character finds its glyph in
// one step instead of trying every installed font in turn (which made a long
// digest's layout a third slower), while Latin text keeps the substitute's
// look. The substitute is the one the system picks for the font as asked
// (family and style hint). Needs the application object.
QStringList families_for(const QFont &asked, const QStringList &cjk);

inline QFont ui_font(int points, bool bold = false)
{
    QFont f(UI_FAMILY, points);
    static const QStringList families = families_for(f, CJK_FAMILIES);
    f.setFamilies(families);
    f.setBold(bold);
    return f;
}

inline QFont mono_font(int points)
{
    QFont f(MONO_FAMILY, points);
    f.setStyleHint(QFont::Monospace);
    static const QStringList families = families_for(f, CJK_MONO_FAMILIES + CJK_FAMILIES);
    f.setFamilies(families);
    return f;
}

} // namespace vesk
