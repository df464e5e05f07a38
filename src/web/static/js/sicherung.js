// Backup page: the retention form shows the count only for "anzahl" and
// "beides" and the days only for "alter" and "beides".
(function () {
  "use strict";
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
