// The text of the board's object at index in the kept draft and in the kept history's state on
// screen; '' where there is none.
function (index) {
  var text = function (json) {
    try { var o = JSON.parse(json).objects[index]; return (o && o.text) || ''; } catch (e) { return ''; }
  };
  var kept = null;
  try { kept = JSON.parse(localStorage.getItem(workbench.historyKey)); } catch (e) { kept = null; }
  return [text(localStorage.getItem(workbench.draftKey)), kept && kept.states ? text(kept.states[kept.index]) : ''];
}
