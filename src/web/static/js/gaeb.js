// GAEB pages: the project choice narrowed to the projects of the chosen
// customer, and the total of a position recomputed while its price or
// quantity is typed.
(function () {
  "use strict";

  function kundeID(feld) {
    var liste = document.getElementById(feld.getAttribute("list"));
    if (!liste) return null;
    var text = feld.value;
    for (var i = 0; i < liste.options.length; i++) {
      if (liste.options[i].value === text) return liste.options[i].getAttribute("data-id");
    }
    return null;
  }

  function projektfilter(form) {
    var kunde = form.querySelector("[data-gaeb-kunde]");
    var wahl = form.querySelector("[data-gaeb-projekt]");
    var hinweis = form.querySelector("[data-gaeb-projekthinweis]");
    if (!kunde || !wahl) return;
    var anfangs = wahl.value;
    function anwenden(beimLaden) {
      var id = kundeID(kunde);
      var passend = 0;
      for (var i = 0; i < wahl.options.length; i++) {
        var o = wahl.options[i];
        if (!o.value) continue;
        var ok = id === null || o.getAttribute("data-customer") === id;
        if (!ok && beimLaden && o.value === anfangs) ok = true;
        o.disabled = !ok;
        o.hidden = !ok;
        if (ok && id !== null && o.getAttribute("data-customer") === id) passend++;
      }
      var gewaehlt = wahl.options[wahl.selectedIndex];
      if (gewaehlt && gewaehlt.disabled) wahl.value = "";
      if (hinweis) {
        if (id === null) hinweis.textContent = "";
        else if (passend === 0) hinweis.textContent = "Dieser Kunde hat noch kein Projekt.";
        else hinweis.textContent = passend + (passend === 1 ? " Projekt" : " Projekte") + " dieses Kunden.";
      }
    }
    kunde.addEventListener("input", function () { anwenden(false); });
    kunde.addEventListener("change", function () { anwenden(false); });
    anwenden(true);
  }

  var zahl = window.khZahl;

  function euro(x) {
    return x.toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " €";
  }

  function gesamtpreise() {
    document.querySelectorAll("tr.gaeb-position").forEach(function (zeile) {
      var ep = zeile.querySelector(".gaeb-ep");
      var menge = zeile.querySelector(".gaeb-menge");
      var gp = zeile.querySelector(".gaeb-gp");
      if (!ep || !gp) return;
      function rechnen() {
        var m = menge ? zahl(menge.value) : zahl(zeile.getAttribute("data-menge"));
        var cent = Math.round(zahl(ep.value) * 100) / 100;
        gp.textContent = euro(Math.round(cent * m * 100) / 100);
      }
      ep.addEventListener("input", rechnen);
      if (menge) menge.addEventListener("input", rechnen);
    });
  }

  document.querySelectorAll("[data-gaeb-projektfilter]").forEach(projektfilter);
  gesamtpreise();
})();
