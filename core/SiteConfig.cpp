#include "core/SiteConfig.h"

#include "platform/LogicOnly.h"

namespace SiteConfig {
QString scheme() { return QStringLiteral(QUELMARI_SITE_SCHEME); }
QString host() { return QStringLiteral(QUELMARI_SITE_HOST); }
QString domain() { return QStringLiteral(QUELMARI_SITE_DOMAIN); }
QString updatePublicKey() { return QStringLiteral(QUELMARI_SITE_UPDATE_KEY); }
QString updateNextPublicKey() { return QStringLiteral(QUELMARI_SITE_UPDATE_NEXT_KEY); }
} // namespace SiteConfig
