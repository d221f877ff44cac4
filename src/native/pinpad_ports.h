#pragma once

#include "native/serial_port_lister.h"

#include <QString>

#include <array>
#include <optional>

// The `pinpad_puertos` command: every serial port of the PC, with the ones that look like a pinpad marked.
// The pinpad diagnosis compares the single marked port with the port the card-terminal agent is set to.
namespace talmir::native {

// Words that mark a pinpad by its USB texts, tried in this order.
inline constexpr std::array<const char*, 6> PINPAD_WORDS { "pinpad", "pin pad", "gertec", "ppc", "ingenico",
    "verifone" };

// A USB vendor id that marks a pinpad by itself.
inline constexpr quint16 PINPAD_USB_VENDOR_ID = 0x1753;

// The text up to its first NUL, trimmed of white space at both ends; "" for no text.
QString textBeforeNul(const std::optional<QString>& text);

// Whether a port is taken for a pinpad: the pinpad vendor id, or a pinpad word in
// "<manufacturer> <product>" (both already cut by textBeforeNul), lower-cased.
bool looksLikePinpad(const SerialPortEntry& port);

// The `pinpad_port_list` JSON text, ports in the order the lister gives them. A lister that cannot
// list counts as a PC without ports; this never fails.
QString listPinpadPorts(const SerialPortLister& lister);

} // namespace talmir::native
