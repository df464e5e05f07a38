// The dialogs and helpers of a draft's page: a new customer, the article
// list, a new article, hourly rates, lines copied from another document,
// duplicating a line, the delivery-address choice, the split among
// customers, the payee of a self-billing credit note, the live check, and
// the customer-dependent boxes refreshed after a change of customer.
// Server texts are written as text only.
(function () {
  "use strict";

  function antwortLesen(r) {
    return r.json().catch(function () { return { ok: false, error: "Die Antwort des Servers war unlesbar." }; });
  }
  // Posts go through the line editor's sender (token, headers, answer).
  function posten(url, felder) { return window.KHBelegeditor.senden(url, felder); }
  function holen(url) {
    return fetch(url, {
      credentials: "same-origin", headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
    }).then(antwortLesen);
  }
  function verzoegerung() {
    var d = parseInt(window.VM_SEARCH_DELAY, 10);
    return d >= 100 && d <= 2000 ? d : 300;
  }
  function fehlerZeigen(box, text) {
    if (!box) return;
    box.textContent = text || "";
    box.hidden = !text;
  }
  function dialogZu(el) {
    if (window.bootstrap && window.bootstrap.Modal) window.bootstrap.Modal.getOrCreateInstance(el).hide();
  }
  function dialogAuf(el) {
    if (window.bootstrap && window.bootstrap.Modal) window.bootstrap.Modal.getOrCreateInstance(el).show();
  }
  // German form numbers: blanks dropped; with a comma the dots group.
  function zahl(text) {
    return window.khZahl(String(text == null ? "" : text).replace(/%/g, ""), NaN);
  }
  function deutsch(x, d) { return x.toFixed(d).replace(".", ","); }

  function binden() {
    var seite = document.getElementById("beleg-seite");
    if (!seite || seite.getAttribute("data-kh-dialoge")) return;
    seite.setAttribute("data-kh-dialoge", "1");
    var daten = window.KH_BELEG || {};
    var id = seite.getAttribute("data-beleg-id");
    var basis = "/betriebe/invoices/" + id;
    var kopf = document.getElementById("doc-head-form");
    var kopfFeld = function (n) { return kopf ? kopf.querySelector("[name='" + n + "']") : null; };
    var neueZeile = document.querySelector("form[data-neue-position]");
    var meldung = function (t) {
      var box = seite.querySelector("[data-editor-meldung]");
      if (box) { box.textContent = t; box.hidden = !t; }
    };
    function nehmen(treffer) {
      if (neueZeile) neueZeile.dispatchEvent(new CustomEvent("kh:artikel-nehmen", { detail: treffer }));
    }

    // ---- a new customer, taken as the draft's customer at once
    var nk = document.getElementById("beleg-neuer-kunde-form");
    if (nk) {
      nk.addEventListener("submit", function (e) {
        e.preventDefault();
        var box = nk.querySelector("[data-dialog-fehler]");
        var felder = [];
        new FormData(nk).forEach(function (v, k) { felder.push([k, v]); });
        posten("/betriebe/customers/quick-create", felder).then(function (a) {
          if (!a.ok) { fehlerZeigen(box, a.error || "Der Kunde konnte nicht angelegt werden."); return; }
          fehlerZeigen(box, "");
          var feld = document.getElementById("beleg-kunde-id"), suche = document.getElementById("beleg-kunde-suche");
          if (suche) suche.value = (a.customer_number ? a.customer_number + " – " : "") + (a.display || "");
          if (feld) {
            feld.value = String(a.id);
            feld.dispatchEvent(new Event("change", { bubbles: true }));
          }
          nk.reset();
          dialogZu(document.getElementById("beleg-neuer-kunde"));
        }).catch(function () { fehlerZeigen(box, "Der Kunde konnte nicht angelegt werden."); });
      });
    }

    // ---- the article list: loaded once per customer, document and project
    var al = document.getElementById("beleg-artikelliste");
    if (al) {
      var alZeilen = al.querySelector("[data-artikelliste-zeilen]"), alStand = al.querySelector("[data-artikelliste-stand]");
      var alFilter = al.querySelector("[data-artikelliste-filter]"), alKat = al.querySelector("[data-artikelliste-kategorie]");
      var alle = [], alSchluessel = "", sortierung = { feld: "", auf: true }, alZeit = null;
      var vergleich = new Intl.Collator("de", { numeric: true, sensitivity: "base" });
      var wert = function (t, feld) {
        if (feld === "preis") return Number(t.price_net) || 0;
        if (feld === "bestand") return Number(t.stock) || 0;
        if (feld === "kategorie") return (t.categories || []).join(", ");
        return String(t[feld] || "");
      };
      var sichtbare = function () {
        var q = (alFilter.value || "").trim().toLowerCase(), k = alKat.value;
        var out = alle.filter(function (t) {
          if (k && (t.categories || []).indexOf(k) < 0) return false;
          if (!q) return true;
          return [t.sku, t.name, (t.categories || []).join(" "), t.short_description].join(" ").toLowerCase().indexOf(q) >= 0;
        });
        if (sortierung.feld) {
          out.sort(function (a, b) {
            var x = wert(a, sortierung.feld), y = wert(b, sortierung.feld);
            var c = typeof x === "number" ? x - y : vergleich.compare(x, y);
            return sortierung.auf ? c : -c;
          });
        }
        return out;
      };
      var zeigen = function () {
        var liste = sichtbare();
        alZeilen.textContent = "";
        liste.forEach(function (t) {
          var tr = document.createElement("tr");
          tr.style.cursor = "pointer";
          var zelle = function (text, klasse) {
            var td = document.createElement("td");
            if (klasse) td.className = klasse;
            td.textContent = text;
            tr.appendChild(td);
          };
          zelle(t.sku || "");
          zelle(t.name || t.label || "");
          zelle((t.categories || []).join(", "), "small text-muted");
          zelle(deutsch(Number(t.price_net) || 0, 2) + " €" + (t.is_project_price ? " ★P" : t.is_customer_price ? " ★K" : ""), "text-end");
          zelle(t.track_stock ? deutsch(Number(t.stock) || 0, 0) : "", "text-end");
          tr.addEventListener("click", function () { nehmen(t); dialogZu(al); });
          alZeilen.appendChild(tr);
        });
        alStand.textContent = alle.length === 0 ? "Keine Artikel gefunden." :
          liste.length + " von " + alle.length + " Artikeln";
      };
      var laden = function () {
        var p = new URLSearchParams();
        var kunde = kopfFeld("customer_id"), projekt = kopfFeld("project_id");
        p.set("customer_id", kunde ? kunde.value : "0");
        p.set("betrieb_id", seite.getAttribute("data-betrieb-id") || "");
        p.set("document_id", id);
        p.set("project_id", projekt ? projekt.value || "0" : "0");
        var schluessel = p.toString();
        if (schluessel === alSchluessel) return;
        alSchluessel = schluessel;
        alStand.textContent = "Wird geladen …";
        alZeilen.textContent = "";
        holen("/betriebe/products/artikelliste?" + schluessel).then(function (d) {
          alle = Array.isArray(d.results) ? d.results : [];
          var kats = {};
          alle.forEach(function (t) { (t.categories || []).forEach(function (c) { kats[c] = true; }); });
          while (alKat.options.length > 1) alKat.remove(1);
          Object.keys(kats).sort(vergleich.compare).forEach(function (c) {
            var o = document.createElement("option");
            o.value = c;
            o.textContent = c;
            alKat.appendChild(o);
          });
          zeigen();
        }).catch(function () { alSchluessel = ""; alStand.textContent = "Die Artikelliste konnte nicht geladen werden."; });
      };
      al.addEventListener("show.bs.modal", laden);
      al.addEventListener("shown.bs.modal", function () { alFilter.focus(); });
      alKat.addEventListener("change", zeigen);
      alFilter.addEventListener("input", function () { clearTimeout(alZeit); alZeit = setTimeout(zeigen, verzoegerung()); });
      alFilter.addEventListener("keydown", function (e) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        var erste = sichtbare()[0];
        if (erste) { nehmen(erste); dialogZu(al); }
      });
      al.querySelectorAll("[data-sortiere]").forEach(function (b) {
        b.addEventListener("click", function () {
          var feld = b.getAttribute("data-sortiere");
          sortierung = { feld: feld, auf: sortierung.feld === feld ? !sortierung.auf : true };
          zeigen();
        });
      });
    }

    // ---- a new article, taken into the new line at once
    var na = document.getElementById("beleg-neuer-artikel-form");
    if (na) {
      var naDialog = document.getElementById("beleg-neuer-artikel");
      var naFeld = function (n) { return na.querySelector("[name='" + n + "']"); };
      var faktor = function () { var z = zahl(naFeld("tax_rate").value); return 1 + (isNaN(z) ? 0 : z) / 100; };
      naDialog.addEventListener("show.bs.modal", function () {
        var sku = naFeld("sku");
        if (sku.value.trim()) return;
        holen("/betriebe/products/next-sku").then(function (a) { if (a.sku && !sku.value.trim()) sku.value = a.sku; });
        var name = document.getElementById("np-name");
        if (name && !naFeld("name").value) naFeld("name").value = name.value;
      });
      naFeld("price_net").addEventListener("input", function () {
        var n = zahl(naFeld("price_net").value);
        naFeld("price_gross").value = isNaN(n) ? "" : deutsch(n * faktor(), 2);
      });
      naFeld("price_gross").addEventListener("input", function () {
        var b = zahl(naFeld("price_gross").value);
        naFeld("price_net").value = isNaN(b) ? "" : deutsch(b / faktor(), 4);
      });
      na.addEventListener("submit", function (e) {
        e.preventDefault();
        var box = na.querySelector("[data-dialog-fehler]");
        if (!naFeld("name").value.trim()) { fehlerZeigen(box, "Die Bezeichnung ist eine Pflichtangabe."); return; }
        var felder = [];
        new FormData(na).forEach(function (v, k) { felder.push([k, v]); });
        posten("/betriebe/products/quick-create", felder).then(function (a) {
          if (!a || !a.id) { fehlerZeigen(box, (a && a.error) || "Der Artikel konnte nicht angelegt werden."); return; }
          fehlerZeigen(box, "");
          nehmen({ variant_id: a.variant_id, product_id: a.id, sku: a.sku, name: a.name, unit_code: a.unit_code,
            price_net: a.price_net, price_gross: a.price_gross, tax_rate: a.tax_rate, short_description: a.short_description,
            description: "" });
          na.reset();
          dialogZu(naDialog);
        }).catch(function () { fehlerZeigen(box, "Der Artikel konnte nicht angelegt werden."); });
      });
    }

    // ---- hourly rates of the customer at the document date
    var sk = neueZeile && neueZeile.querySelector("[data-stundensatz]");
    if (sk) {
      var menue = neueZeile.querySelector("[data-stundensatz-menue]");
      var satzNehmen = function (t) {
        menue.classList.remove("show");
        // the rate keeps the new line's tax rate
        var satz = neueZeile.querySelector("[name='tax_rate']");
        nehmen({ kind: "hourly_rate", name: t.name, label: t.name, unit_code: "HUR", price_net: t.price_net,
          tax_rate: satz ? zahl(satz.value) : 0, short_description: "Stundensatz (" + (t.quelle || "") + ")" });
        var menge = neueZeile.querySelector("[name='quantity']");
        if (menge && !menge.value.trim()) menge.value = "1";
      };
      sk.addEventListener("click", function () {
        if (menue.classList.contains("show")) { menue.classList.remove("show"); return; }
        var p = new URLSearchParams();
        var kunde = kopfFeld("customer_id"), datum = kopfFeld("document_date");
        p.set("customer_id", kunde ? kunde.value || "0" : "0");
        p.set("date", datum ? datum.value : "");
        holen(basis + "/stundensaetze?" + p.toString()).then(function (a) {
          var saetze = a && Array.isArray(a.saetze) ? a.saetze : [];
          if (saetze.length === 1) { satzNehmen(saetze[0]); return; }
          menue.textContent = "";
          if (!saetze.length) {
            var leer = document.createElement("li");
            leer.className = "dropdown-item-text small text-muted";
            leer.textContent = "Kein Stundensatz hinterlegt – Sätze unter Betriebe › Standardpreise oder beim Kunden anlegen.";
            menue.appendChild(leer);
          }
          saetze.forEach(function (t) {
            var li = document.createElement("li");
            var b = document.createElement("button");
            b.type = "button";
            b.className = "dropdown-item";
            b.textContent = t.name + " – " + deutsch(Number(t.price_net) || 0, 2) + " € (" + (t.quelle || "") + ")";
            b.addEventListener("click", function () { satzNehmen(t); });
            li.appendChild(b);
            menue.appendChild(li);
          });
          menue.classList.add("show");
        }).catch(function () { meldung("Die Stundensätze konnten nicht geladen werden."); });
      });
      document.addEventListener("click", function (e) { if (!sk.parentNode.contains(e.target)) menue.classList.remove("show"); });
    }

    // ---- lines copied from another document of the business
    var kd = document.getElementById("beleg-kopieren");
    if (kd) {
      var kdSuche = kd.querySelector("[data-kopieren-suche]"), kdQuellen = kd.querySelector("[data-kopieren-quellen]");
      var kdPos = kd.querySelector("[data-kopieren-positionen]"), kdListe = kd.querySelector("[data-kopieren-liste]");
      var kdAlle = kd.querySelector("[data-kopieren-alle]"), kdAnzahl = kd.querySelector("[data-kopieren-anzahl]");
      var kdKnopf = kd.querySelector("[data-kopieren-uebernehmen]"), kdFehler = kd.querySelector("[data-dialog-fehler]");
      var quelle = 0, kdNummer = 0, kdZeit = null;
      var gewaehlte = function () { return Array.prototype.filter.call(kdListe.querySelectorAll("input"), function (c) { return c.checked; }); };
      var zaehlen = function () {
        var n = gewaehlte().length;
        kdAnzahl.textContent = n === 0 ? "Keine Auswahl" : n + (n === 1 ? " Position ausgewählt" : " Positionen ausgewählt");
        kdKnopf.disabled = n === 0;
      };
      var quellenLaden = function () {
        var meine = ++kdNummer;
        holen(basis + "/positionsquellen?q=" + encodeURIComponent(kdSuche.value.trim())).then(function (a) {
          if (meine !== kdNummer) return;
          kdQuellen.textContent = "";
          var belege = a && Array.isArray(a.belege) ? a.belege : [];
          if (!belege.length) {
            var leer = document.createElement("div");
            leer.className = "text-muted";
            leer.textContent = "Keine Belege gefunden.";
            kdQuellen.appendChild(leer);
          }
          belege.forEach(function (b) {
            var knopf = document.createElement("button");
            knopf.type = "button";
            knopf.className = "list-group-item list-group-item-action";
            knopf.setAttribute("data-quelle", String(b.id));
            knopf.textContent = b.art + " " + b.nummer + " vom " + b.datum + " – " + b.kunde + " (" + b.anzahl + " Pos.)";
            knopf.addEventListener("click", function () { positionenLaden(b.id, knopf); });
            kdQuellen.appendChild(knopf);
          });
        });
      };
      var positionenLaden = function (src, knopf) {
        quelle = src;
        kdQuellen.querySelectorAll(".active").forEach(function (x) { x.classList.remove("active"); });
        knopf.classList.add("active");
        holen(basis + "/positionsquellen/" + encodeURIComponent(src)).then(function (a) {
          kdListe.textContent = "";
          (a && Array.isArray(a.positionen) ? a.positionen : []).forEach(function (p) {
            var div = document.createElement("div");
            div.className = "form-check";
            var c = document.createElement("input");
            c.type = "checkbox";
            c.className = "form-check-input";
            c.value = String(p.id);
            c.id = "kopieren-pos-" + p.id;
            c.addEventListener("change", zaehlen);
            var l = document.createElement("label");
            l.className = "form-check-label";
            l.htmlFor = c.id;
            l.textContent = p.name + (p.kurz ? " – " + p.kurz : "") + " · " + p.menge + " " + (p.einheit || "") + " × " + p.preis + " €";
            div.appendChild(c);
            div.appendChild(l);
            kdListe.appendChild(div);
          });
          kdAlle.checked = false;
          kdPos.hidden = false;
          zaehlen();
        });
      };
      kd.addEventListener("show.bs.modal", function () { fehlerZeigen(kdFehler, ""); quellenLaden(); });
      kdSuche.addEventListener("input", function () { clearTimeout(kdZeit); kdZeit = setTimeout(quellenLaden, verzoegerung()); });
      kdAlle.addEventListener("change", function () {
        kdListe.querySelectorAll("input").forEach(function (c) { c.checked = kdAlle.checked; });
        zaehlen();
      });
      kdKnopf.addEventListener("click", function () {
        var felder = [["source_id", String(quelle)]];
        gewaehlte().forEach(function (c) { felder.push(["item_ids[]", c.value]); });
        posten(basis + "/items/copy", felder).then(function (a) {
          if (!a.ok) { fehlerZeigen(kdFehler, a.error || "Übernehmen fehlgeschlagen."); return; }
          window.location.reload();
        }).catch(function () { fehlerZeigen(kdFehler, "Übernehmen fehlgeschlagen."); });
      });
    }

    // ---- duplicating a line directly below itself
    var koerper = seite.querySelector("[data-positionen]");
    if (koerper) {
      koerper.addEventListener("click", function (e) {
        var b = e.target.closest && e.target.closest("[data-zeile-verdoppeln]");
        var tr = b && b.closest("tr[data-item-id]");
        if (!tr) return;
        e.preventDefault();
        posten(basis + "/items/" + tr.getAttribute("data-item-id") + "/duplicate", []).then(function (a) {
          if (!a.ok) { meldung(a.error || "Verdoppeln fehlgeschlagen."); return; }
          window.location.reload();
        }).catch(function () { meldung("Verdoppeln fehlgeschlagen."); });
      });
    }

    // ---- the delivery address of the document
    var ld = document.getElementById("beleg-lieferanschrift-dialog");
    var ldKnopf = document.getElementById("beleg-lieferanschrift-waehlen");
    var adressenZeigen = function (liste, gewaehlt) {
      if (!ld) return;
      var ziel = ld.querySelector("[data-lieferanschriften]");
      ziel.textContent = "";
      [{ id: 0, label: "Rechnungsanschrift", text: "an die Rechnungsanschrift liefern" }].concat(liste || []).forEach(function (a) {
        var b = document.createElement("button");
        b.type = "button";
        b.className = "list-group-item list-group-item-action" + (Number(a.id) === Number(gewaehlt) ? " active" : "");
        b.setAttribute("data-adresse", String(a.id));
        var t = document.createElement("strong");
        t.textContent = (a.label || (a.standard ? "Standard" : "Lieferanschrift"));
        b.appendChild(t);
        var z = document.createElement("div");
        z.className = "small";
        z.textContent = a.text || "";
        b.appendChild(z);
        b.addEventListener("click", function () {
          var box = ld.querySelector("[data-dialog-fehler]");
          posten(basis + "/lieferanschrift", [["adresse_id", String(a.id)]]).then(function (x) {
            if (!x.ok) { fehlerZeigen(box, x.error || "Die Lieferanschrift konnte nicht übernommen werden."); return; }
            window.location.reload();
          }).catch(function () { fehlerZeigen(box, "Die Lieferanschrift konnte nicht übernommen werden."); });
        });
        ziel.appendChild(b);
      });
    };
    adressenZeigen(daten.lieferadressen, daten.lieferadresse);
    if (ld) {
      ld.addEventListener("hidden.bs.modal", function () {
        try { sessionStorage.setItem("kh_la_gefragt_" + id, "1"); } catch (e) { /* no storage */ }
      });
    }

    // ---- the customer-dependent boxes after a change of customer
    var bereiche = ["beleg-kunde-info", "beleg-kundenrabatte-bereich", "beleg-skonto-vorschlag", "beleg-mandate-bereich",
      "abrechenbar-box", "beleg-anzahlungen"];
    seite.addEventListener("kh:kunde-gewaehlt", function (e) {
      var a = e.detail || {};
      if (Array.isArray(a.lieferanschriften)) {
        adressenZeigen(a.lieferanschriften, 0);
        if (ldKnopf) ldKnopf.hidden = a.lieferanschriften.length === 0;
        if (a.lieferanschriften.length > 1 && ld) dialogAuf(ld);
      }
      fetch(window.location.pathname, { credentials: "same-origin", headers: { Accept: "text/html" } })
        .then(function (r) { return r.text(); })
        .then(function (html) {
          var neu = new DOMParser().parseFromString(html, "text/html");
          bereiche.forEach(function (b) {
            var alt = document.getElementById(b), frisch = neu.getElementById(b);
            if (alt && frisch) alt.replaceWith(document.importNode(frisch, true));
          });
          var faellig = document.getElementById("k-due"), frischFaellig = neu.getElementById("k-due");
          if (faellig && frischFaellig) faellig.setAttribute("data-faelligkeit-tage", frischFaellig.getAttribute("data-faelligkeit-tage") || "0");
          if (window.vmSetup) bereiche.forEach(function (b) { var x = document.getElementById(b); if (x) window.vmSetup(x); });
          pruefungAnstossen();
        }).catch(function () { /* the boxes stay until the next load */ });
    });

    // ---- the payee of a self-billing credit note, chosen by search
    var empf = document.getElementById("beleg-empfaenger-suche-feld");
    if (empf) {
      empf.addEventListener("search-select:chosen", function () {
        var feld = document.getElementById("beleg-empfaenger-id");
        var box = document.getElementById("beleg-empfaenger-fehler");
        posten("/betriebe/self-billing/" + id + "/contact", [["contact_id", feld.value]]).then(function (a) {
          if (!a.ok) { fehlerZeigen(box, a.error || "Der Zahlungsempfänger konnte nicht übernommen werden."); return; }
          fehlerZeigen(box, "");
          if (a.neu_laden) { window.location.reload(); return; }
          var anschrift = document.getElementById("beleg-empfaenger-anschrift");
          if (anschrift) anschrift.textContent = "";
          pruefungAnstossen();
        }).catch(function () { fehlerZeigen(box, "Der Zahlungsempfänger konnte nicht übernommen werden."); });
      });
    }

    // ---- splitting the invoice among customers
    var af = document.getElementById("beleg-aufteilen-form");
    if (af) {
      var afZeilen = af.querySelector("[data-aufteilen-zeilen]"), afVorlage = af.querySelector("[data-aufteilen-vorlage]");
      var afFehler = af.querySelector("[data-aufteilen-fehler]"), afSumme = af.querySelector("[data-aufteilen-summe]");
      var afPlus = af.querySelector("[data-aufteilen-plus]"), afSenden = af.querySelector("[data-aufteilen-senden]");
      var max = Number(daten.maxTeile) || 10;
      var grund = daten.aufteilbarGrund || "";
      var afGrund = af.querySelector("[data-aufteilen-grund]");
      if (grund) { afGrund.textContent = grund; afGrund.hidden = false; afSenden.disabled = true; }
      var zeilenListe = function () { return Array.prototype.slice.call(afZeilen.querySelectorAll("[data-aufteilen-zeile]")); };
      var verteilen = function () {
        var z = zeilenListe(), n = z.length;
        var je = Math.floor(100 / n * 100) / 100;
        z.forEach(function (tr, i) {
          var v = i < n - 1 ? je : Math.round((100 - je * (n - 1)) * 100) / 100;
          tr.querySelector("[name='anteil[]']").value = deutsch(v, 2);
        });
        afPlus.disabled = n >= max;
        pruefen(false);
      };
      var pruefen = function (zeigen) {
        var z = zeilenListe(), summe = 0, text = "", kunden = {};
        z.forEach(function (tr) {
          var v = zahl(tr.querySelector("[name='anteil[]']").value);
          if (!(v > 0 && v < 100)) text = text || "Jeder Anteil muss größer als 0 % und kleiner als 100 % sein.";
          summe += isNaN(v) ? 0 : v;
          var k = tr.querySelector("[name='kunde[]']").value;
          if (!k || k === "0") text = text || "Bitte für jede Zeile einen Kunden wählen.";
          else if (kunden[k]) text = text || "Jeder Kunde darf nur einmal vorkommen.";
          kunden[k] = true;
        });
        summe = Math.round(summe * 10000) / 10000;
        afSumme.textContent = "Summe " + String(summe).replace(".", ",") + " %";
        if (!text && Math.abs(summe - 100) > 0.00005) text = "Die Anteile müssen zusammen 100 % ergeben.";
        if (zeigen) fehlerZeigen(afFehler, text);
        return !text;
      };
      var zeileDazu = function () {
        if (zeilenListe().length >= max) return;
        var tr = afVorlage.content.firstElementChild.cloneNode(true);
        afZeilen.appendChild(tr);
        if (window.vmSetup) window.vmSetup(tr);
        tr.addEventListener("search-select:chosen", function () { pruefen(false); });
        verteilen();
      };
      afPlus.addEventListener("click", zeileDazu);
      afZeilen.addEventListener("click", function (e) {
        var b = e.target.closest && e.target.closest("[data-aufteilen-minus]");
        if (!b || zeilenListe().length <= 2) return;
        b.closest("tr").remove();
        verteilen();
      });
      afZeilen.addEventListener("input", function () { pruefen(true); });
      af.addEventListener("submit", function (e) { if (!pruefen(true)) e.preventDefault(); });
      zeileDazu();
    }

    // ---- the live check: after changes, never two loads at once
    var lp = document.getElementById("beleg-live-pruefung");
    var pruefungAnstossen = function () {};
    if (lp) {
      var lpStatus = lp.querySelector("[data-live-status]"), lpListe = lp.querySelector("[data-live-punkte]");
      var lpKopf = lp.querySelector("[data-live-kopf]");
      var laeuft = false, nochmal = false, lpZeit = null, vonHandZu = false;
      var hinweise = function (n) { return n + (n === 1 ? " Hinweis" : " Hinweise"); };
      var lpZeigen = function (a) {
        if (!a || !a.ok || !a.pruefbar) { lp.hidden = true; return; }
        lp.hidden = false;
        var f = Number(a.fehler) || 0, w = Number(a.warnungen) || 0;
        lpStatus.textContent = f > 0 ? f + " Fehler" + (w > 0 ? " · " + hinweise(w) : "") :
          w > 0 ? "bereit · " + hinweise(w) : "bereit zum Finalisieren";
        lp.classList.toggle("kh-live-fehler", f > 0);
        lp.classList.toggle("kh-live-bereit", f === 0);
        lpListe.textContent = "";
        (a.punkte || []).forEach(function (p) {
          var li = document.createElement("li");
          li.className = p.stufe === "fehler" ? "text-danger" : "text-warning-emphasis";
          li.textContent = (p.stufe === "fehler" ? "✖ " : "⚠ ") + p.text;
          if (p.hilfe) {
            var h = document.createElement("div");
            h.className = "small text-muted";
            h.textContent = p.hilfe;
            li.appendChild(h);
          }
          lpListe.appendChild(li);
        });
        var leer = !(a.punkte || []).length;
        lpKopf.disabled = leer;
        if (leer) lpListe.hidden = true;
        else if (f > 0 && !vonHandZu) lpListe.hidden = false;
        lpKopf.setAttribute("aria-expanded", lpListe.hidden ? "false" : "true");
      };
      var lpLaden = function () {
        if (laeuft) { nochmal = true; return; }
        laeuft = true;
        holen(lp.getAttribute("data-url")).then(lpZeigen).catch(function () { /* the panel stays as it was */ })
          .then(function () {
            laeuft = false;
            if (nochmal) { nochmal = false; lpLaden(); }
          });
      };
      pruefungAnstossen = function () { clearTimeout(lpZeit); lpZeit = setTimeout(lpLaden, 1500); };
      lpKopf.addEventListener("click", function () {
        lpListe.hidden = !lpListe.hidden;
        if (lpListe.hidden) vonHandZu = true;
        lpKopf.setAttribute("aria-expanded", lpListe.hidden ? "false" : "true");
      });
      ["input", "change"].forEach(function (art) {
        if (koerper) koerper.addEventListener(art, pruefungAnstossen);
        if (kopf) kopf.addEventListener(art, pruefungAnstossen);
      });
      seite.addEventListener("kh:item-added", pruefungAnstossen);
      seite.addEventListener("kh:positionen-geaendert", pruefungAnstossen);
      // The chosen customer is stored with the document: the check follows
      // at once, not with the next save.
      seite.addEventListener("kh:kunde-gewaehlt", function () { clearTimeout(lpZeit); lpLaden(); });
      lpLaden();
    }
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", binden);
  else binden();
  if (!window.__khBelegDialoge) {
    window.__khBelegDialoge = true;
    document.addEventListener("kh:seite-geladen", binden);
  }
})();
