/* KontorBuchhaus – mail texts on the settings page: the placeholder buttons
   insert "{{name}}" at the cursor of the field of their form that last had
   the focus, and an address ending in "#vorlage-…" opens that card. The
   partial page loading runs this file again on every load, so the document
   listeners are bound only once. */
(function () {
  "use strict";

  var doc = document;

  function kartenOeffnen() {
    var h = location.hash || "";
    if (h.indexOf("#vorlage-") !== 0) return;
    var karte = doc.getElementById(decodeURIComponent(h.slice(1)));
    if (!karte) return;
    if (karte.tagName === "DETAILS") karte.open = true;
    karte.scrollIntoView({ block: "start" });
  }

  function einfuegen(feld, text) {
    var anfang = typeof feld.selectionStart === "number" ? feld.selectionStart : feld.value.length;
    var ende = typeof feld.selectionEnd === "number" ? feld.selectionEnd : anfang;
    feld.value = feld.value.slice(0, anfang) + text + feld.value.slice(ende);
    var pos = anfang + text.length;
    feld.focus();
    try { feld.setSelectionRange(pos, pos); } catch (x) { /* field without selection */ }
    feld.dispatchEvent(new Event("input", { bubbles: true }));
  }

  if (!window.khMailtexteGebunden) {
    window.khMailtexteGebunden = true;

    // The field of each form that last had the focus.
    doc.addEventListener("focusin", function (e) {
      var t = e.target;
      if (!(t instanceof Element) || !t.matches("[data-kh-platzhalter-ziel]")) return;
      var form = t.closest("[data-kh-platzhalter-form]");
      if (form) form.khLetztesFeld = t;
    });

    doc.addEventListener("click", function (e) {
      var t = e.target;
      if (!(t instanceof Element)) return;
      var knopf = t.closest("[data-kh-platzhalter]");
      if (!knopf) return;
      var form = knopf.closest("[data-kh-platzhalter-form]");
      if (!form) return;
      e.preventDefault();
      var feld = form.khLetztesFeld;
      if (!feld || !form.contains(feld)) feld = form.querySelector("textarea");
      if (!feld) return;
      einfuegen(feld, "{{" + knopf.getAttribute("data-kh-platzhalter") + "}}");
    });

    window.addEventListener("hashchange", kartenOeffnen);
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", kartenOeffnen);
  else kartenOeffnen();
})();
