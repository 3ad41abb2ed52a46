#pragma once

// Every switch of the simulator. The same names serve on the command line
// ("--busy") and as run-time commands on standard input ("busy on").

#include <QString>

struct SimSettings
{
    enum class SourcesOrder { Alternate, BeforeEnd, AfterEnd };

    double timingScale = 1.0;
    bool busy = false;
    bool errors = false;
    bool refuseUploads = false; // an upload is refused as soon as its start message arrives
    bool refuseEdgeAi = false;
    bool edgeAiOn = false; // the live research-mode state of the box
    bool noPong = false;
    bool junk = false;
    bool noDigests = false;
    bool corruptDraw = false; // one-shot: spoils the next draw_result only
    bool asciiJson = false;   // escape every non-ASCII character in outgoing JSON
    SourcesOrder sourcesOrder = SourcesOrder::Alternate;
    qint64 dropAfterMs = 0;   // 0: never
    qint64 slowReadBytesPerSec = 0; // 0: read at full speed
    QString logPath;          // empty: no log

    // Applies one switch by its name without dashes. A boolean switch takes
    // "on"/"off" (no value means on); "slow-read", "drop-after-ms" also take
    // "off". Returns false, with the reason in *error, for an unknown name or
    // a bad value; nothing changes then.
    bool apply(const QString &name, const QString &value, QString *error);

    static bool isBooleanSwitch(const QString &name);
    static QString usage();
};
