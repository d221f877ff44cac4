#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir {

// The signed-in user, from the profile call, the sign-in answer or the till's local copy of its
// cashiers. The record is kept as it came; the accessors read it.
struct SessionUser
{
    QJsonObject record;

    QString id() const;
    QString email() const;
    QString username() const;
    QString fullName() const;
    // The role's `name`; the local copy may hold the role as a plain text.
    QString roleName() const;
    // Absent when the server sent none.
    std::optional<QStringList> permissions() const;
    // Empty: every branch.
    QStringList authorizedBranchIds() const;
    // `fullName`, else `username`.
    QString displayName() const;

    // Who may sign in at a till: the role "administrador", or the permission "pos.sell".
    bool canSellAtTill() const;
    // An empty list allows every branch.
    bool allowedAtBranch(const QString& branchId) const;

    friend bool operator==(const SessionUser&, const SessionUser&) = default;
};

} // namespace talmir
