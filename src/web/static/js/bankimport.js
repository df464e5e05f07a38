// The bank import list: the booking forms of a line are sent in the
// background and answered in JSON, the card then shows the outcome; the
// account fields resolve a typed account and propose the tax its own tax
// key brings; the business chooses its rate and VAT account; chosen receipts show
// their future paper receipt numbers; marked lines feed the bulk panel.
(function () {
  "use strict";
  var wurzel = document.getElementById("bankimport-positionen");
  if (!wurzel) return;

  function daten(id) {
    var el = document.getElementById(id);
    if (!el) return [];
    try { return JSON.parse(el.textContent || "[]") || []; } catch (e) { return []; }
  }
  var konten = daten("bi-konten-daten");
  var betriebe = daten("bi-betriebe-daten");

  // --- answers of the background forms ---------------------------------------
  function meldung(karte, text, art, buchung) {
    var ziel = karte ? karte.querySelector(".bankzeile-ergebnis") : null;
    if (!ziel) { window.alert(text); return; }
    ziel.textContent = "";
    var box = document.createElement("div");
    box.className = "alert py-1 px-2 mb-1 alert-" + art;
    box.textContent = text;
    if (buchung > 0) {
      var a = document.createElement("a");
      a.href = "/finance/bookings/" + buchung;
      a.textContent = " Buchung öffnen";
      box.appendChild(a);
    }
    ziel.appendChild(box);
  }
  function erledigt(karte) {
    if (!karte) return;
    karte.classList.add("opacity-75", "bankzeile-erledigt");
    karte.querySelectorAll(".bankzeile-vorschlag, .bankzeile-regel, .bankzeile-aktionen").forEach(function (el) {
      el.remove();
    });
  }
  function senden(form) {
    var karte = form.closest(".bankzeile");
    var fd = new FormData(form);
    fd.set("_ajax", "1");
    var knopf = form.querySelector("button");
    if (knopf) knopf.disabled = true;
    fetch(form.action, { method: "POST", body: fd, credentials: "same-origin",
      headers: { "X-Requested-With": "XMLHttpRequest" } })
      .then(function (a) {
        var typ = a.headers.get("Content-Type") || "";
        if (typ.indexOf("application/json") >= 0) {
          return a.json().then(function (j) {
            if (j.ok) {
              meldung(karte, j.ignored ? "Transaktion ignoriert." : (j.message || "Verbucht."), "success",
                j.ignored ? 0 : (j.booking_id || 0));
              erledigt(karte);
            } else {
              meldung(karte, j.message || "Buchung fehlgeschlagen.", j.already ? "warning" : "danger", 0);
              if (knopf) knopf.disabled = false;
            }
          });
        }
        if (a.redirected && a.url.indexOf("/login") >= 0) {
          meldung(karte, "Die Anmeldung ist abgelaufen – es wurde nichts gebucht. Bitte neu anmelden.", "danger", 0);
          return null;
        }
        return a.text().then(function (t) {
          if (a.status === 400 || a.status === 403 || a.status === 413) {
            meldung(karte, "Nicht ausgeführt: " + t.slice(0, 160), "danger", 0);
            if (knopf) knopf.disabled = false;
            return;
          }
          meldung(karte, "Ergebnis unklar – die Seite wird neu geladen.", "warning", 0);
          window.setTimeout(function () { window.location.reload(); }, 2500);
        });
      })
      .catch(function () {
        meldung(karte, "Ergebnis unklar (Verbindung unterbrochen) – bitte die Seite neu laden, bevor erneut gebucht wird.",
          "warning", 0);
      });
  }
  // --- incoming invoice of a payment: what the handler would refuse ----------
  // Amounts are typed the German way ("1.234,56") or as the page wrote them ("1234.56").
  function betragLesen(t) { return window.khZahl(t, null); }
  function betragDE(v) {
    return v.toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }
  function eingangFeld(form, name) {
    var el = form.querySelector("[name=" + name + "]");
    return el ? String(el.value || "").trim() : "";
  }
  function teilzahlungZeigen(form) {
    var hinweis = form.querySelector(".bi-eingang-teilzahlung");
    if (!hinweis) return;
    var brutto = betragLesen(eingangFeld(form, "total_gross")), zahlung = betragLesen(form.getAttribute("data-bi-zahlung"));
    var offen = brutto !== null && zahlung !== null && brutto > zahlung + 0.004;
    hinweis.textContent = offen ? "Teilzahlung: offen bleiben " + betragDE(brutto - zahlung) + " €." : "";
    hinweis.classList.toggle("d-none", !offen);
  }
  // The first gap the handler would answer with, or "" when the form may go.
  function eingangLuecke(form) {
    var lieferant = eingangFeld(form, "contact_id") || eingangFeld(form, "v_company") ||
      eingangFeld(form, "v_first_name") || eingangFeld(form, "v_last_name") || eingangFeld(form, "v_vat_id");
    if (!lieferant) return "Bitte den Lieferanten angeben (Kontakt, Name oder USt-IdNr.).";
    if (!eingangFeld(form, "invoice_number")) return "Bitte die Rechnungsnummer angeben.";
    if (!eingangFeld(form, "expense_account_id")) return "Bitte ein Aufwandskonto wählen.";
    var brutto = betragLesen(eingangFeld(form, "total_gross")), zahlung = betragLesen(form.getAttribute("data-bi-zahlung"));
    if (brutto !== null && zahlung !== null && brutto < zahlung - 0.004)
      return "Der Rechnungsbetrag (" + betragDE(brutto) + " €) ist kleiner als die Zahlung (" + betragDE(zahlung) +
        " €) – der Rest bliebe ungebucht. Bitte die Beträge prüfen.";
    return "";
  }
  wurzel.addEventListener("input", function (e) {
    var form = e.target.form;
    if (form && form.hasAttribute("data-bi-eingang") && e.target.name === "total_gross") teilzahlungZeigen(form);
  });
  wurzel.querySelectorAll("form[data-bi-eingang]").forEach(teilzahlungZeigen);

  wurzel.addEventListener("submit", function (e) {
    var f = e.target;
    if (!f.hasAttribute("data-bi-ajax") || e.defaultPrevented) return;
    e.preventDefault();
    if (f.hasAttribute("data-bi-eingang")) {
      var luecke = eingangLuecke(f);
      if (luecke) { meldung(f.closest(".bankzeile"), luecke, "danger", 0); return; }
    }
    senden(f);
  });

  // --- details ------------------------------------------------------------------
  var details = document.getElementById("bi-details");
  function detailsZeigen() {
    wurzel.querySelectorAll(".bi-protokoll").forEach(function (p) { p.classList.toggle("d-none", !details.checked); });
  }
  if (details) {
    try { details.checked = window.localStorage.getItem("bankImportShowDetails") === "1"; } catch (e) { /* private mode */ }
    details.addEventListener("change", function () {
      try { window.localStorage.setItem("bankImportShowDetails", details.checked ? "1" : "0"); } catch (e) { /* private mode */ }
      detailsZeigen();
    });
    detailsZeigen();
  }

  // --- accounts, VAT, business ----------------------------------------------
  function kontoZuText(text) {
    var t = (text || "").trim().toLowerCase();
    if (!t) return null;
    for (var i = 0; i < konten.length; i++) {
      var k = konten[i];
      if (t === String(k.label).toLowerCase() || t === String(k.number).toLowerCase() ||
          t === String(k.name).toLowerCase() || t === (k.number + " " + k.name).toLowerCase()) return k;
    }
    var m = /^(\d{1,10})\b/.exec(t);
    if (m) for (var j = 0; j < konten.length; j++) if (String(konten[j].number) === m[1]) return konten[j];
    return null;
  }
  function satzWaehlen(form, satz) {
    var wahl = form.querySelector("select[name=vat_rate]");
    if (!wahl) return;
    for (var i = 0; i < wahl.options.length; i++) {
      if (wahl.options[i].value !== "" && Math.abs(parseFloat(wahl.options[i].value) - satz) < 0.01) {
        wahl.selectedIndex = i;
        return;
      }
    }
  }
  function steuerkontoWaehlen(form) {
    var b = form.querySelector("[data-bi-betrieb]");
    var wahl = form.querySelector("select[name=vat_rate]");
    var modus = form.querySelector("select[name=vat_booking_mode]");
    var konto = form.querySelector("select[name=vat_account_id]");
    if (!b || !wahl || !modus || !konto) return;
    var satz = parseFloat(wahl.value);
    betriebe.forEach(function (x) {
      if (String(x.id) !== b.value) return;
      (x.vat_rates || []).forEach(function (r) {
        if (Math.abs(r.rate - satz) < 0.01) {
          var id = modus.value === "input" ? r.input : r.output;
          if (id) konto.value = String(id);
        }
      });
    });
  }
  // Tax is proposed from the chosen account's own tax key only (a DATEV
  // automatic account such as "3400 Wareneingang 19 % Vorsteuer", a fixed
  // key), as the hand-booking form does: its rate and its kind, whichever
  // side of the line the account stands on. An account without one
  // proposes none, and takes back what an earlier choice proposed unless
  // the user set the switch.
  function steuerVorschlag(form, k) {
    var ust = form.querySelector("input[name=enable_vat]");
    var modus = form.querySelector("select[name=vat_booking_mode]");
    if (!ust) return;
    var hand = form.getAttribute("data-bi-steuer-hand") === "1";
    if (k && k.satz) {
      var satz = parseFloat(String(k.satz).replace(",", "."));
      satzWaehlen(form, satz);
      if (modus && k.steuerart) modus.value = k.steuerart;
      if (satz > 0 && !hand) ust.checked = true;
      form.setAttribute("data-bi-steuer-vorschlag", "1");
      steuerkontoWaehlen(form);
    } else if (form.getAttribute("data-bi-steuer-vorschlag") === "1") {
      if (!hand) ust.checked = false;
      form.removeAttribute("data-bi-steuer-vorschlag");
    }
  }
  wurzel.addEventListener("change", function (e) {
    var el = e.target;
    var form = el.form;
    if (el.hasAttribute && el.hasAttribute("data-bi-konto") && form) {
      var k = kontoZuText(el.value);
      var versteckt = form.querySelector("input[type=hidden][name=" + el.getAttribute("data-bi-konto") + "]");
      if (versteckt) versteckt.value = k ? String(k.id) : "";
      steuerVorschlag(form, k);
    }
    if (el.name === "enable_vat" && form) form.setAttribute("data-bi-steuer-hand", "1");
    if (el.hasAttribute && el.hasAttribute("data-bi-betrieb") && form) {
      betriebe.forEach(function (x) { if (String(x.id) === el.value) satzWaehlen(form, x.default_rate); });
      steuerkontoWaehlen(form);
    }
    if (form && (el.name === "vat_rate" || el.name === "vat_booking_mode")) {
      var hand = form.querySelector("input[name=vat_manual_amounts]");
      if (hand && el.name === "vat_rate") hand.value = el.value === "" ? "1" : "0";
      steuerkontoWaehlen(form);
    }
    if (el.hasAttribute && el.hasAttribute("data-bi-belege") && form) papiernummern(form, el);
    if (el.hasAttribute && el.hasAttribute("data-bi-eingang-datei") && form) eingangHochladen(form, el);
    if (el.name === "expense_account_input") el.setAttribute("data-von-hand", "1");
    if (el.classList && el.classList.contains("bi-wahl")) stapelFuellen();
  });

  // --- invoice file of a new incoming invoice -------------------------------
  function eingangHochladen(form, eingabe) {
    var stand = form.querySelector(".bi-eingang-stand");
    var datei = eingabe.files && eingabe.files[0];
    if (!datei) return;
    var feld = function (n) { return form.querySelector("[name=" + n + "]"); };
    var setze = function (n, v) { var f = feld(n); if (f && v !== undefined && v !== null && v !== "") f.value = String(v); };
    var lauf = String(Date.now()) + Math.random();
    eingabe.setAttribute("data-bi-lauf", lauf);
    var vorher = feld("incoming_id").value;
    var csrf = feld("csrf_token").value;
    if (vorher && form.getAttribute("data-bi-eingang-neu") === "1") verwerfen(csrf, vorher);
    eingangZuruecksetzen(form);
    if (stand) stand.textContent = "Rechnung wird gelesen …";
    var fd = new FormData();
    fd.append("csrf_token", csrf);
    fd.append("tx_id", feld("tx_id").value);
    if (feld("betrieb_id")) fd.append("betrieb_id", feld("betrieb_id").value);
    fd.append("file", datei);
    fetch("/finance/bank-import/incoming-invoice/upload", { method: "POST", body: fd, credentials: "same-origin",
      headers: { "X-Requested-With": "XMLHttpRequest" } })
      .then(function (a) {
        var typ = a.headers.get("Content-Type") || "";
        if (typ.indexOf("application/json") < 0) {
          if (stand) stand.textContent = a.status === 413 ? "Die Datei ist zu groß." :
            (a.redirected && a.url.indexOf("/login") >= 0 ? "Die Anmeldung ist abgelaufen – bitte neu anmelden." :
              "Unerwartete Antwort des Servers (Status " + a.status + ").");
          return null;
        }
        return a.json().then(function (j) {
          if (!j.ok) { if (stand) stand.textContent = j.message || "Upload fehlgeschlagen."; return; }
          // The dialog was closed or another file chosen meanwhile: an invoice
          // this answer created is not wanted any more.
          if (eingabe.getAttribute("data-bi-lauf") !== lauf) { if (j.neu) verwerfen(csrf, j.id); return; }
          feld("incoming_id").value = String(j.id);
          form.setAttribute("data-bi-eingang-neu", j.neu ? "1" : "0");
          var f = j.felder || {};
          var betrieb = feld("betrieb_id");
          if (betrieb && j.betrieb_id && betrieb.tagName === "SELECT") {
            betrieb.value = String(j.betrieb_id);
            betrieb.disabled = true;
            var fest = document.createElement("input");
            fest.type = "hidden"; fest.name = "betrieb_id"; fest.value = String(j.betrieb_id);
            fest.setAttribute("data-bi-eingang-zusatz", "");
            form.appendChild(fest);
          }
          setze("invoice_number", f.invoice_number);
          setze("invoice_date", (f.invoice_date || "").slice(0, 10));
          if (j.e_rechnung || f.total_gross > 0) {
            ["total_net", "tax_19", "tax_7", "tax_other", "tax_other_rate", "total_gross"].forEach(function (n) { setze(n, f[n]); });
            teilzahlungZeigen(form);
          }
          if (j.e_rechnung) {
            var ref = feld("reference");
            if (ref) ref.value = String(f.reference || "").slice(0, 200);
          }
          setze("notes", f.notes);
          var k = j.kontakt || {};
          if (k.id && feld("contact_id")) feld("contact_id").value = String(k.id);
          else if (!feld("contact_id") && f.vendor_name) {
            setze("v_company", f.vendor_name); setze("v_vat_id", f.vendor_vat_id); setze("v_iban", f.vendor_iban);
          }
          var konto = j.konto || {};
          var kontoFeld = feld("expense_account_input");
          if (konto.id && kontoFeld && !kontoFeld.getAttribute("data-von-hand")) {
            kontoFeld.value = konto.label;
            feld("expense_account_id").value = String(konto.id);
          }
          if (j.e_rechnung) {
            ["invoice_number", "invoice_date", "total_net", "tax_19", "tax_7", "total_gross"].forEach(function (n) {
              var x = feld(n); if (x) { x.readOnly = true; x.setAttribute("data-bi-eingang-fest", ""); }
            });
          }
          if (stand) {
            var teile = [];
            if (j.e_rechnung) {
              teile.push((j.format || "E-Rechnung") + " erkannt: Rechnungsnummer, Daten, Referenz und Beträge stammen aus der Rechnung. Lieferant (Kontakt), Aufwandskonto und Notiz lassen sich anpassen.");
              if (j.fremdwaehrung) teile.push("Fremdwährung: gebucht wird der Euro-Betrag zum hinterlegten Kurs.");
              if (j.weitere_saetze) teile.push("Die Rechnung hat mehr als drei Steuersätze – die Aufteilung je Satz übernimmt die Buchung aus der Rechnung.");
            } else {
              teile.push(j.quelle === "pdf" ? "Vorschläge aus dem Text der PDF übernommen – bitte prüfen." : "Bitte die Angaben der Rechnung eintragen.");
            }
            if (j.hinweis) teile.push(j.hinweis + " Diese Rechnung wird verwendet.");
            stand.textContent = teile.join(" ");
            if (j.bearbeiten) {
              var ln = document.createElement("a");
              ln.href = j.bearbeiten; ln.target = "_blank"; ln.rel = "noopener";
              ln.className = "ms-1 bi-eingang-oeffnen";
              ln.textContent = "Eingangsrechnung #" + j.id + " öffnen";
              stand.appendChild(ln);
            }
          }
          var weiter = form.querySelector(".bi-eingang-weiterer");
          if (weiter && f.tax_other && (j.e_rechnung || f.total_gross > 0)) {
            weiter.textContent = "Weiterer Steuersatz " + String(f.tax_other_rate).replace(".", ",") + " %: " +
              Number(f.tax_other).toFixed(2).replace(".", ",") + " €";
            weiter.classList.remove("d-none");
          }
          var liste = form.querySelector(".bi-eingang-positionen");
          if (liste) {
            liste.textContent = "";
            (j.positionen || []).forEach(function (p) {
              var li = document.createElement("li");
              li.textContent = p.beschreibung + " – " + String(p.menge).replace(".", ",") + " × · " +
                Number(p.netto).toFixed(2).replace(".", ",") + " € netto · " + String(p.satz).replace(".", ",") + " %";
              liste.appendChild(li);
            });
          }
          vorschauZeigen(form, j.vorschau);
          eingabe.value = "";
        });
      })
      .catch(function () { if (stand) stand.textContent = "Keine Verbindung zum Server – die Datei wurde nicht hochgeladen."; });
  }
  // The file read by the server is shown beside the form, so the user can
  // compare what was recognised with the invoice itself.
  function vorschauZeigen(form, v) {
    var ablage = form.querySelector(".bi-eingang-vorschau");
    if (!ablage || !v || !v.url) return;
    ablage.textContent = "";
    var el;
    if (v.art === "bild") {
      el = document.createElement("img");
      el.alt = "Rechnungsdatei";
      el.className = "img-fluid";
    } else {
      el = document.createElement("iframe");
      el.title = v.art === "eansicht" ? "E-Rechnung" : "Rechnungsdatei";
      el.className = "w-100 border-0";
      el.style.height = "60vh";
      if (v.art === "eansicht") el.setAttribute("sandbox", "allow-scripts");
    }
    el.src = v.art === "pdf" ? v.url + "#view=FitH" : v.url;
    ablage.classList.remove("align-items-center", "justify-content-center");
    ablage.classList.add("flex-column");
    ablage.appendChild(el);
    var links = document.createElement("div");
    links.className = "small mt-1";
    var neu = document.createElement("a");
    neu.href = v.url; neu.target = "_blank"; neu.rel = "noopener"; neu.textContent = "In neuem Tab öffnen";
    links.appendChild(neu);
    if (v.ansicht) {
      var an = document.createElement("a");
      an.href = v.ansicht; an.target = "_blank"; an.rel = "noopener"; an.className = "ms-2"; an.textContent = "E-Rechnungsansicht";
      links.appendChild(an);
    }
    ablage.appendChild(links);
  }
  // Back to what the page delivered: hidden fields to their first values,
  // fixed fields free again, no preview.
  function eingangZuruecksetzen(form) {
    form.querySelectorAll("input[type=hidden]").forEach(function (h) {
      if (h.hasAttribute("data-bi-eingang-zusatz")) return;
      // A hidden field's value is its attribute, so the first one is kept aside.
      if (!h.hasAttribute("data-bi-anfang")) h.setAttribute("data-bi-anfang", h.value);
      else h.value = h.getAttribute("data-bi-anfang");
    });
    form.querySelectorAll("[data-bi-eingang-zusatz]").forEach(function (h) { h.remove(); });
    form.querySelectorAll("[data-bi-eingang-fest]").forEach(function (x) { x.readOnly = false; x.removeAttribute("data-bi-eingang-fest"); });
    var b = form.querySelector("select[name=betrieb_id]");
    if (b) b.disabled = false;
    form.removeAttribute("data-bi-eingang-neu");
    var liste = form.querySelector(".bi-eingang-positionen");
    if (liste) liste.textContent = "";
    var weiter = form.querySelector(".bi-eingang-weiterer");
    if (weiter) { weiter.textContent = ""; weiter.classList.add("d-none"); }
    var ablage = form.querySelector(".bi-eingang-vorschau");
    if (ablage && ablage.querySelector("iframe, img")) {
      ablage.textContent = "Rechnungsdatei hierher ziehen oder oben wählen";
      ablage.classList.remove("flex-column");
      ablage.classList.add("align-items-center", "justify-content-center");
    }
  }
  // Closing the dialog without a booking discards what it uploaded.
  wurzel.addEventListener("toggle", function (e) {
    var box = e.target;
    if (!box.matches || !box.matches("details.bankzeile-eingang") || box.open || box.closest(".bankzeile-erledigt")) return;
    var form = box.querySelector("form.bi-eingang");
    var id = form.querySelector("[name=incoming_id]").value;
    var d = form.querySelector("input[data-bi-eingang-datei]");
    if (d) d.removeAttribute("data-bi-lauf");
    if (id && form.getAttribute("data-bi-eingang-neu") === "1") verwerfen(form.querySelector("[name=csrf_token]").value, id);
    eingangZuruecksetzen(form);
    var stand = form.querySelector(".bi-eingang-stand");
    if (stand) stand.textContent = "";
  }, true);
  function eingangOeffnen(karte, mitDatei) {
    var box = karte && karte.querySelector("details.bankzeile-eingang");
    if (!box) return null;
    box.open = true;
    var form = box.querySelector("form.bi-eingang");
    if (mitDatei) { var d = form.querySelector("input[data-bi-eingang-datei]"); if (d) d.click(); }
    else { var n = form.querySelector("input[name=invoice_number]"); if (n) n.focus(); }
    return form;
  }
  // "Anpassen" of a recognised rule: the line's manual booking panel instead.
  wurzel.addEventListener("click", function (e) {
    var anpassen = e.target.closest && e.target.closest("[data-bi-manuell-oeffnen]");
    if (!anpassen) return;
    var karte = anpassen.closest(".bankzeile");
    var box = karte && karte.querySelector("details.bankzeile-manuell");
    if (!box) return;
    box.open = true;
    var erstes = box.querySelector("input:not([type=hidden]), select");
    if (erstes) erstes.focus();
  });
  wurzel.addEventListener("click", function (e) {
    var zu = e.target.closest && e.target.closest("[data-bi-eingang-schliessen]");
    if (zu) { var box = zu.closest("details"); if (box) box.open = false; return; }
    var knopf = e.target.closest && e.target.closest("[data-bi-eingang-oeffnen]");
    if (!knopf) return;
    e.preventDefault();
    eingangOeffnen(knopf.closest(".bankzeile"), knopf.getAttribute("data-bi-eingang-oeffnen") === "datei");
  });
  // A file dropped onto an outgoing line (or its preview) opens the dialog and is read at once.
  wurzel.addEventListener("dragover", function (e) {
    var karte = e.target.closest && e.target.closest(".bankzeile");
    if (karte && karte.querySelector("details.bankzeile-eingang") && e.dataTransfer && [].indexOf.call(e.dataTransfer.types || [], "Files") >= 0) e.preventDefault();
  });
  wurzel.addEventListener("drop", function (e) {
    var karte = e.target.closest && e.target.closest(".bankzeile");
    if (!karte || !karte.querySelector("details.bankzeile-eingang") || !e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    var form = eingangOeffnen(karte, false);
    var eingabe = form && form.querySelector("input[data-bi-eingang-datei]");
    if (!eingabe) return;
    eingabe.files = e.dataTransfer.files;
    eingangHochladen(form, eingabe);
  });
  function verwerfen(csrf, id) {
    var fd = new FormData();
    fd.append("csrf_token", csrf);
    fd.append("incoming_id", id);
    if (navigator.sendBeacon) navigator.sendBeacon("/finance/bank-import/incoming-invoice/verwerfen", fd);
  }
  // An upload of this page that was not booked is discarded when the page is left.
  window.addEventListener("pagehide", function () {
    wurzel.querySelectorAll("form[data-bi-eingang]").forEach(function (f) {
      var id = f.querySelector("[name=incoming_id]").value;
      if (id && f.getAttribute("data-bi-eingang-neu") === "1" && !f.closest(".bankzeile-erledigt"))
        verwerfen(f.querySelector("[name=csrf_token]").value, id);
    });
  });

  // --- paper receipt numbers ---------------------------------------------------
  function papiernummern(form, eingabe) {
    var karte = form.closest(".bankzeile");
    var liste = form.querySelector(".bi-papiernummern");
    var box = form.querySelector(".bi-papier");
    var n = eingabe.files ? eingabe.files.length : 0;
    if (box) box.classList.toggle("d-none", n === 0);
    if (!liste) return;
    liste.textContent = "";
    if (n === 0) return;
    var wert = function (name) { var x = form.querySelector("[name=" + name + "]"); return x ? x.value : ""; };
    var q = new URLSearchParams({ count: String(n),
      booking_date: (karte && karte.getAttribute("data-bi-tag")) || wurzel.getAttribute("data-bi-heute") || "",
      debit_account_id: wert("debit_account_id"), credit_account_id: wert("credit_account_id"),
      bank_account_id: (karte && karte.getAttribute("data-bank-account")) || "" });
    fetch("/finance/paper-receipt-preview?" + q.toString(), { credentials: "same-origin" })
      .then(function (a) { return a.json(); })
      .then(function (j) {
        if (j && j.ok) liste.textContent = "Vorgesehene Papier-Beleg-Nr.: " + (j.numbers || []).join(", ");
      })
      .catch(function () { liste.textContent = ""; });
  }

  // --- bulk panel --------------------------------------------------------------
  var stapel = document.getElementById("bi-stapel");
  var stapelIDs = document.getElementById("bi-stapel-ids");
  function stapelFuellen() {
    if (!stapel || !stapelIDs) return;
    stapelIDs.textContent = "";
    var konten2 = {};
    wurzel.querySelectorAll("input.bi-wahl:checked").forEach(function (b) {
      var i = document.createElement("input");
      i.type = "hidden";
      i.name = "tx_ids[]";
      i.value = b.value;
      stapelIDs.appendChild(i);
      konten2[b.getAttribute("data-bank-konto")] = true;
    });
    var tab = (document.querySelector("#bankimport-filter input[name=tab]") || {}).value;
    var feld = stapel.querySelector(tab === "outgoing" ? "#bi-st-haben" : "#bi-st-soll");
    var keys = Object.keys(konten2);
    if (!feld) return;
    if (keys.length === 1) {
      var k = null;
      for (var j = 0; j < konten.length; j++) if (String(konten[j].id) === keys[0]) k = konten[j];
      if (k) {
        feld.value = k.label;
        feld.dispatchEvent(new Event("change", { bubbles: true }));
      }
      feld.placeholder = "";
    } else if (keys.length > 1) {
      feld.value = "";
      feld.placeholder = "Automatisch je Bankkonto";
    }
  }
  var oeffnen = document.getElementById("bi-stapel-oeffnen");
  if (oeffnen && stapel) oeffnen.addEventListener("click", function () { stapel.classList.toggle("d-none"); stapelFuellen(); });
  var alle = document.getElementById("bi-alle");
  if (alle) alle.addEventListener("change", function () {
    wurzel.querySelectorAll(".bankzeile:not(.opacity-75) input.bi-wahl").forEach(function (b) { b.checked = alle.checked; });
    stapelFuellen();
  });
})();
