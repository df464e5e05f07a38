// Document page: the preview links open the file in the preview window
// instead of leaving the page.
(function () {
  "use strict";
  var fenster = document.getElementById("dok-vorschaufenster");
  if (!fenster || !window.bootstrap) return;
  var modal = new window.bootstrap.Modal(fenster);
  var rahmen = document.getElementById("dok-vorschaufenster-rahmen");
  document.querySelectorAll(".dok-vorschau").forEach(function (a) {
    a.addEventListener("click", function (e) {
      e.preventDefault();
      document.getElementById("dok-vorschaufenster-titel").textContent = a.getAttribute("data-vorschau-titel") || "";
      rahmen.src = a.getAttribute("href");
      modal.show();
    });
  });
  fenster.addEventListener("hidden.bs.modal", function () { rahmen.src = "about:blank"; });
})();
