#include "update/BundleDelta.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using BundleDelta::Failure;

namespace {

// One thing in a fixture tree: a folder, a file with its bytes, or a link with its target.
struct Item
{
    char type = 'f';
    QString path;
    QByteArray data; // content, or a link's target
    int mode = 0644;
};
using Tree = QList<Item>;

QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A few hundred kB of executable with a small change in the middle, as a rebuilt one has.
QByteArray edited(QByteArray bytes, int at, const QByteArray &insert)
{
    return bytes.insert(at, insert);
}

Item file(const QString &path, const QByteArray &data, int mode = 0644)
{
    return {'f', path, data, mode};
}
Item folder(const QString &path, int mode = 0755)
{
    return {'d', path, {}, mode};
}
Item link(const QString &path, const QByteArray &target)
{
    return {'l', path, target, 0};
}

const QByteArray executable = noise(300 * 1024, 1);
const QByteArray framework = noise(400 * 1024, 2);

// A small bundle with what a real one has: an executable, a framework with its version links,
// resources, an empty folder.
Tree baseTree()
{
    return {
        folder(QStringLiteral("Contents")),
        file(QStringLiteral("Contents/Info.plist"), "<plist>1.0</plist>\n"),
        folder(QStringLiteral("Contents/MacOS")),
        file(QStringLiteral("Contents/MacOS/Quelmari Design"), executable, 0755),
        folder(QStringLiteral("Contents/Frameworks")),
        folder(QStringLiteral("Contents/Frameworks/QtCore.framework")),
        folder(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions")),
        folder(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/A")),
        file(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/A/QtCore"), framework, 0755),
        link(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/Current"), "A"),
        link(QStringLiteral("Contents/Frameworks/QtCore.framework/QtCore"), "Versions/Current/QtCore"),
        folder(QStringLiteral("Contents/Resources")),
        file(QStringLiteral("Contents/Resources/board.css"), QByteArray("body { margin: 0 }\n").repeated(50)),
        file(QStringLiteral("Contents/Resources/icon.png"), noise(20 * 1024, 3)),
        file(QStringLiteral("Contents/Resources/empty.txt"), {}),
        folder(QStringLiteral("Contents/Resources/cache")),
    };
}

Tree with(Tree tree, const QString &path, const std::optional<Item> &replacement)
{
    for (qsizetype i = 0; i < tree.size(); ++i) {
        if (tree.at(i).path == path) {
            if (replacement)
                tree[i] = *replacement;
            else
                tree.removeAt(i);
            return tree;
        }
    }
    if (replacement)
        tree.append(*replacement);
    return tree;
}

void make(const QString &root, const Tree &tree)
{
    QVERIFY(QDir().mkpath(root));
    // Folders get their modes last, so a read-only one is filled first.
    for (const Item &item : tree) {
        const QString path = root + u'/' + item.path;
        if (item.type == 'd') {
            QVERIFY2(QDir().mkpath(path), qPrintable(path));
        } else if (item.type == 'l') {
            QVERIFY2(::symlink(item.data.constData(), QFile::encodeName(path).constData()) == 0, qPrintable(path));
        } else {
            QFile out(path);
            QVERIFY2(out.open(QIODevice::WriteOnly), qPrintable(path));
            QCOMPARE(out.write(item.data), item.data.size());
            out.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(item.mode)) == 0);
        }
    }
    for (const Item &item : tree)
        if (item.type == 'd')
            QVERIFY(::chmod(QFile::encodeName(root + u'/' + item.path).constData(), mode_t(item.mode)) == 0);
}

// Every entry of a tree as the test sees it, read with lstat: type, mode, content or target.
QStringList describe(const QString &root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return {QStringLiteral("unreadable ") + path};
        QString line = QDir(root).relativeFilePath(path) + u' ';
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            line += QStringLiteral("link ") + QString::fromUtf8(target, n);
        } else {
            line += QString::number(info.st_mode & 07777, 8) + u' ';
            if (S_ISDIR(info.st_mode)) {
                line += QStringLiteral("dir");
            } else {
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly))
                    return {QStringLiteral("unreadable ") + path};
                line += QString::fromLatin1(QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex());
            }
        }
        lines.append(line);
    }
    lines.sort();
    return lines;
}

QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

