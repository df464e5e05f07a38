// The dialogs of the customer page: the button that opens one carries the
// values of the record it edits as data-f-<field> (only the id 0 for a new
// one), which are written into the dialog's form fields of that name.
(function () {
  "use strict";
  if (window.__khKundeDialoge) return;
  window.__khKundeDialoge = true;
  document.addEventListener("click", function (e) {
    var knopf = e.target.closest && e.target.closest("[data-kunde-dialog]");
    if (!knopf) return;
    var ziel = document.querySelector(knopf.getAttribute("data-bs-target") + " form");
    if (!ziel) return;
    ziel.reset();
    Array.prototype.forEach.call(knopf.attributes, function (a) {
      if (a.name.indexOf("data-f-") !== 0) return;
      var feld = ziel.querySelector("[name='" + a.name.slice(7) + "']");
      if (feld) feld.value = a.value;
    });
  });
})();
