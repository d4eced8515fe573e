#include "widgets/accessible_role.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>

namespace {
constexpr char kRoleProperty[] = "qoviAccessibleRole";

// A widget that stands for a standard control: its role comes from the widget, and a check box
// reports its `checked` property.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
        if (role == QAccessible::CheckBox)
            addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        if (role() == QAccessible::CheckBox) {
            st.checkable = true;
            st.checked = widget()->property("checked").toBool();
        }
        if (widget()->focusPolicy() != Qt::NoFocus)
            st.focusable = true;
        return st;
    }

    QString text(QAccessible::Text t) const override
    {
        QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty())
            return own;
        // Unnamed: read the texts it shows, as a sighted user would.
        QStringList shown;
        for (const QLabel *label : widget()->findChildren<QLabel *>())
            if (label->isVisibleTo(widget()) && !label->text().trimmed().isEmpty())
                shown << label->text().trimmed();
        return shown.join(QStringLiteral(", "));
    }

    QStringList actionNames() const override
    {
        return role() == QAccessible::CheckBox ? QStringList{toggleAction()} : QStringList{pressAction()};
    }

    void doAction(const QString &name) override
    {
        if (name != toggleAction() && name != pressAction())
            return;
        // The widget's own key handling does what a press would.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &release);
    }
};

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}
} // namespace

void setAccessibleRole(QWidget *widget, int role)
{
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    if (widget->property(kRoleProperty).toInt() == role)
        return;
    widget->setProperty(kRoleProperty, role);
    // Naming the widget first may have made its accessible face already, with the plain role.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    if (face && face->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

void setAccessibleText(QWidget *widget, const QString &text)
{
    setAccessibleRole(widget, QAccessible::StaticText);
    widget->setAccessibleName(text);
}
