#pragma once

#include "platform/program_runner.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Plays `reg`, `powershell` and `whoami` of a Windows machine: a registry of the Internet
// Settings values answering queries in reg's own output format, with a log of every call.
class FakeWindows : public ProgramRunner {
public:
    struct Value {
        QString type;
        QString data;
    };

    QMap<QString, Value> values;     // by value name
    QString whoamiOutput;
    QSet<QString> missingPrograms;   // these cannot be started
    int failFromCall = -1;           // this call (0-based) and every later one cannot be started
    int refuseWriteFromCall = -1;    // `reg add` and `reg delete` from this call on end with exit code 1
    QList<QStringList> calls;        // program name followed by its arguments
    // A step (in the shorthand of steps()) that takes this long the next `slowTimes` times.
    QString slowStep;
    int slowMs = 0;
    int slowTimes = 1;
    // A step (same shorthand) that `reg` refuses the next `refuseTimes` times.
    QString refuseStep;
    int refuseTimes = 1;

    QCoro::Task<ProgramResult> run(QString program, QStringList arguments) override;
    // Windows' programs are all there, even those made to fail.
    bool has(const QString &program) const override;
    bool windows() const override { return true; }

    static QString stepOf(const QStringList &call);
    // Shorthands for the calls made, e.g. "query ProxyServer", "add ProxyEnable=0", "delete ProxyOverride",
    // "refresh".
    QStringList steps() const;

    static QString standardUserGroups();
    static QString elevatedGroups();
};
