// The items of the page's bar that cannot be reached (outside the view, covered or cut), and
// "board" or "scrolling" when the board is not shown whole; empty when all is well.
function () {
  var bad = [];
  document.querySelectorAll('header button, header .file-button, header a').forEach(function (e) {
    var r = e.getBoundingClientRect();
    var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    var inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
    if (!inside || !(hit === e || e.contains(hit)) || e.scrollWidth > e.clientWidth + 1) bad.push(e.textContent.trim());
  });
  var stage = document.getElementById('stage');
  var s = stage.getBoundingClientRect(), b = document.getElementById('board').getBoundingClientRect();
  if (b.left < s.left || b.right > s.right || b.top < s.top || b.bottom > s.bottom) bad.push('board');
  if (stage.scrollWidth > stage.clientWidth || stage.scrollHeight > stage.clientHeight) bad.push('scrolling');
  return bad.join(', ');
}
