// The goods receipt of the article page's tab "Einkauf": the default place
// of the chosen variant, the split over several places through the place
// picker, and the supplier and price of the variant's last receipt.
(function () {
  "use strict";
  function start() {
    var form = document.getElementById("we-einzel");
    if (!form || form.dataset.khGebunden) return;
    form.dataset.khGebunden = "1";
    function json(id) {
      var el = document.getElementById(id);
      try { return el ? JSON.parse(el.textContent || "null") || {} : {}; } catch (e) { return {}; }
    }
    var standard = json("we-standard"), letzte = json("we-letzte");
    var variante = form.querySelector("#we-variante"), lager = form.querySelector("#we-lager"), platz = form.querySelector("#we-platz");
    var menge = form.querySelector("#we-menge"), stellen = form.querySelector("#we-stellen"), text = form.querySelector("#we-aufteilung");
    var lf = form.querySelector("#we-lf"), lfSuche = form.querySelector("#we-lf-suche"), ek = form.querySelector("#we-ek");
    var vorschlag = form.querySelector("#we-vorschlag");
    function filtern() { if (window.KHLager && window.KHLager.plaetzeFiltern) window.KHLager.plaetzeFiltern(); }
    function aufteilungLoeschen() {
      stellen.value = "";
      text.hidden = true;
      text.textContent = "";
      lager.disabled = false;
      platz.disabled = false;
    }
    function standardSetzen() {
      var st = variante && standard[variante.value];
      if (st) {
        lager.value = String(st.lager);
        filtern();
        platz.value = st.platz ? String(st.platz) : "";
      }
      filtern();
    }
    function vorschlagZeigen() {
      var e = variante && letzte[variante.value];
      if (!e) { vorschlag.hidden = true; return; }
      if (lfSuche && !lfSuche.value && e.supplier_name) lfSuche.value = e.supplier_name;
      if (lf && !lf.value && e.supplier_id) lf.value = String(e.supplier_id);
      if (ek && !ek.value) ek.value = Number(e.unit_cost).toFixed(2);
      vorschlag.textContent = "Vorschlag aus letztem Wareneingang" + (e.supplier_name ? " (" + e.supplier_name + ")" : "") + ": " +
        Number(e.unit_cost).toFixed(2).replace(".", ",") + " € netto.";
      vorschlag.hidden = false;
    }
    if (variante) variante.addEventListener("change", function () {
      aufteilungLoeschen();
      if (lfSuche) lfSuche.value = "";
      if (lf) lf.value = "";
      if (ek) ek.value = "";
      standardSetzen();
      vorschlagZeigen();
    });
    menge.addEventListener("input", function () { if (stellen.value) aufteilungLoeschen(); });
    form.querySelector("#we-aufteilen").addEventListener("click", function () {
      var n = window.KHLager.zahl(menge.value);
      if (!(n > 0)) { alert("Bitte zuerst eine Menge größer 0 eintragen."); menge.focus(); return; }
      var vor = stellen.value ? JSON.parse(stellen.value) : [{ lager: Number(lager.value), platz: Number(platz.value || 0), menge: n }];
      window.KHLager.waehlen(Number(variante.value), n, "einlagerung", "Einlagerung", vor, false).then(function (wahl) {
        if (!wahl || !wahl.length) return;
        if (wahl.length === 1) {
          aufteilungLoeschen();
          lager.value = String(wahl[0].lager);
          filtern();
          platz.value = wahl[0].platz ? String(wahl[0].platz) : "";
          return;
        }
        stellen.value = JSON.stringify(wahl.map(function (w) { return { lager: w.lager, platz: w.platz, menge: w.menge }; }));
        text.textContent = "Aufgeteilt: " + wahl.map(function (w) { return w.text + ": " + window.KHLager.format(w.menge); }).join("; ");
        text.hidden = false;
        lager.disabled = true;
        platz.disabled = true;
      });
    });
    form.addEventListener("submit", function () {
      // disabled selects are not posted; the split in "stellen" decides then
      lager.disabled = false;
      platz.disabled = false;
    });
    standardSetzen();
    vorschlagZeigen();
  }
  // The purchase price card of the tab: the suggestion is the newest receipt
  // of the variant chosen under "gilt für", else the article's newest one.
  function einkaufspreis() {
    var knopf = document.getElementById("ek-tab-uebernehmen");
    if (!knopf || knopf.dataset.khGebunden) return;
    knopf.dataset.khGebunden = "1";
    function json(id) {
      var el = document.getElementById(id);
      try { return el ? JSON.parse(el.textContent || "null") : null; } catch (e) { return null; }
    }
    var jeVariante = json("we-letzte") || {}, artikel = json("ek-tab-letzter");
    var wahl = document.getElementById("ek-variante"), feld = document.getElementById("ek-preis");
    var hinweis = document.getElementById("ek-hinweis");
    function vorschlag() {
      var v = wahl ? wahl.value : "0";
      if (v && v !== "0" && jeVariante[v]) return jeVariante[v];
      return artikel;
    }
    function zeigen() {
      var e = vorschlag();
      if (!e) {
        hinweis.textContent = "Kein Wareneingang vorhanden.";
        knopf.hidden = true;
        return;
      }
      hinweis.textContent = "Letzter Wareneingang" + (e.supplier_name ? " (" + e.supplier_name + ")" : "") + ": " +
        Number(e.unit_cost).toFixed(4).replace(".", ",") + " € netto.";
      knopf.hidden = false;
    }
    knopf.addEventListener("click", function () {
      var e = vorschlag();
      if (e && feld) feld.value = Number(e.unit_cost).toFixed(4).replace(".", ",");
    });
    if (wahl) wahl.addEventListener("change", zeigen);
    zeigen();
  }
  function alles() {
    start();
    einkaufspreis();
  }
  alles();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alles);
})();
