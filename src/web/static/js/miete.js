// The page scripts of the rental pages: tariff names that follow their unit
// choice, the filter box of the overview, and the selection of the billing
// page (sum of the ticked rows, the master box, no empty selection).
(function () {
  "use strict";
  var vorschlaege = { day: "Tagesmiete", week: "Wochenmiete", month: "Monatsmiete", quarter: "Quartalsmiete", flat: "Pauschale" };
  var istVorschlag = function (t) {
    for (var k in vorschlaege) if (vorschlaege[k] === t) return true;
    return false;
  };

  function tarifnamen(wurzel) {
    wurzel.querySelectorAll("[data-miete-tarifname]").forEach(function (name) {
      if (name.dataset.mieteGebunden) return;
      name.dataset.mieteGebunden = "1";
      var einheit = document.getElementById(name.getAttribute("data-miete-tarifname"));
      if (!einheit) return;
      var vonHand = name.value !== "" && !istVorschlag(name.value);
      var folgen = function () {
        if (!vonHand && vorschlaege[einheit.value]) name.value = vorschlaege[einheit.value];
      };
      name.addEventListener("input", function () {
        if (name.value !== "") vonHand = true;
      });
      einheit.addEventListener("change", folgen);
      folgen();
    });
  }

  function filterbox(wurzel) {
    var box = wurzel.querySelector("[data-miete-filter]");
    if (!box || box.dataset.mieteGebunden) return;
    box.dataset.mieteGebunden = "1";
    box.addEventListener("input", function () {
      var q = box.value.toLowerCase().trim();
      document.querySelectorAll("[data-miete-zeile]").forEach(function (z) {
        z.hidden = q !== "" && z.textContent.toLowerCase().indexOf(q) < 0;
      });
    });
  }

  var geld = new Intl.NumberFormat("de-DE", { style: "currency", currency: "EUR" });

  function auswahl(wurzel) {
    var form = wurzel.querySelector("#mo-auswahl");
    if (!form || form.dataset.mieteGebunden) return;
    form.dataset.mieteGebunden = "1";
    var alle = form.querySelector("#mo-alle");
    var summe = form.querySelector("#mo-summe");
    var knopf = form.querySelector("#mo-abrechnen");
    var kaesten = function () { return form.querySelectorAll('input[name="vertrag_ids[]"]'); };
    var neu = function () {
      var s = 0, n = 0;
      kaesten().forEach(function (k) {
        if (k.checked) { s += parseFloat(k.getAttribute("data-offen")) || 0; n++; }
      });
      if (summe) summe.textContent = geld.format(Math.round(s * 100) / 100);
      if (knopf) knopf.disabled = n === 0;
      if (alle) alle.checked = n === kaesten().length && n > 0;
    };
    if (alle) alle.addEventListener("change", function () {
      kaesten().forEach(function (k) { k.checked = alle.checked; });
      neu();
    });
    form.addEventListener("change", function (e) {
      if (e.target && e.target.name === "vertrag_ids[]") neu();
    });
    neu();
  }

  function binden() {
    tarifnamen(document);
    filterbox(document);
    auswahl(document);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", binden);
  else binden();
  if (!window.__khMiete) {
    window.__khMiete = true;
    document.addEventListener("kh:seite-geladen", binden);
  }
})();
