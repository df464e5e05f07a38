// The incoming-invoice page: the VAT total and the gross amount follow the
// VAT fields until the user types a gross amount; the cash-discount box of
// the payment form puts the discounted amount into the amount field; the
// recognition assistant fills empty fields from the text of the PDF.
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var zahl = function (t) {
    var v = parseFloat(String(t || "").replace(/\./g, "").replace(",", "."));
    return isNaN(v) ? 0 : v;
  };
  var text = function (v) { return v.toFixed(2).replace(".", ","); };

  var netto = $("e-netto"), brutto = $("e-brutto"), ust = $("e-ust");
  var steuern = ["e-ust19", "e-ust7", "e-ustand"].map($).filter(Boolean);
  var bruttoSelbst = false;
  var rechnen = function () {
    var summe = steuern.reduce(function (s, f) { return s + zahl(f.value); }, 0);
    if (ust) ust.value = text(summe);
    if (brutto && !bruttoSelbst && !brutto.readOnly) brutto.value = text(zahl(netto.value) + summe);
  };
  if (netto && brutto) {
    brutto.addEventListener("input", function () { bruttoSelbst = true; });
    [netto].concat(steuern).forEach(function (f) { f.addEventListener("input", rechnen); });
  }

  var skonto = $("ez-skonto"), betrag = $("ez-betrag");
  if (skonto && betrag) {
    var voll = betrag.value;
    skonto.addEventListener("change", function () { betrag.value = skonto.checked ? skonto.dataset.skontoBetrag : voll; });
  }

  var karte = $("eingang-assistent");
  if (!karte) return;
  var felder = {
    invoice_number: "e-nr", invoice_date: "e-datum", service_date: "e-leistung", due_date: "e-faellig",
    vendor_name: "e-lieferant", contact_id: "e-kontakt", vendor_iban: "e-iban", vendor_bic: "e-bic",
    vendor_vat_id: "e-ustid", total_net: "e-netto", tax_19: "e-ust19", tax_7: "e-ust7", total_gross: "e-brutto",
    skonto_pct: "e-skpct", skonto_days: "e-sktage"
  };
  var zahlFelder = { total_net: 1, tax_19: 1, tax_7: 1, total_gross: 1, skonto_pct: 1, skonto_days: 1, contact_id: 1 };
  var heute = new Date().toISOString().slice(0, 10);
  var leer = function (schluessel, f) {
    if (zahlFelder[schluessel]) return zahl(f.value) === 0;
    var v = f.value.trim();
    if (schluessel === "invoice_number") return v === "" || /^NEU-\d+$/.test(v);
    if (schluessel === "invoice_date") return v === "" || v === heute;
    return v === "";
  };
  var fuellen = function (v) {
    var n = 0;
    Object.keys(felder).forEach(function (k) {
      var wert = v[k], f = $(felder[k]);
      if (wert === undefined || wert === null || wert === "" || wert === 0 || !f || f.readOnly || f.disabled) return;
      if (!leer(k, f)) return;
      f.value = zahlFelder[k] && k !== "contact_id" && k !== "skonto_days" ? text(Number(wert)) : String(wert);
      f.classList.add("border-success");
      f.title = "Aus der PDF erkannt – bitte prüfen";
      f.addEventListener("input", function () { f.classList.remove("border-success"); f.title = ""; }, { once: true });
      n++;
    });
    rechnen();
    schritte();
    $("eingang-assistent-info").textContent = n + " Felder aus der PDF übernommen.";
  };
  var schritte = function () {
    var nr = $("e-nr").value.trim();
    var stand = {
      daten: nr !== "" && !/^NEU-\d+$/.test(nr) && $("e-datum").value !== "",
      lieferant: $("e-lieferant").value.trim() !== "" || zahl($("e-kontakt").value) > 0,
      betraege: zahl($("e-brutto").value) !== 0,
      kontierung: zahl(($("e-aufwand") || {}).value) > 0
    };
    document.querySelectorAll("#eingang-schritte [data-schritt]").forEach(function (li) {
      li.classList.toggle("text-success", !!stand[li.dataset.schritt]);
    });
  };
  document.getElementById("eingang-formular").addEventListener("input", schritte);
  var vorschlag = {};
  try { vorschlag = JSON.parse($("eingang-vorschlag").textContent || "{}") || {}; } catch (e) { vorschlag = {}; }
  if (vorschlag.textebene || vorschlag.quelle) {
    fuellen(vorschlag);
    return;
  }
  schritte();
  if (karte.dataset.ocr !== "1") {
    $("eingang-assistent-info").textContent = "Die PDF hat keine Textebene, und die Texterkennung ist nicht installiert.";
    return;
  }
  $("eingang-assistent-info").textContent = "Texterkennung läuft (bis zu einer Minute) …";
  var fd = new FormData();
  fd.append("csrf_token", karte.dataset.csrf);
  fd.append("ocr", "1");
  fetch("/betriebe/incoming/" + karte.dataset.id + "/text", {
    method: "POST", body: fd, headers: { "Accept": "application/json", "X-CSRF-Token": karte.dataset.csrf }
  }).then(function (r) { return r.json(); }).then(function (a) {
    if (a.ok && a.vorschlag) fuellen(a.vorschlag);
    else $("eingang-assistent-info").textContent = a.message || "Kein Text erkannt.";
  }).catch(function () {
    $("eingang-assistent-info").textContent = "Die Texterkennung ist fehlgeschlagen.";
  });
})();
