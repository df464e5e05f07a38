// The document lists: the collective invoice of the delivery-note list takes
// the checked rows that are not billed yet as delivery_note_ids[]; the
// selection count and "select all" come from the shared page script.
(function () {
  "use strict";

  function binden() {
    var form = document.getElementById("beleg-sammel");
    if (!form || form.getAttribute("data-kh-gebunden")) return;
    form.setAttribute("data-kh-gebunden", "1");
    form.addEventListener("submit", function (e) {
      var alt = form.querySelectorAll("input[data-kh-lieferschein]");
      Array.prototype.forEach.call(alt, function (x) { x.remove(); });
      var knopf = e.submitter;
      if (!knopf || !knopf.hasAttribute("data-lieferscheine-sammeln")) return;
      document.querySelectorAll("#belegliste .row-checkbox:checked").forEach(function (c) {
        if (c.hasAttribute("data-abgerechnet")) return;
        var f = document.createElement("input");
        f.type = "hidden";
        f.name = "delivery_note_ids[]";
        f.value = c.value;
        f.setAttribute("data-kh-lieferschein", "1");
        form.appendChild(f);
      });
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", binden);
  else binden();
  document.addEventListener("kh:seite-geladen", binden);
})();
