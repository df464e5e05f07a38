// The receipt page: the running total from the amount fields, the
// small-amount notice, the vehicle and hospitality blocks by category, and
// no booking without a payment mode.
(function () {
  "use strict";
  var form = document.getElementById("quittung-formular");
  if (!form) return;
  var grenze = window.khZahl(form.getAttribute("data-kleinbetrag")) || 250;
  var zahl = window.khZahl;
  var gesamt = document.getElementById("quittung-gesamt");
  var klein = document.getElementById("quittung-kleinbetrag");
  var kfz = document.getElementById("quittung-kfz");
  var bewirtung = document.getElementById("quittung-bewirtung");
  function summe() {
    var s = 0;
    form.querySelectorAll(".q-betrag").forEach(function (f) {
      if (f.offsetParent !== null) s += zahl(f.value);
    });
    s = Math.round(s * 100) / 100;
    gesamt.textContent = s.toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " €";
    klein.hidden = !(s > grenze);
  }
  function kategorie(waehlen) {
    var k = form.querySelector("input[name=kategorie]:checked");
    kfz.hidden = !(k && k.getAttribute("data-kfz") === "true");
    bewirtung.hidden = !(k && k.getAttribute("data-bewirtung") === "true");
    if (waehlen && k && Number(k.getAttribute("data-konto")) > 0) document.getElementById("q-konto").value = k.getAttribute("data-konto");
  }
  form.addEventListener("input", summe);
  form.addEventListener("change", function (e) {
    if (e.target.name === "kategorie") kategorie(true);
    summe();
  });
  form.addEventListener("submit", function (e) {
    var knopf = e.submitter;
    if (knopf && knopf.id === "quittung-buchen-weiter") document.getElementById("quittung-weiter").value = "1";
    if (knopf && knopf.value === "buchen" && !form.querySelector("input[name=zahlart]:checked")) {
      e.preventDefault();
      alert("Bitte angeben, wie bezahlt wurde (bar, Karte oder privat).");
    }
  });
  kategorie(false);
  summe();
})();
