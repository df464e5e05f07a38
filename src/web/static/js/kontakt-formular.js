// Contact form: add and remove mandate and VAT rows, and the name rule the
// server checks, shown before sending.
(function () {
  'use strict';
  var form = document.getElementById('kontakt-formular');
  if (!form) return;
  function zeileNeu(vorlage, ziel) {
    var t = document.getElementById(vorlage);
    var z = document.getElementById(ziel);
    if (t && z) z.appendChild(t.content.cloneNode(true));
  }
  var m = document.getElementById('k-mandat-neu');
  if (m) m.addEventListener('click', function () { zeileNeu('k-mandat-vorlage', 'k-mandate'); });
  var u = document.getElementById('k-ustid-neu');
  if (u) u.addEventListener('click', function () { zeileNeu('k-ustid-vorlage', 'k-ustids'); });
  form.addEventListener('click', function (e) {
    var b = e.target.closest('[data-zeile-weg]');
    if (b) b.closest('.k-zeile').remove();
  });
  var land = document.getElementById('k-land');
  function wert(id) { var el = document.getElementById(id); return el ? el.value.trim() : ''; }
  form.addEventListener('submit', function (e) {
    if (land && !land.value.trim()) land.value = 'DE';
    var sel = document.getElementById('k-anrede');
    var opt = sel && sel.options[sel.selectedIndex];
    var org = opt && opt.getAttribute('data-organisation') === '1';
    var fehler = '';
    if (org && !wert('k-firma')) fehler = 'Bitte den Namen der Organisation angeben.';
    else if (!org && !wert('k-firma') && !(wert('k-vorname') && wert('k-nachname')))
      fehler = 'Bitte Vor- und Nachname oder einen Firmennamen angeben.';
    var hinweis = document.getElementById('k-namensregel');
    if (hinweis) { hinweis.textContent = fehler; hinweis.hidden = !fehler; }
    if (fehler) e.preventDefault();
  });
})();
