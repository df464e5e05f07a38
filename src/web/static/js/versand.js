// The create tab of the shipping page: the products, label formats, weight
// and sender of the chosen carrier connection, the own-sender fields, and
// the recipient search that fills the address.
(function () {
  var metaEl = document.getElementById("versand-meta");
  var wahl = document.getElementById("ve-verbindung");
  if (!metaEl || !wahl) return;
  var meta = JSON.parse(metaEl.textContent || "{}");
  var produkt = document.getElementById("ve-produkt"), format = document.getElementById("ve-format");
  var gewicht = document.getElementById("ve-gewicht"), absender = document.getElementById("ve-absender");

  function fuellen(sel, liste, vorwahl) {
    sel.textContent = "";
    (liste || []).forEach(function (o) {
      var opt = document.createElement("option");
      opt.value = o.Value;
      opt.textContent = o.Label;
      if (o.Value === vorwahl) opt.selected = true;
      sel.appendChild(opt);
    });
  }
  function verbindung() {
    var m = meta[wahl.value] || {};
    fuellen(produkt, m.products, produkt.getAttribute("data-vorwahl") || m.product);
    fuellen(format, m.formats, format.getAttribute("data-vorwahl") || m.format);
    produkt.removeAttribute("data-vorwahl");
    format.removeAttribute("data-vorwahl");
    if (!gewicht.value && m.weight_kg > 0) gewicht.value = String(m.weight_kg).replace(".", ",");
    var s = m.sender || {};
    absender.textContent = [s.name1, [s.street, s.house_no].filter(Boolean).join(" "), [s.zip, s.city].filter(Boolean).join(" ")]
      .filter(Boolean).join(", ");
    document.querySelectorAll("#ve-absenderfelder input").forEach(function (f) {
      if (!f.value) f.value = s[f.name.substring(2)] || "";
    });
  }
  wahl.addEventListener("change", verbindung);
  verbindung();

  var eigener = document.getElementById("ve-eigener"), felder = document.getElementById("ve-absenderfelder");
  eigener.addEventListener("change", function () { felder.hidden = !eigener.checked; });

  var suche = document.getElementById("ve-suche"), treffer = document.getElementById("ve-treffer"), uhr = null;
  var ziel = { name1: "ve-name1", name2: "ve-name2", street: "ve-strasse", house_no: "ve-nr", zip: "ve-plz",
               city: "ve-ort", country: "ve-land", email: "ve-mail", phone: "ve-tel" };
  function waehlen(e) {
    var a = e.address || {};
    Object.keys(ziel).forEach(function (k) { document.getElementById(ziel[k]).value = a[k] || (k === "country" ? "DE" : ""); });
    document.getElementById("ve-kunde").value = e.kind === "customer" ? e.id : "";
    document.getElementById("ve-kontakt").value = e.kind === "customer" ? "" : e.id;
    treffer.textContent = "";
    suche.value = e.label;
  }
  suche.addEventListener("input", function () {
    clearTimeout(uhr);
    var q = suche.value.trim();
    if (q.length < 2) { treffer.textContent = ""; return; }
    uhr = setTimeout(function () {
      fetch("/api/search?type=shipping_recipients&q=" + encodeURIComponent(q), { headers: { Accept: "application/json" } })
        .then(function (r) { return r.ok ? r.json() : { results: [] }; })
        .then(function (d) {
          treffer.textContent = "";
          (d.results || []).forEach(function (e) {
            var b = document.createElement("button");
            b.type = "button";
            b.className = "list-group-item list-group-item-action";
            b.textContent = e.label + (e.sub ? " – " + e.sub : "");
            b.addEventListener("click", function () { waehlen(e); });
            treffer.appendChild(b);
          });
        });
    }, 250);
  });
})();
