// Document mail form: the running total of the chosen attachments (the
// document's own files, the automatic ones and further files) against the
// limit of one mail. The document's PDF and XML are made when sending and
// come on top; the server has the last word.
(function () {
  "use strict";
  var form = document.getElementById("beleg-mail-formular");
  var anzeige = document.getElementById("mail-anhang-summe");
  if (!form || !anzeige) return;
  var grenze = parseInt(form.getAttribute("data-max-bytes"), 10) || 0;
  function mb(b) {
    return (b / 1048576).toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " MB";
  }
  function rechnen() {
    var summe = 0;
    form.querySelectorAll("input[type=checkbox][data-groesse]").forEach(function (b) {
      if (b.checked) summe += parseInt(b.getAttribute("data-groesse"), 10) || 0;
    });
    form.querySelectorAll("input[type=file]").forEach(function (f) {
      Array.prototype.forEach.call(f.files || [], function (x) { summe += x.size; });
    });
    var zuViel = grenze > 0 && summe > grenze;
    anzeige.textContent = "Gewählte Anhänge: " + mb(summe) + " von höchstens " + mb(grenze) +
      (zuViel ? " – zu groß, bitte Dateien abwählen" : "");
    anzeige.classList.toggle("text-danger", zuViel);
  }
  form.addEventListener("change", rechnen);
  rechnen();

  // The text names the form of the attachment: another send format chosen,
  // its words follow (the server does the same for a text sent unchanged).
  var wahl = document.getElementById("versandformat"), fuer = document.getElementById("versandformat-text"),
    text = document.getElementById("body");
  function worte(wert) {
    var o = Array.prototype.find.call(wahl.options, function (x) { return x.value === wert; });
    return o ? o.getAttribute("data-beschreibung") || "" : "";
  }
  if (wahl && fuer && text) wahl.addEventListener("change", function () {
    var alt = worte(fuer.value), neu = worte(wahl.value);
    if (!alt || !neu || text.value.indexOf(alt) < 0) return;
    text.value = text.value.replace(alt, neu);
    fuer.value = wahl.value;
  });
})();
