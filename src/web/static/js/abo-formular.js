// The subscription form: the live preview of costs and first period, the
// net and gross price fields in step with the VAT rate, the SEPA warning,
// the coupled switches of renewal and automation, and the switching inside
// the cancellation dialog.
(function () {
  "use strict";
  var form = document.getElementById("abo-formular");
  if (!form) return;
  var $ = function (id) { return document.getElementById(id); };
  var produkt = $("abo-produkt-id"), kunde = $("abo-kunde-id");
  var eigen = $("abo-eigener-preis"), netto = $("abo-preis-netto"), brutto = $("abo-preis-brutto");
  var menge = $("abo-menge"), start = $("abo-start"), rhythmus = $("abo-rhythmus");
  var zahlart = $("abo-zahlart"), sepaWarnung = $("abo-sepa-warnung"), sepaLink = $("abo-sepa-link");
  var status = $("abo-status-wahl"), verlaengern = $("abo-verlaengern"), gekuendigt = $("abo-gekuendigt-hinweis");
  var autoBilling = $("abo-auto-billing"), autoSend = $("abo-auto-send");
  var kosten = $("abo-kosten-inhalt"), ersterZeitraum = $("abo-erster-zeitraum");
  var satz = window.khZahl(form.getAttribute("data-steuersatz"));
  var hatMandat = form.getAttribute("data-sepa") === "1";

  function esc(t) {
    return String(t == null ? "" : t).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
  function zahl(f) { return window.khZahl(f.value); }
  // the price fields are text fields read by the German rule: a decimal comma
  function deutsch(v, stellen) { return v.toFixed(stellen).replace(".", ","); }
  function bruttoAusNetto() { if (brutto && netto) brutto.value = deutsch(zahl(netto) * (1 + satz / 100), 2); }
  function nettoAusBrutto() { if (brutto && netto) netto.value = deutsch(zahl(brutto) / (1 + satz / 100), 4); }

  function eigenerPreis() {
    var an = eigen && eigen.checked;
    document.querySelectorAll("[data-eigener-preis]").forEach(function (b) { b.hidden = !an; });
    if (netto) netto.required = !!an;
  }

  function sepa() {
    if (!sepaWarnung) return;
    var zeigen = zahlart && zahlart.value === "direct_debit" && kunde && kunde.value !== "" && !hatMandat;
    sepaWarnung.hidden = !zeigen;
    if (sepaLink && kunde) sepaLink.href = "/betriebe/customers/" + encodeURIComponent(kunde.value) + "/edit";
  }

  function statusWahl() {
    if (!status || !verlaengern) return;
    var gek = status.value === "gekuendigt";
    if (gek) verlaengern.checked = false;
    verlaengern.disabled = gek;
    if (gekuendigt) gekuendigt.hidden = !gek;
  }

  function zeile(text, wert) { return "<tr><td>" + text + "</td><td class=\"text-end\">" + wert + "</td></tr>"; }

  function vorschauZeigen(d) {
    if (typeof d.steuersatz_wert === "number") satz = d.steuersatz_wert;
    if (ersterZeitraum) {
      ersterZeitraum.innerHTML = d.erster_von
        ? "Erster Zeitraum: " + esc(d.erster_von) + " – " + esc(d.erster_bis) + " (" + esc(d.rhythmus) + ")" +
          (d.mindestlaufzeit_bis ? "<br>Mindestlaufzeit bis " + esc(d.mindestlaufzeit_bis) : "")
        : "";
    }
    if (!kosten) return;
    var h = "<div class=\"fw-semibold\">" + esc(d.produkt) + "</div><table class=\"table table-sm mb-1\">";
    h += zeile("Einzelpreis je Zeitraum (netto)" + (d.umgerechnet ? "<div class=\"small text-muted\">Produktpreis " +
      esc(d.produkt_preis) + " " + esc(d.produkt_rhythmus) + ", umgerechnet</div>" : ""), esc(d.einzelpreis));
    h += zeile("× Menge", esc(d.menge));
    h += zeile("Netto je Zeitraum (" + esc(d.rhythmus) + ")", esc(d.netto));
    h += zeile("zzgl. USt (" + esc(d.steuersatz) + " %)", esc(d.steuer));
    h += "<tr><th>Brutto je Zeitraum</th><th class=\"text-end\">" + esc(d.brutto) + "</th></tr></table>";
    h += "<div class=\"small text-muted\">rechnerisch " + esc(d.monatswert) + "/Monat netto · " + esc(d.jahreswert) + "/Jahr netto</div>";
    if (d.frist > 0 || d.mindestlaufzeit_bis) {
      h += "<div class=\"small\">" + (d.frist > 0 ? "Kündigungsfrist " + esc(d.frist) + " Tage zum Zeitraumende" : "keine Kündigungsfrist") +
        (d.mindestlaufzeit_bis ? ", Mindestlaufzeit bis " + esc(d.mindestlaufzeit_bis) : "") + "</div>";
    }
    if (d.nicht_verlaengerbar) h += "<div class=\"small\">Einmalig (keine Verlängerung)</div>";
    kosten.innerHTML = h;
  }

  var timer = null, nummer = 0;
  function vorschau() {
    if (!produkt || !produkt.value) return;
    var p = new URLSearchParams();
    p.set("product_id", produkt.value);
    p.set("start_date", start ? start.value : "");
    p.set("quantity", menge ? menge.value : "1");
    p.set("billing_period", rhythmus ? rhythmus.value : "");
    p.set("use_custom_price", eigen && eigen.checked ? "1" : "0");
    p.set("price_net", netto ? netto.value : "");
    var meine = ++nummer;
    fetch("/subscriptions/vorschau?" + p.toString(), { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (d) { if (meine === nummer && d && d.ok) vorschauZeigen(d); })
      .catch(function () { /* a failed preview leaves the box as it is */ });
  }
  function spaeter() { clearTimeout(timer); timer = setTimeout(vorschau, 250); }

  [start, menge, rhythmus, eigen, netto, brutto].forEach(function (f) {
    if (!f) return;
    f.addEventListener("input", spaeter);
    f.addEventListener("change", spaeter);
  });
  if (eigen) eigen.addEventListener("change", function () { eigenerPreis(); if (eigen.checked) bruttoAusNetto(); });
  if (netto) netto.addEventListener("input", bruttoAusNetto);
  if (brutto) brutto.addEventListener("input", nettoAusBrutto);
  if (zahlart) zahlart.addEventListener("change", sepa);
  if (status) status.addEventListener("change", statusWahl);
  if (autoSend) autoSend.addEventListener("change", function () { if (autoSend.checked && autoBilling) autoBilling.checked = true; });
  if (autoBilling) autoBilling.addEventListener("change", function () { if (!autoBilling.checked && autoSend) autoSend.checked = false; });
  form.addEventListener("search-select:chosen", function (e) {
    var h = e.detail || {};
    if (e.target.closest("#abo-produkt-wahl")) {
      if (typeof h.tax_rate === "number") satz = h.tax_rate;
      vorschau();
    } else if (e.target.closest("#abo-kunde-wahl")) {
      hatMandat = (h.has_sepa_mandate || 0) > 0;
      sepa();
    }
  });

  eigenerPreis();
  if (eigen && eigen.checked) bruttoAusNetto();
  sepa();
  statusWahl();
  vorschau();

  // The cancellation dialog: the offered dates or, extraordinary, a free day.
  var kf = $("abo-kuendigen-form");
  if (!kf) return;
  var auswahl = $("abo-kuendigung-zum"), ausser = $("abo-ausserordentlich");
  var frei = $("abo-frei-datum"), freiBlock = $("abo-frei-block"), warnung = $("abo-kuendigung-warnung");
  var abgerechnet = kf.getAttribute("data-abgerechnet") || "";
  function kuendigung() {
    var an = ausser && ausser.checked;
    if (auswahl) { auswahl.disabled = an; if (an) auswahl.removeAttribute("name"); else auswahl.setAttribute("name", "kuendigung_zum"); }
    if (frei) { frei.disabled = !an; if (an) frei.setAttribute("name", "kuendigung_zum"); else frei.removeAttribute("name"); }
    if (freiBlock) freiBlock.hidden = !an;
    var datum = an ? (frei ? frei.value : "") : (auswahl ? auswahl.value : "");
    if (warnung) warnung.hidden = !(abgerechnet && datum && datum < abgerechnet);
  }
  [ausser, auswahl, frei].forEach(function (f) { if (f) { f.addEventListener("change", kuendigung); f.addEventListener("input", kuendigung); } });
  kuendigung();
})();
