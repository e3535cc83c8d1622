#include "workbench/MainFrameActivation.h"

#include "workbench/UserActivation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Runs in the application's world of the main frame: page scripts cannot read or change it,
// and it sees the document's own events only (a frame's input stays in the frame's document).
// Keys as UserActivation::keyCounts has them.
const char *const recorderSource = R"JS(
(function (lifespan, openEvent, notice) {
  'use strict';
  var quiet = ['Escape', 'Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper',
               'CapsLock', 'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Symbol', 'SymbolLock', 'ModeChange'];
  var inputAt = -Infinity, spent = true, links = [], opened = [];
  // One spelling per address: the engine and the page may encode the same character differently.
  function absolute(url) {
    var href;
    try { href = new URL(String(url), document.baseURI).href; } catch (e) { return null; }
    try { return decodeURI(href); } catch (e) { return href; }
  }
  function input(e) {
    if (!e.isTrusted || (e.type === 'keydown' && (e.repeat || quiet.indexOf(e.key) >= 0))) return;
    inputAt = performance.now();
    spent = false;
    links = [];
    opened = [];
  }
  // A link of this document, clicked by the person or by the document's own script.
  function clicked(e) {
    var path = e.composedPath();
    for (var i = 0; i < path.length; ++i) {
      var node = path[i];
      if ((node.localName === 'a' || node.localName === 'area') && node.href) {
        var url = absolute(node.href);
        if (url) links.push(url);
        return;
      }
    }
  }
  ['keydown', 'mousedown', 'pointerdown', 'touchend'].forEach(function (type) {
    window.addEventListener(type, input, true);
  });
  // The context menu's items open the link it was shown for.
  ['click', 'auxclick', 'contextmenu'].forEach(function (type) { window.addEventListener(type, clicked, true); });
  document.addEventListener(openEvent, function (e) {
    var url = absolute(e.detail);
    if (url) opened.push(url);
  }, true);
  window.quelmariMayHandOff = function (request, url) {
    if (spent || performance.now() - inputAt > lifespan) return false;
    var wanted = absolute(url);
    var asked = request === 'redirect' ? links.length > 0
        : links.indexOf(wanted) >= 0 || (request === 'window' && opened.indexOf(wanted) >= 0);
    if (asked) spent = true;
    return asked;
  };
  console.debug(notice);
})(%1, %2, %3);
)JS";

// Runs in the page's world of the main frame only: tells the recorder what the document's own
// window.open() is given. Only the main document and what it lets in can reach it.
const char *const openReporterSource = R"JS(
(function (openEvent) {
  var open = window.open, dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent, doc = document;
  window.open = function (url) {
    try {
      dispatch.call(doc, new Custom(openEvent, {detail: url === undefined || url === null ? '' : String(url)}));
    } catch (e) {}
    return open.apply(this, arguments);
  };
})(%1);
)JS";

QWebEngineScript mainFrameScript(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

MainFrameActivation::MainFrameActivation(QWebEnginePage *page)
    : QObject(page), m_page(page), m_notice(QStringLiteral("quelmari-document-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QString openEvent = QStringLiteral("quelmari-open-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    page->scripts().insert(mainFrameScript(
        QStringLiteral("activation-recorder"),
        QString::fromLatin1(recorderSource).arg(QString::number(UserActivation::windowMs), jsString(openEvent), jsString(m_notice)),
        QWebEngineScript::ApplicationWorld));
    page->scripts().insert(mainFrameScript(QStringLiteral("activation-open"),
                                           QString::fromLatin1(openReporterSource).arg(jsString(openEvent)),
                                           QWebEngineScript::MainWorld));
}

void MainFrameActivation::ask(Request request, const QUrl &url, std::function<void(bool)> answered)
{
    const QString kind = request == Request::NewWindow ? QStringLiteral("window")
        : request == Request::Redirect                 ? QStringLiteral("redirect")
                                                       : QStringLiteral("navigation");
    const QString script = QStringLiteral("typeof quelmariMayHandOff === 'function' && quelmariMayHandOff(%1, %2)")
                               .arg(jsString(kind), jsString(url.toString(QUrl::FullyEncoded)));
    const QPointer<MainFrameActivation> self(this);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, answered](const QVariant &result) {
        if (self)
            answered(result.typeId() == QMetaType::Bool && result.toBool());
    });
}
