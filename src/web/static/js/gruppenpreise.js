// Article picker of the group-price page. It asks the article live search
// of the server, so the page carries no article list however large the
// catalogue grows.
(function () {
  'use strict';
  // The group select reloads the page for the chosen group.
  var gruppe = document.getElementById('gp-gruppe');
  if (gruppe) gruppe.addEventListener('change', function () { gruppe.form.submit(); });
  var suche = document.getElementById('gp-suche');
  var treffer = document.getElementById('gp-treffer');
  var id = document.getElementById('gp-artikel-id');
  var preis = document.getElementById('gp-preis');
  var hinweis = document.getElementById('gp-listenpreis');
  if (!suche || !treffer || !id) return;
  var MAX = 30;
  var timer = null, nummer = 0, liste = [];
  function euro(v) { return Number(v || 0).toFixed(2).replace('.', ','); }
  function verzoegerung() {
    var d = parseInt(window.VM_SEARCH_DELAY, 10);
    return d >= 100 && d <= 2000 ? d : 300;
  }
  function leeren() { treffer.hidden = true; treffer.textContent = ''; liste = []; }
  function waehlen(a) {
    id.value = a.product_id;
    suche.value = (a.sku ? a.sku + ' ' : '') + a.name;
    if (hinweis) hinweis.textContent = 'Listenpreis ' + euro(a.list_price_net) + ' €';
    if (preis && !preis.value) preis.value = euro(a.list_price_net);
    leeren();
  }
  function zeigen() {
    treffer.textContent = '';
    liste.forEach(function (a) {
      var li = document.createElement('li');
      li.className = 'list-group-item list-group-item-action';
      var nr = document.createElement('code');
      nr.textContent = a.sku || '';
      var preisText = document.createElement('span');
      preisText.className = 'text-muted';
      preisText.textContent = euro(a.list_price_net) + ' €';
      li.appendChild(nr);
      li.appendChild(document.createTextNode(' ' + (a.name || '') + ' '));
      li.appendChild(preisText);
      li.addEventListener('mousedown', function (e) { e.preventDefault(); waehlen(a); });
      treffer.appendChild(li);
    });
    treffer.hidden = liste.length === 0;
  }
  function suchen(q) {
    var meine = ++nummer;
    var p = new URLSearchParams();
    p.set('type', 'products');
    p.set('q', q);
    fetch((window.VM_API_SEARCH_URL || '/api/search') + '?' + p.toString(), {
      credentials: 'same-origin', headers: { Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' }
    }).then(function (r) { return r.json(); }).then(function (d) {
      if (meine !== nummer) return;
      var hits = Array.isArray(d) ? d : (d && Array.isArray(d.results) ? d.results : []);
      // Group prices belong to the article: its first variant (the default
      // one comes first) stands for it; subscription products and rates of
      // the same search have no article.
      var gesehen = {};
      liste = hits.filter(function (h) {
        if (!(Number(h.product_id) > 0) || gesehen[h.product_id]) return false;
        gesehen[h.product_id] = true;
        return true;
      }).slice(0, MAX);
      zeigen();
    }).catch(function () { if (meine === nummer) leeren(); });
  }
  suche.addEventListener('input', function () {
    id.value = '';
    if (hinweis) hinweis.textContent = '';
    clearTimeout(timer);
    var q = suche.value.trim();
    if (!q) { nummer++; leeren(); return; }
    timer = setTimeout(function () { suchen(q); }, verzoegerung());
  });
  suche.addEventListener('keydown', function (e) { if (e.key === 'Escape') leeren(); });
  suche.addEventListener('blur', function () { setTimeout(function () { treffer.hidden = true; }, 150); });
})();
