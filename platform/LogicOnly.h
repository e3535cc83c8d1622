// Included last by every source of a logic library: the logic shows nothing itself, so a widget,
// GUI or web-engine header reaching it (directly or through another header) is a build error,
// not a dependency found later. No include guard: it checks each time it is included.

#if defined(QTWIDGETSGLOBAL_H) || defined(QTGUIGLOBAL_H)
#error "A logic source includes a Qt GUI or Widgets header: move that code into ui/ or an interface."
#endif
#if defined(QTWEBENGINECOREGLOBAL_H) || defined(QTWEBENGINEWIDGETSGLOBAL_H)
#error "A logic source includes a Qt WebEngine header: move that code into workbench/."
#endif