// The closing digest made again over a changed delta, as a faulty tool would have written it:
// the checks behind that digest are then what stands.
QByteArray resealed(QByteArray delta)
{
    const QByteArray digest = QCryptographicHash::hash(delta.left(delta.size() - 32), QCryptographicHash::Sha256);
    return delta.replace(delta.size() - 32, 32, digest);
}

// The delta's header, as docs/delta-format.md lays it out.
constexpr int baseDigestAt = 16;
constexpr int targetDigestAt = 48;

void makeWritable(const QString &root)
{
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chmod(QFile::encodeName(it.next()).constData(), 0755);
}

} // namespace

Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(BundleDelta::Failure)

class TestBundleDelta : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void aChangedFileTravelsAsAPatch();
    void movedAndUnchangedFilesTravelAsPaths();
    void treeDigestSeesEveryKindOfChange_data();
    void treeDigestSeesEveryKindOfChange();
    void treeDigestRefusesOtherThings();
    void corruptDelta_data();
    void corruptDelta();
    void changedInstalledBundle_data();
    void changedInstalledBundle();
    void treeChangedWhileItIsBuilt_data();
    void treeChangedWhileItIsBuilt();
    void anExistingTargetIsLeftAlone();
    void cancelledLeavesNothing();
    void describeReadsTheHeader();
    void createRefusesALinkLeadingOut();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Makes old and new trees, the delta between them; false on a failure already reported.
    bool prepare(const Tree &oldTree, const Tree &newTree);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_old, m_new, m_delta, m_target;
};

void TestBundleDelta::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_old = path(QStringLiteral("old/Quelmari Design.app"));
    m_new = path(QStringLiteral("new/Quelmari Design.app"));
    m_delta = path(QStringLiteral("update.delta"));
    m_target = path(QStringLiteral("staged/Quelmari Design.app"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("staged"))));
}

void TestBundleDelta::cleanup()
{
    if (m_dir)
        makeWritable(m_dir->path());
    m_dir.reset();
}

