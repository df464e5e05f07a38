// The article form: net and gross price kept in step with the chosen tax
// rate, zero prices emptied on entry, and the storage-location rows.
(function () {
  "use strict";
  var form = document.getElementById("artikel-form");
  if (!form) return;

  function zahl(text) { return window.khZahl(text, null); }
  function runden4(x) {
    return Math.round((x + Number.EPSILON) * 10000) / 10000;
  }
  function schreiben(x, stellen) {
    return runden4(x).toFixed(stellen).replace(".", ",");
  }

  var netto = form.querySelector("[name=price_net]");
  var brutto = form.querySelector("[name=price_gross]");
  var satzWahl = form.querySelector("[name=tax_rate_id]");
  var satzFeld = form.querySelector("[name=tax_rate]");
  function satz() {
    return zahl(satzFeld && satzFeld.value) || 0;
  }
  function bruttoAusNetto() {
    var n = zahl(netto.value);
    if (n === null) return;
    brutto.value = schreiben(n * (1 + satz() / 100), 2);
  }
  function nettoAusBrutto() {
    var b = zahl(brutto.value);
    if (b === null) return;
    netto.value = schreiben(b / (1 + satz() / 100), 4);
  }
  if (netto && brutto) {
    netto.addEventListener("input", bruttoAusNetto);
    brutto.addEventListener("input", nettoAusBrutto);
    [[netto, "0,0000"], [brutto, "0,00"]].forEach(function (p) {
      p[0].addEventListener("focus", function () {
        if (zahl(p[0].value) === 0) p[0].value = "";
      });
      p[0].addEventListener("blur", function () {
        if (p[0].value.trim() === "") p[0].value = p[1];
      });
    });
  }
  if (satzWahl && satzFeld) {
    satzWahl.addEventListener("change", function () {
      var opt = satzWahl.options[satzWahl.selectedIndex];
      var r = opt ? opt.getAttribute("data-rate") : null;
      if (r !== null) satzFeld.value = String(r).replace(".", ",");
      bruttoAusNetto();
    });
  }

  // "übernehmen" under the purchase price: the unit cost of the article's
  // newest goods receipt, 4 decimals with a decimal comma.
  var ekKnopf = document.getElementById("ek-uebernehmen");
  var ekFeld = form.querySelector("[name=cost_price]");
  if (ekKnopf && ekFeld) {
    ekKnopf.addEventListener("click", function () {
      var el = document.getElementById("ek-letzter-json");
      var letzter = null;
      try { letzter = el ? JSON.parse(el.textContent || "null") : null; } catch (e) { letzter = null; }
      if (!letzter || !isFinite(Number(letzter.unit_cost))) return;
      ekFeld.value = Number(letzter.unit_cost).toFixed(4).replace(".", ",");
    });
  }

  // Storage-location rows: add from the template, remove, renumber.
  var zeilen = document.getElementById("lz-zeilen");
  var vorlage = document.getElementById("lz-vorlage");
  var leer = document.getElementById("lz-leer");
  function platzFiltern(zeile) {
    var lager = zeile.querySelector("[data-lagerwahl-lager]");
    var platz = zeile.querySelector("[data-lagerwahl-platz]");
    if (!lager || !platz) return;
    var hat = false;
    Array.prototype.forEach.call(platz.options, function (o) {
      var l = o.getAttribute("data-lager");
      if (l === null) return;
      var passt = l === lager.value;
      o.hidden = !passt;
      o.disabled = !passt;
      if (passt) hat = true;
      if (!passt && o.selected) platz.value = "";
    });
    platz.classList.toggle("opacity-50", !hat);
  }
  function neuNummerieren() {
    if (!zeilen) return;
    var radios = zeilen.querySelectorAll("input[name=lz_standard]");
    var eines = false;
    radios.forEach(function (r, i) {
      r.value = String(i);
      if (r.checked) eines = true;
    });
    if (!eines && radios.length) radios[0].checked = true;
    if (leer) leer.hidden = radios.length > 0;
  }
  if (zeilen && vorlage) {
    document.getElementById("lz-neu").addEventListener("click", function () {
      var z = vorlage.content.firstElementChild.cloneNode(true);
      zeilen.appendChild(z);
      platzFiltern(z);
      neuNummerieren();
    });
    zeilen.addEventListener("click", function (e) {
      var b = e.target.closest(".lz-entfernen");
      if (!b) return;
      b.closest("tr").remove();
      neuNummerieren();
    });
    zeilen.addEventListener("change", function (e) {
      if (e.target.matches("[data-lagerwahl-lager]")) platzFiltern(e.target.closest("tr"));
    });
    zeilen.querySelectorAll("tr").forEach(platzFiltern);
  }
})();
