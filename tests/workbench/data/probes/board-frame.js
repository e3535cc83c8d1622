// Where the board's upper canvas is in the view, and CSS pixels per board point;
// window.pointerSeen turns true once the pointer moves over it.
function () {
  var e = workbench.canvas.upperCanvasEl;
  window.pointerSeen = false;
  e.addEventListener('mousemove', function () { window.pointerSeen = true; });
  var r = e.getBoundingClientRect();
  return [r.left, r.top, r.width / 1000];
}