bool TestBundleDelta::prepare(const Tree &oldTree, const Tree &newTree)
{
    make(m_old, oldTree);
    if (QTest::currentTestFailed())
        return false;
    make(m_new, newTree);
    if (QTest::currentTestFailed())
        return false;
    const BundleDelta::Created created = BundleDelta::create(m_old, m_new, m_delta);
    if (!created.ok) {
        QTest::qFail(qPrintable(QStringLiteral("create: ") + created.error), __FILE__, __LINE__);
        return false;
    }
    if (created.size != QFileInfo(m_delta).size() || created.baseTreeDigest != BundleDelta::treeDigest(m_old)
        || created.targetTreeDigest != BundleDelta::treeDigest(m_new)) {
        QTest::qFail("create reports another delta than it wrote", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TestBundleDelta::roundTrip_data()
{
    QTest::addColumn<Tree>("oldTree");
    QTest::addColumn<Tree>("newTree");
    const Tree base = baseTree();
    const QString exe = QStringLiteral("Contents/MacOS/Quelmari Design");
    const QString css = QStringLiteral("Contents/Resources/board.css");
    const QString icon = QStringLiteral("Contents/Resources/icon.png");
    const QString current = QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/Current");
    QTest::newRow("unchanged") << base << base;
    QTest::newRow("file added") << base << with(base, QStringLiteral("Contents/Resources/new.js"), file(QStringLiteral("Contents/Resources/new.js"), "let a = 1;\n"));
    QTest::newRow("file removed") << base << with(base, icon, std::nullopt);
    QTest::newRow("executable changed") << base << with(base, exe, file(exe, edited(executable, 1000, "release 2"), 0755));
    QTest::newRow("resource changed") << base << with(base, css, file(css, "body { margin: 1px }\n"));
    QTest::newRow("file moved") << base
                                << with(with(base, icon, std::nullopt), QStringLiteral("Contents/Resources/cache/icon.png"),
                                        file(QStringLiteral("Contents/Resources/cache/icon.png"), noise(20 * 1024, 3)));
    QTest::newRow("file copied") << base << with(base, QStringLiteral("Contents/Resources/icon2.png"), file(QStringLiteral("Contents/Resources/icon2.png"), noise(20 * 1024, 3)));
    QTest::newRow("mode made executable") << base << with(base, css, file(css, QByteArray("body { margin: 0 }\n").repeated(50), 0755));
    QTest::newRow("mode made read-only") << base << with(base, exe, file(exe, executable, 0555));
    QTest::newRow("read-only folder") << base << with(base, QStringLiteral("Contents/Resources/cache"), folder(QStringLiteral("Contents/Resources/cache"), 0555));
    QTest::newRow("link retargeted")
        << with(with(base, QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/B"), folder(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/B"))), current, link(current, "A"))
        << with(with(base, QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/B"), folder(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/B"))), current, link(current, "B"));
    QTest::newRow("link added") << base << with(base, QStringLiteral("Contents/Resources/up"), link(QStringLiteral("Contents/Resources/up"), "../MacOS/Quelmari Design"));
    QTest::newRow("link removed") << base << with(base, current, std::nullopt);
    QTest::newRow("link becomes a file") << base << with(base, current, file(current, "A\n"));
    QTest::newRow("file becomes a folder") << base << with(with(base, css, folder(css)), css + QStringLiteral("/inner"), file(css + QStringLiteral("/inner"), "x"));
    QTest::newRow("folder becomes a file") << base << with(base, QStringLiteral("Contents/Resources/cache"), file(QStringLiteral("Contents/Resources/cache"), "no longer a folder"));
    QTest::newRow("empty folder removed") << base << with(base, QStringLiteral("Contents/Resources/cache"), std::nullopt);
    QTest::newRow("empty file made full") << base << with(base, QStringLiteral("Contents/Resources/empty.txt"), file(QStringLiteral("Contents/Resources/empty.txt"), "now\n"));
    QTest::newRow("file emptied") << base << with(base, css, file(css, {}));
    QTest::newRow("names beyond ASCII and with spaces") << base << with(base, QStringLiteral("Contents/Resources/画板 说明.txt"), file(QStringLiteral("Contents/Resources/画板 说明.txt"), "说明\n"));
    QTest::newRow("from an empty bundle") << Tree{} << base;
    QTest::newRow("to an empty bundle") << base << Tree{};
    Tree everything = with(base, exe, file(exe, edited(executable, 5000, "two"), 0755));
    everything = with(everything, icon, std::nullopt);
    everything = with(everything, QStringLiteral("Contents/icon.png"), file(QStringLiteral("Contents/icon.png"), noise(20 * 1024, 3)));
    everything = with(everything, QStringLiteral("Contents/Resources/added"), file(QStringLiteral("Contents/Resources/added"), noise(3000, 9), 0600));
    everything = with(everything, current, link(current, "A/."));
    QTest::newRow("everything at once") << base << everything;
}

void TestBundleDelta::roundTrip()
{
    QFETCH(Tree, oldTree);
    QFETCH(Tree, newTree);
    if (!prepare(oldTree, newTree))
        return;
    const QStringList oldBefore = describe(m_old);
    qint64 lastDone = -1, lastTotal = -1;
    const BundleDelta::Applied applied = BundleDelta::apply(m_old, m_delta, m_target, [&](qint64 done, qint64 total) {
        QVERIFY(done >= lastDone);
        lastDone = done;
        lastTotal = total;
    });
    QCOMPARE(applied.failure, Failure::None);
    QCOMPARE(describe(m_target), describe(m_new));
    QCOMPARE(BundleDelta::treeDigest(m_target), BundleDelta::treeDigest(m_new));
    QCOMPARE(describe(m_old), oldBefore);
    if (lastTotal >= 0)
        QCOMPARE(lastDone, lastTotal);
}

void TestBundleDelta::aChangedFileTravelsAsAPatch()
{
    const Tree base = baseTree();
    const QString exe = QStringLiteral("Contents/MacOS/Quelmari Design");
    if (!prepare(base, with(base, exe, file(exe, edited(executable, 1000, "release 2"), 0755))))
        return;
    // A whole new executable of random bytes would not compress at all.
    QVERIFY2(QFileInfo(m_delta).size() < executable.size() / 20, qPrintable(QString::number(QFileInfo(m_delta).size())));
}

