// Whether the kept draft names the fabric class and holds count objects.
function (className, count) {
  var draft = localStorage.getItem(workbench.draftKey);
  return draft.indexOf('"' + className + '"') >= 0 && JSON.parse(draft).objects.length === count;
}
