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

  var modus = document.querySelector("[data-kh-aufbewahrung]");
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
