/*
 * Turns switch names and text values into SimSettings fields, with one parser serving the command
 * line and the run-time commands. apply() tries the table of plain booleans first, then the two
 * source-order switches, then the switches that take a number or a path. Each value is parsed
 * before its field is written, so a refused one leaves the settings as they were and only fills in
 * the error text.
 */
#include "sim_settings.h"

#include <QHash>

namespace {

using BoolMember = bool SimSettings::*;

// Maps a switch name to the field it sets through a pointer to member, so a new plain on/off
// switch needs only a field, a line here and its usage text. The table is built on the first call
// and shared afterwards.
const QHash<QString, BoolMember> &booleanSwitches()
{
    static const QHash<QString, BoolMember> table = {
        {QStringLiteral("busy"), &SimSettings::busy},
        {QStringLiteral("errors"), &SimSettings::errors},
        {QStringLiteral("refuse-uploads"), &SimSettings::refuseUploads},
        {QStringLiteral("refuse-edge-ai"), &SimSettings::refuseEdgeAi},
        {QStringLiteral("edge-ai-on"), &SimSettings::edgeAiOn},
        {QStringLiteral("no-pong"), &SimSettings::noPong},
        {QStringLiteral("junk"), &SimSettings::junk},
        {QStringLiteral("no-digests"), &SimSettings::noDigests},
        {QStringLiteral("corrupt-draw"), &SimSettings::corruptDraw},
        {QStringLiteral("ascii-json"), &SimSettings::asciiJson},
    };
    return table;
}

bool parseOnOff(const QString &value, bool *on)
{
    // An empty value means on, because the command line passes none for a boolean switch. The
    // comparison is case-sensitive: "On" is refused.
    if (value.isEmpty() || value == QLatin1String("on") || value == QLatin1String("1")
        || value == QLatin1String("true")) {
        *on = true;
        return true;
    }
    if (value == QLatin1String("off") || value == QLatin1String("0")
        || value == QLatin1String("false")) {
        *on = false;
        return true;
    }
    return false;
}

// A count where "off" means 0.
bool parseCount(const QString &value, qint64 *count)
{
    // Examples: "off" gives 0, "4096" gives 4096, while "-5", an empty text or a number too large
    // for 64 bits is refused and leaves *count alone.
    if (value == QLatin1String("off")) {
        *count = 0;
        return true;
    }
    bool ok = false;
    const qint64 parsed = value.toLongLong(&ok);
    if (!ok || parsed < 0)
        return false;
    *count = parsed;
    return true;
}

} // namespace

bool SimSettings::isBooleanSwitch(const QString &name)
{
    // The two source-order names are absent from the table because they set an enum, yet they take
    // no value either. parseArguments() uses this answer to decide whether to consume the next
    // argument, so a switch missing here would swallow whatever follows it.
    return booleanSwitches().contains(name) || name == QLatin1String("sources-before-end")
           || name == QLatin1String("sources-after-end");
}

bool SimSettings::apply(const QString &name, const QString &value, QString *error)
{
    // Returns false so that callers can report and fail in a single expression.
    const auto badValue = [&] {
        *error = QStringLiteral("bad value for %1: '%2'").arg(name, value);
        return false;
    };

    if (const auto it = booleanSwitches().constFind(name); it != booleanSwitches().constEnd()) {
        bool on = false;
        if (!parseOnOff(value, &on))
            return badValue();
        this->*(it.value()) = on;
        return true;
    }
    if (name == QLatin1String("sources-before-end") || name == QLatin1String("sources-after-end")) {
        bool on = false;
        if (!parseOnOff(value, &on))
            return badValue();
        const SourcesOrder forced = name == QLatin1String("sources-before-end")
                                        ? SourcesOrder::BeforeEnd
                                        : SourcesOrder::AfterEnd;
        // Switching off undoes only its own choice. After "sources-before-end on", the command
        // "sources-after-end off" changes nothing, while "sources-before-end off" goes back to
        // Alternate.
        if (on)
            sourcesOrder = forced;
        else if (sourcesOrder == forced)
            sourcesOrder = SourcesOrder::Alternate;
        return true;
    }
    if (name == QLatin1String("timing-scale")) {
        bool ok = false;
        const double scale = value.toDouble(&ok);
        // Both ends are accepted: 0 removes the simulated delays and 1000 is the largest factor.
        if (!ok || scale < 0 || scale > 1000)
            return badValue();
        timingScale = scale;
        return true;
    }
    // badValue() runs only when parsing fails, and its false then becomes the result. parseCount()
    // can write straight into the field because it stores nothing on failure.
    if (name == QLatin1String("drop-after-ms"))
        return parseCount(value, &dropAfterMs) || badValue();
    if (name == QLatin1String("slow-read"))
        return parseCount(value, &slowReadBytesPerSec) || badValue();
    if (name == QLatin1String("log")) {
        // Only the path is stored here; no file is opened.
        logPath = value == QLatin1String("off") ? QString() : value;
        return true;
    }
    *error = QStringLiteral("unknown switch: %1").arg(name);
    return false;
}

QString SimSettings::usage()
{
    // The names are typed by hand and must follow those apply() accepts. --port is the exception:
    // parseArguments() handles it and never passes it to apply().
    return QStringLiteral(
        "usage: vesk-box-sim --port N [switches]\n"
        "  --port N                 listen on 127.0.0.1:N (0 picks a free port)\n"
        "  --timing-scale F         multiply every simulated delay (default 1.0)\n"
        "  --busy                   research_ask -> research_busy, draw_request -> draw_busy\n"
        "  --errors                 every AI request fails with its error message\n"
        "  --refuse-uploads         every upload is refused right after its start message\n"
        "                           (research_asr_error, doc_ocr_result with ok false); the\n"
        "                           rest of its stream is read and goes unanswered\n"
        "  --refuse-edge-ai         enter_edge_ai -> edge_ai_error\n"
        "  --edge-ai-on             research mode starts on\n"
        "  --no-pong                do not answer pings\n"
        "  --junk                   send malformed frames after each greeting\n"
        "  --drop-after-ms N        abort every connection N ms after it opens\n"
        "  --slow-read B            read from each client at most B bytes per second\n"
        "  --no-digests             digest_list answers with no dates\n"
        "  --sources-before-end     research_sources always before research_end\n"
        "  --sources-after-end      research_sources always after research_end\n"
        "  --corrupt-draw           the next draw_result carries data that is no PNG\n"
        "  --ascii-json             escape every non-ASCII character in outgoing JSON\n"
        "  --log FILE               append one line per received message to FILE\n"
        "Standard input takes the same names without dashes (\"busy on\", \"slow-read 4096\"),\n"
        "plus \"drop-all\", \"send <frame text>\" and \"quit\"; each applied line prints \"OK <line>\".\n");
}
