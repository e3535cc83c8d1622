// The centre of an element in the view; window.pointerSeen turns true once the pointer moves over it.
function (element) {
  window.pointerSeen = false;
  element.addEventListener('mousemove', function () { window.pointerSeen = true; });
  var r = element.getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
}
