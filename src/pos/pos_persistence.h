#pragma once

// What of the sales screen survives a restart: the cart, customer, payments, return mode, stock
// overrides and the local sale counter, with the sale's identity and its change attempt, stored as
// {"schemaVersion": 2, "state": slice} under one storage key. Parked sales and the caches are not
// kept here.

#include "pos/pos_types.h"

#include <QString>

namespace talmir {
class LocalStorage;
}

namespace talmir::pos {

inline const QString kPosStateKey = QStringLiteral("pos-talmir:pos-state");
inline constexpr int kPosStateSchemaVersion = 2;

QByteArray persistedStateText(const PosState& state);

// A fresh state overlaid with the stored slice; nothing for a text that is not a readable record of
// this schema version.
std::optional<PosState> restoredState(const QByteArray& text);

// Without storage nothing is read or written; storage failures are swallowed (logged).
PosState loadPosState(LocalStorage* storage);
void savePosState(LocalStorage* storage, const PosState& state);
void clearPosState(LocalStorage* storage);

} // namespace talmir::pos
