/*
 * Checks, as tables of URLs and expected answers, what the view does with a navigation, with a
 * request for a new window, and with the name suggested for a download. Each _data method fills
 * the rows, and the method of the same name runs once per row with a single call to
 * NavigationPolicy. The numbered groups in the navigation table follow the order of the decision:
 * download flag, missing host, kept host, then scheme. The rows spell the hosts out, so
 * initTestCase first confirms that the configuration agrees with them.
 */
#include "core/AppConfig.h"
#include "workbench/NavigationPolicy.h"

#include <QtTest>

using NavigationPolicy::Action;
using NavigationPolicy::NewWindowAction;

// The enums travel through the data tables as column values, which Qt Test stores by meta-type.
Q_DECLARE_METATYPE(NavigationPolicy::Action)
Q_DECLARE_METATYPE(NavigationPolicy::NewWindowAction)

// The tests run against the placeholder website: host design.quelmari.example, domain quelmari.example.
class TestNavigationPolicy : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this first and skips the tables if it fails, so a build configured for another
    // website gives one clear failure instead of dozens of wrong answers.
    void initTestCase()
    {
        QCOMPARE(AppConfig::websiteHost(), QStringLiteral("design.quelmari.example"));
        QCOMPARE(AppConfig::websiteDomain(), QStringLiteral("quelmari.example"));
    }

    void navigation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("asDownload");
        QTest::addColumn<Action>("expected");

        // 1: a download, before any host test.
        QTest::newRow("download to an outside host") << "https://elsewhere.example.org/file.zip" << true << Action::Download;
        // The flag alone decides: a data URL without it is allowed as a navigation further down.
        QTest::newRow("download of a data URL") << "data:image/png;base64,iVBORw0KGgo=" << true << Action::Download;
        QTest::newRow("download with a file scheme") << "file:///etc/hosts" << true << Action::Download;
        // 2 and 3: no URL, no host.
        QTest::newRow("no URL") << "" << false << Action::Allow;
        QTest::newRow("data URL") << "data:text/html,<p>x</p>" << false << Action::Allow;
        // QUrl takes everything after "blob:" as the path, so the host is empty although a web
        // address is visible in the text. It is allowed for having no host, not for naming the
        // product host.
        QTest::newRow("blob URL") << "blob:https://design.quelmari.example/4b1d1c1e-0000-4000-8000-000000000000" << false << Action::Allow;
        QTest::newRow("about:blank") << "about:blank" << false << Action::Allow;
        QTest::newRow("javascript URL") << "javascript:alert(1)" << false << Action::Allow;
        QTest::newRow("file URL without host") << "file:///etc/hosts" << false << Action::Allow;
        QTest::newRow("custom scheme without host") << "quelmari-helper:run" << false << Action::Allow;
        // A navigation to mailto stops at the missing host and is allowed, so it does not reach
        // the desktop from here. The same URL in a new window is opened externally.
        QTest::newRow("mailto") << "mailto:support@quelmari.example" << false << Action::Allow;
        // 4: kept hosts, lower-cased and exact.
        QTest::newRow("product host") << "https://design.quelmari.example/app/" << false << Action::Allow;
        QTest::newRow("product host in capitals") << "https://DESIGN.Quelmari.EXAMPLE/app/" << false << Action::Allow;
        QTest::newRow("product host over http") << "http://design.quelmari.example/" << false << Action::Allow;
        // The port is not part of QUrl::host(), so it has no bearing on the match.
        QTest::newRow("product host with a port") << "https://design.quelmari.example:8443/" << false << Action::Allow;
        QTest::newRow("website domain") << "https://quelmari.example/pricing" << false << Action::Allow;
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/page" << false << Action::Allow;
        // A kept host is accepted before the scheme is looked at; ftp to an outside host is
        // cancelled.
        QTest::newRow("product host with another scheme") << "ftp://design.quelmari.example/" << false << Action::Allow;
        // 5: anything else leaves the view; only http, https and mailto reach the desktop.
        QTest::newRow("outside host") << "https://developer.mozilla.org/zh-CN/" << false << Action::OpenExternally;
        QTest::newRow("outside host over http") << "http://elsewhere.example.org/" << false << Action::OpenExternally;
        QTest::newRow("other subdomain of the domain") << "https://www.quelmari.example/" << false << Action::OpenExternally;
        // Guards against a plain "ends with" test: this name ends in "quelmari.example" but is a
        // different domain. The next row does the same for a "contains" or "starts with" test.
        QTest::newRow("host that only ends in the domain") << "https://evilquelmari.example/" << false << Action::OpenExternally;
        QTest::newRow("host with the domain as a label") << "https://quelmari.example.evil.example.org/" << false << Action::OpenExternally;
        QTest::newRow("localhost") << "http://localhost:8080/" << false << Action::OpenExternally;
        QTest::newRow("other loopback address") << "http://127.0.0.2/" << false << Action::OpenExternally;
        QTest::newRow("file URL with a host") << "file://server/share/report.pdf" << false << Action::Cancel;
        QTest::newRow("custom scheme with a host") << "quelmari-helper://run/now" << false << Action::Cancel;
        QTest::newRow("ftp to an outside host") << "ftp://elsewhere.example.org/file" << false << Action::Cancel;
    }

    void navigation()
    {
        QFETCH(QString, url);
        QFETCH(bool, asDownload);
        QFETCH(Action, expected);
        QCOMPARE(NavigationPolicy::decideNavigation(QUrl(url), asDownload), expected);
    }

    void newWindow_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<NewWindowAction>("expected");

        QTest::newRow("no URL") << "" << NewWindowAction::Ignore;
        QTest::newRow("product host") << "https://design.quelmari.example/help" << NewWindowAction::LoadInView;
        QTest::newRow("product host in capitals") << "https://Design.QUELMARI.example/help" << NewWindowAction::LoadInView;
        QTest::newRow("website domain") << "https://quelmari.example/" << NewWindowAction::LoadInView;
        // Differs from navigation, where the same address stays in the view. Sharing one list of
        // kept hosts between the two decisions would break this row.
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << NewWindowAction::OpenExternally;
        QTest::newRow("other subdomain of the domain") << "https://blog.quelmari.example/" << NewWindowAction::OpenExternally;
        QTest::newRow("outside host") << "https://elsewhere.example.org/" << NewWindowAction::OpenExternally;
        QTest::newRow("mailto") << "mailto:support@quelmari.example" << NewWindowAction::OpenExternally;
        // URLs without a host are ignored here, whereas a navigation allows them. Mailto is the
        // exception: it goes to the desktop.
        QTest::newRow("data URL") << "data:text/html,<p>x</p>" << NewWindowAction::Ignore;
        QTest::newRow("blob URL") << "blob:https://design.quelmari.example/4b1d1c1e-0000-4000-8000-000000000000" << NewWindowAction::Ignore;
        QTest::newRow("about:blank") << "about:blank" << NewWindowAction::Ignore;
        QTest::newRow("javascript URL") << "javascript:void(0)" << NewWindowAction::Ignore;
        QTest::newRow("file URL") << "file:///etc/hosts" << NewWindowAction::Ignore;
        QTest::newRow("custom scheme with a host") << "quelmari-helper://run/now" << NewWindowAction::Ignore;
    }

    void newWindow()
    {
        QFETCH(QString, url);
        QFETCH(NewWindowAction, expected);
        QCOMPARE(NavigationPolicy::decideNewWindow(QUrl(url)), expected);
    }

    void proposedName_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        QTest::newRow("named by the page") << "quelmari-design.png" << "data:image/png;base64,AA==" << "quelmari-design.png";
        QTest::newRow("Chinese name") << "设计稿.svg" << "blob:https://design.quelmari.example/0f0e" << "设计稿.svg";
        QTest::newRow("URL file name") << "archive.zip" << "http://127.0.0.1:8080/archive.zip" << "archive.zip";
        QTest::newRow("empty") << "" << "data:text/plain,x" << "quelmari-export";
        // Blanks count as no name, so the fallback is used as it is for an empty suggestion.
        QTest::newRow("blank") << "   " << "data:text/plain,x" << "quelmari-export";
        QTest::newRow("engine placeholder") << "qwe_download" << "data:application/octet-stream,x" << "quelmari-export";
        // The placeholder is recognised with a suffix too, and the suffix is dropped: the result
        // is "quelmari-export", not "quelmari-export.png".
        QTest::newRow("engine placeholder with type") << "qwe_download.png" << "data:image/png;base64,AA==" << "quelmari-export";
        // The suggestion merely repeats the last part of the blob URL. That alone is no reason to
        // reject it, since "archive.zip" also repeats its URL and is kept; the UUID form matters.
        QTest::newRow("blob UUID") << "4b1d1c1e-0000-4000-8000-000000000000"
                                   << "blob:https://design.quelmari.example/4b1d1c1e-0000-4000-8000-000000000000"
                                   << "quelmari-export";
    }

    void proposedName()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(NavigationPolicy::proposedDownloadName(suggested, QUrl(url)), expected);
    }
};

QTEST_GUILESS_MAIN(TestNavigationPolicy)
#include "tst_navigationpolicy.moc"
