// Project pages: the creator filter of the entry list (chosen users become
// removable hidden "f_user[]" values) and the entry form (fields by kind,
// unit and price proposals, the working-time preview). The server checks
// and computes everything again; the script only helps typing.
(function () {
  "use strict";
  var doc = document;

  var zahl = window.khZahl;
  function zweiStellen(v) { return v.toFixed(2).replace(".", ","); }
  // A net and a gross field that follow each other at the rate satz() gives
  // at the time: the net with four decimals, the gross with two.
  function nettoBruttoKoppeln(netto, brutto, satz) {
    netto.addEventListener("input", function () {
      brutto.value = zweiStellen(Math.round(zahl(netto.value) * (1 + satz() / 100) * 100) / 100);
    });
    brutto.addEventListener("input", function () {
      netto.value = (zahl(brutto.value) / (1 + satz() / 100)).toFixed(4).replace(".", ",");
    });
  }

  // ---- creator filter ----
  var nutzerSuche = doc.getElementById("ef-nutzer-suche");
  var nutzerListe = doc.getElementById("ef-nutzer-liste");
  if (nutzerSuche && nutzerListe) {
    nutzerSuche.addEventListener("search-select:chosen", function (ev) {
      var h = ev.detail || {};
      if (!h.id) return;
      var chip = doc.createElement("span");
      chip.className = "badge text-bg-light border me-1 kh-filter-nutzer";
      chip.textContent = h.label + " ";
      var feld = doc.createElement("input");
      feld.type = "hidden";
      feld.name = "f_user[]";
      feld.value = h.id;
      chip.appendChild(feld);
      var zu = doc.createElement("button");
      zu.type = "button";
      zu.className = "btn-close btn-close-sm";
      zu.setAttribute("aria-label", "entfernen");
      chip.appendChild(zu);
      nutzerListe.appendChild(chip);
      var eingabe = doc.getElementById("ef-nutzer");
      if (eingabe) eingabe.value = "";
    });
    nutzerListe.addEventListener("click", function (ev) {
      if (ev.target.classList.contains("btn-close")) ev.target.closest(".kh-filter-nutzer").remove();
    });
  }

  // ---- new project price: net and gross at the project's tax rate, or at
  // the rate of the article chosen ----
  var preisForm = doc.getElementById("preis-formular");
  if (preisForm) {
    var ppNetto = doc.getElementById("pp-netto");
    var ppSatzText = doc.getElementById("pp-satz");
    var ppSatz = zahl(preisForm.getAttribute("data-steuersatz"));
    nettoBruttoKoppeln(ppNetto, doc.getElementById("pp-brutto"), function () { return ppSatz; });
    preisForm.addEventListener("search-select:chosen", function (ev) {
      var h = ev.detail || {};
      if (typeof h.tax_rate !== "number") return;
      ppSatz = h.tax_rate;
      if (ppSatzText) ppSatzText.textContent = "bei " + String(h.tax_rate).replace(".", ",") + " % USt";
      if (ppNetto.value.trim() !== "") ppNetto.dispatchEvent(new Event("input"));
    });
  }

  // ---- entry form ----
  var form = doc.getElementById("eintrag-formular");
  if (!form) return;
  var art = doc.getElementById("ef-art");
  var einheit = doc.getElementById("ef-einheit");
  var preis = doc.getElementById("ef-preis");
  var satz = doc.getElementById("ef-satz");
  var menge = doc.getElementById("ef-menge");
  var mengeLabel = doc.getElementById("ef-menge-label");
  var vorschau = doc.getElementById("ef-zeitvorschau");
  var anfahrtAn = doc.getElementById("ef-anfahrt-an");
  var mengenKarte = doc.getElementById("ef-mengen");
  var laden = { offer: doc.getElementById("angebot-laden"), delivery_note: doc.getElementById("lieferschein-laden") };
  var anfahrt = zahl(form.getAttribute("data-anfahrt"));
  var anfahrtOK = form.getAttribute("data-anfahrt-ok") === "true";
  var vorschlag = "";
  var datumLabel = doc.getElementById("ef-datum-label");
  var mitarbeiter = doc.getElementById("ef-mitarbeiter");
  var labels = { time: "Stunden *", travel: "Anzahl Anfahrten *", material: "Menge *", expense: "Menge *", income: "Menge" };

  function einheitSetzen(code) {
    for (var i = 0; i < einheit.options.length; i++) if (einheit.options[i].value === code) { einheit.value = code; return; }
  }
  function preisVorschlagen(wert, immer) {
    if (!preis || !wert) return;
    var text = zweiStellen(wert);
    preis.placeholder = text;
    if (immer || preis.value === "" || preis.value === vorschlag) { preis.value = text; vorschlag = text; }
  }
  function artZeigen() {
    var t = art.value;
    form.querySelectorAll(".kh-art").forEach(function (el) {
      el.hidden = (el.getAttribute("data-arten") || "").split(" ").indexOf(t) < 0;
    });
    var sammel = t === "offer" || t === "delivery_note";
    if (mengenKarte) mengenKarte.hidden = sammel;
    Object.keys(laden).forEach(function (k) { if (laden[k]) laden[k].classList.toggle("border-primary", k === t); });
    if (mengeLabel && labels[t]) mengeLabel.textContent = labels[t];
    if (datumLabel) datumLabel.textContent = t === "material" ? datumLabel.getAttribute("data-material") : "Datum *";
    var u = einheit.value;
    if (t === "time" && u !== "HUR" && u !== "DAY") einheitSetzen("HUR");
    if (t === "travel" && (u === "HUR" || u === "C62" || u === "")) einheitSetzen("LS");
    if (t === "material" && u === "HUR") einheitSetzen("C62");
    if (t === "travel" && anfahrtAn) anfahrtAn.checked = false;
    if (t === "time" && satz) {
      var o = satz.options[satz.selectedIndex];
      if (o && o.getAttribute("data-satz")) preisVorschlagen(zahl(o.getAttribute("data-satz")), false);
    }
    if (t === "travel" && anfahrtOK) preisVorschlagen(anfahrt, false);
  }
  function minuten(text) {
    var m = /^(\d{1,2})[:.]?(\d{2})$/.exec(String(text).trim());
    if (!m) return null;
    var h = Number(m[1]), mi = Number(m[2]);
    return h < 24 && mi < 60 ? h * 60 + mi : null;
  }
  function zeitVorschau() {
    if (!vorschau) return;
    var a = minuten(doc.getElementById("ef-beginn").value), b = minuten(doc.getElementById("ef-ende").value);
    var pause = Math.max(0, Number(doc.getElementById("ef-pause").value) || 0);
    if (a === null || b === null) { vorschau.textContent = ""; return; }
    if (b <= a) b += 1440;
    var spanne = b - a, std = Math.round((spanne - pause) / 60 * 100) / 100;
    if (a === b % 1440 || std <= 0) { vorschau.textContent = "Beginn, Ende und Pause ergeben keine Arbeitszeit."; return; }
    var text = "Arbeitszeit " + zweiStellen(std) + " Std.";
    if (spanne > 360 && pause < 30) text += " Hinweis: bei mehr als 6 Std. mindestens 30 Min. Pause (§ 4 ArbZG).";
    var m = mitarbeiter && mitarbeiter.options[mitarbeiter.selectedIndex];
    var kostensatz = m ? zahl(m.getAttribute("data-kostensatz")) : 0;
    if (kostensatz > 0) text += " Eigene Kosten leer lassen = Kostensatz " + zweiStellen(kostensatz) + " €/Std.";
    vorschau.textContent = text;
    menge.value = zweiStellen(std);
  }

  // A new date asks the server for the rates and the travel cost of that day.
  var datum = doc.getElementById("ef-datum");
  var projektPfad = (new URL(form.action, window.location.href).pathname.match(/^\/projects\/\d+/) || [""])[0];
  function preiseZumDatum() {
    if (!datum.value || !projektPfad) return;
    fetch(projektPfad + "/prices-for-date?date=" + encodeURIComponent(datum.value), {
      credentials: "same-origin", headers: { Accept: "application/json" }
    }).then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); }).then(function (d) {
      (d.rates || []).forEach(function (x) {
        if (!satz) return;
        for (var i = 0; i < satz.options.length; i++) {
          var o = satz.options[i];
          if (o.value !== String(x.rate_id)) continue;
          o.setAttribute("data-satz", x.hourly_rate.toFixed(2));
          o.textContent = x.name + " – " + zweiStellen(x.hourly_rate) + " €" + (x.from_history ? " – Satz vom Leistungsdatum" : "");
        }
      });
      anfahrt = d.travel_ok ? d.travel_cost : 0;
      anfahrtOK = !!d.travel_ok;
      var hinweis = doc.getElementById("ef-preishinweis");
      if (hinweis) hinweis.hidden = !d.changed;
      artZeigen();
    }).catch(function () { /* the proposals stay as they were */ });
  }
  if (datum) datum.addEventListener("change", preiseZumDatum);

  // The material line editor: one row per material entry to be made.
  var zeilenTabelle = doc.querySelector("#ef-materialzeilen tbody");
  function feld(name, wert, breite) {
    var td = doc.createElement("td");
    var i = doc.createElement("input");
    i.className = "form-control form-control-sm";
    i.name = name;
    i.value = wert || "";
    if (breite) i.style.maxWidth = breite;
    td.appendChild(i);
    return td;
  }
  function materialZeile(h) {
    if (!zeilenTabelle) return;
    var tr = doc.createElement("tr");
    tr.className = "kh-materialzeile";
    tr.appendChild(feld("material_title[]", h.name || h.label || ""));
    tr.appendChild(feld("material_qty[]", "1", "6rem"));
    tr.appendChild(feld("material_unit[]", h.unit_code || "C62", "6rem"));
    var preisWert = h.price_net != null ? zweiStellen(Number(h.price_net)) : "";
    tr.appendChild(feld("material_price[]", preisWert, "8rem"));
    var steuerStart = form ? form.querySelector("input[name=tax_rate]") : null;
    tr.appendChild(feld("material_tax_rate[]", h.tax_rate != null ? String(h.tax_rate).replace(".", ",") :
      (steuerStart ? steuerStart.value : ""), "5rem"));
    tr.appendChild(feld("material_description[]", ""));
    tr.appendChild(feld("material_cost[]", h.cost_price > 0 ? zweiStellen(Number(h.cost_price)) : "", "7rem"));
    var td = doc.createElement("td");
    var eid = doc.createElement("input");
    eid.type = "hidden";
    eid.name = "material_entry_id[]";
    eid.value = "";
    td.appendChild(eid);
    var v = doc.createElement("input");
    v.type = "hidden";
    v.name = "material_variant_id[]";
    v.value = h.variant_id || "";
    td.appendChild(v);
    var weg = doc.createElement("button");
    weg.type = "button";
    weg.className = "btn btn-sm btn-outline-danger kh-zeile-weg";
    weg.textContent = "×";
    td.appendChild(weg);
    tr.appendChild(td);
    zeilenTabelle.appendChild(tr);
  }
  var neueZeile = doc.getElementById("ef-materialzeile-neu");
  if (neueZeile) neueZeile.addEventListener("click", function () { materialZeile({}); });
  if (zeilenTabelle) zeilenTabelle.addEventListener("click", function (ev) {
    if (ev.target.classList.contains("kh-zeile-weg")) ev.target.closest("tr").remove();
  });
  var artikelSuche = doc.getElementById("ef-artikel-suche");
  if (artikelSuche) artikelSuche.addEventListener("search-select:chosen", function (ev) {
    materialZeile(ev.detail || {});
    var e = doc.getElementById("ef-artikel");
    if (e) e.value = "";
  });

  // The quick article dialog: the new article goes straight into a line.
  var dialog = doc.getElementById("artikel-dialog");
  if (dialog && form) {
    var qa = function (id) { return doc.getElementById(id); };
    var qaFehler = qa("qa-fehler");
    var zeigeFehler = function (text) { qaFehler.textContent = text; qaFehler.classList.remove("d-none"); };
    nettoBruttoKoppeln(qa("qa-netto"), qa("qa-brutto"), function () { return zahl(qa("qa-mwst").value); });
    // A chosen tax rate sets the percentage the prices convert at.
    qa("qa-steuersatz").addEventListener("change", function () {
      var o = this.options[this.selectedIndex], satz = o && o.getAttribute("data-satz");
      if (!satz) return;
      var mwst = qa("qa-mwst");
      for (var i = 0; i < mwst.options.length; i++)
        if (zahl(mwst.options[i].value) === zahl(satz)) { mwst.selectedIndex = i; break; }
    });
    qa("qa-anlegen").addEventListener("click", function () {
      qaFehler.classList.add("d-none");
      if (!qa("qa-sku").value.trim() || !qa("qa-name").value.trim()) {
        zeigeFehler("Artikelnummer und Bezeichnung sind Pflichtfelder.");
        return;
      }
      var daten = new FormData();
      daten.append("csrf_token", form.querySelector("input[name=csrf_token]").value);
      ["qa-sku", "qa-name", "qa-kurz", "qa-typ", "qa-kategorie", "qa-steuersatz", "qa-einheit", "qa-mwst", "qa-netto",
        "qa-brutto"].forEach(function (id) {
        daten.append(qa(id).name, qa(id).value);
      });
      fetch(dialog.getAttribute("data-ziel"), { method: "POST", body: daten, credentials: "same-origin" })
        .then(function (a) { return a.json(); })
        .then(function (j) {
          if (!j || !j.ok) { zeigeFehler((j && j.error) || "Artikel konnte nicht angelegt werden."); return; }
          materialZeile({ name: j.name, variant_id: j.variant_id, unit_code: j.unit_code || "C62", price_net: j.price_net,
            tax_rate: j.tax_rate });
          var modal = window.bootstrap && window.bootstrap.Modal ? window.bootstrap.Modal.getInstance(dialog) : null;
          if (modal) modal.hide();
        })
        .catch(function () { zeigeFehler("Artikel konnte nicht angelegt werden."); });
    });
  }

  // A new material capture needs at least one line with a title or an article.
  var fehlt = doc.getElementById("ef-material-fehlt");
  if (form && zeilenTabelle && fehlt) form.addEventListener("submit", function (ev) {
    if (art.value !== "material") return;
    var gueltig = Array.prototype.some.call(zeilenTabelle.querySelectorAll("tr"), function (tr) {
      var t = tr.querySelector("input[name='material_title[]']"), v = tr.querySelector("input[name='material_variant_id[]']");
      return (t && t.value.trim() !== "") || (v && v.value !== "");
    });
    if (gueltig) return;
    ev.preventDefault();
    fehlt.classList.remove("d-none");
  });

  art.addEventListener("change", artZeigen);
  if (satz) satz.addEventListener("change", function () {
    var o = satz.options[satz.selectedIndex];
    if (o && o.getAttribute("data-satz")) preisVorschlagen(zahl(o.getAttribute("data-satz")), true);
  });
  if (preis) preis.addEventListener("input", function () { vorschlag = ""; });
  ["ef-beginn", "ef-ende", "ef-pause"].forEach(function (id) {
    var el = doc.getElementById(id);
    if (el) el.addEventListener("input", zeitVorschau);
  });
  if (mitarbeiter) mitarbeiter.addEventListener("change", zeitVorschau);
  artZeigen();
})();
