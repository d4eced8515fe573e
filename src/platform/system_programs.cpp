#include "platform/system_programs.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

QString systemProgramIn(const QString &systemFolder, const QString &name)
{
    QString folder = systemFolder;
    while (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Windows PowerShell 5.1 is part of every Windows 10 and 11, in its own folder.
    if (name == QLatin1String("powershell"))
        return folder + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
    return folder + QLatin1Char('\\') + name + QStringLiteral(".exe");
}

QString systemProgram(const QString &name)
{
#ifdef Q_OS_WIN
    // The system folder as Windows itself reports it (%SystemRoot%\System32 for a 64-bit
    // process), not read from the environment, which the starting process controls.
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    const QString folder =
        length > 0 && length < MAX_PATH
            ? QString::fromWCharArray(buffer, int(length))
            : qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows")) + QStringLiteral("\\System32");
    return systemProgramIn(folder, name);
#else
    return name;
#endif
}
