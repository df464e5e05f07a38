// Dunning form: the summary follows the fee and interest fields while the
// user types (open amount + fee + interest, German numbers, an unreadable
// value counting as 0).
(function () {
  "use strict";
  var form = document.getElementById("mahnung-formular");
  if (!form) return;
  var offen = window.khZahl(document.getElementById("mahnung-offen").getAttribute("data-betrag"));
  var zahl = window.khZahl;
  function betrag(v) {
    var teile = v.toFixed(2).split(".");
    return teile[0].replace(/\B(?=(\d{3})+(?!\d))/g, ".") + "," + teile[1] + " €";
  }
  function neu() {
    var g = zahl(form.elements.fee.value), z = zahl(form.elements.interest.value);
    document.getElementById("summe-gebuehr").textContent = betrag(g);
    document.getElementById("summe-zinsen").textContent = betrag(z);
    document.getElementById("summe-gesamt").textContent = betrag(offen + g + z);
  }
  form.elements.fee.addEventListener("input", neu);
  form.elements.interest.addEventListener("input", neu);
})();
