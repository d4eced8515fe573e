#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QoviScope;

// Who may open a TUN device on Linux: a client running as root, or a core file that carries the
// cap_net_admin file capability (`setcap cap_net_admin+ep sing-box`). Tests place a stand-in
// that answers the two questions.
class TunRights {
public:
    virtual ~TunRights() = default;

    virtual bool isRoot() const;
    // The file's raw `security.capability` attribute (struct vfs_cap_data), empty when it has none.
    virtual QByteArray fileCapability(const QString &path) const;

    bool allows(const QString &corePath) const;
    // Whether a vfs_cap_data value (revision 1, 2 or 3) holds CAP_NET_ADMIN in its permitted set.
    static bool grantsNetAdmin(const QByteArray &capability);

    static std::unique_ptr<TunRights> create(QoviScope &);
};
