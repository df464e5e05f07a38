// The asset form: the useful life the method implies, the allowed degressive
// rate, the supplier search (from two characters, 250 ms after the last
// key), the supplier's invoices and their positions, whose ticked net sum
// becomes the acquisition cost. Texts from the server are set as text, never
// as markup.
(function () {
  var form = document.getElementById("an-form");
  if (!form || form.dataset.khAnlage) return;
  form.dataset.khAnlage = "1";
  var methode = document.getElementById("an-methode"), dauer = document.getElementById("an-dauer"),
      datum = document.getElementById("an-datum"), hinweis = document.getElementById("an-degressiv-hinweis"),
      lieferant = document.getElementById("an-lieferant"), kontakt = document.getElementById("an-kontakt"),
      treffer = document.getElementById("an-treffer"), rechnung = document.getElementById("an-rechnung"),
      positionen = document.getElementById("an-positionen"), kosten = document.getElementById("an-kosten");

  function degressivSatz() {
    var d = datum.value, n = parseInt(dauer.value, 10);
    var satz = 0, faktor = 0;
    if (d >= "2020-01-01" && d <= "2022-12-31") { satz = 25; faktor = 2.5; }
    else if (d >= "2024-04-01" && d <= "2024-12-31") { satz = 20; faktor = 2; }
    else if (d >= "2025-07-01" && d <= "2027-12-31") { satz = 30; faktor = 3; }
    if (!satz) return "Degressive AfA ist für dieses Anschaffungsdatum nicht zulässig.";
    if (!(n > 0)) return "Höchstens " + satz + " % (" + faktor + "-fach linear) – bitte Nutzungsdauer angeben.";
    var wirksam = Math.min(satz, faktor * 100 / n);
    return "Satz: " + wirksam.toFixed(2).replace(".", ",") + " % (höchstens " + satz + " %, " + faktor + "-fach linear)";
  }
  function methodeGewaehlt() {
    var m = methode.value;
    if (m === "gwg") dauer.value = "1";
    else if (m === "pool") dauer.value = "5";
    else if (m === "e_sonder" && !dauer.value) dauer.value = "6";
    hinweis.hidden = m !== "degressive";
    if (m === "degressive") hinweis.textContent = degressivSatz();
  }
  methode.addEventListener("change", methodeGewaehlt);
  dauer.addEventListener("input", function () { if (methode.value === "degressive") hinweis.textContent = degressivSatz(); });
  datum.addEventListener("change", function () { if (methode.value === "degressive") hinweis.textContent = degressivSatz(); });

  function holen(url) {
    return fetch(url, { credentials: "same-origin", headers: { "X-Requested-With": "fetch" } })
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(function (j) { return (j && j.items) || []; });
  }
  function geld(v) { return Number(v || 0).toFixed(2).replace(".", ","); }

  var timer = null, nummer = 0;
  function trefferZu() { treffer.innerHTML = ""; }
  function rechnungenLaden(id) {
    while (rechnung.options.length > 1) rechnung.remove(1);
    positionen.hidden = true;
    if (!(id > 0)) return;
    holen("/finance/assets/supplier-invoices?contact_id=" + encodeURIComponent(id)).then(function (items) {
      items.forEach(function (i) {
        var o = document.createElement("option");
        o.value = i.id;
        o.textContent = i.number + " vom " + i.date + " · " + geld(i.net) + " € netto";
        rechnung.appendChild(o);
      });
    }).catch(function () { /* no invoices offered: the user types the cost */ });
  }
  function summeSetzen() {
    var summe = 0;
    positionen.querySelectorAll("input[type=checkbox]:checked").forEach(function (c) {
      var n = window.khZahl(c.dataset.net, NaN);
      if (n > 0) summe += n;
    });
    if (summe > 0) kosten.value = geld(summe);
  }
  rechnung.addEventListener("change", function () {
    var body = positionen.querySelector("tbody");
    body.innerHTML = "";
    positionen.hidden = true;
    var id = parseInt(rechnung.value, 10);
    if (!(id > 0)) return;
    holen("/finance/assets/invoice-items?invoice_id=" + encodeURIComponent(id)).then(function (items) {
      items.forEach(function (p) {
        var tr = document.createElement("tr");
        var c = document.createElement("input");
        c.type = "checkbox"; c.className = "form-check-input"; c.dataset.net = p.net; c.checked = true;
        c.addEventListener("change", summeSetzen);
        var zellen = [c, p.desc, String(p.qty).replace(".", ","), geld(p.net) + " €"];
        zellen.forEach(function (z, i) {
          var td = document.createElement("td");
          if (i >= 2) td.className = "text-end";
          if (typeof z === "string") td.textContent = z; else td.appendChild(z);
          tr.appendChild(td);
        });
        body.appendChild(tr);
      });
      positionen.hidden = items.length === 0;
      summeSetzen();
    }).catch(function () { positionen.hidden = true; });
  });
  function suchen() {
    var q = lieferant.value.trim();
    if (q.length < 2) { trefferZu(); return; }
    var meine = ++nummer;
    holen("/finance/assets/supplier-search?q=" + encodeURIComponent(q)).then(function (items) {
      if (meine !== nummer) return;
      trefferZu();
      items.forEach(function (h) {
        var a = document.createElement("button");
        a.type = "button";
        a.className = "list-group-item list-group-item-action";
        a.textContent = h.label;
        var klein = document.createElement("small");
        klein.className = "text-muted ms-2";
        klein.textContent = h.type;
        a.appendChild(klein);
        a.addEventListener("mousedown", function (ev) {
          ev.preventDefault();
          lieferant.value = h.label;
          kontakt.value = h.contact_id || 0;
          trefferZu();
          rechnungenLaden(h.contact_id);
        });
        treffer.appendChild(a);
      });
    }).catch(trefferZu);
  }
  lieferant.addEventListener("input", function () {
    kontakt.value = "0";
    clearTimeout(timer);
    timer = setTimeout(suchen, 250);
  });
  lieferant.addEventListener("blur", function () { setTimeout(trefferZu, 150); });
  methodeGewaehlt();
})();