void TestBundleDelta::movedAndUnchangedFilesTravelAsPaths()
{
    Tree base = baseTree();
    Tree moved = with(base, QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/A/QtCore"), std::nullopt);
    moved = with(moved, QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/A/QtCore2"),
                 file(QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/A/QtCore2"), framework, 0755));
    if (!prepare(base, moved))
        return;
    QVERIFY2(QFileInfo(m_delta).size() < 4096, qPrintable(QString::number(QFileInfo(m_delta).size())));
    QCOMPARE(BundleDelta::apply(m_old, m_delta, m_target).failure, Failure::None);
    QCOMPARE(describe(m_target), describe(m_new));
}

void TestBundleDelta::treeDigestSeesEveryKindOfChange_data()
{
    QTest::addColumn<Tree>("changed");
    const Tree base = baseTree();
    const QString css = QStringLiteral("Contents/Resources/board.css");
    const QString current = QStringLiteral("Contents/Frameworks/QtCore.framework/Versions/Current");
    QTest::newRow("content") << with(base, css, file(css, "body {}\n"));
    QTest::newRow("file mode") << with(base, css, file(css, QByteArray("body { margin: 0 }\n").repeated(50), 0600));
    QTest::newRow("folder mode") << with(base, QStringLiteral("Contents/Resources/cache"), folder(QStringLiteral("Contents/Resources/cache"), 0700));
    QTest::newRow("link target") << with(base, current, link(current, "B"));
    QTest::newRow("link for a file") << with(base, current, file(current, "A"));
    QTest::newRow("extra empty folder") << with(base, QStringLiteral("Contents/x"), folder(QStringLiteral("Contents/x")));
    QTest::newRow("extra empty file") << with(base, QStringLiteral("Contents/x"), file(QStringLiteral("Contents/x"), {}));
    QTest::newRow("renamed") << with(with(base, css, std::nullopt), css + u'2', file(css + u'2', QByteArray("body { margin: 0 }\n").repeated(50)));
    QTest::newRow("missing") << with(base, css, std::nullopt);
}

void TestBundleDelta::treeDigestSeesEveryKindOfChange()
{
    QFETCH(Tree, changed);
    make(m_old, baseTree());
    make(m_new, changed);
    const auto before = BundleDelta::treeDigest(m_old);
    const auto after = BundleDelta::treeDigest(m_new);
    QVERIFY(before && after);
    QCOMPARE(before->size(), 32);
    QVERIFY(*before != *after);
    // The same tree elsewhere has the same digest: paths are relative.
    make(path(QStringLiteral("again")), baseTree());
    QCOMPARE(BundleDelta::treeDigest(path(QStringLiteral("again"))), before);
}

void TestBundleDelta::treeDigestRefusesOtherThings()
{
    make(m_old, baseTree());
    QVERIFY(BundleDelta::treeDigest(m_old));
    QVERIFY(::mkfifo(QFile::encodeName(m_old + QStringLiteral("/Contents/pipe")).constData(), 0644) == 0);
    QVERIFY(!BundleDelta::treeDigest(m_old));
    QVERIFY(!BundleDelta::treeDigest(path(QStringLiteral("absent"))));
    std::atomic_bool cancelled{true};
    make(m_new, baseTree());
    QVERIFY(!BundleDelta::treeDigest(m_new, &cancelled));
}

void TestBundleDelta::corruptDelta_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("empty") << "empty" << Failure::UnreadableDelta;
    QTest::newRow("truncated in the header") << "cut 40" << Failure::UnreadableDelta;
    QTest::newRow("truncated by half") << "cut half" << Failure::UnreadableDelta;
    QTest::newRow("one byte short") << "cut last" << Failure::UnreadableDelta;
    QTest::newRow("one byte more") << "append" << Failure::UnreadableDelta;
    QTest::newRow("flipped byte in the magic") << "flip 0" << Failure::UnreadableDelta;
    QTest::newRow("flipped byte in the base digest") << "flip 20" << Failure::UnreadableDelta;
    QTest::newRow("flipped byte in the patch") << "flip patch" << Failure::UnreadableDelta;
    QTest::newRow("flipped byte in added content") << "flip added" << Failure::UnreadableDelta;
    QTest::newRow("flipped byte in the closing digest") << "flip last" << Failure::UnreadableDelta;
    // Damage made before the closing digest was written: the checks behind it catch it.
    QTest::newRow("resealed: other format version") << "reseal flip 8" << Failure::UnreadableDelta;
    QTest::newRow("resealed: base digest") << "reseal flip 20" << Failure::BaseMismatch;
    QTest::newRow("resealed: target digest") << "reseal flip 50" << Failure::TreeMismatch;
    QTest::newRow("resealed: byte count of the files") << "reseal flip 88" << Failure::UnreadableDelta;
    QTest::newRow("resealed: patch") << "reseal flip patch" << Failure::PatchFailed;
    QTest::newRow("resealed: added content") << "reseal flip added" << Failure::UnreadableDelta;
    QTest::newRow("resealed: path with ..") << "reseal path Contents/ZZ=Contents/.." << Failure::UnreadableDelta;
    QTest::newRow("resealed: absolute path") << "reseal path Contents/ZZ=/ontents/ZZ" << Failure::UnreadableDelta;
    QTest::newRow("resealed: link leading out") << "reseal path QQQQQQQQ/x=../../../x" << Failure::UnreadableDelta;
    QTest::newRow("resealed: absolute link") << "reseal path QQQQQQQQ/x=/etc/passw" << Failure::UnreadableDelta;
    QTest::newRow("resealed: link up after down") << "reseal path QQQQQQQQ/x=Re/../../x" << Failure::UnreadableDelta;
    QTest::newRow("resealed: old path with ..") << "reseal path Contents/YY=Contents/.." << Failure::UnreadableDelta;
    QTest::newRow("resealed: old path elsewhere") << "reseal path Contents/YY=Contents/XX" << Failure::UnreadableDelta;
    QTest::newRow("resealed: out of order") << "reseal path Contents/ZZ=Contents/AA" << Failure::UnreadableDelta;
}

void TestBundleDelta::corruptDelta()
{
    QFETCH(QString, kind);
    QFETCH(Failure, failure);
    const Tree base = with(baseTree(), QStringLiteral("Contents/YY"), file(QStringLiteral("Contents/YY"), noise(5000, 7)));
    const QString exe = QStringLiteral("Contents/MacOS/Quelmari Design");
    Tree target = with(base, exe, file(exe, edited(executable, 1000, "release 2"), 0755));
    target = with(target, QStringLiteral("Contents/YY"), std::nullopt);
    target = with(target, QStringLiteral("Contents/Moved"), file(QStringLiteral("Contents/Moved"), noise(5000, 7)));
    target = with(target, QStringLiteral("Contents/ZZ"), file(QStringLiteral("Contents/ZZ"), noise(4000, 8)));
    target = with(target, QStringLiteral("Contents/Resources/out"), link(QStringLiteral("Contents/Resources/out"), "QQQQQQQQ/x"));
    if (!prepare(base, target))
        return;
    QByteArray delta = readAll(m_delta);
    QVERIFY(delta.size() > 200);
    const bool reseal = kind.startsWith(QStringLiteral("reseal "));
    if (reseal)
        kind = kind.mid(7);
    // The patch is the frame after the executable's path; added content the frame after ZZ's.
    auto frameAfter = [&](const QByteArray &marker) {
        const qsizetype at = delta.indexOf(marker);
        return at < 0 ? -1 : delta.indexOf(QByteArray::fromHex("28b52ffd"), at);
    };
    if (kind == QStringLiteral("empty")) {
        delta.clear();
    } else if (kind == QStringLiteral("cut 40")) {
        delta.truncate(40);
    } else if (kind == QStringLiteral("cut half")) {
        delta.truncate(delta.size() / 2);
    } else if (kind == QStringLiteral("cut last")) {
        delta.chop(1);
    } else if (kind == QStringLiteral("append")) {
        delta.append('\0');
    } else if (kind.startsWith(QStringLiteral("flip "))) {
        const QString where = kind.mid(5);
        qsizetype at = -1;
        if (where == QStringLiteral("patch"))
            at = frameAfter(exe.toUtf8());
        else if (where == QStringLiteral("added"))
            at = frameAfter("Contents/ZZ");
        else if (where == QStringLiteral("last"))
            at = delta.size() - 1;
        else
            at = where.toInt();
        QVERIFY(at >= 0);
        if (where == QStringLiteral("patch") || where == QStringLiteral("added")) {
            // Into the middle of the frame, whose length the eight bytes before it give.
            quint64 length = 0;
            for (int i = 1; i <= 8; ++i)
                length = length << 8 | quint8(delta.at(at - i));
            QVERIFY(length > 8 && length < quint64(delta.size()));
            at += qsizetype(length / 2);
        }
        delta[at] = char(delta.at(at) ^ 0x20);
    } else if (kind.startsWith(QStringLiteral("path "))) {
        const QStringList parts = kind.mid(5).split(u'=');
        const QByteArray from = parts.at(0).toUtf8();
        const QByteArray to = parts.at(1).toUtf8();
        QCOMPARE(from.size(), to.size());
        // The old path of a moved file is its second mention: its own entry comes first.
        qsizetype at = delta.indexOf(from);
        QVERIFY(at >= 0);
        delta.replace(at, from.size(), to);
    } else {
        QFAIL("unknown kind");
    }
    if (reseal)
        delta = resealed(delta);
    writeAll(m_delta, delta);
    const BundleDelta::Applied applied = BundleDelta::apply(m_old, m_delta, m_target);
    QVERIFY2(applied.failure == failure, qPrintable(QStringLiteral("got %1: %2").arg(int(applied.failure)).arg(applied.detail)));
    QVERIFY(!QFileInfo::exists(m_target));
    QVERIFY(!QFileInfo(m_target).isSymLink());
}

void TestBundleDelta::changedInstalledBundle_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a file's content") << "content";
    QTest::newRow("an unchanged file's mode") << "mode";
    QTest::newRow("a folder's mode") << "folder mode";
    QTest::newRow("a link's target") << "link";
    QTest::newRow("an extra file") << "extra";
    QTest::newRow("a missing file") << "missing";
    QTest::newRow("a file made a link") << "file link";
    QTest::newRow("a folder made a link to a copy of it") << "folder link";
}

void TestBundleDelta::changedInstalledBundle()
{
    QFETCH(QString, change);
    const Tree base = baseTree();
    const QString exe = QStringLiteral("Contents/MacOS/Quelmari Design");
    if (!prepare(base, with(base, exe, file(exe, edited(executable, 1000, "release 2"), 0755))))
        return;
    const QByteArray css = QFile::encodeName(m_old + QStringLiteral("/Contents/Resources/board.css"));
    if (change == QStringLiteral("content")) {
        QFile f(QString::fromUtf8(css));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(3);
        f.write("X");
    } else if (change == QStringLiteral("mode")) {
        QVERIFY(::chmod(css.constData(), 0600) == 0);
    } else if (change == QStringLiteral("folder mode")) {
        QVERIFY(::chmod(QFile::encodeName(m_old + QStringLiteral("/Contents/Resources/cache")).constData(), 0700) == 0);
    } else if (change == QStringLiteral("link")) {
        const QByteArray current = QFile::encodeName(m_old + QStringLiteral("/Contents/Frameworks/QtCore.framework/Versions/Current"));
        QVERIFY(::unlink(current.constData()) == 0);
        QVERIFY(::symlink("A/", current.constData()) == 0);
    } else if (change == QStringLiteral("extra")) {
        writeAll(m_old + QStringLiteral("/Contents/Resources/cache/left.txt"), "left behind");
    } else if (change == QStringLiteral("missing")) {
        QVERIFY(::unlink(css.constData()) == 0);
    } else if (change == QStringLiteral("file link")) {
        QVERIFY(::unlink(css.constData()) == 0);
        QVERIFY(::symlink("icon.png", css.constData()) == 0);
    } else if (change == QStringLiteral("folder link")) {
        // The same files, seen through a link: the tree is read without following it.
        const QString resources = m_old + QStringLiteral("/Contents/Resources");
        QVERIFY(QFile::rename(resources, path(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), resources));
    }
    const BundleDelta::Applied applied = BundleDelta::apply(m_old, m_delta, m_target);
    QCOMPARE(applied.failure, Failure::BaseMismatch);
    QVERIFY(!QFileInfo::exists(m_target));
}

void TestBundleDelta::treeChangedWhileItIsBuilt_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a file made is changed") << "content";
    QTest::newRow("a file made gets another mode") << "mode";
    QTest::newRow("a file is dropped into a folder made") << "extra";
}

