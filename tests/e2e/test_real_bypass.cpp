// Network namespaces of its own: QOVI_LINUX_ONLY.
// Programs the user excluded go past the tunnel, through the real core: two copies of one
// program at two paths, one of them excluded; the remote host's echo says where each came from.
#include "support/lab_client.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString kWeb = QStringLiteral("http://%1/ip").arg(QString::fromLatin1(NetLab::kRemote));

// curl copied to `path`, with its folders.
bool copyCurl(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::copy(QStringLiteral("/usr/bin/curl"), path) &&
           QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

} // namespace

class TestRealBypass : public LabTest {
    Q_OBJECT

    QTemporaryDir m_programs;
    // A space and letters beyond ASCII in the excluded one's path, as Windows users' folders have.
    QString m_excluded;
    QString m_other;

    // The address the remote echo saw for a request of `program`, through the mixed port or
    // straight out.
    QByteArray seenFrom(const QString &program, bool proxy)
    {
        QStringList args = {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10")};
        if (proxy)
            args << QStringLiteral("-x") << QStringLiteral("http://127.0.0.1:%1").arg(kMixedPort);
        else
            args << QStringLiteral("--noproxy") << QStringLiteral("*");
        const NetLab::Run r = m_lab->run(QString(), program, args << kWeb, 15000);
        return r.exitCode == 0 ? r.out.trimmed() : QByteArray("curl failed: ") + r.err;
    }

private slots:
    void initTestCase()
    {
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_excluded = m_programs.filePath(QString::fromUtf8("Банк клиент/curl"));
        m_other = m_programs.filePath(QStringLiteral("other/curl"));
        QVERIFY(copyCurl(m_excluded));
        QVERIFY(copyCurl(m_other));
    }

    void split_data()
    {
        QTest::addColumn<bool>("tun");
        QTest::newRow("TUN") << true;
        QTest::newRow("proxy") << false;
    }
    // In TUN mode both send straight to the address; in proxy mode both through 127.0.0.1:23080.
    // The core matches the excluded one by its program either way. The core users download: the
    // older line's search of /proc gives up whenever any process ends during it, and the
    // connection then goes through the tunnel.
    void split()
    {
        QFETCH(bool, tun);
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        QStringList args = {QStringLiteral("--exclude"), m_excluded};
        if (tun)
            args << QStringLiteral("--tun");
        QVERIFY2(client.connect(m_servers->servers().at(4).link, args), qPrintable(client.why()));
        // The core routes the system's traffic into its interface a moment after its port answers:
        // the other copy going through the tunnel says that it does.
        QTRY_COMPARE_WITH_TIMEOUT(seenFrom(m_other, !tun), QByteArray(NetLab::kRemote), 10000);
        QCOMPARE(seenFrom(m_excluded, !tun), QByteArray(NetLab::kUser));
        QCOMPARE(seenFrom(m_other, !tun), QByteArray(NetLab::kRemote));
        QVERIFY2(client.disconnect(), qPrintable(client.why()));
    }
};

QTEST_GUILESS_MAIN(TestRealBypass)
#include "test_real_bypass.moc"
