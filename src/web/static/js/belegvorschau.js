/* KontorBuchhaus – document preview: the zoom tools of the PDF frame. The
   browser's PDF viewer reads the zoom only when it loads, so a new zoom
   replaces the frame by one with the new address. The choice is kept in
   this browser for later previews. Works for the page and for the head
   fragment the modal places, by listening on the document. */
(function () {
  "use strict";
  var STUFEN = [50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300];
  var SCHLUESSEL = "kh-belegvorschau-zoom";

  function gespeichert() {
    try { return localStorage.getItem(SCHLUESSEL) || "125"; } catch (e) { return "125"; }
  }
  function speichern(z) {
    try { localStorage.setItem(SCHLUESSEL, z); } catch (e) { /* private mode */ }
  }
  function adresse(basis, zoom) {
    return basis + "#toolbar=0&navpanes=0&zoom=" + zoom;
  }
  function anwenden(box, zoom) {
    var alt = box.querySelector("iframe.kh-belegvorschau-rahmen");
    if (!alt) return;
    var neu = alt.cloneNode(false);
    neu.src = adresse(box.getAttribute("data-vorschau"), zoom);
    alt.parentNode.replaceChild(neu, alt);
    box.setAttribute("data-zoom", zoom);
  }
  function naechste(aktuell, richtung) {
    var z = parseInt(aktuell, 10);
    if (isNaN(z)) z = 125;
    var i;
    if (richtung > 0) {
      for (i = 0; i < STUFEN.length; i++) if (STUFEN[i] > z) return String(STUFEN[i]);
      return String(STUFEN[STUFEN.length - 1]);
    }
    for (i = STUFEN.length - 1; i >= 0; i--) if (STUFEN[i] < z) return String(STUFEN[i]);
    return String(STUFEN[0]);
  }

  document.addEventListener("click", function (e) {
    var k = e.target && e.target.closest ? e.target.closest("[data-vorschau-zoom]") : null;
    if (!k) return;
    var box = k.closest("[data-belegvorschau]");
    if (!box) return;
    var wahl = k.getAttribute("data-vorschau-zoom");
    var aktuell = box.getAttribute("data-zoom") || gespeichert();
    var zoom = wahl === "kleiner" ? naechste(aktuell, -1) : wahl === "groesser" ? naechste(aktuell, 1) : wahl;
    speichern(zoom);
    anwenden(box, zoom);
  });

  function beimLaden() {
    var z = gespeichert();
    if (z === "125") return;
    document.querySelectorAll("[data-belegvorschau]").forEach(function (box) { anwenden(box, z); });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", beimLaden);
  else beimLaden();
})();
