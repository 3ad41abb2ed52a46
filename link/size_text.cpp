/*
 * Formats upload progress as two numbers sharing one unit, which is chosen from the total alone so
 * that it stays the same while the sent part grows.
 */
#include "link/size_text.h"

#include <algorithm>
#include <cmath>

namespace vesk {

QString transfer_text(qint64 sent, qint64 total)
{
    // A negative total counts as 0, and sent is held within 0 and total, so the result for an
    // empty file is "0 / 0 B".
    total = std::max<qint64>(total, 0);
    sent = std::clamp<qint64>(sent, 0, total);
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    constexpr int last = 4;
    int unit = 0;
    double scale = 1;
    while (unit < last && double(total) >= 1024 * scale) {
        ++unit;
        scale *= 1024;
    }
    auto decimalsFor = [&](double value) { return unit > 0 && value < 10 ? 1 : 0; };
    int decimals = decimalsFor(total / scale);
    // 1023.7 KB would read "1024 KB": that is 1.0 MB.
    if (unit < last && std::round(total / scale * std::pow(10, decimals)) / std::pow(10, decimals) >= 1024) {
        ++unit;
        scale *= 1024;
        decimals = decimalsFor(total / scale);
    }
    const double step = std::pow(10, decimals);
    const QString whole = QString::number(total / scale, 'f', decimals);
    const QString part =
        sent == total ? whole : QString::number(std::floor(sent / scale * step) / step, 'f', decimals);
    return part + QStringLiteral(" / ") + whole + u' ' + QLatin1String(units[unit]);
}

} // namespace vesk
