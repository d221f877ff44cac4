#pragma once

// What a cart line shows: its net and unit net after the discount, what the customer saves, the same
// in bolívares as the fiscal printer computes them, the discount's chip and the scan status.

#include "pos/pos_types.h"

#include <optional>

namespace talmir::pos {

struct CartLineFigures
{
    double lineNet = 0;
    double unitNet = 0;
    double savings = 0;
    double lineBs = 0;
    double unitBs = 0;

    friend bool operator==(const CartLineFigures&, const CartLineFigures&) = default;
};

// Bs at rate 0 while the rate is unknown.
CartLineFigures cartLineFigures(const PosLine& line, std::optional<double> rate);

// "Desc. manual · −$0,60", "<promo> · −$0,60 · 2 gratis", "Desc. cliente 5% · −$0,60"; empty without a
// discount.
QString discountChipText(const PosLine& line, std::optional<double> customerPercent);

// Under the quantity: "5 de 5 · listo", "3 de 5 · escanee", "Escanee las unidades", "Cantidad forzada",
// "De 3 comprados" in return mode; empty when there is nothing to say.
QString quantityStatusText(const PosLine& line, bool returnMode);

// A scan-required line outside a return: its quantity is not typed, only scanned or forced.
bool isScanLocked(const PosLine& line, bool returnMode);

} // namespace talmir::pos