// What is on disk at the end is checked, not what the entries said on the way: the tree is
// changed behind the build's back after its first file.
void TestBundleDelta::treeChangedWhileItIsBuilt()
{
    QFETCH(QString, change);
    if (!prepare(baseTree(), baseTree()))
        return;
    bool changed = false;
    const BundleDelta::Applied applied = BundleDelta::apply(m_old, m_delta, m_target, [&](qint64 done, qint64) {
        const QString plist = m_target + QStringLiteral("/Contents/Info.plist");
        if (changed || done == 0 || !QFileInfo::exists(plist))
            return;
        changed = true;
        if (change == QStringLiteral("content")) {
            QFile f(plist);
            QVERIFY(f.open(QIODevice::Append));
            f.write("x");
        } else if (change == QStringLiteral("mode")) {
            QVERIFY(::chmod(QFile::encodeName(plist).constData(), 0600) == 0);
        } else {
            writeAll(m_target + QStringLiteral("/Contents/dropped"), "not in the delta");
        }
    });
    QVERIFY(changed);
    QCOMPARE(applied.failure, Failure::TreeMismatch);
    QVERIFY(!QFileInfo::exists(m_target));
}

void TestBundleDelta::anExistingTargetIsLeftAlone()
{
    if (!prepare(baseTree(), baseTree()))
        return;
    QVERIFY(QDir().mkpath(m_target));
    writeAll(m_target + QStringLiteral("/mine"), "not the delta's");
    QCOMPARE(BundleDelta::apply(m_old, m_delta, m_target).failure, Failure::Io);
    QCOMPARE(readAll(m_target + QStringLiteral("/mine")), QByteArray("not the delta's"));

    // A link at the target's name is not built through either.
    const QString linked = path(QStringLiteral("staged/linked.app"));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), linked));
    QCOMPARE(BundleDelta::apply(m_old, m_delta, linked).failure, Failure::Io);
    QVERIFY(QFileInfo(linked).isSymLink());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
}

