// Article picker of the group-price page, working on the embedded list.
(function () {
  'use strict';
  // The group select reloads the page for the chosen group.
  var gruppe = document.getElementById('gp-gruppe');
  if (gruppe) gruppe.addEventListener('change', function () { gruppe.form.submit(); });
  var daten = document.getElementById('gp-artikel-daten');
  var artikel = [];
  try { artikel = daten ? JSON.parse(daten.textContent || '[]') || [] : []; } catch (e) { artikel = []; }
  var suche = document.getElementById('gp-suche');
  var treffer = document.getElementById('gp-treffer');
  var id = document.getElementById('gp-artikel-id');
  var preis = document.getElementById('gp-preis');
  var hinweis = document.getElementById('gp-listenpreis');
  if (!suche || !treffer || !id) return;
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function euro(v) { return Number(v || 0).toFixed(2).replace('.', ','); }
  suche.addEventListener('input', function () {
    id.value = '';
    if (hinweis) hinweis.textContent = '';
    var q = suche.value.trim().toLowerCase();
    if (!q) { treffer.hidden = true; treffer.innerHTML = ''; return; }
    var liste = artikel.filter(function (a) {
      return String(a.name).toLowerCase().indexOf(q) >= 0 || String(a.sku).toLowerCase().indexOf(q) >= 0;
    }).slice(0, 30);
    treffer.innerHTML = liste.map(function (a, i) {
      return '<li class="list-group-item list-group-item-action" data-i="' + i + '"><code>' + esc(a.sku) + '</code> ' +
        esc(a.name) + ' <span class="text-muted">' + euro(a.price) + ' €</span></li>';
    }).join('');
    treffer.hidden = liste.length === 0;
    treffer.onclick = function (e) {
      var li = e.target.closest('li[data-i]');
      if (!li) return;
      var a = liste[Number(li.getAttribute('data-i'))];
      id.value = a.id;
      suche.value = a.sku + ' ' + a.name;
      if (hinweis) hinweis.textContent = 'Listenpreis ' + euro(a.price) + ' €';
      if (preis && !preis.value) preis.value = euro(a.price);
      treffer.hidden = true;
    };
  });
})();
