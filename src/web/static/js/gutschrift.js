// The running preview of the credit-note form: the same rule as the server,
// which decides. Each line adds its net (in ten-thousandths) to its rate's
// group; a group's VAT follows from its net in cents, rounded once (from the
// exact gross for an invoice priced in gross amounts).
(function () {
  var zahl = window.khZahl;
  function euro(x) { return x.toLocaleString("de-DE", {minimumFractionDigits: 2, maximumFractionDigits: 2}) + " €"; }
  // The server's rounding: scaled, cut to 15 significant digits, halves away
  // from zero (the amounts here are magnitudes).
  function gerundet(x, stellen) { return Math.round(Number((x * Math.pow(10, stellen)).toPrecision(15))); }
  // Data attributes carry machine numbers ("8.395"), never German input.
  function wert(text) { var n = parseFloat(text); return isFinite(n) ? n : 0; }
  var form = document.getElementById("gutschrift-form");
  var ausBrutto = form.dataset.ausBrutto === "1", freiOhneSatz = form.dataset.freiOhneSatz === "1";
  var offen = zahl(document.getElementById("gutschrift-betraege").dataset.offen);
  function vorschau() {
    var gruppen = {};
    function dazu(satz, netto4) {
      var h = gerundet(satz, 2);
      gruppen[h] = (gruppen[h] || 0) + netto4;
    }
    // net in cents of a gross amount at the rate
    function nettoAusBrutto(brutto, satz) { return satz > 0 ? gerundet(brutto / (1 + satz / 100), 2) : gerundet(brutto, 2); }
    form.querySelectorAll(".gutschrift-zeile").forEach(function (z) {
      var an = z.querySelector("input[type=checkbox]").checked;
      var modus = z.querySelector(".gutschrift-modus").value;
      z.querySelector(".gutschrift-menge").hidden = modus !== "qty";
      z.querySelector(".gutschrift-betrag").hidden = modus !== "amount";
      z.querySelector(".gutschrift-grund").hidden = modus !== "amount";
      if (!an) return;
      var brutto = Math.abs(wert(z.dataset.brutto)), netto = Math.abs(wert(z.dataset.netto));
      var menge = Math.abs(wert(z.dataset.menge)), satz = wert(z.dataset.satz);
      if (modus === "amount") {
        var b = Math.min(gerundet(Math.max(zahl(z.querySelector(".gutschrift-betrag").value), 0), 2), gerundet(brutto, 2));
        if (b > 0) dazu(satz, 100 * nettoAusBrutto(b / 100, satz));
      } else if (menge > 0) {
        var m = Math.min(Math.max(zahl(z.querySelector(".gutschrift-menge").value), 0), menge);
        if (m > 0) dazu(satz, gerundet(netto * (m / Math.max(menge, 0.0001)), 4));
      }
    });
    var frei = Math.max(zahl(document.getElementById("gs-betrag").value), 0);
    if (frei > 0) {
      var freiSatz = freiOhneSatz ? 0 : zahl(document.getElementById("gs-satz").value);
      dazu(freiSatz, 100 * nettoAusBrutto(frei, freiSatz));
    }
    var cent = 0;
    Object.keys(gruppen).forEach(function (h) {
      var n4 = gruppen[h], nettoCt = Math.round(n4 / 100), satzH = Number(h);
      var steuerCt = ausBrutto ? Math.round(n4 * (10000 + satzH) / 1000000) - nettoCt : Math.round(nettoCt * satzH / 10000);
      cent += nettoCt + steuerCt;
    });
    var summe = cent / 100;
    var mindert = Math.min(summe, offen), erstatten = Math.round((summe - mindert) * 100) / 100;
    document.getElementById("gutschrift-vorschau").textContent = "Gutschrift " + euro(summe) + ": " + euro(mindert) +
      " mindern die offene Forderung, " + euro(erstatten) + " sind zu erstatten.";
  }
  form.addEventListener("input", vorschau);
  form.addEventListener("change", vorschau);
  vorschau();
})();
