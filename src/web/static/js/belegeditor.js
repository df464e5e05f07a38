// The line editor of a draft document: the new-line form with its article
// search, the line rows that save themselves while the user types, the
// preview of line and document amounts, re-ordering, deleting, and the
// customer chosen in the header.
//
// What the page provides (all inside the editor root unless said):
//   [data-beleg-editor]         root; data-beleg-id, data-ohne-mwst="1" (no VAT
//                               shown), data-gesperrt="1" (finalised),
//                               data-anfahrt-netto / data-anfahrt-quelle (travel cost)
//   [data-positionen]           the body holding the line rows
//   tr[data-item-id]            a line row with the fields name, quantity,
//                               unit_price_net, unit_price_gross, discount_pct,
//                               tax_rate (select, options may carry data-kategorie),
//                               unit_code (select), tax_category; outputs
//                               [data-zeile-nr], [data-zeile-netto], [data-zeile-brutto];
//                               buttons [data-zeile-hoch], [data-zeile-runter],
//                               [data-zeile-loeschen]
//   tr[data-text-zu=ID]         its text row (short_description, description)
//   tr[data-abstand-zu=ID]      its spacer
//   [data-positionen-leer]      the row shown while there are no lines
//   [data-summe=netto|rabatte|steuer|brutto|gesamtrabatt], [data-gesamtrabatt-zeile]
//   [data-kundenpreise]         the switch "Kundenpreise speichern"
//   [data-editor-meldung]       the message box
//   form[data-neue-position]    the new-line form: [data-artikelsuche] (the
//                               designation, name "name"), [data-artikeltreffer]
//                               (result list), [data-artikelwahl] (summary box),
//                               [data-anfahrt] (travel-cost button) and the fields
//                               of the item request
// Anywhere on the page: the header form "doc-head-form" with customer_id,
// document_date, project_id, global_discount_value, global_discount_type.
(function () {
  "use strict";

  // ---- numbers -------------------------------------------------------------

  // The form-number rule of the server: blanks dropped; with a comma the dots
  // group thousands; without one, dots in groups of three do; otherwise the
  // dot is the decimal point. Empty or unreadable is 0.
  function zahl(text) {
    return window.khZahl(text);
  }
  // A value of a JSON answer: numbers as they are, texts by the form rule.
  function wertZahl(v) { return typeof v === "number" ? (isFinite(v) ? v : 0) : zahl(v); }
  function runden(x, n) {
    var f = Math.pow(10, n);
    var v = Math.round(Math.abs(x) * f + 1e-9) / f;
    return x < 0 ? -v : v;
  }
  // German notation with grouping: exactly d decimals, or up to d when frei.
  function deutsch(x, d, frei, ohneGruppen) {
    var v = runden(x, d);
    if (v === 0) v = 0;
    var teile = Math.abs(v).toFixed(d).split(".");
    var ganz = ohneGruppen ? teile[0] : teile[0].replace(/\B(?=(\d{3})+(?!\d))/g, ".");
    var dez = teile[1] || "";
    if (frei) dez = dez.replace(/0+$/, "");
    return (v < 0 ? "-" : "") + ganz + (dez ? "," + dez : "");
  }
  var geld = function (x) { return deutsch(x, 2) + " €"; };

  // ---- the arithmetic of the preview ----------------------------------------

  // One line: net = quantity × price × (1 − discount), discount within 0..100.
  function zeileRechnen(menge, preis, rabatt, satz) {
    var p = Math.min(Math.max(rabatt, 0), 100);
    var netto = runden(menge * preis * (1 - p / 100), 2);
    var steuer = runden(netto * satz / 100, 2);
    return { netto: netto, steuer: steuer, brutto: runden(netto + steuer, 2) };
  }

  // The document: per-rate sums, then the total discount spread over the
  // rates by their share. zeilen: [{menge, preis, rabatt, satz}].
  function summenRechnen(zeilen, rabattTyp, rabattWert) {
    var jeSatz = {}, netto = 0, steuer = 0, zeilenRabatt = 0;
    zeilen.forEach(function (z) {
      var roh = z.menge * z.preis;
      var r = roh * Math.min(Math.max(z.rabatt, 0), 100) / 100;
      var n = runden(roh - r, 4);
      var t = runden(n * z.satz / 100, 4);
      zeilenRabatt += r;
      netto += n;
      steuer += t;
      var k = String(z.satz);
      if (!jeSatz[k]) jeSatz[k] = { satz: z.satz, netto: 0 };
      jeSatz[k].netto += n;
    });
    var gesamt = 0;
    if (rabattWert > 0 && netto > 0) {
      if (rabattTyp === "absolute") {
        var mittel = steuer / netto * 100;
        gesamt = runden(Math.min(rabattWert, netto + steuer) / (1 + mittel / 100), 2);
      } else if (rabattTyp === "percent") {
        gesamt = runden(netto * Math.min(rabattWert, 100) / 100, 2);
      }
    }
    if (gesamt > 0) {
      var s2 = 0, n2 = 0;
      Object.keys(jeSatz).forEach(function (k) {
        var g = jeSatz[k];
        var anteil = runden(gesamt * (g.netto / netto), 2);
        var nach = runden(g.netto - anteil, 2);
        s2 += runden(nach * g.satz / 100, 2);
        n2 += nach;
      });
      steuer = s2;
      return {
        netto: runden(netto, 2), rabatte: runden(zeilenRabatt + gesamt, 2), gesamtrabatt: gesamt,
        steuer: runden(steuer, 2), brutto: runden(n2 + s2, 2)
      };
    }
    return {
      netto: runden(netto, 2), rabatte: runden(zeilenRabatt, 2), gesamtrabatt: 0,
      steuer: runden(steuer, 2), brutto: runden(netto + steuer, 2)
    };
  }



  // ---- requests ---------------------------------------------------------------

  function csrf() {
    if (window.khCsrfToken) return window.khCsrfToken();
    var m = document.cookie.match(/(?:^|;\s*)kh_csrf=([^;]*)/);
    return m ? decodeURIComponent(m[1]) : "";
  }
  function senden(url, felder) {
    var p = new URLSearchParams();
    p.set("csrf_token", csrf());
    felder.forEach(function (f) { p.append(f[0], f[1]); });
    return fetch(url, {
      method: "POST", credentials: "same-origin", body: p,
      headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
    }).then(function (r) {
      return r.json().catch(function () { return { ok: false, error: "Die Antwort des Servers war unlesbar." }; });
    });
  }

  window.KHBelegeditor = { zahl: zahl, deutsch: deutsch, zeileRechnen: zeileRechnen, summenRechnen: summenRechnen,
    senden: senden };

  // ---- the editor of one page ---------------------------------------------------

  function binden(root) {
    if (root.getAttribute("data-kh-gebunden")) return;
    root.setAttribute("data-kh-gebunden", "1");
    var id = root.getAttribute("data-beleg-id");
    var basis = "/betriebe/invoices/" + id;
    var ohneMwst = root.getAttribute("data-ohne-mwst") === "1";
    var gesperrt = root.getAttribute("data-gesperrt") === "1";
    var koerper = root.querySelector("[data-positionen]");
    var kopf = document.getElementById("doc-head-form") || document;
    var kopfFeld = function (n) { return kopf.querySelector("[name='" + n + "']"); };
    var zeilenRabattVorschau = 0;

    function meldung(text) {
      var box = root.querySelector("[data-editor-meldung]");
      if (!box) return;
      box.textContent = text;
      box.hidden = !text;
    }
    function zeilen() { return koerper ? Array.prototype.slice.call(koerper.querySelectorAll("tr[data-item-id]")) : []; }
    function feld(el, n) { return el.querySelector("[name='" + n + "']"); }
    function wert(el, n) { var f = feld(el, n); return f ? f.value : ""; }
    function ausgabe(el, sel, text) { var o = el.querySelector(sel); if (o) o.textContent = text; }

    // ---- preview
    function zeileZeigen(tr) {
      var z = zeileRechnen(zahl(wert(tr, "quantity")), zahl(wert(tr, "unit_price_net")), zahl(wert(tr, "discount_pct")),
        zahl(wert(tr, "tax_rate")));
      ausgabe(tr, "[data-zeile-netto]", geld(z.netto));
      ausgabe(tr, "[data-zeile-brutto]", ohneMwst ? "" : "brutto " + geld(z.brutto));
    }
    function rabattFelder() {
      var w = kopfFeld("global_discount_value"), t = kopfFeld("global_discount_type");
      return { wert: w ? zahl(w.value) : 0, typ: t ? t.value : "" };
    }
    function summenSchreiben(s) {
      var euro = ohneMwst ? " €" : " € netto";
      ausgabe(root, "[data-summe=netto]", geld(s.netto));
      ausgabe(root, "[data-summe=rabatte]", geld(s.rabatte));
      ausgabe(root, "[data-summe=steuer]", geld(s.steuer));
      ausgabe(root, "[data-summe=brutto]", geld(s.brutto));
      ausgabe(root, "[data-summe=gesamtrabatt]", "−" + deutsch(s.gesamtrabatt, 2) + euro);
      var zeile = root.querySelector("[data-gesamtrabatt-zeile]");
      if (zeile) zeile.hidden = !(s.gesamtrabatt > 0.004);
    }
    function summenZeigen() {
      var r = rabattFelder();
      var s = summenRechnen(zeilen().map(function (tr) {
        return {
          menge: zahl(wert(tr, "quantity")), preis: zahl(wert(tr, "unit_price_net")),
          rabatt: zahl(wert(tr, "discount_pct")), satz: zahl(wert(tr, "tax_rate"))
        };
      }), r.typ, r.wert);
      zeilenRabattVorschau = s.rabatte - s.gesamtrabatt;
      summenSchreiben(s);
    }
    // The sums of a server answer; the total-discount row shows what is
    // left after the line discounts computed here.
    function summenAusAntwort(t) {
      if (!t) return;
      var gesamt = Math.max(0, runden(t.discount_total - zeilenRabattVorschau, 2));
      summenSchreiben({ netto: t.subtotal_net, rabatte: t.discount_total, steuer: t.tax_total, brutto: t.total_gross,
        gesamtrabatt: gesamt });
      var zeile = root.querySelector("[data-gesamtrabatt-zeile]");
      if (zeile) zeile.hidden = !(rabattFelder().wert > 0);
    }

    // ---- a line's answer written back
    function satzWaehlen(sel, satz) {
      if (!sel) return;
      for (var i = 0; i < sel.options.length; i++) {
        if (Math.abs(zahl(sel.options[i].value) - satz) < 0.0001) { sel.selectedIndex = i; return; }
      }
      var o = document.createElement("option");
      o.value = satz.toFixed(4);
      o.textContent = deutsch(satz, 2, true) + " %";
      sel.appendChild(o);
      sel.value = o.value;
    }
    function setzen(el, n, v) {
      var f = feld(el, n);
      if (f && document.activeElement !== f) f.value = v;
    }
    function zeileAusAntwort(tr, it) {
      setzen(tr, "name", it.name);
      setzen(tr, "quantity", deutsch(it.quantity, 4, true));
      setzen(tr, "unit_price_net", deutsch(it.unit_price_net, 4));
      setzen(tr, "unit_price_gross", deutsch(it.unit_price_gross, 2));
      setzen(tr, "discount_pct", deutsch(it.discount_pct, 2, true, true));
      satzWaehlen(feld(tr, "tax_rate"), it.tax_rate);
      var einheit = feld(tr, "unit_code");
      if (einheit && document.activeElement !== einheit && it.unit_code) {
        if (!Array.prototype.some.call(einheit.options, function (o) { return o.value === it.unit_code; })) {
          var o = document.createElement("option");
          o.value = it.unit_code;
          o.textContent = (it.unit_label || it.unit_code) + " (" + it.unit_code + ")";
          einheit.appendChild(o);
        }
        einheit.value = it.unit_code;
      }
      setzen(tr, "tax_category", String(it.tax_category || "").toUpperCase());
      var text = koerper.querySelector("tr[data-text-zu='" + tr.getAttribute("data-item-id") + "']") || tr;
      setzen(text, "short_description", it.short_description);
      setzen(text, "description", it.description);
      texteGeschrieben();
      ausgabe(tr, "[data-zeile-netto]", geld(it.line_net));
      ausgabe(tr, "[data-zeile-brutto]", ohneMwst ? "" : "brutto " + geld(it.line_gross));
    }

    // ---- saving a line 350 ms after the last input
    var zeitgeber = {};
    function kundenpreis() {
      var s = root.querySelector("[data-kundenpreise]");
      return s && s.checked ? "1" : "0";
    }
    function zeileSpeichern(tr) {
      var itemId = tr.getAttribute("data-item-id");
      var text = koerper.querySelector("tr[data-text-zu='" + itemId + "']") || tr;
      var felder = [["_ajax", "1"], ["save_customer_price", kundenpreis()]];
      ["name", "unit_code", "quantity", "unit_price_net", "tax_rate", "discount_pct", "tax_category"].forEach(function (n) {
        felder.push([n, wert(tr, n)]);
      });
      felder.push(["short_description", wert(text, "short_description")]);
      felder.push(["description", wert(text, "description")]);
      senden(basis + "/items/" + itemId + "/edit", felder).then(function (a) {
        if (!a.ok) { meldung(a.error || "Die Position konnte nicht gespeichert werden."); return; }
        meldung("");
        zeileAusAntwort(tr, a.item);
        summenAusAntwort(a.totals);
      }).catch(function () { meldung("Die Position konnte nicht gespeichert werden."); });
    }
    function zeileGeaendert(tr, quelle) {
      var satz = zahl(wert(tr, "tax_rate"));
      var netto = feld(tr, "unit_price_net"), brutto = feld(tr, "unit_price_gross");
      if (quelle && quelle.name === "unit_price_gross" && netto) {
        netto.value = deutsch(zahl(brutto.value) / (1 + satz / 100), 4);
      } else if (quelle && (quelle.name === "unit_price_net" || quelle.name === "tax_rate") && brutto &&
        document.activeElement !== brutto) {
        brutto.value = deutsch(zahl(netto.value) * (1 + satz / 100), 2);
      }
      zeileZeigen(tr);
      summenZeigen();
      var itemId = tr.getAttribute("data-item-id");
      clearTimeout(zeitgeber[itemId]);
      zeitgeber[itemId] = setTimeout(function () { zeileSpeichern(tr); }, 350);
    }
    function zeileVon(el) {
      var tr = el.closest && el.closest("tr");
      if (!tr || !koerper || !koerper.contains(tr)) return null;
      if (tr.hasAttribute("data-item-id")) return tr;
      var zu = tr.getAttribute("data-text-zu");
      return zu ? koerper.querySelector("tr[data-item-id='" + zu + "']") : null;
    }

    // ---- order: numbers, stripes, saving 250 ms after the last move
    function gruppe(tr) {
      var itemId = tr.getAttribute("data-item-id");
      return [tr, koerper.querySelector("tr[data-text-zu='" + itemId + "']"),
        koerper.querySelector("tr[data-abstand-zu='" + itemId + "']")].filter(Boolean);
    }
    function nummerieren() {
      var alle = zeilen();
      alle.forEach(function (tr, i) {
        ausgabe(tr, "[data-zeile-nr]", String(i + 1));
        gruppe(tr).forEach(function (x) { x.classList.toggle("kh-streifen", i % 2 === 1); });
      });
      var leer = root.querySelector("[data-positionen-leer]");
      if (leer) leer.hidden = alle.length > 0;
      document.querySelectorAll("[data-positionen-anzahl]").forEach(function (a) { a.textContent = String(alle.length); });
      gruppieren(alle);
    }
    // Lines of a collective invoice under a heading per delivery note; lines
    // of no note form runs headed "Weitere Positionen". No headings when no
    // line names a note.
    function gruppieren(alle) {
      if (!koerper) return;
      Array.prototype.forEach.call(koerper.querySelectorAll("tr[data-gruppenkopf]"), function (x) { x.remove(); });
      if (!alle.some(function (tr) { return tr.getAttribute("data-gruppe"); })) return;
      var spalten = alle[0].children.length;
      var i = 0;
      while (i < alle.length) {
        var label = alle[i].getAttribute("data-gruppe") || "";
        var j = i;
        while (j < alle.length && (alle[j].getAttribute("data-gruppe") || "") === label) j++;
        var kopfzeile = document.createElement("tr");
        kopfzeile.setAttribute("data-gruppenkopf", "1");
        kopfzeile.className = "kh-gruppenkopf-zeile";
        var td = document.createElement("td");
        td.colSpan = spalten;
        var beleg = alle[i].getAttribute("data-gruppe-beleg");
        if (label && beleg) {
          var a = document.createElement("a");
          a.href = "/betriebe/delivery-notes/" + encodeURIComponent(beleg);
          a.textContent = label;
          td.appendChild(a);
        } else {
          td.appendChild(document.createTextNode(label || "Weitere Positionen"));
        }
        var n = j - i;
        td.appendChild(document.createTextNode(" · " + n + (n === 1 ? " Position" : " Positionen")));
        kopfzeile.appendChild(td);
        koerper.insertBefore(kopfzeile, alle[i]);
        i = j;
      }
    }
    var ordnungsZeit = null;
    function ordnungSpeichern() {
      clearTimeout(ordnungsZeit);
      ordnungsZeit = setTimeout(function () {
        var felder = zeilen().map(function (tr) { return ["item_id[]", tr.getAttribute("data-item-id")]; });
        senden(basis + "/items/reorder", felder).then(function (a) {
          if (!a || !a.ok) window.location.reload();
        }).catch(function () { window.location.reload(); });
      }, 250);
    }
    function geaendert() { root.dispatchEvent(new CustomEvent("kh:positionen-geaendert", { bubbles: true })); }
    // Texts written here, not typed: their counters and folding follow.
    function texteGeschrieben() { root.dispatchEvent(new CustomEvent("kh:texte-geschrieben", { bubbles: true })); }
    function verschieben(tr, richtung) {
      var alle = zeilen();
      var i = alle.indexOf(tr), j = i + richtung;
      if (i < 0 || j < 0 || j >= alle.length) return;
      var meine = gruppe(tr), andere = gruppe(alle[j]);
      if (richtung < 0) {
        meine.forEach(function (x) { koerper.insertBefore(x, andere[0]); });
      } else {
        var nach = andere[andere.length - 1].nextSibling;
        meine.forEach(function (x) { koerper.insertBefore(x, nach); });
      }
      nummerieren();
      ordnungSpeichern();
      geaendert();
    }

    // ---- dragging a line by its handle: above or below the line under the
    // pointer by its halves; near the window's edges the page scrolls.
    var gezogen = null, rollen = 0, rollTakt = null;
    function rollenSchritt() {
      if (!gezogen || rollen === 0) { rollTakt = null; return; }
      window.scrollBy(0, rollen);
      rollTakt = window.requestAnimationFrame(rollenSchritt);
    }
    function randRollen(y) {
      var rand = 90, h = window.innerHeight;
      if (y < rand) rollen = -Math.ceil(22 * (rand - y) / rand);
      else if (y > h - rand) rollen = Math.ceil(22 * (y - (h - rand)) / rand);
      else rollen = 0;
      if (rollen !== 0 && !rollTakt) rollTakt = window.requestAnimationFrame(rollenSchritt);
    }
    if (koerper && !gesperrt) {
      koerper.addEventListener("dragstart", function (e) {
        var griff = e.target.closest && e.target.closest("[data-ziehgriff]");
        var tr = griff && zeileVon(griff);
        if (!tr) return;
        gezogen = tr;
        tr.classList.add("kh-wird-gezogen");
        e.dataTransfer.effectAllowed = "move";
        try { e.dataTransfer.setData("text/plain", tr.getAttribute("data-item-id")); } catch (x) { /* older browsers */ }
      });
      koerper.addEventListener("dragover", function (e) {
        if (!gezogen) return;
        e.preventDefault();
        randRollen(e.clientY);
        var ziel = zeileVon(e.target);
        if (!ziel || ziel === gezogen) return;
        var box = ziel.getBoundingClientRect();
        var meine = gruppe(gezogen), andere = gruppe(ziel);
        if (e.clientY < box.top + box.height / 2) {
          meine.forEach(function (x) { koerper.insertBefore(x, andere[0]); });
        } else {
          var nach = andere[andere.length - 1].nextSibling;
          meine.forEach(function (x) { koerper.insertBefore(x, nach); });
        }
      });
      document.addEventListener("dragover", function (e) { if (gezogen) randRollen(e.clientY); });
      koerper.addEventListener("drop", function (e) { if (gezogen) e.preventDefault(); });
      koerper.addEventListener("dragend", function () {
        if (!gezogen) return;
        gezogen.classList.remove("kh-wird-gezogen");
        gezogen = null;
        rollen = 0;
        nummerieren();
        ordnungSpeichern();
        geaendert();
      });
    }

    // ---- deleting
    function loeschen(tr) {
      if (!window.confirm("Position entfernen?")) return;
      senden(basis + "/items/" + tr.getAttribute("data-item-id") + "/delete", [["_ajax", "1"]]).then(function (a) {
        if (!a.ok) { meldung(a.error || "Die Position konnte nicht entfernt werden."); return; }
        gruppe(tr).forEach(function (x) { x.remove(); });
        nummerieren();
        summenZeigen();
        summenAusAntwort(a.totals);
        geaendert();
      }).catch(function () { meldung("Die Position konnte nicht entfernt werden."); });
    }

    if (koerper && !gesperrt) {
      koerper.addEventListener("input", function (e) {
        var tr = zeileVon(e.target);
        if (tr) zeileGeaendert(tr, e.target);
      });
      koerper.addEventListener("change", function (e) {
        var tr = zeileVon(e.target);
        if (tr && e.target.tagName === "SELECT") zeileGeaendert(tr, e.target);
      });
      koerper.addEventListener("click", function (e) {
        var b = e.target.closest && e.target.closest("[data-zeile-hoch], [data-zeile-runter], [data-zeile-loeschen]");
        var tr = b && zeileVon(b);
        if (!tr) return;
        e.preventDefault();
        if (b.hasAttribute("data-zeile-loeschen")) loeschen(tr);
        else verschieben(tr, b.hasAttribute("data-zeile-hoch") ? -1 : 1);
      });
      koerper.addEventListener("keydown", function (e) {
        var tr = zeileVon(e.target);
        if (!tr) return;
        if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
          e.preventDefault();
          verschieben(tr, e.key === "ArrowUp" ? -1 : 1);
          e.target.focus();
        }
      });
    }
    ["global_discount_value", "global_discount_type"].forEach(function (n) {
      var f = kopfFeld(n);
      if (f) f.addEventListener("input", summenZeigen);
      if (f) f.addEventListener("change", summenZeigen);
    });

    // ---- the customer-price switch, kept per document in the tab
    var schalter = root.querySelector("[data-kundenpreise]");
    var schluessel = "kh_save_customer_price_" + id;
    function kundeGewaehlt() { var k = kopfFeld("customer_id"); return k && zahl(k.value) > 0; }
    if (schalter) {
      try { schalter.checked = window.sessionStorage.getItem(schluessel) === "1"; } catch (e) { /* no storage */ }
      schalter.disabled = !kundeGewaehlt();
      schalter.addEventListener("change", function () {
        try { window.sessionStorage.setItem(schluessel, schalter.checked ? "1" : "0"); } catch (e) { /* no storage */ }
      });
    }

    // ---- the new line
    var form = root.querySelector("form[data-neue-position]");
    var anfahrt = { netto: root.getAttribute("data-anfahrt-netto") || "", quelle: root.getAttribute("data-anfahrt-quelle") || "" };
    if (form && !gesperrt) neueZeileBinden(form);

    function neueZeileBinden(form) {
      var suche = form.querySelector("[data-artikelsuche]");
      var liste = form.querySelector("[data-artikeltreffer]");
      var box = form.querySelector("[data-artikelwahl]");
      var f = function (n) { return form.querySelector("[name='" + n + "']"); };
      var setze = function (n, v) { var x = f(n); if (x) x.value = v; };
      var gewaehlt = false, treffer = [], markiert = -1, nummer = 0, zeit = null, vonArtikel = {};
      var standardSatz = f("tax_rate") ? f("tax_rate").value : "";

      function kategorieDesSatzes() {
        var s = f("tax_rate");
        var o = s && s.options ? s.options[s.selectedIndex] : null;
        return (o && o.getAttribute("data-kategorie")) || "S";
      }
      function listeZu() { if (liste) { liste.hidden = true; liste.textContent = ""; } treffer = []; markiert = -1; }
      function listeZeigen() {
        if (!liste) return;
        liste.textContent = "";
        treffer.forEach(function (t, i) {
          var li = document.createElement("li");
          li.className = "kh-treffer" + (i === markiert ? " active" : "");
          li.setAttribute("data-index", String(i));
          li.textContent = (t.sku ? t.sku + " – " : "") + (t.name || t.label || "");
          liste.appendChild(li);
        });
        liste.hidden = treffer.length === 0;
      }
      function wahlAufheben() {
        gewaehlt = false;
        ["variant_id", "product_id", "sku"].forEach(function (n) { setze(n, ""); });
        if (f("tax_rate")) f("tax_rate").value = standardSatz;
        if (f("unit_code")) f("unit_code").value = "C62";
        ["short_description", "description"].forEach(function (n) {
          if (f(n) && vonArtikel[n] !== undefined && f(n).value === vonArtikel[n]) f(n).value = "";
        });
        vonArtikel = {};
        setze("texte_vorbelegt", "0");
        texteGeschrieben();
        if (box) box.hidden = true;
      }
      function suchen() {
        var q = suche.value.trim();
        var meine = ++nummer;
        var p = new URLSearchParams();
        p.set("type", "products");
        p.set("q", q);
        var kunde = kopfFeld("customer_id"), datum = kopfFeld("document_date"), projekt = kopfFeld("project_id");
        if (kunde) p.set("customer_id", kunde.value);
        if (datum) p.set("date", datum.value);
        if (projekt) p.set("project_id", projekt.value);
        if (root.getAttribute("data-betrieb-id")) p.set("betrieb_id", root.getAttribute("data-betrieb-id"));
        fetch((window.VM_API_SEARCH_URL || "/api/search") + "?" + p.toString(), {
          credentials: "same-origin", headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
        }).then(function (r) { return r.json(); }).then(function (d) {
          // overtaken by further typing, by a choice or by another text
          if (meine !== nummer || gewaehlt || suche.value.trim() !== q) return;
          treffer = (Array.isArray(d) ? d : (d && Array.isArray(d.results) ? d.results : [])).slice(0, 12);
          markiert = treffer.length ? 0 : -1;
          listeZeigen();
        }).catch(function () { /* the list stays as it is */ });
      }
      function nehmen(t) {
        nummer++;
        gewaehlt = true;
        listeZu();
        var dienst = t.kind === "hourly_rate" || t.kind === "travel_cost";
        setze("price_is_auto", "1");
        setze("variant_id", dienst ? "" : String(t.variant_id || t.id || ""));
        setze("product_id", dienst ? "" : String(t.product_id || ""));
        setze("sku", dienst ? "" : (t.sku || ""));
        suche.value = t.name || t.label || "";
        var einheit = f("unit_code");
        if (einheit && t.unit_code) {
          if (!Array.prototype.some.call(einheit.options, function (o) { return o.value === t.unit_code; })) {
            var o = document.createElement("option");
            o.value = t.unit_code;
            o.textContent = t.unit_code;
            einheit.appendChild(o);
          }
          einheit.value = t.unit_code;
        }
        var satz = wertZahl(t.tax_rate);
        var sel = f("tax_rate");
        if (sel && sel.options) {
          var idx = 0;
          for (var i = 0; i < sel.options.length; i++) if (Math.abs(zahl(sel.options[i].value) - satz) < 0.0001) { idx = i; break; }
          sel.selectedIndex = idx;
          satz = zahl(sel.value);
        }
        var netto = wertZahl(t.price_net);
        setze("unit_price_net", deutsch(netto, 4));
        var brutto = (t.is_project_price || t.is_customer_price) ? netto * (1 + satz / 100)
          : (t.price_gross != null && t.price_gross !== "" ? wertZahl(t.price_gross) : netto * (1 + satz / 100));
        setze("unit_price_gross", deutsch(brutto, 4));
        setze("tax_category", kategorieDesSatzes());
        if (!dienst) {
          ["short_description", "description"].forEach(function (n) {
            var x = f(n);
            if (!x) return;
            if (x.value === "" || x.value === vonArtikel[n]) { x.value = t[n] || ""; vonArtikel[n] = x.value; }
          });
          setze("texte_vorbelegt", "1");
          texteGeschrieben();
        }
        var rabatt = f("discount_pct");
        if (rabatt) {
          var pct = wertZahl(t.customer_discount_pct);
          rabatt.placeholder = pct > 0 ? deutsch(pct, 2, true, true) : "";
          rabatt.title = pct > 0 ? (t.customer_discount_label || "Kundenrabatt") + ": " + deutsch(pct, 2, true, true) +
            " % (leer lassen = übernehmen)" : "";
        }
        if (box) {
          box.textContent = "";
          var kopfzeile = document.createElement("strong");
          kopfzeile.textContent = t.name || t.label || "";
          box.appendChild(kopfzeile);
          var teile = [];
          if (dienst) {
            if (t.short_description) teile.push(t.short_description);
          } else {
            if (t.sku) teile.push("SKU: " + t.sku);
            if (t.is_project_price) teile.push("★ Projektpreis");
            else if (t.is_customer_price) teile.push("★ Kunden-/Gruppenpreis");
            if (wertZahl(t.customer_discount_pct) > 0) {
              teile.push("% " + (t.customer_discount_label || "Kundenrabatt") + " " +
                deutsch(wertZahl(t.customer_discount_pct), 2, true, true) + " %");
            }
          }
          if (teile.length) {
            var zeile = document.createElement("div");
            zeile.textContent = teile.join(" · ");
            box.appendChild(zeile);
          }
          box.hidden = false;
        }
      }
      if (suche) {
        suche.setAttribute("autocomplete", "off");
        suche.addEventListener("input", function () {
          if (suche.value.trim() === "") { nummer++; wahlAufheben(); listeZu(); return; }
          if (gewaehlt) return;
          clearTimeout(zeit);
          var d = parseInt(window.VM_SEARCH_DELAY, 10);
          zeit = setTimeout(suchen, d >= 100 && d <= 2000 ? d : 300);
        });
        suche.addEventListener("keydown", function (e) {
          if (!liste || liste.hidden) return;
          if (e.key === "ArrowDown") { markiert = (markiert + 1) % treffer.length; listeZeigen(); e.preventDefault(); }
          else if (e.key === "ArrowUp") { markiert = (markiert - 1 + treffer.length) % treffer.length; listeZeigen(); e.preventDefault(); }
          else if (e.key === "Enter" && markiert >= 0) { e.preventDefault(); e.stopPropagation(); nehmen(treffer[markiert]); }
          else if (e.key === "Escape") listeZu();
        });
      }
      form.addEventListener("kh:artikel-nehmen", function (e) {
        if (!e.detail) return;
        nehmen(e.detail);
        if (e.detail.short_description && f("short_description") && e.detail.kind) f("short_description").value = e.detail.short_description;
        if (f("quantity")) f("quantity").focus();
      });
      if (liste) {
        liste.addEventListener("mousedown", function (e) {
          var li = e.target.closest && e.target.closest("[data-index]");
          if (li) { e.preventDefault(); nehmen(treffer[parseInt(li.getAttribute("data-index"), 10)]); }
        });
      }
      document.addEventListener("click", function (e) { if (liste && !form.contains(e.target)) listeZu(); });

      // manual prices: the price no longer follows the article
      ["unit_price_net", "unit_price_gross"].forEach(function (n) {
        var x = f(n);
        if (!x) return;
        x.addEventListener("input", function () {
          setze("price_is_auto", "0");
          var satz = zahl(f("tax_rate") ? f("tax_rate").value : 0);
          if (n === "unit_price_net") setze("unit_price_gross", deutsch(zahl(x.value) * (1 + satz / 100), 4));
          else setze("unit_price_net", deutsch(zahl(x.value) / (1 + satz / 100), 4));
          x.setAttribute("data-zuletzt", "1");
          (n === "unit_price_net" ? f("unit_price_gross") : f("unit_price_net")).removeAttribute("data-zuletzt");
        });
      });
      if (f("tax_rate")) {
        f("tax_rate").addEventListener("change", function () {
          setze("tax_category", kategorieDesSatzes());
          var satz = zahl(f("tax_rate").value);
          if (f("unit_price_gross") && f("unit_price_gross").getAttribute("data-zuletzt") === "1") {
            setze("unit_price_net", deutsch(zahl(f("unit_price_gross").value) / (1 + satz / 100), 4));
          } else {
            setze("unit_price_gross", deutsch(zahl(f("unit_price_net").value) * (1 + satz / 100), 4));
          }
        });
      }
      var menge = f("quantity");
      if (menge) {
        menge.addEventListener("focus", function () { if (menge.value === "1") menge.value = ""; });
        menge.addEventListener("blur", function () { if (menge.value.trim() === "") menge.value = "1"; });
      }

      // the travel cost as a line
      var knopf = form.querySelector("[data-anfahrt]");
      function anfahrtTitel() {
        if (!knopf) return;
        knopf.title = anfahrt.netto ? "An- und Abfahrt als Position übernehmen – " + anfahrt.netto + " € netto (aus " +
          anfahrt.quelle + ")" : "An- und Abfahrt als Position übernehmen (kein Satz hinterlegt – Preis bitte eintragen)";
      }
      anfahrtTitel();
      if (knopf) {
        knopf.addEventListener("click", function (e) {
          e.preventDefault();
          nummer++;
          listeZu();
          gewaehlt = true;
          suche.value = "An- und Abfahrt";
          setze("quantity", "1");
          var einheit = f("unit_code");
          if (einheit && Array.prototype.some.call(einheit.options, function (o) { return o.value === "LS"; })) einheit.value = "LS";
          ["short_description", "variant_id", "product_id", "sku"].forEach(function (n) { setze(n, ""); });
          if (anfahrt.netto) {
            setze("price_is_auto", "1");
            var satz = zahl(f("tax_rate") ? f("tax_rate").value : 0);
            setze("unit_price_net", deutsch(zahl(anfahrt.netto), 4));
            setze("unit_price_gross", deutsch(zahl(anfahrt.netto) * (1 + satz / 100), 4));
          } else {
            setze("unit_price_net", "");
            setze("unit_price_gross", "");
            if (f("unit_price_net")) f("unit_price_net").focus();
          }
        });
      }

      // adding
      function hinzufuegen() {
        var kunde = kopfFeld("customer_id");
        setze("customer_id", kunde ? kunde.value : "");
        setze("tax_category", kategorieDesSatzes());
        if (!suche.value.trim()) return meldung("Bitte eine Bezeichnung eintragen oder einen Artikel wählen.");
        if (zahl(f("quantity") ? f("quantity").value : "") === 0) return meldung("Bitte eine Menge eintragen.");
        if (root.getAttribute("data-ohne-preise") !== "1" && !f("unit_price_net").value.trim() &&
          !f("unit_price_gross").value.trim()) {
          return meldung("Bitte entweder Netto- oder Brutto-Preis eintragen.");
        }
        var felder = [["_ajax", "1"], ["save_customer_price", kundenpreis()]];
        new FormData(form).forEach(function (v, k) { if (k !== "csrf_token" && k !== "_ajax") felder.push([k, v]); });
        senden(basis + "/items/new", felder).then(function (a) {
          if (!a.ok) { meldung(a.error || "Die Position konnte nicht hinzugefügt werden."); return; }
          if (a.reload) { window.location.reload(); return; }
          meldung(a.customer_price_saved ? "als Kundenpreis gespeichert" : "");
          if (a.customer_price_saved) setTimeout(function () { meldung(""); }, 6000);
          neueZeilenHolen(a.item ? a.item.id : 0, a.totals);
          root.dispatchEvent(new CustomEvent("kh:item-added", { bubbles: true, detail: a.item || {} }));
          form.reset();
          suche.value = "";
          wahlAufheben();
          setze("quantity", "1");
        }).catch(function () { meldung("Die Position konnte nicht hinzugefügt werden."); });
      }
      form.addEventListener("submit", function (e) { e.preventDefault(); hinzufuegen(); });
      form.addEventListener("keydown", function (e) {
        if (e.key !== "Enter") return;
        if (e.ctrlKey || e.metaKey) { e.preventDefault(); hinzufuegen(); return; }
        var t = e.target;
        if (t.tagName === "TEXTAREA" || t.tagName === "BUTTON" || (liste && !liste.hidden)) return;
        e.preventDefault();
        // the next field a keyboard user reaches (never the select behind
        // the unit's search field, which would hide the focus)
        var n = window.khNaechstesFeld ? window.khNaechstesFeld(form, t) : null;
        if (n) n.focus();
      });
    }

    // The new line's rows from a fresh rendering of the page.
    function neueZeilenHolen(itemId, totals) {
      fetch(window.location.pathname, { credentials: "same-origin", headers: { Accept: "text/html" } })
        .then(function (r) { return r.text(); })
        .then(function (html) {
          var neu = new DOMParser().parseFromString(html, "text/html");
          var tr = neu.querySelector("[data-positionen] tr[data-item-id='" + itemId + "']");
          if (!tr || !koerper) { window.location.reload(); return; }
          var gruppeNeu = [tr, neu.querySelector("tr[data-text-zu='" + itemId + "']"),
            neu.querySelector("tr[data-abstand-zu='" + itemId + "']")].filter(Boolean);
          gruppeNeu.forEach(function (x) { koerper.appendChild(document.importNode(x, true)); });
          nummerieren();
          summenZeigen();
          summenAusAntwort(totals);
        }).catch(function () { window.location.reload(); });
    }

    // ---- the customer chosen in the header: only the latest answer counts
    var kundenNummer = 0, letzterKunde = kopfFeld("customer_id") ? kopfFeld("customer_id").value : "";
    function kundeWaehlen() {
      var k = kopfFeld("customer_id");
      if (!k || !k.value || k.value === letzterKunde) return;
      letzterKunde = k.value;
      var meine = ++kundenNummer;
      var felder = [["customer_id", k.value]];
      var datum = kopfFeld("document_date"), projekt = kopfFeld("project_id");
      if (datum) felder.push(["date", datum.value]);
      if (projekt) felder.push(["project_id", projekt.value || "0"]);
      var variante = form && form.querySelector("[name='variant_id']");
      var auto = form && form.querySelector("[name='price_is_auto']");
      if (variante && variante.value && auto && auto.value === "1") felder.push(["variant_id", variante.value]);
      senden(basis + "/kunde", felder).then(function (a) {
        if (meine !== kundenNummer) return;
        if (!a.ok) { meldung(a.error || "Der Kunde konnte nicht übernommen werden."); return; }
        // The due date and term that follow the customer.
        var faellig = document.getElementById("k-due");
        if (faellig && faellig.hasAttribute("data-faelligkeit-tage") && a.faelligkeit_tage) {
          faellig.setAttribute("data-faelligkeit-tage", String(a.faelligkeit_tage));
          if (a.due_date) faellig.value = a.due_date;
        }
        // The document's discount follows the customer; what the user typed
        // and did not save yet stays, and so does the kind when none is set.
        var w = kopfFeld("global_discount_value"), t = kopfFeld("global_discount_type");
        var getippt = w && w.value !== w.defaultValue;
        if (w && !(getippt && !a.global_discount_text)) { w.value = a.global_discount_text; w.defaultValue = w.value; }
        if (t && a.global_discount_type) t.value = a.global_discount_type;
        if (a.tax_scheme_geaendert) {
          var s = kopfFeld("tax_scheme");
          if (s) s.value = a.tax_scheme;
          if (kopf.submit) kopf.submit();
          return;
        }
        anfahrt = a.anfahrt ? { netto: a.anfahrt.net, quelle: a.anfahrt.quelle } : { netto: "", quelle: "" };
        if (schalter) schalter.disabled = false;
        if (a.artikel && variante && String(a.artikel.variant_id) === variante.value && auto && auto.value === "1") {
          var n = form.querySelector("[name='unit_price_net']"), b = form.querySelector("[name='unit_price_gross']");
          if (n) n.value = deutsch(a.artikel.price_net, 4);
          if (b) b.value = deutsch(a.artikel.price_gross, 4);
          var r = form.querySelector("[name='discount_pct']");
          if (r && !r.value) r.placeholder = a.artikel.customer_discount_pct > 0 ? deutsch(a.artikel.customer_discount_pct, 2, true, true) : "";
        }
        var qr = kopfFeld("epc_qr_enabled");
        if (qr && Object.prototype.hasOwnProperty.call(a, "epc_qr")) qr.checked = !!a.epc_qr;
        summenAusAntwort(a.totals);
        var knopf = form && form.querySelector("[data-anfahrt]");
        if (knopf) knopf.title = anfahrt.netto ? "An- und Abfahrt als Position übernehmen – " + anfahrt.netto +
          " € netto (aus " + anfahrt.quelle + ")" : "An- und Abfahrt als Position übernehmen (kein Satz hinterlegt – Preis bitte eintragen)";
        root.dispatchEvent(new CustomEvent("kh:kunde-gewaehlt", { bubbles: true, detail: a }));
      }).catch(function () { if (meine === kundenNummer) meldung("Der Kunde konnte nicht übernommen werden."); });
    }
    var kundenFeld = kopfFeld("customer_id");
    if (kundenFeld && !gesperrt) {
      kundenFeld.addEventListener("change", kundeWaehlen);
      document.addEventListener("search-select:chosen", function (e) {
        if (e.target && e.target.contains && e.target.contains(kundenFeld)) kundeWaehlen();
      });
    }

    nummerieren();
    zeilen().forEach(zeileZeigen);
    summenZeigen();
  }

  function alle() { document.querySelectorAll("[data-beleg-editor]").forEach(binden); }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alle);
  else alle();
  document.addEventListener("kh:seite-geladen", alle);
})();
