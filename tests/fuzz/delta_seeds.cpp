// Writes the seed corpus of fuzz_bundledelta: a real delta from the fixed base to each bundle of
// DeltaFuzzTrees.h, made by BundleDelta::create and applied once as a check, stored after a flags
// byte of 1 (the header's target digest is made the entries' own, which for a real delta it
// already is) and without its closing digest (the fuzz target appends it). Not part of the
// build's default targets:
//   cmake --build build-fuzz --target delta_seeds
//   build-fuzz/tests/fuzz/delta_seeds tests/fuzz/corpus/fuzz_bundledelta
#include "tests/fuzz/DeltaFuzzTrees.h"
#include "update/BundleDelta.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: delta_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    char scratch[] = "/tmp/delta_seeds-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    const std::string base = dir + "/base";
    int status = 0;
    if (!DeltaFuzz::makeTree(base, DeltaFuzz::baseTree())) {
        std::fprintf(stderr, "delta_seeds: cannot make the base\n");
        status = 1;
    }
    for (const DeltaFuzz::SeedTarget &seed : DeltaFuzz::seedTargets()) {
        if (status != 0)
            break;
        const std::string to = dir + '/' + seed.name;
        const QString delta = QString::fromStdString(to + ".delta");
        const QString built = QString::fromStdString(to + ".built");
        if (!DeltaFuzz::makeTree(to, seed.tree)) {
            std::fprintf(stderr, "delta_seeds: cannot make %s\n", seed.name);
            status = 1;
            break;
        }
        const BundleDelta::Created created = BundleDelta::create(QString::fromStdString(base), QString::fromStdString(to), delta);
        const BundleDelta::Applied applied = created.ok
            ? BundleDelta::apply(QString::fromStdString(base), delta, built)
            : BundleDelta::Applied{BundleDelta::Failure::Io, created.error};
        if (applied.failure != BundleDelta::Failure::None
            || BundleDelta::treeDigest(built) != BundleDelta::treeDigest(QString::fromStdString(to))) {
            std::fprintf(stderr, "delta_seeds: %s does not build: %s\n", seed.name, qPrintable(applied.detail));
            status = 1;
            break;
        }
        QFile in(delta);
        QFile seedFile(out + u'/' + QString::fromUtf8(seed.name));
        if (!in.open(QIODevice::ReadOnly) || !seedFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "delta_seeds: cannot write the seed %s\n", seed.name);
            status = 1;
            break;
        }
        const QByteArray bytes = in.readAll();
        seedFile.write(QByteArray(1, '\1') + bytes.left(bytes.size() - 32));
        std::printf("%s: %lld bytes\n", seed.name, static_cast<long long>(bytes.size() - 31));
    }
    DeltaFuzz::removeTree(dir);
    return status;
}
