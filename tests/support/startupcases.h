// The start-up sequence, one table for every suite that checks it: the window's behaviour over a
// fake line and view (tst_behaviour) and the Qt window over a fake line (tst_frequenz). A case
// scripts OPENCOM's results and gives the one log that start-up writes: the line's calls and the
// messages (as FakeLine records them) with the view's lines between them, "select Option<n>"
// and "Shape1 <twips>".
#pragma once

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <cstdint>

struct StartupCase
{
    const char *name = "";
    QList<std::int16_t> openResults;
    QStringList log;
    int selected = 1; // the port button checked afterwards
};
Q_DECLARE_METATYPE(StartupCase)

inline const QStringList kLinesOn{"RTS 1", "DTR 1"};

inline QString opencom(const QString &settings)
{
    return "OPENCOM " + settings;
}

inline const QList<StartupCase> &startupCases()
{
    using Opens = QList<std::int16_t>;
    const QString com1 = opencom("COM1:9600,N,8,1");
    const QString fallback = opencom("COM2:9600,N,8,1:");
    const QString com2 = opencom("COM2:9600,N,8,1");
    const QString select2 = "select Option2";
    const QString com2Message = "message COM2 nicht verfügbar";
    const QString noPort = "message Schnittstelle nicht verfügbar";
    const QStringList emptyBar{"Shape1 0"};
    static const QList<StartupCase> cases{
        {"COM1 opens: nothing selected, no message", Opens{1}, QStringList{com1} + kLinesOn + emptyBar, 1},
        {"COM1 gives another non-zero result: it is open", Opens{-1}, QStringList{com1} + kLinesOn + emptyBar, 1},
        {"COM1 fails, both COM2 attempts open", Opens{0, 1, 1},
         QStringList{com1, fallback, select2, com2} + kLinesOn + kLinesOn + emptyBar, 2},
        {"COM1 fails, the fallback gives another non-zero result", Opens{0, 7, 1},
         QStringList{com1, fallback, select2, com2} + kLinesOn + kLinesOn + emptyBar, 2},
        {"all three fail: the COM2 message, then the general one", Opens{0, 0, 0},
         QStringList{com1, fallback, select2, com2, com2Message} + kLinesOn + QStringList{noPort} + kLinesOn + emptyBar, 2},
        {"fallback fails, the COM2 button's open succeeds: the fallback's result counts", Opens{0, 0, 1},
         QStringList{com1, fallback, select2, com2} + kLinesOn + QStringList{noPort} + kLinesOn + emptyBar, 2},
        {"fallback opens, the COM2 button's open fails: only the COM2 message", Opens{0, 1, 0},
         QStringList{com1, fallback, select2, com2, com2Message} + kLinesOn + kLinesOn + emptyBar, 2},
    };
    return cases;
}

// The log without the view's lines: what a FakeLine alone records when the view is a real window.
inline QStringList lineLogOf(const QStringList &log)
{
    QStringList calls;
    for (const QString &entry : log)
        if (!entry.startsWith("select Option") && !entry.startsWith("Shape1 "))
            calls << entry;
    return calls;
}
