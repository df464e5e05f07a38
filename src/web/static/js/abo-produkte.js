// Subscription products: on the list the search, the category filter and
// sorting by column in the browser; on the form the gross price coupled with
// the net price at the rate, the rate taken from the list of tax rates, the
// day field of the rule "day_of_month" and the price per year.
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };

  var tabelle = $("ap-tabelle");
  if (tabelle) {
    var suche = $("ap-suche"), kat = $("ap-kategorie");
    var zeilen = function () { return Array.prototype.slice.call(tabelle.tBodies[0].rows); };
    var filtern = function () {
      var q = (suche.value || "").trim().toLowerCase(), k = kat.value, sichtbar = 0;
      zeilen().forEach(function (z) {
        var passt = (!q || (z.getAttribute("data-suchtext") || "").toLowerCase().indexOf(q) >= 0) &&
          (k === "" || z.getAttribute("data-kategorie") === k);
        z.hidden = !passt;
        if (passt) sichtbar++;
      });
      var leer = $("ap-keine-treffer");
      if (leer) leer.hidden = sichtbar > 0;
    };
    suche.addEventListener("input", filtern);
    kat.addEventListener("change", filtern);
    Array.prototype.forEach.call(tabelle.tHead.rows[0].cells, function (th, i) {
      var art = th.getAttribute("data-sortieren");
      if (!art) return;
      var auf = true;
      th.addEventListener("click", function () {
        var liste = zeilen();
        liste.sort(function (a, b) {
          var x = a.cells[i].getAttribute("data-sortwert") || "", y = b.cells[i].getAttribute("data-sortwert") || "";
          var c = art === "zahl" ? (parseFloat(x) || 0) - (parseFloat(y) || 0) : x.localeCompare(y, "de");
          return auf ? c : -c;
        });
        auf = !auf;
        liste.forEach(function (z) { tabelle.tBodies[0].appendChild(z); });
      });
    });
  }

  var form = $("ap-formular");
  if (!form) return;
  var netto = $("ap-netto"), brutto = $("ap-brutto"), satz = $("ap-satz"), wahl = $("ap-satzwahl");
  var regel = $("ap-regel"), tagBlock = $("ap-tag-block"), periode = $("ap-periode"), hoch = $("ap-hochrechnung");
  var JE_JAHR = { week: 52, biweek: 26, month: 12, bimonth: 6, quarter: 4, halfyear: 2, year: 1 };
  var zahl = window.khZahl;
  var de = function (v, n) { return v.toFixed(n).replace(".", ","); };
  var r4 = function (v) { return Math.round(v * 10000) / 10000; };
  var faktor = function () { return 1 + zahl(satz.value) / 100; };
  var jahr = function () {
    if (!hoch) return;
    var n = zahl(netto.value), k = JE_JAHR[periode.value] || 12;
    hoch.textContent = de(n, 2) + " € je Abrechnung · " + de(n * k, 2) + " € im Jahr";
  };
  var bruttoAusNetto = function () { brutto.value = de(r4(zahl(netto.value) * faktor()), 2); jahr(); };
  var nettoAusBrutto = function () { netto.value = de(r4(zahl(brutto.value) / faktor()), 4); jahr(); };
  netto.addEventListener("input", bruttoAusNetto);
  brutto.addEventListener("input", nettoAusBrutto);
  satz.addEventListener("input", bruttoAusNetto);
  periode.addEventListener("change", jahr);
  wahl.addEventListener("change", function () {
    if (wahl.value === "") { satz.readOnly = false; return; }
    satz.value = wahl.value.replace(".", ",");
    satz.readOnly = true;
    bruttoAusNetto();
  });
  var tag = function () { tagBlock.hidden = regel.value !== "day_of_month"; };
  regel.addEventListener("change", tag);
  tag();
  bruttoAusNetto();
})();
