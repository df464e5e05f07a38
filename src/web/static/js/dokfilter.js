/* Client-side search, filters and a size-checked selection in document lists. */
(function () {
  "use strict";
  function norm(s) { return String(s || "").toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, ""); }
  function groesse(b) {
    if (b < 1048576) return Math.max(1, Math.round(b / 1024)).toLocaleString("de-DE") + " KB";
    return (Math.round(b / 1048576 * 10) / 10).toLocaleString("de-DE", { maximumFractionDigits: 1 }) + " MB";
  }
  function q(c, s) { return c.querySelector(s); }
  function qa(c, s) { return Array.prototype.slice.call(c.querySelectorAll(s)); }

  function auswahl(c) {
    var boxen = qa(c, "[data-dok-wahl]").filter(function (b) {
      var zeile = b.closest("[data-dok]");
      return !b.disabled && (!zeile || !zeile.hidden);
    });
    var alleBox = q(c, "[data-dokwahl-alle]");
    var gewaehlt = qa(c, "[data-dok-wahl]").filter(function (b) { return b.checked; });
    if (alleBox) {
      var an = boxen.filter(function (b) { return b.checked; }).length;
      alleBox.disabled = boxen.length === 0;
      alleBox.checked = boxen.length > 0 && an === boxen.length;
      alleBox.indeterminate = an > 0 && an < boxen.length;
    }
    var summe = gewaehlt.reduce(function (s, b) { return s + (parseInt(b.getAttribute("data-groesse"), 10) || 0); }, 0);
    var restText = c.getAttribute("data-rest");
    var rest = restText === null ? Infinity : parseInt(restText, 10);
    var zuViel = summe > rest;
    var info = q(c, "[data-dokwahl-info]");
    if (info) {
      info.textContent = gewaehlt.length === 0 ? "Keine Auswahl"
        : gewaehlt.length + " ausgewählt · " + groesse(summe) + (zuViel ? " – mehr als die freien " + groesse(rest) + " des Belegs" : "");
      info.classList.toggle("text-danger", zuViel);
    }
    var senden = q(c, "[data-dokwahl-senden]");
    if (senden) senden.disabled = gewaehlt.length === 0 || zuViel;
  }

  function anwenden(c) {
    var suche = q(c, "[data-dokfilter-suche]"), herkunft = q(c, "[data-dokfilter-herkunft]"), typ = q(c, "[data-dokfilter-typ]");
    var woerter = norm(suche ? suche.value : "").split(/\s+/).filter(Boolean);
    var h = herkunft ? herkunft.value : "", t = typ ? typ.value : "";
    var zeilen = qa(c, "[data-dok]"), gezeigt = 0;
    zeilen.forEach(function (z) {
      var text = norm(z.getAttribute("data-text"));
      var ok = (!h || z.getAttribute("data-herkunft") === h) && (!t || z.getAttribute("data-typ") === t) &&
        woerter.every(function (w) { return text.indexOf(w) >= 0; });
      z.hidden = !ok;
      if (ok) gezeigt++;
    });
    var anzahl = q(c, "[data-dokfilter-anzahl]");
    if (anzahl) {
      anzahl.textContent = gezeigt === zeilen.length
        ? zeilen.length + (zeilen.length === 1 ? " Dokument" : " Dokumente")
        : gezeigt + " von " + zeilen.length;
    }
    var leer = q(c, "[data-dokfilter-leer]");
    if (leer) leer.hidden = !(gezeigt === 0 && zeilen.length > 0);
    auswahl(c);
  }

  function einrichten(root) {
    qa(root || document, "[data-dokfilter]").forEach(function (c) {
      if (c.dataset.khDok) return;
      c.dataset.khDok = "1";
      c.addEventListener("input", function (e) { if (e.target.matches("[data-dokfilter-suche]")) anwenden(c); });
      c.addEventListener("change", function (e) {
        if (e.target.matches("[data-dokfilter-herkunft], [data-dokfilter-typ]")) anwenden(c);
        else if (e.target.matches("[data-dokwahl-alle]")) {
          qa(c, "[data-dok-wahl]").forEach(function (b) {
            var z = b.closest("[data-dok]");
            if (!b.disabled && (!z || !z.hidden)) b.checked = e.target.checked;
          });
          auswahl(c);
        } else if (e.target.matches("[data-dok-wahl]")) auswahl(c);
      });
      c.addEventListener("keydown", function (e) {
        if (e.key === "Enter" && e.target.matches("[data-dokfilter-suche]")) e.preventDefault();
      });
      anwenden(c);
    });
  }
  document.addEventListener("kh:seite-geladen", function () { einrichten(); });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { einrichten(); });
  else einrichten();
})();
