#pragma once

#include <QString>

// The product website, fixed when the executable is built (see cmake/Bundle.cmake).
// Each executable links exactly one definition; there is no way to change it at run time.
namespace SiteConfig {
QString scheme();
QString host(); // may carry a port in the loopback test build
QString domain();
// The publisher's Ed25519 public key, base64 of its 32 bytes; empty when releases are not signed.
QString updatePublicKey();
// The key that is to replace it, accepted beside it while releases move over; usually empty.
QString updateNextPublicKey();

// Seconds an update gives the new version to show that it started: 120, lower only in the
// loopback test build.
int updateStartLimitSeconds();

// True only in the loopback builds that the tests and try-update make: pages on 127.0.0.1 stay in
// the view and the web engine takes its debugging port and flags from the environment. Every
// bundle that ships is built with false.
bool loopbackBuild();
} // namespace SiteConfig
