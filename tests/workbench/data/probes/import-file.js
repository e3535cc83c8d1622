// Gives a file of these contents to the page's import input, as choosing it in the file
// chooser does.
function (contents) {
  var files = new DataTransfer();
  files.items.add(new File([contents], 'design.json', { type: 'application/json' }));
  var input = document.getElementById('import-json');
  input.files = files.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}
