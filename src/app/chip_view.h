#pragma once

#include <QString>

namespace talmir {

// The colour role of a header chip ("green", "orange", "red" in the frame's words).
enum class ChipTone {
    Default,
    Info,
    Success,
    Warning,
    Error,
};

enum class ChipLook {
    Soft,
    Filled,
    Outlined,
};

// One chip of the header as it should look: texts from the server go through here as plain text.
struct ChipView
{
    QString label;
    QString tooltip;
    ChipTone tone = ChipTone::Default;
    ChipLook look = ChipLook::Soft;
    QString icon; // "pos:..." key; empty: none

    friend bool operator==(const ChipView&, const ChipView&) = default;
};

} // namespace talmir
