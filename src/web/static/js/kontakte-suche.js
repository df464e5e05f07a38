// The live search box of the contact list: from two characters on, after the
// search delay, the matching contacts; a choice opens the contact.
(function () {
  var feld = document.getElementById("kontakte-suche"), liste = document.getElementById("kontakte-treffer");
  if (!feld || !liste || feld.dataset.khLive) return;
  feld.dataset.khLive = "1";
  var timer = null, nummer = 0;
  function zu() { liste.hidden = true; liste.innerHTML = ""; }
  function zeigen(treffer) {
    liste.innerHTML = "";
    if (!treffer.length) {
      var leer = document.createElement("li");
      leer.className = "list-group-item text-muted";
      leer.textContent = "Keine Treffer";
      liste.appendChild(leer);
    }
    treffer.forEach(function (h) {
      var li = document.createElement("li");
      li.className = "list-group-item list-group-item-action";
      li.textContent = h.label;
      li.addEventListener("mousedown", function (ev) { ev.preventDefault(); location.href = "/contacts/" + encodeURIComponent(h.id); });
      liste.appendChild(li);
    });
    liste.hidden = false;
  }
  function suchen() {
    var q = feld.value.trim();
    if (q.length < 2) { zu(); return; }
    var meine = ++nummer;
    fetch("/api/search?type=contacts&q=" + encodeURIComponent(q), {
      credentials: "same-origin", headers: { Accept: "application/json" }
    }).then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); }).then(function (d) {
      if (meine !== nummer) return;
      zeigen(Array.isArray(d) ? d : (d && Array.isArray(d.results) ? d.results : []));
    }).catch(function () { if (meine === nummer) zu(); });
  }
  var verz = parseInt(window.VM_SEARCH_DELAY, 10);
  if (!(verz >= 100 && verz <= 2000)) verz = 300;
  feld.addEventListener("input", function () {
    clearTimeout(timer);
    if (feld.value.trim().length < 2) { zu(); return; }
    timer = setTimeout(suchen, verz);
  });
  feld.addEventListener("keydown", function (ev) { if (ev.key === "Escape") zu(); });
  document.addEventListener("click", function (ev) { if (!document.getElementById("kontakte-live").contains(ev.target)) zu(); });
})();
