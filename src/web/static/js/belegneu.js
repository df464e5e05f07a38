// The plain entry forms of new documents: further line rows by a button;
// a new row takes the header tax rate as its line tax rate.
(function () {
  "use strict";
  var knopf = document.getElementById("belegneu-zeile");
  var tabelle = document.getElementById("belegneu-zeilen");
  if (!knopf || !tabelle) return;
  knopf.addEventListener("click", function () {
    var tbody = tabelle.querySelector("tbody");
    var vorlage = tbody.querySelector("tr");
    if (!vorlage) return;
    var neu = vorlage.cloneNode(true);
    neu.querySelectorAll("input").forEach(function (f) {
      if (f.name === "item_qty[]") f.value = "1";
      else if (f.name === "item_discount_pct[]") f.value = "0";
      else if (f.name === "item_tax_rate[]") {
        var satz = document.getElementById("bn-satz");
        f.value = satz ? satz.value : "19";
      } else f.value = "";
    });
    tbody.appendChild(neu);
  });
})();
