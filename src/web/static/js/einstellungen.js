/* Settings page: fill the VAT rate form from a row, show a mailbox's edit
   row, copy the cron URL. */
(function () {
  "use strict";
  // Partial page loads run the page's scripts again: bind once, and look the
  // elements up at the time of the click.
  if (window.khEinstellungenGebunden) return;
  window.khEinstellungenGebunden = true;
  function titel() { return document.getElementById("vat-titel"); }

  function vatFuellen(daten) {
    Object.keys(daten).forEach(function (name) {
      var feld = document.getElementById("vat-" + name);
      if (!feld) return;
      var wert = daten[name];
      if (feld.type === "checkbox") {
        feld.checked = typeof wert === "number" && wert !== 0;
      } else {
        feld.value = wert === null || wert === undefined ? "" : String(wert);
      }
    });
    if (titel()) titel().textContent = "Steuersatz bearbeiten";
    var karte = document.getElementById("vat-formular-karte");
    if (karte) karte.scrollIntoView({ behavior: "smooth", block: "start" });
  }

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (!(t instanceof Element)) return;
    var bearbeiten = t.closest("[data-kh-vat-bearbeiten]");
    if (bearbeiten) {
      try {
        vatFuellen(JSON.parse(bearbeiten.getAttribute("data-kh-vat-bearbeiten")));
      } catch (err) {
        /* a broken row leaves the form as it is */
      }
      return;
    }
    if (t.closest("[data-kh-vat-abbrechen]")) {
      var id = document.getElementById("vat-id");
      window.setTimeout(function () {
        if (id) id.value = "";
        if (titel()) titel().textContent = "Steuersatz anlegen";
      }, 0);
      return;
    }
    var umschalten = t.closest("[data-kh-umschalten]");
    if (umschalten) {
      var zeile = document.getElementById(umschalten.getAttribute("data-kh-umschalten"));
      if (zeile) zeile.hidden = !zeile.hidden;
      return;
    }
    var kopieren = t.closest("[data-kh-kopieren]");
    if (kopieren) {
      var feld = document.getElementById(kopieren.getAttribute("data-kh-kopieren"));
      if (!feld) return;
      feld.select();
      if (navigator.clipboard) {
        navigator.clipboard.writeText(feld.value).catch(function () { document.execCommand("copy"); });
      } else {
        document.execCommand("copy");
      }
    }
  });
})();
