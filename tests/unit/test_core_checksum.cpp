#include "core/paths.h"
#include "data/core_checksum.h"
#include "support/await_within.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QCoro/QCoroTask>

#include <memory>

class TestCoreChecksum : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;

    QString core() const { return m_data->filePath(QStringLiteral("sing-box")); }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    static void remember(const QByteArray &bytes)
    {
        const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        write(QoviPaths::installedManifest(), "{\"core\":\"v1.12.0\",\"core_sha256\":\"" + sha + "\"}");
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    }

    // A file that matched once is taken at its word only while nothing has written to it: the
    // same size with its modification time put back is still read again and refused.
    void rewrittenFileIsReadAgain()
    {
        const QByteArray original(256 * 1024, 'a');
        write(core(), original);
        remember(original);
        QVERIFY(CoreChecksum::matches(core()));
        QVERIFY(CoreChecksum::matches(core()));

        const QDateTime modified = QFileInfo(core()).lastModified();
        QByteArray changed = original;
        changed[1000] = 'b';
        QThread::msleep(20); // a later change time than the first write's
        write(core(), changed);
        QFile f(core());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        f.close();
        QCOMPARE(QFileInfo(core()).size(), original.size());
        QVERIFY(!CoreChecksum::matches(core()));
        QVERIFY(!awaitWithin(CoreChecksum::verify(core()), 30, "CoreChecksum::verify"));

        write(core(), original);
        QVERIFY(awaitWithin(CoreChecksum::verify(core()), 30, "CoreChecksum::verify"));
    }

    // Nothing remembered: a core put there by hand runs; a manifest naming another file refuses it.
    void manifestDecides()
    {
        write(core(), "by hand");
        QVERIFY(awaitWithin(CoreChecksum::verify(core()), 30, "CoreChecksum::verify"));
        remember("something else");
        QVERIFY(!awaitWithin(CoreChecksum::verify(core()), 30, "CoreChecksum::verify"));
        QVERIFY(!CoreChecksum::matches(m_data->filePath(QStringLiteral("missing"))));
    }
};

QTEST_GUILESS_MAIN(TestCoreChecksum)
#include "test_core_checksum.moc"
