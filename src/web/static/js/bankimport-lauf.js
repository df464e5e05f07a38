// The statement run page: the choices of a line's assignment form stand
// once on the page and are copied into the form when it is opened, so the
// page does not carry every list once per line.
(function () {
  "use strict";
  function fuellen(details) {
    var wahl = details.querySelector("select[name=target_id], select[name='target_ids[]']");
    if (!wahl || wahl.options.length > 0) return;
    var vorlage = document.getElementById(details.getAttribute("data-kontoauszug-wahl"));
    if (vorlage) wahl.appendChild(vorlage.content.cloneNode(true));
  }
  document.addEventListener("click", function (e) {
    var summary = e.target.closest ? e.target.closest("details[data-kontoauszug-wahl] > summary") : null;
    if (summary) fuellen(summary.parentElement);
  });
  document.addEventListener("toggle", function (e) {
    if (e.target.matches && e.target.matches("details[data-kontoauszug-wahl]") && e.target.open) fuellen(e.target);
  }, true);
})();
