/*
 * Derives values from the profile record without altering it: changed copies, JSON text, remaining
 * days and the account label.
 */
#include "features/profile/profile_state_model.h"

#include "core/endpoints.h"

// An empty field in the changes means "keep", so this can set an expiry but cannot take one away.
ProfileState ProfileState::copyWith(const Changes &changes) const
{
    ProfileState next = *this;
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.plan)
        next.plan = *changes.plan;
    if (changes.expiry)
        next.expiry = *changes.expiry;
    if (changes.usedGb)
        next.usedGb = *changes.usedGb;
    if (changes.totalGb)
        next.totalGb = *changes.totalGb;
    if (changes.clearError) {
        next.error.reset();
        next.errorKind.reset();
    }
    return next;
}

QString ProfileState::extOutboundsJson() const
{
    return QString::fromStdString(extOutbounds.dump());
}

int ProfileState::daysLeft() const { return daysLeft(QDateTime::currentDateTime()); }

int ProfileState::daysLeft(const QDateTime &now) const
{
    if (!expiry)
        return 0;
    // Integer division drops the started day: 90000 seconds left give 1, 86399 give 0.
    const qint64 seconds = now.secsTo(*expiry);
    return seconds <= 0 ? 0 : int(seconds / 86400);
}

QString accountLabel(const ProfileState &state, const Endpoints &endpoints)
{
    if (state.signedIn && !state.external && endpoints.isDemo(state.subUrl))
        return QString::fromUtf8("Демо");
    return state.displayName;
}
