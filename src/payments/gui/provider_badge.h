#pragma once

#include <QWidget>

namespace talmir::payments {

class CardTerminalRegistry;

// A card-terminal provider's mark: its logo at 15, 22 or 34 px high, or its brand name when there is no
// logo (or the logo cannot be loaded). Nothing for a provider that is not registered.
class ProviderBadge : public QWidget
{
    Q_OBJECT

public:
    enum class Size { Small, Medium, Large };

    ProviderBadge(
        const CardTerminalRegistry& providers, const QString& key, Size size = Size::Small, QWidget* parent = nullptr);

    static int logoHeight(Size size);
};

} // namespace talmir::payments
