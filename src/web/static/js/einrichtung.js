// The setup wizard: the first invoice number follows the typed prefix and
// number of digits.
(function () {
  "use strict";
  function binden() {
    var ziel = document.getElementById("e-erste-nummer");
    var praefix = document.getElementById("e-invoice_prefix"), stellen = document.getElementById("e-invoice_digits");
    if (!ziel || !praefix || ziel.getAttribute("data-kh-gebunden")) return;
    ziel.setAttribute("data-kh-gebunden", "1");
    function zeigen() {
      var n = parseInt(stellen ? stellen.value : "5", 10);
      if (!(n >= 3 && n <= 8)) n = 5;
      var p = praefix.value.trim() || "R";
      ziel.textContent = p + ziel.getAttribute("data-jahr") + "-" + "1".padStart(n, "0");
    }
    praefix.addEventListener("input", zeigen);
    if (stellen) stellen.addEventListener("input", zeigen);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", binden);
  else binden();
  document.addEventListener("kh:seite-geladen", binden);
})();
