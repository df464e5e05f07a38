// The goods receipt form: rows are added and removed (the last row is
// emptied instead), a chosen article sets up its row, the split button
// spreads a row over several places, and a form without any article is not
// sent.
(function () {
  "use strict";
  var form = document.getElementById("we-form");
  if (!form) return;
  var body = form.querySelector("#we-zeilen tbody");
  var vorlage = body.querySelector(".we-zeile").cloneNode(true);
  function leer() {
    var z = vorlage.cloneNode(true);
    z.querySelectorAll("input, textarea").forEach(function (el) { el.value = ""; });
    z.querySelectorAll(".search-select").forEach(function (el) { delete el.dataset.khGebunden; });
    return z;
  }
  form.querySelector("#we-hinzu").addEventListener("click", function () {
    var z = leer();
    body.appendChild(z);
    if (typeof window.vmSetup === "function") window.vmSetup(z);
  });
  body.addEventListener("click", function (e) {
    var b = e.target.closest(".we-entfernen");
    if (!b) return;
    var z = b.closest(".we-zeile");
    if (body.querySelectorAll(".we-zeile").length === 1) body.appendChild(leer());
    z.remove();
  });
  // A chosen article: its tracked fields (required), article number and
  // unit, the unit cost from its purchase price, and its default place.
  function merkmale(z, h) {
    [["we-charge", h.track_batches], ["we-mhd", h.track_expiry], ["we-serien", h.track_serial]].forEach(function (p) {
      var el = z.querySelector("." + p[0]);
      if (!el) return;
      el.hidden = !p[1];
      el.required = !!p[1];
      if (!p[1]) el.value = "";
    });
  }
  function aufteilungLoeschen(z) {
    var lager = z.querySelector("[data-lagerwahl-lager]"), platz = z.querySelector("[data-lagerwahl-platz]");
    z.querySelector('input[name="stellen[]"]').value = "";
    z.querySelector(".we-aufteilung").textContent = "";
    lager.disabled = false;
    platz.disabled = false;
  }
  function stelleSetzen(z, lagerID, platzID) {
    var lager = z.querySelector("[data-lagerwahl-lager]"), platz = z.querySelector("[data-lagerwahl-platz]");
    lager.value = String(lagerID);
    if (window.KHLager && window.KHLager.plaetzeFiltern) window.KHLager.plaetzeFiltern();
    platz.value = platzID ? String(platzID) : "";
  }
  body.addEventListener("search-select:chosen", function (e) {
    var z = e.target.closest(".we-zeile");
    var h = e.detail || {};
    var info = z.querySelector(".we-info");
    var wert = z.querySelector('input[name="variant_id[]"]');
    aufteilungLoeschen(z);
    if (!h.variant_id) {
      wert.value = "";
      merkmale(z, {});
      info.textContent = "Bitte einen Lagerartikel wählen.";
      return;
    }
    merkmale(z, h);
    info.textContent = (h.sku || "") + (h.unit_code ? " · " + h.unit_code : "");
    var ek = z.querySelector('input[name="unit_cost[]"]');
    if (ek && !ek.value && Number(h.cost_price) > 0) ek.value = Number(h.cost_price).toFixed(2).replace(".", ",");
    fetch("/betriebe/lager/stellen?variant=" + encodeURIComponent(h.variant_id), {
      credentials: "same-origin", headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
    }).then(function (r) { return r.json(); }).then(function (d) {
      if (!d || !d.ok || wert.value !== String(h.variant_id)) return;
      var stellen = (d.bestand && d.bestand.stellen) || [];
      var wahl = stellen.filter(function (s) { return s.standard; })[0] || stellen.filter(function (s) { return s.zugeordnet; })[0];
      if (wahl) stelleSetzen(z, wahl.lager, wahl.platz);
      if (d.variante && !d.variante.bestandsgefuehrt) info.textContent += " · Bestandsführung ist beim Artikel nicht aktiv";
    }).catch(function () { /* the place stays as chosen */ });
  });
  body.addEventListener("input", function (e) {
    if (e.target.name !== "quantity[]") return;
    var z = e.target.closest(".we-zeile");
    if (z.querySelector('input[name="stellen[]"]').value) aufteilungLoeschen(z);
  });
  body.addEventListener("click", function (e) {
    var b = e.target.closest(".we-split");
    if (!b || !window.KHLager) return;
    var z = b.closest(".we-zeile");
    var variante = Number(z.querySelector('input[name="variant_id[]"]').value || 0);
    var n = window.KHLager.zahl(z.querySelector('input[name="quantity[]"]').value);
    if (!(variante > 0)) { alert("Bitte zuerst einen Artikel wählen."); return; }
    if (!(n > 0)) { alert("Bitte zuerst eine Menge größer 0 eintragen."); return; }
    var lager = z.querySelector("[data-lagerwahl-lager]"), platz = z.querySelector("[data-lagerwahl-platz]");
    var feld = z.querySelector('input[name="stellen[]"]');
    var vor = feld.value ? JSON.parse(feld.value) : [{ lager: Number(lager.value), platz: Number(platz.value || 0), menge: n }];
    window.KHLager.waehlen(variante, n, "einlagerung", "Einlagerung", vor, false).then(function (wahl) {
      if (!wahl || !wahl.length) return;
      if (wahl.length === 1) {
        aufteilungLoeschen(z);
        stelleSetzen(z, wahl[0].lager, wahl[0].platz);
        return;
      }
      feld.value = JSON.stringify(wahl.map(function (w) { return { lager: w.lager, platz: w.platz, menge: w.menge }; }));
      z.querySelector(".we-aufteilung").textContent = "Aufgeteilt: " +
        wahl.map(function (w) { return w.text + ": " + window.KHLager.format(w.menge); }).join("; ");
      lager.disabled = true;
      platz.disabled = true;
    });
  });
  form.addEventListener("submit", function (e) {
    form.querySelectorAll("select:disabled").forEach(function (s) { s.disabled = false; });
    var hat = Array.prototype.some.call(form.querySelectorAll('input[name="variant_id[]"]'), function (i) { return i.value.trim() !== ""; });
    if (!hat) {
      e.preventDefault();
      alert("Bitte mindestens einen Artikel erfassen.");
    }
  });
})();
