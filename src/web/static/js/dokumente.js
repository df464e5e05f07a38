// Document page: the preview links open the file in the preview window
// instead of leaving the page; the window is Bootstrap's, the link that
// opened it names the file and the title.
(function () {
  "use strict";
  var fenster = document.getElementById("dok-vorschaufenster");
  if (!fenster) return;
  var rahmen = document.getElementById("dok-vorschaufenster-rahmen");
  fenster.addEventListener("show.bs.modal", function (e) {
    var a = e.relatedTarget;
    if (!a) return;
    document.getElementById("dok-vorschaufenster-titel").textContent = a.getAttribute("data-vorschau-titel") || "";
    rahmen.src = a.getAttribute("href");
  });
  fenster.addEventListener("hidden.bs.modal", function () { rahmen.src = "about:blank"; });
})();
