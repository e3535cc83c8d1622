// The bounding box of the board's object at index, in board points, and its type; [] when there is none.
function (index) {
  var o = workbench.canvas.getObjects()[index];
  if (!o)
    return [];
  var b = o.getBoundingRect();
  return [b.left, b.top, b.width, b.height, o.type];
}
