#include "RecordingUrlOpener.h"
#include "core/AppConfig.h"
#include "web/NavigationPolicy.h"

#include <QtTest>
#include <string>

using NavigationPolicy::Action;
using NavigationPolicy::NewWindowAction;

Q_DECLARE_METATYPE(NavigationPolicy::Action)
Q_DECLARE_METATYPE(NavigationPolicy::NewWindowAction)

namespace {
// Built twice: against the tests' loopback site and against the site the product's bundle links.
constexpr bool loopbackBuild = QUELMARI_EXPECT_LOOPBACK_BUILD;
// What a page on 127.0.0.1 gets: the view in a loopback build, the browser in a release build.
constexpr Action loopbackPage = loopbackBuild ? Action::Allow : Action::OpenExternally;
} // namespace

// The tests run against the placeholder website: host design.quelmari.example, domain quelmari.example.
class TestNavigationPolicy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(AppConfig::websiteHost(), QStringLiteral("design.quelmari.example"));
        QCOMPARE(AppConfig::websiteDomain(), QStringLiteral("quelmari.example"));
        // The release variant runs on the product bundle's own site definition.
        QCOMPARE(AppConfig::isLoopbackBuild(), loopbackBuild);
    }

    void navigation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("asDownload");
        QTest::addColumn<Action>("expected");

        // 1: a download, before any host test.
        QTest::newRow("download to an outside host") << "https://elsewhere.example.org/file.zip" << true << Action::Download;
        QTest::newRow("download of a data URL") << "data:image/png;base64,iVBORw0KGgo=" << true << Action::Download;
        QTest::newRow("download with a file scheme") << "file:///etc/hosts" << true << Action::Download;
        // 2: no URL.
        QTest::newRow("no URL") << "" << false << Action::Allow;
        // 3, narrowed: of the URLs without a web host only a page's own empty, inline, data:
        // and blob: frames stay; every other scheme is cancelled.
        QTest::newRow("data URL") << "data:text/html,<p>x</p>" << false << Action::Allow;
        QTest::newRow("blob URL") << "blob:https://design.quelmari.example/4b1d1c1e-0000-4000-8000-000000000000" << false << Action::Allow;
        QTest::newRow("blob URL of a loopback page") << "blob:http://127.0.0.1:8080/4b1d1c1e-0000-4000-8000-000000000000" << false
                                                     << (loopbackBuild ? Action::Allow : Action::Cancel);
        QTest::newRow("blob URL of an outside page") << "blob:https://elsewhere.example.org/4b1d1c1e-0000-4000-8000-000000000000"
                                                     << false << Action::Cancel;
        QTest::newRow("blob URL of an opaque origin") << "blob:null/4b1d1c1e-0000-4000-8000-000000000000" << false << Action::Cancel;
        QTest::newRow("about:blank") << "about:blank" << false << Action::Allow;
        QTest::newRow("about:srcdoc") << "about:srcdoc" << false << Action::Allow;
        QTest::newRow("other about page") << "about:settings" << false << Action::Cancel;
        QTest::newRow("javascript URL") << "javascript:alert(1)" << false << Action::Cancel;
        QTest::newRow("file URL without host") << "file:///etc/hosts" << false << Action::Cancel;
        QTest::newRow("custom scheme without host") << "quelmari-helper:run" << false << Action::Cancel;
        QTest::newRow("mailto") << "mailto:support@quelmari.example" << false << Action::Cancel;
        QTest::newRow("embedded resource") << "qrc:/web/index.html" << false << Action::Cancel;
        QTest::newRow("embedded resource with an empty host") << "qrc:///web/index.html" << false << Action::Cancel;
        QTest::newRow("embedded resource in capitals") << "QRC:/x" << false << Action::Cancel;
        QTest::newRow("engine page") << "chrome://version" << false << Action::Cancel;
        QTest::newRow("engine error page") << "chrome-error://chromewebdata/" << false << Action::Cancel;
        QTest::newRow("page source") << "view-source:https://design.quelmari.example/app/" << false << Action::Cancel;
        QTest::newRow("file system URL") << "filesystem:https://design.quelmari.example/temporary/x.html" << false << Action::Cancel;
        QTest::newRow("devtools") << "devtools://devtools/bundled/inspector.html" << false << Action::Cancel;
        // 4: kept hosts, lower-cased and exact.
        QTest::newRow("product host") << "https://design.quelmari.example/app/" << false << Action::Allow;
        QTest::newRow("product host in capitals") << "https://DESIGN.Quelmari.EXAMPLE/app/" << false << Action::Allow;
        QTest::newRow("product host on the https port") << "https://design.quelmari.example:443/app/" << false << Action::Allow;
        QTest::newRow("website domain") << "https://quelmari.example/pricing" << false << Action::Allow;
        // Loopback only in a loopback build; in a release build it is any other host.
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/page" << false << loopbackPage;
        QTest::newRow("loopback address over https") << "https://127.0.0.1:8443/page" << false << loopbackPage;
        QTest::newRow("loopback address on the default port") << "http://127.0.0.1/" << false << loopbackPage;
        // The product's hosts only over https on the default port: plain http is upgraded.
        QTest::newRow("product host over http") << "http://design.quelmari.example/login" << false << Action::UpgradeToHttps;
        QTest::newRow("product host over http on port 80") << "http://design.quelmari.example:80/" << false << Action::UpgradeToHttps;
        QTest::newRow("website domain over http") << "HTTP://Quelmari.Example/" << false << Action::UpgradeToHttps;
        QTest::newRow("product host on another port") << "https://design.quelmari.example:8443/" << false << Action::OpenExternally;
        QTest::newRow("product host over http on another port") << "http://design.quelmari.example:8080/" << false << Action::OpenExternally;
        QTest::newRow("product host with another scheme") << "ftp://design.quelmari.example/" << false << Action::Cancel;
        // Hosts the engine reads and QUrl does not: never in the view, and no browser gets them.
        QTest::newRow("label ending in a hyphen") << "http://evil-.attacker.example/login" << false << Action::Cancel;
        QTest::newRow("label starting with a hyphen") << "http://-x.example/" << false << Action::Cancel;
        QTest::newRow("empty label") << "http://a..b.example.org/" << false << Action::Cancel;
        QTest::newRow("brace in the host") << "https://design{.quelmari.example/" << false << Action::Cancel;
        QTest::newRow("escaped brace in the host") << "http://a%7Bb.example/" << false << Action::Cancel;
        QTest::newRow("asterisk in the host") << "http://a*b.example/" << false << Action::Cancel;
        QTest::newRow("ampersand in the host") << "http://a&b.example/" << false << Action::Cancel;
        QTest::newRow("dollar in the host") << "http://a$b.example/" << false << Action::Cancel;
        QTest::newRow("equals sign in the host") << "http://a=b.example/" << false << Action::Cancel;
        QTest::newRow("comma in the host") << "http://a,b.example/" << false << Action::Cancel;
        QTest::newRow("parentheses in the host") << "http://a(b).example/" << false << Action::Cancel;
        QTest::newRow("exclamation mark in the host") << "http://a!b.example/" << false << Action::Cancel;
        QTest::newRow("plus in the host") << "https://a+b.example/" << false << Action::Cancel;
        QTest::newRow("web URL without a host") << "http:///design.quelmari.example/" << false << Action::Cancel;
        // 5: anything else leaves the view; only http, https and mailto reach the desktop.
        QTest::newRow("outside host") << "https://developer.mozilla.org/zh-CN/" << false << Action::OpenExternally;
        QTest::newRow("outside host over http") << "http://elsewhere.example.org/" << false << Action::OpenExternally;
        QTest::newRow("other subdomain of the domain") << "https://www.quelmari.example/" << false << Action::OpenExternally;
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

    // The rule of the profile's request interceptor, applied to every request.
    void httpsUpgrade_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected"); // "" when the request goes on as it is

        QTest::newRow("product host") << "http://design.quelmari.example/login?next=%2Fapp#top"
                                      << "https://design.quelmari.example/login?next=%2Fapp#top";
        QTest::newRow("website domain on port 80") << "http://quelmari.example:80/" << "https://quelmari.example/";
        QTest::newRow("product host in capitals") << "HTTP://Design.Quelmari.Example/a" << "https://design.quelmari.example/a";
        QTest::newRow("already https") << "https://design.quelmari.example/app/" << "";
        QTest::newRow("another port") << "http://design.quelmari.example:8080/" << "";
        QTest::newRow("other subdomain") << "http://www.quelmari.example/" << "";
        QTest::newRow("outside host") << "http://elsewhere.example.org/" << "";
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << "";
        QTest::newRow("web socket") << "ws://design.quelmari.example/live" << "";
        QTest::newRow("no URL") << "" << "";
    }

    void httpsUpgrade()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(NavigationPolicy::httpsUpgrade(QUrl(url)), QUrl(expected));
    }

    // From the local engine page, the website's own pages open in the browser; the workbench stays.
    void websiteOutsideWorkbench_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("outside");

        QTest::newRow("site root") << "https://design.quelmari.example/" << true;
        QTest::newRow("site page") << "https://design.quelmari.example/pricing?plan=team" << true;
        QTest::newRow("website domain") << "https://quelmari.example/about" << true;
        QTest::newRow("over http") << "http://design.quelmari.example/" << true;
        QTest::newRow("in capitals") << "HTTPS://Design.Quelmari.Example/news" << true;
        QTest::newRow("a folder named like it") << "https://design.quelmari.example/application/" << true;
        QTest::newRow("workbench") << "https://design.quelmari.example/app/" << false;
        QTest::newRow("workbench page") << "https://design.quelmari.example/app/board/42#layer" << false;
        QTest::newRow("workbench without its slash") << "https://design.quelmari.example/app" << false;
        QTest::newRow("outside host") << "https://elsewhere.example.org/" << false;
        QTest::newRow("other subdomain") << "https://www.quelmari.example/" << false;
        QTest::newRow("no host") << "about:blank" << false;
    }

    void websiteOutsideWorkbench()
    {
        QFETCH(QString, url);
        QFETCH(bool, outside);
        QCOMPARE(NavigationPolicy::isWebsiteOutsideWorkbench(QUrl(url)), outside);
    }

    // Every hand-off to the desktop passes UrlOpener::open.
    void handedOut_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no query") << "mailto:support@quelmari.example" << "mailto:support@quelmari.example";
        QTest::newRow("attach") << "mailto:a@b.example?attach=/root/.ssh/id_rsa" << "mailto:a@b.example";
        QTest::newRow("Attach") << "mailto:a@b.example?Attach=%2Froot%2F.ssh%2Fid_rsa&subject=hi" << "mailto:a@b.example?subject=hi";
        QTest::newRow("attachment") << "mailto:a@b.example?attachment=file:///etc/passwd&body=x" << "mailto:a@b.example?body=x";
        QTest::newRow("encoded name") << "mailto:a@b.example?%61ttach=/etc/passwd&%53ubject=hi" << "mailto:a@b.example?Subject=hi";
        QTest::newRow("several fields")
            << "mailto:a@b.example?to=c@d.example&CC=e@f.example&bcc=g@h.example&subject=%E4%BD%A0%E5%A5%BD&body=a%20b&x-mailer=y&in-reply-to=z"
            << "mailto:a@b.example?to=c@d.example&CC=e@f.example&bcc=g@h.example&subject=%E4%BD%A0%E5%A5%BD&body=a%20b";
        QTest::newRow("duplicated fields") << "mailto:a@b.example?body=1&attach=/a&body=2&attach=/b" << "mailto:a@b.example?body=1&body=2";
        QTest::newRow("encoded ampersand in the body") << "mailto:a@b.example?body=x%26attach%3D%2Fetc%2Fpasswd"
                                                        << "mailto:a@b.example?body=x%26attach%3D%2Fetc%2Fpasswd";
        QTest::newRow("field without a value") << "mailto:a@b.example?subject&attach" << "mailto:a@b.example?subject";
        QTest::newRow("empty query") << "mailto:a@b.example?" << "mailto:a@b.example";
        QTest::newRow("address list") << "mailto:a@b.example,c%40d.example?cc=e@f.example" << "mailto:a@b.example,c%40d.example?cc=e@f.example";
        QTest::newRow("scheme in capitals") << "MAILTO:a@b.example?attach=/x" << "mailto:a@b.example";
        QTest::newRow("web page keeps its query") << "https://elsewhere.example.org/?attach=x" << "https://elsewhere.example.org/?attach=x";
    }

    void handedOut()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        RecordingUrlOpener opener;
        opener.open(QUrl(url, QUrl::StrictMode));
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(opener.opened.first().toString(QUrl::FullyEncoded), expected);
    }

    void newWindow_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<NewWindowAction>("expected");

        QTest::newRow("no URL") << "" << NewWindowAction::Ignore;
        QTest::newRow("product host") << "https://design.quelmari.example/help" << NewWindowAction::LoadInView;
        QTest::newRow("product host in capitals") << "https://Design.QUELMARI.example/help" << NewWindowAction::LoadInView;
        QTest::newRow("website domain") << "https://quelmari.example/" << NewWindowAction::LoadInView;
        // Loaded, then upgraded by the navigation rule.
        QTest::newRow("product host over http") << "http://design.quelmari.example/login" << NewWindowAction::LoadInView;
        QTest::newRow("product host on another port") << "https://design.quelmari.example:8443/" << NewWindowAction::OpenExternally;
        QTest::newRow("label ending in a hyphen") << "http://evil-.attacker.example/login" << NewWindowAction::Ignore;
        QTest::newRow("empty label") << "https://a..b.example.org/" << NewWindowAction::Ignore;
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << NewWindowAction::OpenExternally;
        QTest::newRow("embedded resource") << "qrc:/web/index.html" << NewWindowAction::Ignore;
        QTest::newRow("other subdomain of the domain") << "https://blog.quelmari.example/" << NewWindowAction::OpenExternally;
        QTest::newRow("outside host") << "https://elsewhere.example.org/" << NewWindowAction::OpenExternally;
        QTest::newRow("mailto") << "mailto:support@quelmari.example" << NewWindowAction::OpenExternally;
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
        QTest::newRow("blank") << "   " << "data:text/plain,x" << "quelmari-export";
        QTest::newRow("engine placeholder") << "qwe_download" << "data:application/octet-stream,x" << "quelmari-export";
        QTest::newRow("engine placeholder with type") << "qwe_download.png" << "data:image/png;base64,AA==" << "quelmari-export";
        QTest::newRow("blob UUID") << "4b1d1c1e-0000-4000-8000-000000000000"
                                   << "blob:https://design.quelmari.example/4b1d1c1e-0000-4000-8000-000000000000"
                                   << "quelmari-export";
        // Only ever a last component.
        QTest::newRow("parent folders") << "../../.bashrc" << "http://127.0.0.1:8080/x" << "bashrc";
        QTest::newRow("absolute path") << "/etc/passwd" << "http://127.0.0.1:8080/x" << "passwd";
        QTest::newRow("autostart entry") << "../.config/autostart/quelmari-sync.desktop" << "http://127.0.0.1:8080/x"
                                         << "quelmari-sync.desktop";
        QTest::newRow("backslashes") << "..\\..\\x.txt" << "http://127.0.0.1:8080/x" << "x.txt";
        QTest::newRow("encoded slashes") << "..%2F..%2fx.txt" << "http://127.0.0.1:8080/x" << "x.txt";
        QTest::newRow("encoded backslashes") << "..%5C..%5cx.txt" << "http://127.0.0.1:8080/x" << "x.txt";
        QTest::newRow("home folder") << "~/.profile" << "http://127.0.0.1:8080/x" << "profile";
        QTest::newRow("another user's home") << "~root" << "http://127.0.0.1:8080/x" << "root";
        QTest::newRow("only dots") << "..." << "http://127.0.0.1:8080/x" << "quelmari-export";
        QTest::newRow("parent folder") << ".." << "http://127.0.0.1:8080/x" << "quelmari-export";
        QTest::newRow("ends in a slash") << "exports/" << "http://127.0.0.1:8080/x" << "quelmari-export";
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Egnp.exe") << "http://127.0.0.1:8080/x"
                                                << "invoicegnp.exe";
        QTest::newRow("zero-width and byte-order marks") << QStringLiteral("\uFEFF设\u200B计稿.png") << "http://127.0.0.1:8080/x"
                                                          << "设计稿.png";
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01\x7f.png") << "http://127.0.0.1:8080/x" << "abc.png";
        QTest::newRow("a dot hidden behind a control character") << QStringLiteral("\x01.bashrc") << "http://127.0.0.1:8080/x"
                                                                   << "bashrc";
        QTest::newRow("line separator") << QStringLiteral("a\u2028b.png") << "http://127.0.0.1:8080/x" << "ab.png";
        QTest::newRow("only a format character") << QStringLiteral("\u202E") << "http://127.0.0.1:8080/x" << "quelmari-export";
        QTest::newRow("400 ASCII characters") << QString(396, u'a') + QStringLiteral(".png") << "http://127.0.0.1:8080/x"
                                              << QString(251, u'a') + QStringLiteral(".png");
        QTest::newRow("400 Chinese characters") << QString(396, QChar(0x8BBE)) + QStringLiteral(".svg") << "http://127.0.0.1:8080/x"
                                                << QString(83, QChar(0x8BBE)) + QStringLiteral(".svg");
        // Four bytes each, two UTF-16 units: never cut in half.
        QTest::newRow("400 emoji") << QString::fromUcs4(std::u32string(200, U'\U0001F3A8').c_str(), 200) + QStringLiteral(".json")
                                   << "http://127.0.0.1:8080/x"
                                   << QString::fromUcs4(std::u32string(62, U'\U0001F3A8').c_str(), 62) + QStringLiteral(".json");
        QTest::newRow("long extension") << QString(300, u'b') + QStringLiteral(".") + QString(40, u'c') << "http://127.0.0.1:8080/x"
                                        << QString(255, u'b');
        QTest::newRow("exactly 255 bytes") << QString(251, u'a') + QStringLiteral(".png") << "http://127.0.0.1:8080/x"
                                           << QString(251, u'a') + QStringLiteral(".png");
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
