#include "platform/EditMenuFilter.h"

#include <QStringList>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

using EditMenuFilter::Entry;
Q_DECLARE_METATYPE(std::vector<Entry>)

// Which items of the native 编辑 menu are AppKit's own and go, by action; the menu's own items
// stay exactly. Each AppKit action below names where it is named: Apple's AppKit reference or,
// where Apple documents none, public code that meets the item in a real Edit menu.
class TestEditMenuFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appKitAdditions_data();
    void appKitAdditions();
};

namespace {

const std::vector<std::string> ownTitles{"撤销", "重做", "剪切", "复制", "粘贴", "全选"};

Entry item(const char *title, const char *action, bool hasSubmenu = false)
{
    return Entry{title, action, false, hasSubmenu};
}

Entry separator()
{
    return Entry{"", "", true, false};
}

// The menu as Qt's Cocoa integration builds it: undo and redo go through Qt's dispatch
// (qt_itemFired:), the four standard items through AppKit's cut:, copy:, paste:, selectAll:.
std::vector<Entry> own()
{
    return {item("撤销", "qt_itemFired:"), item("重做", "qt_itemFired:"), separator(),
            item("剪切", "cut:"),          item("复制", "copy:"),          item("粘贴", "paste:"),
            item("全选", "selectAll:")};
}

std::vector<Entry> plus(std::vector<Entry> items, const std::vector<Entry> &more)
{
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// startDictation: — AppKit's "Start Dictation…"; Chromium's
// chrome/browser/ui/cocoa/accelerators_cocoa_browsertest.mm skips the item AppKit adds to the
// main menu by this action (Apple documents no page for it).
Entry dictation() { return item("开始听写…", "startDictation:"); }
// orderFrontCharacterPalette: — NSApplication's orderFrontCharacterPalette(_:), "Opens the
// character palette", Apple's AppKit reference; the item is "Emoji & Symbols".
Entry emoji() { return item("表情与符号", "orderFrontCharacterPalette:"); }
// submenuAction: — NSMenu's submenuAction(_:), "The action method assigned to menu items that
// open submenus" (setSubmenu(_:for:) sets it), Apple's AppKit reference. AppKit's AutoFill item
// (macOS 14) is such an item with Contacts… and Passwords… inside.
Entry autoFill() { return item("自动填充", "submenuAction:", true); }
// showWritingTools: — NSResponder's showWritingTools(_:), macOS 15.2, Apple's AppKit reference;
// NSToolbarItem.Identifier.writingToolsItemIdentifier "is configured to send
// -showWritingTools: to the firstResponder".
Entry writingTools() { return item("显示写作工具", "showWritingTools:"); }
// macOS 15.1 put Writing Tools in a submenu of its own.
Entry writingToolsMenu() { return item("写作工具", "submenuAction:", true); }

QStringList layout(const std::vector<Entry> &items, const std::vector<int> &removed)
{
    QStringList titles;
    for (int i = 0; i < int(items.size()); ++i) {
        if (std::find(removed.begin(), removed.end(), i) != removed.end())
            continue;
        const Entry &entry = items[size_t(i)];
        titles.append(entry.separator ? QStringLiteral("-") : QString::fromStdString(entry.title));
    }
    return titles;
}

const QStringList ownLayout{QStringLiteral("撤销"), QStringLiteral("重做"), QStringLiteral("-"),
                            QStringLiteral("剪切"), QStringLiteral("复制"), QStringLiteral("粘贴"),
                            QStringLiteral("全选")};

} // namespace

void TestEditMenuFilter::appKitAdditions_data()
{
    QTest::addColumn<std::vector<Entry>>("items");
    QTest::addColumn<QStringList>("remaining");

    QTest::newRow("the menu alone") << own() << ownLayout;
    QTest::newRow("macOS 13: dictation and emoji after a separator")
        << plus(own(), {separator(), dictation(), emoji()}) << ownLayout;
    QTest::newRow("macOS 14: AutoFill, dictation, emoji")
        << plus(own(), {separator(), autoFill(), dictation(), emoji()}) << ownLayout;
    QTest::newRow("macOS 15.1: Writing Tools submenu and AutoFill, each after a separator")
        << plus(own(), {separator(), writingToolsMenu(), separator(), autoFill(), dictation(), emoji()})
        << ownLayout;
    QTest::newRow("macOS 15.2: Show Writing Tools")
        << plus(own(), {separator(), writingTools(), separator(), autoFill(), dictation(), emoji()})
        << ownLayout;
    // A key equivalent with Control and Command makes AppKit show the emoji item in its Globe
    // key form beside a hidden twin of the same action.
    QTest::newRow("a hidden twin of the emoji item")
        << plus(own(), {separator(), dictation(), emoji(), emoji()}) << ownLayout;
    QTest::newRow("AutoFill only, opened before its separator was added")
        << plus(own(), {autoFill()}) << ownLayout;
    // An item this rule does not know stays, and so does the separator before it.
    QTest::newRow("an item of an unknown action")
        << plus(own(), {separator(), item("询问", "askSomebody:"), separator(), dictation()})
        << (QStringList(ownLayout) << QStringLiteral("-") << QStringLiteral("询问"));
    // The menu's own items stay whatever their action, by title.
    QTest::newRow("an own title with an action AppKit also uses")
        << std::vector<Entry>{item("撤销", "startDictation:"), separator(), item("剪切", "cut:")}
        << QStringList{QStringLiteral("撤销"), QStringLiteral("-"), QStringLiteral("剪切")};
    QTest::newRow("an own title opening a submenu is not the menu's")
        << plus(own(), {separator(), item("全选", "submenuAction:", true)}) << ownLayout;
    QTest::newRow("nothing at all") << std::vector<Entry>{} << QStringList{};
}

void TestEditMenuFilter::appKitAdditions()
{
    QFETCH(std::vector<Entry>, items);
    QFETCH(QStringList, remaining);
    const std::vector<int> removed = EditMenuFilter::appKitAdditions(items, ownTitles);
    QVERIFY(std::is_sorted(removed.begin(), removed.end()));
    QCOMPARE(layout(items, removed), remaining);
}

QTEST_GUILESS_MAIN(TestEditMenuFilter)
#include "tst_editmenufilter.moc"
