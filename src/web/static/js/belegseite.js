// The document page: the payment amount that follows the cash-discount
// deadline, the due date that follows the document date, the customer's
// flat discount and cash discount taken over on request, the project
// choice, the copy button, the invoice kind that saves at once and the
// delivery address choice offered on arrival. Server data are read from the
// JSON block and the data attributes and written as text only.
(function () {
  "use strict";
  var daten = {};
  var el = document.getElementById("beleg-daten");
  if (el) {
    try { daten = JSON.parse(el.textContent) || {}; } catch (e) { daten = {}; }
  }
  window.KH_BELEG = daten;

  var zahl = window.khZahl;
  function betragDE(n) {
    return n.toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }

  // Payment amount: on or before the deadline the open amount less the
  // discount, after it the full amount; a typed amount stays.
  var zf = document.getElementById("beleg-zahlung-form");
  if (zf && zf.getAttribute("data-skonto") === "1") {
    var datum = zf.querySelector('input[name="payment_date"]');
    var betrag = zf.querySelector('input[name="amount"]');
    var hinweis = document.getElementById("beleg-zahlung-hinweis");
    var vonHand = false;
    betrag.addEventListener("input", function () { vonHand = true; });
    var folgen = function () {
      if (vonHand) return;
      var offen = zahl(zf.getAttribute("data-offen"));
      var frist = zf.getAttribute("data-skonto-frist") || "";
      var abzug = zahl(zf.getAttribute("data-skonto-betrag"));
      if (datum.value && frist && datum.value <= frist) {
        betrag.value = betragDE(Math.max(0, offen - abzug));
        hinweis.textContent = "abzgl. " + zf.getAttribute("data-skonto-pct").replace(".", ",") + " % Skonto (" + betragDE(abzug) + ")";
      } else {
        betrag.value = betragDE(offen);
        hinweis.textContent = "voller Betrag – Skontofrist abgelaufen";
      }
    };
    datum.addEventListener("change", folgen);
    folgen();
  }

  // The due date follows the document date by the payment term (the
  // customer's, else the business's) until the user sets one.
  var kDatum = document.getElementById("k-date");
  var kFaellig = document.getElementById("k-due");
  // The term is read at each change: choosing a customer sets it anew.
  var zielTage = function () { return parseInt(kFaellig.getAttribute("data-faelligkeit-tage") || "0", 10); };
  if (kDatum && kFaellig && kFaellig.hasAttribute("data-faelligkeit-tage")) {
    var plusTage = function (datum, n) {
      var t = new Date(datum + "T12:00:00Z");
      if (!/^\d{4}-\d{2}-\d{2}$/.test(datum) || isNaN(t.getTime())) return "";
      t.setUTCDate(t.getUTCDate() + n);
      return t.toISOString().slice(0, 10);
    };
    var vonHandGesetzt = kFaellig.value !== "" && kFaellig.value !== plusTage(kDatum.value, zielTage());
    kFaellig.addEventListener("input", function () { vonHandGesetzt = true; });
    kDatum.addEventListener("change", function () {
      var neu = zielTage() > 0 ? plusTage(kDatum.value, zielTage()) : "";
      if (!vonHandGesetzt && neu) kFaellig.value = neu;
    });
  }

  // The customer's cash discount into the form, only when asked for: a
  // removed discount stays removed.
  document.querySelectorAll("[data-kh-skonto-pct]").forEach(function (b) {
    b.addEventListener("click", function () {
      var pct = document.getElementById("k-spct");
      var tage = document.getElementById("k-sdays");
      if (pct) pct.value = b.getAttribute("data-kh-skonto-pct");
      if (tage) tage.value = b.getAttribute("data-kh-skonto-tage");
    });
  });

  // The customer's flat discount into the global discount.
  document.querySelectorAll("[data-kh-pauschal]").forEach(function (b) {
    b.addEventListener("click", function () {
      var feld = document.getElementById("k-gd");
      var art = document.querySelector('select[name="global_discount_type"]');
      if (feld) feld.value = b.getAttribute("data-kh-pauschal");
      if (art) art.value = "percent";
      b.remove();
    });
  });

  // The project choice: the label picks the option, which may also fill an
  // empty customer.
  var projekt = document.getElementById("k-projekt");
  if (projekt) {
    projekt.addEventListener("change", function () {
      var id = document.getElementById("k-projekt-id");
      var opts = document.querySelectorAll("#k-projekte option");
      for (var i = 0; i < opts.length; i++) {
        if (opts[i].value === projekt.value) {
          id.value = opts[i].getAttribute("data-id");
          var kunde = document.getElementById("beleg-kunde-id");
          var kid = opts[i].getAttribute("data-kunde");
          if (kunde && (!kunde.value || kunde.value === "0") && kid && kid !== "0") {
            kunde.value = kid;
            var suche = document.getElementById("beleg-kunde-suche");
            if (suche) suche.value = opts[i].getAttribute("data-kunde-name");
          }
          return;
        }
      }
    });
    var weg = document.getElementById("k-projekt-entfernen");
    if (weg) weg.addEventListener("click", function () {
      document.getElementById("k-projekt-id").value = "0";
      projekt.value = "";
    });
  }

  // Changing the invoice kind saves the header at once.
  document.querySelectorAll("[data-sofort-speichern]").forEach(function (f) {
    f.addEventListener("change", function () { if (f.form) f.form.submit(); });
  });

  document.querySelectorAll("[data-kh-kopieren]").forEach(function (b) {
    b.addEventListener("click", function () {
      var f = document.getElementById(b.getAttribute("data-kh-kopieren"));
      if (f && navigator.clipboard) navigator.clipboard.writeText(f.value);
    });
  });

  // The delivery-address choice opens by itself once per document and
  // browser session.
  if (daten.lieferadresseFragen && daten.id) {
    var schluessel = "kh_la_gefragt_" + daten.id;
    var gefragt = false;
    try { gefragt = sessionStorage.getItem(schluessel) === "1"; } catch (e) { gefragt = true; }
    var waehlen = document.getElementById("beleg-lieferanschrift-waehlen");
    if (!gefragt && waehlen) {
      setTimeout(function () {
        try { sessionStorage.setItem(schluessel, "1"); } catch (e) { /* no storage */ }
        waehlen.click();
      }, 300);
    }
  }
})();

// The project documents dialog of the attachment box: taking over is
// possible once something is chosen and the chosen files fit the space left.
(function () {
  "use strict";
  function pruefen(form) {
    var rest = window.khZahl(form.getAttribute("data-rest-bytes"));
    var summe = 0, gewaehlt = 0;
    form.querySelectorAll("input[name=dok]:checked").forEach(function (c) {
      gewaehlt++;
      summe += window.khZahl(c.getAttribute("data-groesse"));
    });
    var knopf = form.querySelector("[type=submit]");
    if (knopf) knopf.disabled = gewaehlt === 0 || summe > rest;
  }
  document.addEventListener("change", function (e) {
    var form = e.target && e.target.closest ? e.target.closest("#anhang-projekt") : null;
    if (form) pruefen(form);
  });
})();
