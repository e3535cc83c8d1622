#include "core/SiteConfig.h"

#include "platform/LogicOnly.h"

// Set per bundle (cmake/Bundle.cmake); the libraries of the tests and tools have no bundle.
#ifndef QUELMARI_SITE_START_LIMIT
#define QUELMARI_SITE_START_LIMIT 120
#endif
// A build is a release build unless it says otherwise (quelmari_site_loopback).
#ifndef QUELMARI_SITE_LOOPBACK
#define QUELMARI_SITE_LOOPBACK 0
#endif

namespace SiteConfig {
QString scheme() { return QStringLiteral(QUELMARI_SITE_SCHEME); }
QString host() { return QStringLiteral(QUELMARI_SITE_HOST); }
QString domain() { return QStringLiteral(QUELMARI_SITE_DOMAIN); }
QString updatePublicKey() { return QStringLiteral(QUELMARI_SITE_UPDATE_KEY); }
QString updateNextPublicKey() { return QStringLiteral(QUELMARI_SITE_UPDATE_NEXT_KEY); }
int updateStartLimitSeconds() { return QUELMARI_SITE_START_LIMIT; }
bool loopbackBuild() { return QUELMARI_SITE_LOOPBACK != 0; }
} // namespace SiteConfig
