// The incoming-invoice page: the VAT total and the gross amount follow the
// VAT fields until the user types a gross amount; the cash-discount box of
// the payment form puts the discounted amount into the amount field; the
// recognition assistant fills empty fields from the text of the PDF.
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var zahl = window.khZahl;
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


  // Cash discount: switching it off empties its fields.
  var skontoAn = $("e-skonto-an"), skontoFelder = $("e-skonto-felder");
  if (skontoAn && skontoFelder) {
    skontoAn.addEventListener("change", function () {
      skontoFelder.hidden = !skontoAn.checked;
      if (!skontoAn.checked) ["e-skpct", "e-sktage", "e-skdatum"].forEach(function (id) {
        var f = $(id);
        if (f) f.value = id === "e-skdatum" ? "" : (id === "e-sktage" ? "0" : "0,00");
      });
    });
  }

  // Exchange rate: the box shows for a currency other than the euro; the
  // button takes the central bank's monthly average of the reference date.
  var waehrung = $("e-waehrung"), kursBox = $("eingang-kurs"), kursInfo = $("e-kurs-info");
  if (waehrung && kursBox) {
    waehrung.addEventListener("input", function () {
      var w = waehrung.value.trim().toUpperCase();
      kursBox.hidden = w === "" || w === "EUR";
    });
  }
  var kursKnopf = $("e-kurs-abrufen");
  if (kursKnopf) {
    kursKnopf.addEventListener("click", function () {
      var datum = ($("e-kursdatum").value || ($("e-datum") || {}).value || "").trim();
      var w = (waehrung.value || "").trim().toUpperCase();
      kursInfo.textContent = "Kurs wird abgerufen …";
      kursInfo.className = "col-12 small";
      fetch("/betriebe/incoming/exchange-rate?currency=" + encodeURIComponent(w) + "&date=" + encodeURIComponent(datum), {
        credentials: "same-origin", headers: { Accept: "application/json" }
      }).then(function (r) { return r.json(); }).then(function (a) {
        if (!a.ok) {
          kursInfo.textContent = a.error || "Der Kurs konnte nicht abgerufen werden.";
          kursInfo.className = "col-12 small text-danger";
          return;
        }
        var t = Number(a.rate).toFixed(6).replace(".", ",");
        $("e-kurs").value = t;
        $("e-kurs-ezb").value = t;
        if (!$("e-kursdatum").value) $("e-kursdatum").value = datum;
        kursInfo.textContent = "EZB-Monatsdurchschnitt " + a.month + (a.days_used ? " aus " + a.days_used + " Tageskursen" : "") + " übernommen.";
      }).catch(function () {
        kursInfo.textContent = "Der Kurs konnte nicht abgerufen werden.";
        kursInfo.className = "col-12 small text-danger";
      });
    });
  }

  // Supplier search: a chosen contact fills empty bank and VAT fields.
  var suche = $("e-lieferant-suche");
  if (suche) {
    suche.addEventListener("search-select:chosen", function (ev) {
      var h = ev.detail || {};
      [["e-iban", h.iban], ["e-bic", h.bic], ["e-ustid", h.vat_id]].forEach(function (p) {
        var f = $(p[0]);
        if (f && p[1] && f.value.trim() === "") f.value = p[1];
      });
    });
  }

  // Project: chosen by the search, removed by the link.
  var projekt = $("e-projekt-suche"), leeren = $("e-projekt-leeren");
  if (projekt && leeren) {
    projekt.addEventListener("search-select:chosen", function () { leeren.hidden = false; });
    leeren.addEventListener("click", function (ev) {
      ev.preventDefault();
      $("e-projekt").value = "";
      $("e-projekt-id").value = "0";
      leeren.hidden = true;
    });
  }

  // A payment method presets its money account while none is chosen.
  var zahlweise = $("e-zahlweise"), zahlkonto = $("e-zahlkonto");
  if (zahlweise && zahlkonto) {
    zahlweise.addEventListener("change", function () {
      var o = zahlweise.options[zahlweise.selectedIndex];
      var k = o ? o.getAttribute("data-konto") : "0";
      if (zahl(zahlkonto.value) === 0 && k && k !== "0" && zahlkonto.querySelector('option[value="' + k + '"]')) {
        zahlkonto.value = k;
        vorschauNeu();
      }
    });
  }

  // The booking preview follows the chosen accounts before anything is saved.
  var bereich = $("eingang-vorschau-bereich"), aufwand = $("e-aufwand"), nummerVorschau = 0;
  var vorschauNeu = function () {
    if (!bereich) return;
    var p = new URLSearchParams();
    if (aufwand) p.set("konto", aufwand.value);
    if (zahlkonto) p.set("zahlkonto", zahlkonto.value);
    var meine = ++nummerVorschau;
    fetch(bereich.dataset.url + "?" + p.toString(), { credentials: "same-origin", headers: { Accept: "text/html" } })
      .then(function (r) { return r.text(); }).then(function (html) {
        if (meine !== nummerVorschau) return;
        var d = new DOMParser().parseFromString(html, "text/html");
        var neu = d.getElementById("eingang-vorschau-bereich");
        if (neu) bereich.innerHTML = neu.innerHTML;
        var hinweis = $("e-vst-hinweis"), neuerHinweis = d.getElementById("e-vst-hinweis");
        if (hinweis && neuerHinweis) hinweis.textContent = neuerHinweis.textContent;
        else if (hinweis) hinweis.textContent = "";
        else if (neuerHinweis && aufwand) aufwand.parentNode.appendChild(document.importNode(neuerHinweis, true));
      }).catch(function () { /* the preview keeps its last state */ });
  };
  if (aufwand) aufwand.addEventListener("change", function () {
    // A choice of the user's own is no longer a suggestion.
    var herkunft = $("e-aufwand-herkunft");
    if (herkunft) herkunft.hidden = true;
    vorschauNeu();
  });
  if (zahlkonto) zahlkonto.addEventListener("change", vorschauNeu);

  // The PDF beside the form: shown in the assistant, otherwise as last
  // chosen; its text panel asks the text endpoint once per visit.
  function pdfTafel() {
    var tafel = $("eingang-pdf");
    if (!tafel) return;
    var zeigen = $("eingang-pdf-zeigen"), verbergen = $("eingang-pdf-verbergen");
    var setzen = function (an, merken) {
      tafel.hidden = !an;
      if (zeigen) zeigen.hidden = an;
      if (merken) try { localStorage.setItem("kh.eingang.pdfDaneben", an ? "1" : "0"); } catch (e) { /* private mode */ }
    };
    var gemerkt = null;
    try { gemerkt = localStorage.getItem("kh.eingang.pdfDaneben"); } catch (e) { gemerkt = null; }
    setzen(tafel.dataset.assistent === "1" || gemerkt !== "0", false);
    if (zeigen) zeigen.addEventListener("click", function () { setzen(true, true); });
    if (verbergen) verbergen.addEventListener("click", function () { setzen(false, true); });
    var text = $("eingang-pdftext"), geladen = false, vorschlagText = null;
    if (!text) return;
    text.addEventListener("toggle", function () {
      if (!text.open || geladen) return;
      geladen = true;
      var info = $("eingang-pdftext-info");
      info.textContent = "Text wird gelesen …";
      var fd = new FormData();
      fd.append("csrf_token", tafel.dataset.csrf);
      fd.append("ocr", "1");
      fetch("/betriebe/incoming/" + tafel.dataset.id + "/text", {
        method: "POST", body: fd, headers: { Accept: "application/json", "X-CSRF-Token": tafel.dataset.csrf }
      }).then(function (r) { return r.json(); }).then(function (a) {
        if (!a.ok) { info.textContent = a.message || "Kein Text gefunden."; return; }
        $("eingang-pdftext-inhalt").value = a.text || "";
        info.textContent = a.quelle === "ocr" ? "Der Text stammt aus der Texterkennung (OCR) – bitte prüfen." : "";
        vorschlagText = a.vorschlag || null;
        var fuellKnopf = $("eingang-pdftext-fuellen");
        if (fuellKnopf && vorschlagText && vorschlagText.textebene) fuellKnopf.hidden = false;
      }).catch(function () { info.textContent = "Der Text konnte nicht gelesen werden."; });
    });
    var kopieren = $("eingang-pdftext-kopieren");
    if (kopieren) kopieren.addEventListener("click", function () {
      var feld = $("eingang-pdftext-inhalt");
      feld.select();
      var fertig = function () { $("eingang-pdftext-info").textContent = "Text kopiert."; };
      if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(feld.value).then(fertig, fertig);
      else { document.execCommand("copy"); fertig(); }
    });
    var fuellKnopf = $("eingang-pdftext-fuellen");
    if (fuellKnopf) fuellKnopf.addEventListener("click", function () { if (vorschlagText) fuellen(vorschlagText); });
  }

  var karte = $("eingang-assistent");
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
    var info = $("eingang-assistent-info") || $("eingang-pdftext-info");
    if (info) info.textContent = n + " Felder aus der PDF übernommen.";
  };
  var schritte = function () {
    if (!karte) return;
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
  var formular = $("eingang-formular");
  if (formular) formular.addEventListener("input", schritte);
  pdfTafel();
  if (!karte) return;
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
