#pragma once
// The client's palette and fonts: every widget takes its colours from here.

#include <QFont>
#include <QString>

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

inline QFont ui_font(int points, bool bold = false)
{
    QFont f(UI_FAMILY, points);
    f.setBold(bold);
    return f;
}

inline QFont mono_font(int points)
{
    QFont f(MONO_FAMILY, points);
    f.setStyleHint(QFont::Monospace);
    return f;
}

} // namespace vesk
