// The running preview of the credit-note form: the same rule as the server,
// which decides.
(function () {
  var zahl = window.khZahl;
  function euro(x) { return x.toLocaleString("de-DE", {minimumFractionDigits: 2, maximumFractionDigits: 2}) + " €"; }
  var form = document.getElementById("gutschrift-form");
  var offen = zahl(document.getElementById("gutschrift-betraege").dataset.offen);
  function vorschau() {
    var summe = 0;
    form.querySelectorAll(".gutschrift-zeile").forEach(function (z) {
      var an = z.querySelector("input[type=checkbox]").checked;
      var modus = z.querySelector(".gutschrift-modus").value;
      z.querySelector(".gutschrift-menge").hidden = modus !== "qty";
      z.querySelector(".gutschrift-betrag").hidden = modus !== "amount";
      z.querySelector(".gutschrift-grund").hidden = modus !== "amount";
      if (!an) return;
      var brutto = Math.abs(zahl(z.dataset.brutto)), menge = Math.abs(zahl(z.dataset.menge));
      if (modus === "amount") {
        summe += Math.min(Math.max(zahl(z.querySelector(".gutschrift-betrag").value), 0), brutto);
      } else if (menge > 0) {
        var m = Math.min(Math.max(zahl(z.querySelector(".gutschrift-menge").value), 0), menge);
        summe += brutto * m / menge;
      }
    });
    summe += Math.max(zahl(document.getElementById("gs-betrag").value), 0);
    summe = Math.round(summe * 100) / 100;
    var mindert = Math.min(summe, offen), erstatten = Math.round((summe - mindert) * 100) / 100;
    document.getElementById("gutschrift-vorschau").textContent = "Gutschrift " + euro(summe) + ": " + euro(mindert) +
      " mindern die offene Forderung, " + euro(erstatten) + " sind zu erstatten.";
  }
  form.addEventListener("input", vorschau);
  form.addEventListener("change", vorschau);
  vorschau();
})();
