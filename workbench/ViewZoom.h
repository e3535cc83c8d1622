#pragma once

class QWebEnginePage;
class QWidget;

// The view stays at 100 %: Ctrl+wheel and a pinch reach the page, which scales its own board,
// but the engine neither zooms the page nor scales its viewport for them, and nothing in the
// application could undo either.
namespace ViewZoom {

// Installs the page's part (run in every document), turns a pinch over view into the Ctrl+wheel
// that browsers give pages for one, and resets any zoom the engine still applies.
void holdAtOneHundredPercent(QWebEnginePage *page, QWidget *view);

} // namespace ViewZoom
