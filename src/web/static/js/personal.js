// The personnel pages: the time clock's project search filters the project
// choice by number, name, customer and place and picks the first hit.
(function () {
  var suche = document.getElementById('zeit-projekt-suche'), wahl = document.getElementById('zeit-projekt');
  if (!suche || !wahl) return;
  suche.addEventListener('input', function () {
    var q = suche.value.trim().toLowerCase(), erste = null;
    Array.prototype.forEach.call(wahl.options, function (o) {
      if (!o.value) return;
      var treffer = !q || (o.getAttribute('data-suche') || '').toLowerCase().indexOf(q) >= 0;
      o.hidden = !treffer;
      if (treffer && !erste) erste = o;
    });
    if (q && erste) wahl.value = erste.value;
  });
})();

// Choices of the personnel pages that take effect as soon as they change
// (employee, week): their form is sent at once.
document.querySelectorAll("[data-sofort]").forEach(function (feld) {
  feld.addEventListener("change", function () { if (feld.form) feld.form.submit(); });
});
