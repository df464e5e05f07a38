// The incoming-invoice page: the gross amount follows net plus VAT until the
// user types one, and the cash-discount box of the payment form puts the
// discounted amount into the amount field.
(function () {
  "use strict";
  var zahl = function (t) {
    var v = parseFloat(String(t || "").replace(/\./g, "").replace(",", "."));
    return isNaN(v) ? 0 : v;
  };
  var text = function (v) { return v.toFixed(2).replace(".", ","); };
  var netto = document.getElementById("e-netto");
  var ust = document.getElementById("e-ust");
  var brutto = document.getElementById("e-brutto");
  if (netto && ust && brutto && !brutto.readOnly) {
    var selbst = false;
    brutto.addEventListener("input", function () { selbst = true; });
    var rechnen = function () { if (!selbst) brutto.value = text(zahl(netto.value) + zahl(ust.value)); };
    netto.addEventListener("input", rechnen);
    ust.addEventListener("input", rechnen);
  }
  var skonto = document.getElementById("ez-skonto");
  var betrag = document.getElementById("ez-betrag");
  if (skonto && betrag) {
    var voll = betrag.value;
    skonto.addEventListener("change", function () {
      betrag.value = skonto.checked ? skonto.dataset.skontoBetrag : voll;
    });
  }
})();
