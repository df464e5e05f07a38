// Task pages: the search box of the list hides rows in the browser; the
// link pickers of the form add a chosen record as a hidden "links" value.
(function () {
  "use strict";
  var suche = document.getElementById("aufgaben-suche");
  if (suche) {
    suche.addEventListener("input", function () {
      var q = suche.value.trim().toLowerCase();
      var sichtbar = 0;
      document.querySelectorAll("#aufgaben-liste .aufgabe-zeile").forEach(function (tr) {
        var treffer = !q || (tr.getAttribute("data-suche") || "").toLowerCase().indexOf(q) >= 0;
        tr.hidden = !treffer;
        if (treffer) sichtbar++;
      });
      var leer = document.getElementById("aufgaben-leer");
      if (leer) leer.hidden = sichtbar > 0;
    });
  }
  var liste = document.getElementById("link-auswahl-liste");
  if (!liste) return;
  function vorhanden(key) {
    return !!liste.querySelector('input[name="links"][value="' + key + '"]');
  }
  document.querySelectorAll(".link-picker").forEach(function (sel) {
    sel.addEventListener("change", function () {
      if (!sel.value) return;
      var key = sel.getAttribute("data-art") + ":" + sel.value;
      if (!vorhanden(key)) {
        var chip = document.createElement("span");
        chip.className = "badge text-bg-light border me-1 mb-1 link-chip";
        chip.textContent = sel.getAttribute("data-art-name") + ": " + sel.options[sel.selectedIndex].text + " ";
        var h = document.createElement("input");
        h.type = "hidden";
        h.name = "links";
        h.value = key;
        var x = document.createElement("button");
        x.type = "button";
        x.className = "btn-close btn-close-sm ms-1 link-entfernen";
        x.setAttribute("aria-label", "entfernen");
        chip.appendChild(h);
        chip.appendChild(x);
        liste.appendChild(chip);
      }
      sel.value = "";
    });
  });
  liste.addEventListener("click", function (e) {
    var x = e.target.closest(".link-entfernen");
    if (x) x.closest(".link-chip").remove();
  });
})();
