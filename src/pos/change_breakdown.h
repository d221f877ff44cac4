#pragma once

// The change of a sale: what is owed in bolívares, how much may go out in dollar bills, how the rest
// goes (Bs cash rounded to the smallest note the shop hands out, mobile payment, transfer or store
// credit) and whether the plan is complete enough to charge.

#include "data/banknotes_repository.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::pos {

struct ChangeRoundingConfig
{
    QString policy = QStringLiteral("store"); // "store" (down), "customer" (up) or "nearest"
    double minBs = 1; // the smallest Bs amount that can be handed over
};

inline const QString kRestEfectivoBs = QStringLiteral("EFECTIVO_BS");
inline const QString kRestPagoMovil = QStringLiteral("PAGO_MOVIL");
inline const QString kRestTransferencia = QStringLiteral("TRANSFERENCIA");
inline const QString kRestCreditoFavor = QStringLiteral("CREDITO_FAVOR");

// The four rest methods in the order they are offered.
QStringList restMethods();
// "Efectivo Bs", "Pago Móvil", "Transferencia", "Crédito a favor".
QString restMethodLabel(const QString& method);

// Dollar bills that go out as change.
inline const QList<int> kUsdDenominations { 1, 5, 10, 20, 50, 100 };

struct ChangeBreakdown
{
    double changeUsd = 0;
    double owedBs = 0;
    int maxUsdGivable = 0;
    int usdGiven = 0;
    double restUsd = 0;
    double bsRemainderExact = 0;
    double givenBs = 0;
    double roundingBs = 0; // positive: in favour of the shop
    QString restMethod = kRestEfectivoBs;

    friend bool operator==(const ChangeBreakdown&, const ChangeBreakdown&) = default;
};

// The Bs handed over for an amount under the policy, in whole cents: a multiple of minBs taken down
// ("store"), up ("customer") or to the nearest, halves up (any other policy). Without a minimum, the
// amount to the cent.
double roundChangeBs(double amountBs, double minBs, const QString& policy);

ChangeBreakdown computeChangeBreakdown(double changeUsd, double rate, const ChangeRoundingConfig& config,
    double usdInBills = 0, const QString& restMethod = kRestEfectivoBs, std::optional<double> owedBs = std::nullopt);

// Largest bills first, as many as the drawer has of each.
QMap<int, int> greedyUsdBills(double amountUsd, const QMap<int, int>& stock);
int greedyUsdValue(double amountUsd, const QMap<int, int>& stock);
int billsValue(const QMap<int, int>& bills);

// The mobile-payment change through the till's payment provider, as the change panel shows it.
struct ProviderChange
{
    QString modo = QStringLiteral("proveedor"); // "proveedor" or "manual"
    QString banco {};
    QString documento {};
    QString telefono {};
    QString conexion = QStringLiteral("lista"); // "probando", "lista" or "sin_conexion"
    std::optional<QJsonObject> enviado {}; // the provider's answer once the change went out
    double montoBs = 0;
    QString aviso {}; // the change-out notice; empty when none
};

// Why the provider cannot send the change yet; empty when it can (or nothing is blocking).
QString vueltoStatusText(const ProviderChange& change);

// What the sales screen hands the change panel.
struct ChangeComposer
{
    ChangeBreakdown plan {};
    QMap<int, int> usdBills {}; // denomination -> bills chosen
    QMap<int, int> usdStock {}; // denomination -> bills in the drawer
    QString restReference {};
    double availableUsd = 0;
    double availableBs = 0;
    bool hasCustomer = false; // a registered customer
    bool online = true;
    std::optional<ProviderChange> vueltoProveedor {};
    QStringList metodosActivos {}; // codes of the active payment methods
    QList<data::DrawerBill> enGaveta {}; // the dollar bills in the drawer, one by one
    QStringList elegidos {}; // the drawer bills the cashier identified for this change
};

// Why the sale may not be charged with this change plan, in the panel's words; empty when it may.
QString changeNotReadyReason(const ChangeComposer& composer);
// Whether the sale may be charged with this change plan: the button and the key ask the same.
bool isChangeReady(const ChangeComposer& composer);

// Whether a rest method is offered: Bs cash always, the others when the active methods list them
// (or no list is known).
bool restMethodOffered(const QString& method, const QStringList& activeMethods);

} // namespace talmir::pos
