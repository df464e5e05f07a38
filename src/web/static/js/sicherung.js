// Backup page: the marking of history rows, and the retention form, which
// shows the count only for "anzahl" and "beides" and the days only for
// "alter" and "beides".
(function () {
  "use strict";
  // History: the buttons count the marked rows and stay disabled without
  // one; the head box marks all rows and shows a mixed state for some.
  var alle = document.querySelector("[data-kh-verlauf-alle]");
  var zeilen = Array.prototype.slice.call(document.querySelectorAll("[data-kh-verlauf-zeile]"));
  var knoepfe = document.querySelectorAll("[data-kh-verlauf-knopf]");
  var zahl = document.querySelector("[data-kh-verlauf-zahl]");
  function zaehlen() {
    var n = zeilen.filter(function (z) { return z.checked; }).length;
    if (zahl) zahl.textContent = String(n);
    Array.prototype.forEach.call(knoepfe, function (k) { k.disabled = n === 0; });
    if (alle) {
      alle.checked = n > 0 && n === zeilen.length;
      alle.indeterminate = n > 0 && n < zeilen.length;
    }
  }
  zeilen.forEach(function (z) { z.addEventListener("change", zaehlen); });
  if (alle) alle.addEventListener("change", function () {
    zeilen.forEach(function (z) { z.checked = alle.checked; });
    zaehlen();
  });
  zaehlen();

  // Profile page: the groups of the chosen target kind, the Nextcloud
  // fields of the chosen sign-in, the retention fields of each form; one
  // panel open at a time.
  Array.prototype.forEach.call(document.querySelectorAll("[data-kh-profil-form]"), function (form) {
    var art = form.querySelector("[data-kh-zielart]");
    var km = form.querySelector("[data-kh-aufbewahrung]");
    function gruppen() {
      Array.prototype.forEach.call(form.querySelectorAll("[data-kh-gruppe]"), function (g) {
        g.hidden = g.getAttribute("data-kh-gruppe").split(" ").indexOf(art.value) < 0;
      });
      var share = form.querySelector("[data-kh-ncauth][value=share]");
      Array.prototype.forEach.call(form.querySelectorAll("[data-kh-nc]"), function (f) {
        f.hidden = (f.getAttribute("data-kh-nc") === "share") !== !!(share && share.checked);
      });
      var m = km ? km.value : "";
      var a = form.querySelector("[data-kh-anzahl]"), t = form.querySelector("[data-kh-tage]");
      if (a) a.hidden = !(m === "anzahl" || m === "beides");
      if (t) t.hidden = !(m === "alter" || m === "beides");
    }
    form.addEventListener("change", gruppen);
    gruppen();
  });
  var panels = document.querySelectorAll("[data-kh-profil]");
  var andereZu = function (p) {
    Array.prototype.forEach.call(panels, function (o) { if (o !== p) o.open = false; });
  };
  Array.prototype.forEach.call(panels, function (p) {
    // The click closes the others at once: the toggle event comes later as
    // a task of its own, and a fast second click would otherwise have its
    // panel closed by the first one's handler.
    var kopf = p.querySelector("summary");
    if (kopf) kopf.addEventListener("click", function () { if (!p.open) andereZu(p); });
    // Panels opened otherwise (the address's anchor).
    p.addEventListener("toggle", function () { if (p.open) andereZu(p); });
  });
  Array.prototype.forEach.call(document.querySelectorAll("[data-kh-markieren]"), function (f) {
    f.addEventListener("click", function () { f.select(); });
  });

  var modus = document.querySelector("#aufbewahrung-form [data-kh-aufbewahrung]");
  if (!modus) return;
  var anzahl = document.getElementById("keep-count-feld");
  var tage = document.getElementById("keep-days-feld");
  function zeigen() {
    var m = modus.value;
    if (anzahl) anzahl.hidden = !(m === "anzahl" || m === "beides");
    if (tage) tage.hidden = !(m === "alter" || m === "beides");
  }
  modus.addEventListener("change", zeigen);
  zeigen();
})();
