// TUN rights on Linux: root, or the core file's cap_net_admin. The engine cases run the stand-in
// core: QOVI_USES_FIXED_PORTS.
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "platform/tun_rights.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace {

// security.capability values as `setcap` writes them (revision 2 unless named).
const QByteArray kNetAdminEp = QByteArray::fromHex("0100000200100000000000000000000000000000");
// Permitted but without the effective flag; the "+p" row below still expects it to grant.
const QByteArray kNetAdminRawP = QByteArray::fromHex("0000000200300000000000000000000000000000");

// Answers as a test says and remembers which file it was asked about.
class StandInRights : public TunRights {
public:
    StandInRights(bool root, QByteArray capability)
        : m_root(root)
        , m_capability(std::move(capability))
    {
    }
    bool isRoot() const override { return m_root; }
    QByteArray fileCapability(const QString &path) const override
    {
        asked << path;
        return m_capability;
    }
    // Mutable because fileCapability() is const yet has to note the path it was given; the engine
    // test reads this list after start().
    mutable QStringList asked;

private:
    bool m_root;
    QByteArray m_capability;
};

} // namespace

// Checks the rights in three steps: grantsNetAdmin() on raw bytes, fileCapability() and allows()
// on a real file, and then a SingboxService whose rights are replaced by StandInRights.
class TestTunRights : public QObject {
    Q_OBJECT
private slots:
    void netAdminInTheFileCapability_data()
    {
        QTest::addColumn<QByteArray>("capability");
        QTest::addColumn<bool>("grants");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("cap_net_admin+ep") << kNetAdminEp << true;
        QTest::newRow("cap_net_admin,cap_net_raw+p") << kNetAdminRawP << true;
        QTest::newRow("cap_net_raw only") << QByteArray::fromHex("0100000200200000000000000000000000000000") << false;
        // Only the permitted set counts, so a capability that is merely inheritable does not
        // grant.
        QTest::newRow("cap_net_admin inheritable only")
            << QByteArray::fromHex("0000000200000000001000000000000000000000") << false;
        // Capability 44 is 32 + 12: it has the same bit position as cap_net_admin but sits in the
        // second 32-bit word, so a check that mixed up the words would wrongly grant.
        QTest::newRow("bit 12 of the upper half (cap 44)")
            << QByteArray::fromHex("0100000200000000000000000010000000000000") << false;
        // Revision 1 holds a single pair of 32-bit sets, 12 bytes in all, against 20 bytes for
        // revision 2.
        QTest::newRow("revision 1") << QByteArray::fromHex("010000010010000000000000") << true;
        QTest::newRow("revision 3 with a root id")
            << QByteArray::fromHex("010000030010000000000000000000000000000000000100") << true;
        // The first 12 bytes still carry the permitted bit, and 12 is a full length for revision
        // 1, so the length has to be judged by the revision in the value.
        QTest::newRow("revision 2 cut short") << kNetAdminEp.left(12) << false;
        // The permitted bit is set here too, but the layout of this revision is not known, so the
        // answer is no.
        QTest::newRow("unknown revision") << QByteArray::fromHex("0100000400100000000000000000000000000000") << false;
    }
    void netAdminInTheFileCapability()
    {
        QFETCH(QByteArray, capability);
        QFETCH(bool, grants);
        QCOMPARE(TunRights::grantsNetAdmin(capability), grants);
    }

    // The attribute as the kernel keeps it; writing it needs CAP_SETFCAP.
    void readsTheFilesAttribute()
    {
#ifndef Q_OS_LINUX
        QSKIP("Linux file capabilities");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sing-box"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const TunRights rights;
        // No attribute and no file at all both read as an empty value.
        QCOMPARE(rights.fileCapability(path), QByteArray());
        QCOMPARE(rights.fileCapability(dir.filePath(QStringLiteral("missing"))), QByteArray());
        const QByteArray name = QFile::encodeName(path);
        // Without the privilege the call fails and the test is skipped, but the two empty reads
        // above have been checked by then.
        if (::setxattr(name.constData(), "security.capability", kNetAdminEp.constData(), size_t(kNetAdminEp.size()),
                       0) != 0)
            QSKIP("cannot set file capabilities here (needs CAP_SETFCAP)");
        QCOMPARE(rights.fileCapability(path), kNetAdminEp);
        QVERIFY(rights.allows(path));
#endif
    }

    void engineAsksBeforeTun_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("capability");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("root") << true << QByteArray() << true;
        QTest::newRow("core with cap_net_admin") << false << kNetAdminEp << true;
        QTest::newRow("core with another capability")
            << false << QByteArray::fromHex("0100000200200000000000000000000000000000") << false;
        QTest::newRow("neither") << false << QByteArray() << false;
    }
    void engineAsksBeforeTun()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows asks whoami");
#else
        QFETCH(bool, root);
        QFETCH(QByteArray, capability);
        QFETCH(bool, allowed);
        TunnelFixture fx;
        QVERIFY(fx.installCore());
        LocalHttpServer echo;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.7\n"));
        QoviScope scope;
        Endpoints ends = Endpoints::defaults();
        ends.ipEchoUrl = echo.base() + QStringLiteral("/ip");
        scope.place<Endpoints>(std::make_unique<Endpoints>(ends));
        StandInRights &rights = scope.place<TunRights>(std::make_unique<StandInRights>(root, capability));
        SingboxService &engine = scope.read<SingboxService>();

        const QString outbounds =
            QString::fromUtf8(R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443},)"
                              R"({"type":"selector","tag":"proxy","outbounds":["t1"],"default":"t1"},)"
                              R"({"type":"direct","tag":"direct"}])");
        const QString failure = failureOf(engine.start(QString(), outbounds, {}, QStringLiteral("t1"), true, true));
        QCOMPARE(failure, allowed ? QString()
                                  : QString::fromUtf8("Для TUN-режима запустите QOVI от имени root или выдайте ядру "
                                                      "право CAP_NET_ADMIN."));
        // A refused start must leave nothing behind: neither a process nor a config file.
        QCOMPARE(engine.process() != nullptr, allowed);
        QCOMPARE(QFile::exists(fx.runDir() + QStringLiteral("/config.json")), allowed);
        // For root nothing is asserted about the file; otherwise the core's path must have been
        // asked for exactly once.
        if (!root)
            QCOMPARE(rights.asked, QStringList{SingboxService::coreExe()});
        // stop() must report no failure in both cases, also when nothing was started.
        QCOMPARE(failureOf(engine.stop()), QString());
#endif
    }
};

QTEST_GUILESS_MAIN(TestTunRights)
#include "test_tun_rights.moc"
