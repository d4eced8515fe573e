/*
 * Decides whether a TUN device may be opened: allows() accepts root at once and otherwise reads
 * the core file's capability attribute and tests one bit of it. Outside Linux both checks answer
 * no.
 */
#include "platform/tun_rights.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

constexpr quint32 kRevisionMask = 0xFF000000;
constexpr quint32 kRevision1 = 0x01000000;
constexpr quint32 kRevision2 = 0x02000000;
constexpr quint32 kRevision3 = 0x03000000;
constexpr int kNetAdmin = 12; // CAP_NET_ADMIN

// The caller must ensure four bytes from `at`. Bytes 01 00 00 02 give 0x02000001.
quint32 littleEndianWord(const QByteArray &bytes, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

} // namespace

std::unique_ptr<TunRights> TunRights::create(QoviScope &)
{
    return std::make_unique<TunRights>();
}

bool TunRights::isRoot() const
{
#ifdef Q_OS_LINUX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

QByteArray TunRights::fileCapability(const QString &path) const
{
#ifdef Q_OS_LINUX
    const QByteArray name = QFile::encodeName(path);
    QByteArray value(64, '\0');
    const ssize_t size = ::getxattr(name.constData(), "security.capability", value.data(), size_t(value.size()));
    // No attribute, an unreadable file and a value over 64 bytes all end here as "none".
    if (size <= 0)
        return {};
    value.truncate(qsizetype(size));
    return value;
#else
    Q_UNUSED(path);
    return {};
#endif
}

bool TunRights::allows(const QString &corePath) const
{
    return isRoot() || grantsNetAdmin(fileCapability(corePath));
}

bool TunRights::grantsNetAdmin(const QByteArray &capability)
{
    // magic_etc, then per 32-bit half of the set: permitted, inheritable; revision 3 adds the
    // namespace root id. Revision 1 carries one half only.
    if (capability.size() < 12)
        return false;
    // The top byte holds the revision: 0x02000001 masks to revision 2, which must be exactly 20
    // bytes long.
    const quint32 revision = littleEndianWord(capability, 0) & kRevisionMask;
    const int expected = revision == kRevision1 ? 12 : revision == kRevision2 ? 20 : revision == kRevision3 ? 24 : -1;
    if (capability.size() != expected)
        return false;
    // Offset 4 is the low half's permitted set; 0x1000 shifted right by 12 leaves 1.
    return (littleEndianWord(capability, 4) >> kNetAdmin) & 1u;
}
