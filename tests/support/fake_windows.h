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
    int refuseWriteFromCall = -1;    // `reg add` from this call on ends with exit code 1
    QList<QStringList> calls;        // program name followed by its arguments

    QCoro::Task<ProgramResult> run(QString program, QStringList arguments) override;

    // Shorthands for the calls made, e.g. "query ProxyServer", "add ProxyEnable=0", "refresh".
    QStringList steps() const;

    static QString standardUserGroups();
    static QString elevatedGroups();
};
