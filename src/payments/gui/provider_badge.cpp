/*
 * Builds a provider's mark once, in the constructor: the provider is looked up by key, its logo is
 * tried first, and its name is the fallback. Later changes to the registry do not reach an
 * existing badge.
 */
#include "payments/gui/provider_badge.h"

#include "payments/agent_client.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include <algorithm>

namespace talmir::payments {

namespace {

// The front end's asset path ("/logo-sitef.png") among the program's resources.
QPixmap logoOf(const QString& url)
{
    if (url.isEmpty())
        return {};
    // Tries the images folder by file name, then the path as given: "/logo-sitef.png" becomes
    // ":/images/logo-sitef.png", then ":/logo-sitef.png". A pixmap that fails to load is null, so
    // the next one is tried.
    for (const QString& path : { QStringLiteral(":/images/") + QFileInfo(url).fileName(), QStringLiteral(":") + url }) {
        QPixmap logo(path);
        if (!logo.isNull())
            return logo;
    }
    return {};
}

} // namespace

int ProviderBadge::logoHeight(Size size)
{
    switch (size) {
    case Size::Small:
        return 15;
    case Size::Medium:
        return 22;
    case Size::Large:
        return 34;
    }
    return 15;
}

ProviderBadge::ProviderBadge(const CardTerminalRegistry& providers, const QString& key, Size size, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("providerBadge"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const CardTerminalProvider* provider = providers.find(key);
    if (!provider) {
        // An explicit hide stays in force when the parent is shown, so the badge takes no room in
        // its layout.
        hide();
        return;
    }
    const ProviderBrand brand = provider->brand();
    const QPixmap logo = logoOf(brand.logoUrl);
    if (!logo.isNull()) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("providerLogo"));
        image->setPixmap(logo.scaledToHeight(logoHeight(size), Qt::SmoothTransformation));
        row->addWidget(image);
        return;
    }
    auto* name = ui::plainLabel(brand.name, this);
    name->setObjectName(QStringLiteral("providerName"));
    QFont font = name->font();
    font.setWeight(QFont::DemiBold);
    if (size == Size::Small) {
        // The point size is -1 for a font set in pixels, so that case scales the pixel size: 13
        // becomes 11, and 10 would become 8 but is held at 9.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * 0.85);
        else
            font.setPixelSize(std::max(9, font.pixelSize() * 85 / 100));
    }
    name->setFont(font);
    ui::setTone(name, QStringLiteral("disabled"));
    row->addWidget(name);
}

} // namespace talmir::payments
