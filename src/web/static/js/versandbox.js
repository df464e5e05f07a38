// The shipping card of a document: the product or profile choice that
// follows the connection, the proposed weight, the weight check against the
// chosen method's maximum (a warning only, the server decides), the boxes
// only some connections offer, the address editor and the exclusion switch
// that saves on change. Server data are read from the JSON block and
// written as text only.
(function () {
  "use strict";
  var el = document.getElementById("versand-daten");
  var meta = {};
  if (el) {
    try { meta = JSON.parse(el.textContent) || {}; } catch (e) { meta = {}; }
  }
  var wahl = document.getElementById("versand-verbindung");
  var produkt = document.getElementById("versand-produkt");
  var profil = document.getElementById("versand-profil");
  var gewicht = document.getElementById("versand-gewicht");
  var warnung = document.getElementById("versand-gewichtswarnung");
  var leit = document.getElementById("versand-leitcodierung");
  var pruefen = document.querySelector("[data-versand-pruefen]");

  function kommaText(n) { return String(n).replace(".", ","); }
  var gewichtLesen = window.khZahl;
  function aktuell() { return (wahl && meta[wahl.value]) || {}; }

  function pruefeGewicht() {
    if (!warnung || !produkt) return;
    var m = aktuell(), max = 0;
    var gewaehlt = produkt.options[produkt.selectedIndex];
    if (m.profiles && m.profiles.length) {
      m.profiles.forEach(function (p) { if (p.key === produkt.value) max = p.max_kg || 0; });
    } else if (m.product_max_kg) {
      max = m.product_max_kg[produkt.value] || 0;
    }
    var kg = gewichtLesen(gewicht ? gewicht.value : "");
    if (max > 0 && kg > max + 0.000000001 && gewaehlt) {
      warnung.textContent = "Das Gewicht übersteigt das Höchstgewicht von " + kommaText(max) + " kg für „" +
        gewaehlt.textContent + "“ – bitte eine andere Sendungsart wählen.";
      warnung.hidden = false;
    } else {
      warnung.textContent = "";
      warnung.hidden = true;
    }
  }

  function fuellen() {
    if (!wahl || !produkt) return;
    var m = aktuell();
    while (produkt.firstChild) produkt.removeChild(produkt.firstChild);
    if (m.profiles && m.profiles.length) {
      m.profiles.forEach(function (p) {
        var o = document.createElement("option");
        o.value = p.key;
        o.textContent = p.label;
        if (p.key === m.profile) o.selected = true;
        produkt.appendChild(o);
      });
      produkt.name = "profile_sel";
      profil.value = produkt.value;
    } else {
      (m.products || []).forEach(function (p) {
        var o = document.createElement("option");
        o.value = p.Value;
        o.textContent = p.Label;
        if (p.Value === m.product) o.selected = true;
        produkt.appendChild(o);
      });
      produkt.name = "product";
      profil.value = "";
    }
    if (gewicht && !gewicht.value && m.weight_kg > 0) gewicht.value = kommaText(m.weight_kg);
    if (leit) leit.hidden = !m.strict;
    if (pruefen) pruefen.hidden = !m.checkable;
    pruefeGewicht();
  }

  if (wahl) {
    wahl.addEventListener("change", fuellen);
    produkt.addEventListener("change", function () {
      if (produkt.name === "profile_sel") profil.value = produkt.value;
      pruefeGewicht();
    });
    if (gewicht) gewicht.addEventListener("input", pruefeGewicht);
    fuellen();
  }

  var oeffnen = document.querySelector("[data-versand-anschrift-oeffnen]");
  if (oeffnen) {
    oeffnen.addEventListener("click", function (e) {
      e.preventDefault();
      document.getElementById("versand-editor").hidden = false;
      document.getElementById("versand-anschrift").hidden = true;
      document.querySelector("[data-versand-edit]").disabled = false;
    });
  }

  var schalter = document.querySelector("[data-versand-ausschluss]");
  if (schalter) {
    var knopf = document.querySelector("[data-versand-ausschluss-knopf]");
    if (knopf) knopf.hidden = true;
    schalter.addEventListener("change", function () {
      document.getElementById("versand-ausschluss-form").requestSubmit();
    });
  }
})();
