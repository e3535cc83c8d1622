// Selects the board's object at index, then clicks the bar's button with that id.
function (index, button) {
  var c = workbench.canvas;
  c.setActiveObject(c.item(index));
  document.getElementById(button).click();
}
