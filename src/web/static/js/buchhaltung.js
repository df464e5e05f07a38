// The ledger pages: the account picker over the chart of accounts, rows
// that open the booking, the due date of a new standing order following
// its start, and the hand-booking form (VAT recalculation, proposals from
// the chosen account, swapping debit and credit, the SEPA and
// paper-receipt rows).
(function () {
  "use strict";

  function konten() {
    var t = document.getElementById("kh-konten");
    if (!t) return [];
    return Array.prototype.map.call(t.content.querySelectorAll("option"), function (o) {
      return { id: o.dataset.id, nummer: o.dataset.nummer, name: o.dataset.name, art: o.dataset.art,
               satz: o.dataset.satz || "", steuerart: o.dataset.steuerart || "", label: o.textContent };
    });
  }
  var liste = konten();

  function kontoZuText(text) {
    var t = (text || "").trim();
    if (!t) return null;
    var lt = t.toLowerCase();
    for (var i = 0; i < liste.length; i++) {
      var k = liste[i];
      if (k.label.toLowerCase() === lt || k.nummer === t || k.name.toLowerCase() === lt ||
          (k.nummer + " " + k.name).toLowerCase() === lt) return k;
    }
    var m = /^(\d{1,10})\b/.exec(t);
    if (m) for (var j = 0; j < liste.length; j++) if (liste[j].nummer === m[1]) return liste[j];
    return null;
  }
  function kontoZuID(id) {
    for (var i = 0; i < liste.length; i++) if (liste[i].id === String(id)) return liste[i];
    return null;
  }

  // One picker: a text field, its hidden id and a suggestion list.
  function kontowahl(feld) {
    var versteckt = document.getElementById(feld.dataset.khKontowahl);
    var box = feld.parentElement.querySelector(".kh-kontovorschlaege");
    var aktiv = -1;
    if (versteckt && versteckt.value && !feld.value) {
      var k0 = kontoZuID(versteckt.value);
      if (k0) feld.value = k0.label;
    }
    function setzen(k) {
      feld.value = k ? k.label : feld.value;
      if (versteckt) versteckt.value = k ? k.id : "";
      box.hidden = true;
      feld.dispatchEvent(new CustomEvent("kh-konto", { bubbles: true, detail: k }));
    }
    function zeigen() {
      var q = feld.value.trim().toLowerCase();
      box.innerHTML = "";
      aktiv = -1;
      if (!q) { box.hidden = true; return; }
      var treffer = liste.filter(function (k) {
        return k.label.toLowerCase().indexOf(q) >= 0 || k.nummer.indexOf(q) >= 0 || k.name.toLowerCase().indexOf(q) >= 0;
      }).slice(0, 25);
      treffer.forEach(function (k) {
        var a = document.createElement("button");
        a.type = "button";
        a.className = "list-group-item list-group-item-action py-1";
        a.textContent = k.nummer + " – " + k.name;
        a.addEventListener("mousedown", function (e) { e.preventDefault(); setzen(k); });
        a._konto = k;
        box.appendChild(a);
      });
      box.hidden = treffer.length === 0;
    }
    feld.addEventListener("input", function () { if (versteckt) versteckt.value = ""; zeigen(); });
    feld.addEventListener("keydown", function (e) {
      var eintraege = box.querySelectorAll("button");
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        if (!eintraege.length) return;
        e.preventDefault();
        aktiv = (aktiv + (e.key === "ArrowDown" ? 1 : eintraege.length - 1)) % eintraege.length;
        eintraege.forEach(function (b, i) { b.classList.toggle("active", i === aktiv); });
      } else if (e.key === "Enter" && !box.hidden && aktiv >= 0) {
        e.preventDefault();
        setzen(eintraege[aktiv]._konto);
      } else if (e.key === "Escape") {
        box.hidden = true;
      }
    });
    feld.addEventListener("blur", function () {
      box.hidden = true;
      var k = kontoZuText(feld.value);
      var vorher = versteckt ? versteckt.value : "";
      if (versteckt) versteckt.value = k ? k.id : "";
      if (k) feld.value = k.label;
      // An account typed rather than picked is chosen all the same.
      if (versteckt && versteckt.value !== vorher)
        feld.dispatchEvent(new CustomEvent("kh-konto", { bubbles: true, detail: k }));
    });
    feld._setzen = setzen;
  }
  document.querySelectorAll("[data-kh-kontowahl]").forEach(kontowahl);

  // Journal rows open the booking.
  document.querySelectorAll("#journal-tabelle tr[data-href]").forEach(function (tr) {
    tr.style.cursor = "pointer";
    tr.addEventListener("click", function (e) {
      if (e.target.closest("a, button, form")) return;
      window.location.href = tr.dataset.href;
    });
  });

  // A new standing order: "Nächste Fälligkeit" follows "Beginn" until the
  // user sets it, so that no month from the start on is left out.
  document.querySelectorAll("[data-kh-folgt]").forEach(function (naechste) {
    var beginn = document.getElementById(naechste.dataset.khFolgt);
    if (!beginn) return;
    var folgt = true;
    naechste.addEventListener("input", function () { folgt = false; });
    beginn.addEventListener("input", function () { if (folgt) naechste.value = beginn.value; });
    beginn.addEventListener("change", function () { if (folgt) naechste.value = beginn.value; });
  });

  var form = document.getElementById("buchung-formular");
  if (!form) return;
  function zahl(t) { return window.khZahl(t, null); }
  function de(v, n) { return v.toFixed(n).replace(".", ","); }
  var brutto = document.getElementById("bf-brutto"), netto = document.getElementById("bf-netto"),
      ust = document.getElementById("bf-ustbetrag"), satz = document.getElementById("bf-satz"),
      hand = document.getElementById("bf-hand"), schalter = document.getElementById("bf-ust"),
      abw = document.getElementById("bf-abweichung"), hinweis = document.getElementById("bf-hinweis"),
      art = document.getElementById("bf-steuerart");
  // What the user set by hand stays; the switch set by a proposal goes
  // off again when no chosen account brings a tax of its own.
  var satzVonHand = false, artVonHand = false, schalterVonHand = false, vorgeschlagen = false;
  function rate() { return zahl(satz.value) || 0; }
  function pruefen() {
    var b = zahl(brutto.value), n = zahl(netto.value), u = zahl(ust.value);
    if (schalter.checked && b !== null && n !== null && u !== null && Math.abs(n + u - b) > 0.02) {
      abw.textContent = "Netto + Umsatzsteuer weichen um " + de(Math.abs(n + u - b), 2) + " € vom Bruttobetrag ab.";
      abw.hidden = false;
    } else {
      abw.hidden = true;
    }
  }
  function ausBrutto() {
    if (hand.checked || !schalter.checked) return pruefen();
    var b = zahl(brutto.value);
    if (b === null) return;
    // Net and VAT in cents, as they are booked: the VAT is what the
    // rounded net leaves of the gross.
    var n = Math.round(b / (1 + rate() / 100) * 100) / 100;
    netto.value = de(n, 2);
    ust.value = de(b - n, 2);
    pruefen();
  }
  brutto.addEventListener("input", ausBrutto);
  netto.addEventListener("input", function () {
    if (hand.checked) return pruefen();
    var n = zahl(netto.value);
    if (n === null) return;
    var u = n * rate() / 100;
    ust.value = de(u, 2);
    brutto.value = de(n + u, 2);
    pruefen();
  });
  ust.addEventListener("input", function () {
    if (hand.checked || rate() === 0) return pruefen();
    var u = zahl(ust.value);
    if (u === null) return;
    var n = Math.round(u * 100 / rate() * 100) / 100;
    netto.value = de(n, 2);
    brutto.value = de(n + u, 2);
    pruefen();
  });
  satz.addEventListener("change", function () { satzVonHand = true; ausBrutto(); });
  art.addEventListener("change", function () { artVonHand = true; });
  function handSchalter() { satz.disabled = hand.checked; pruefen(); }
  hand.addEventListener("change", handSchalter);
  // A disabled select is not posted: the rate goes along in the form's name.
  form.addEventListener("submit", function () { satz.disabled = false; });
  function ustZeigen() {
    form.querySelector(".kh-ust-felder").hidden = !schalter.checked;
    ausBrutto();
  }
  schalter.addEventListener("change", function () { schalterVonHand = true; ustZeigen(); });
  handSchalter();

  // Tax is proposed only from an account's own tax key (an automatic
  // account such as "Wareneingang 19 % Vorsteuer", a fixed DATEV key):
  // postage, insurance or rent bring none, and then none is proposed.
  function eigeneSteuer() {
    var ids = [document.getElementById("bf-soll-id"), document.getElementById("bf-haben-id")];
    for (var i = 0; i < ids.length; i++) {
      var k = ids[i] && ids[i].value ? kontoZuID(ids[i].value) : null;
      if (k && k.satz) return k;
    }
    return null;
  }
  form.addEventListener("kh-konto", function (e) {
    if (!e.target.dataset.khKontoseite) return;
    var k = eigeneSteuer();
    if (!k) {
      if (vorgeschlagen && !schalterVonHand) {
        schalter.checked = false;
        ustZeigen();
      }
      if (vorgeschlagen) hinweis.textContent = "";
      vorgeschlagen = false;
      return;
    }
    var r = k.satz.replace(",", ".");
    if (!satzVonHand) {
      var opt = Array.prototype.find.call(satz.options, function (o) { return parseFloat(o.value) === parseFloat(r); });
      if (opt) satz.value = opt.value;
    }
    if (!artVonHand && k.steuerart) art.value = k.steuerart;
    if (parseFloat(r) > 0 && !schalterVonHand) { schalter.checked = true; ustZeigen(); }
    vorgeschlagen = true;
    hinweis.textContent = "Vorschlag aus dem Steuerschlüssel des Kontos " + k.nummer + " (" + k.satz + " % " +
                          (k.steuerart === "output" ? "Umsatzsteuer" : "Vorsteuer") + ").";
  });

  var tauschen = document.getElementById("soll-haben-tauschen");
  if (tauschen) tauschen.addEventListener("click", function () {
    var s = document.getElementById("bf-soll"), h = document.getElementById("bf-haben");
    var si = document.getElementById("bf-soll-id"), hi = document.getElementById("bf-haben-id");
    var t = s.value; s.value = h.value; h.value = t;
    t = si.value; si.value = hi.value; hi.value = t;
    var box = document.getElementById("buchung-richtung");
    if (box) box.hidden = true;
  });

  var sepa = document.getElementById("bf-sepa");
  sepa.addEventListener("change", function () { form.querySelector(".kh-sepa-felder").hidden = !sepa.checked; });

  var dateien = document.getElementById("bf-belege");
  dateien.addEventListener("change", function () {
    var zeile = document.getElementById("bf-papier"), vorschau = document.getElementById("bf-papiervorschau");
    zeile.hidden = dateien.files.length === 0;
    if (!dateien.files.length) return;
    var q = new URLSearchParams({
      debit_account_id: document.getElementById("bf-soll-id").value || "0",
      credit_account_id: document.getElementById("bf-haben-id").value || "0",
      bank_account_id: document.getElementById("bf-absender").value || "0",
      booking_date: document.getElementById("bf-datum").value,
      count: String(dateien.files.length)
    });
    fetch("/finance/bookings/paper-receipt-preview?" + q.toString(), { credentials: "same-origin", headers: { "X-Requested-With": "fetch" } })
      .then(function (r) { return r.json(); })
      .then(function (j) { vorschau.textContent = j.ok ? j.numbers.join(" · ") : "Nummer konnte nicht ermittelt werden."; })
      .catch(function () { vorschau.textContent = "Nummer konnte nicht ermittelt werden."; });
  });
})();
