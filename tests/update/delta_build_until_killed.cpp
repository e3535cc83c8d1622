// Builds the new bundle from a delta as the update service does, for tst_deltakillsweep, which
// kills it at each moment of the building.
//   quelmari_delta_build INSTALLED.app DELTA VERSION
// Prints the built bundle's path and exits 0, or exits 1 when the build failed.
#include "update/DeltaInstall.h"

#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: quelmari_delta_build INSTALLED.app DELTA VERSION\n");
        return 2;
    }
    const DeltaInstall::Built built = DeltaInstall::build(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                                          QString::fromLocal8Bit(argv[3]));
    if (!built.succeeded()) {
        std::fprintf(stderr, "%s\n", qPrintable(built.detail));
        return 1;
    }
    std::printf("%s\n", qPrintable(built.bundlePath));
    return 0;
}