void TestBundleDelta::cancelledLeavesNothing()
{
    const Tree base = baseTree();
    const QString exe = QStringLiteral("Contents/MacOS/Quelmari Design");
    if (!prepare(base, with(base, exe, file(exe, edited(executable, 1000, "release 2"), 0755))))
        return;
    std::atomic_bool cancelled{false};
    // Cancelled once the first bytes are written: a half-built tree is there to be removed.
    const BundleDelta::Applied applied = BundleDelta::apply(
        m_old, m_delta, m_target, [&](qint64 done, qint64) { if (done > 0) cancelled = true; }, &cancelled);
    QCOMPARE(applied.failure, Failure::Cancelled);
    QVERIFY(!QFileInfo::exists(m_target));
}

void TestBundleDelta::describeReadsTheHeader()
{
    if (!prepare(baseTree(), with(baseTree(), QStringLiteral("Contents/new"), file(QStringLiteral("Contents/new"), "12345"))))
        return;
    const BundleDelta::Described described = BundleDelta::describe(m_delta);
    QVERIFY2(described.ok, qPrintable(described.error));
    QCOMPARE(described.baseTreeDigest, BundleDelta::treeDigest(m_old));
    QCOMPARE(described.targetTreeDigest, BundleDelta::treeDigest(m_new));
    QCOMPARE(described.entries, qint64(baseTree().size() + 1));
    QCOMPARE(described.size, QFileInfo(m_delta).size());
    QByteArray bytes = readAll(m_delta);
    bytes[targetDigestAt] = char(bytes.at(targetDigestAt) ^ 1);
    writeAll(m_delta, bytes);
    QVERIFY(!BundleDelta::describe(m_delta).ok);
    QVERIFY(!BundleDelta::describe(path(QStringLiteral("absent"))).ok);
    Q_UNUSED(baseDigestAt);
}

void TestBundleDelta::createRefusesALinkLeadingOut()
{
    make(m_old, baseTree());
    make(m_new, with(baseTree(), QStringLiteral("Contents/out"), link(QStringLiteral("Contents/out"), "../../elsewhere")));
    const BundleDelta::Created created = BundleDelta::create(m_old, m_new, m_delta);
    QVERIFY(!created.ok);
    QVERIFY(created.error.contains(QStringLiteral("Contents/out")));
    QVERIFY(!QFileInfo::exists(m_delta));
}

QTEST_GUILESS_MAIN(TestBundleDelta)
#include "tst_bundledelta.moc"
