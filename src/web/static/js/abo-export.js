// The export form: sheet choice with presets, the option cards of the
// chosen sheets, the filter boxes of long lists, the live row count from
// the preview, and the last settings kept in the browser.
(function () {
  "use strict";
  var form = document.getElementById("ax-formular");
  if (!form) return;
  var $ = function (id) { return document.getElementById(id); };
  var alle = function (sel) { return Array.prototype.slice.call(form.querySelectorAll(sel)); };
  var status = $("ax-status"), laden = $("ax-laden"), letzte = $("ax-letzte");
  var SCHLUESSEL = "kh.aboExport.letzte";
  var speicher = null;
  try { speicher = window.localStorage; } catch (e) { speicher = null; }

  var gewaehlt = function () { return alle("input[name=blatt]:checked").map(function (c) { return c.value; }); };
  var karten = function () {
    var b = gewaehlt();
    alle("[data-karte]").forEach(function (k) {
      var fuer = k.getAttribute("data-karte").split(" ");
      k.hidden = !fuer.some(function (x) { return b.indexOf(x) >= 0; });
    });
  };
  var timer = null, nummer = 0;
  var vorschau = function () {
    var b = gewaehlt();
    karten();
    clearTimeout(timer);
    // every change makes the answers of earlier requests stale
    var meine = ++nummer;
    if (!b.length) {
      status.textContent = "Bitte mindestens ein Tabellenblatt wählen.";
      status.className = "small text-warning";
      laden.disabled = true;
      return;
    }
    laden.disabled = false;
    var kopf = b.length === 1 ? "1 Tabellenblatt gewählt" : b.length + " Tabellenblätter gewählt";
    status.textContent = kopf + " – zähle Zeilen";
    status.className = "small";
    timer = setTimeout(function () {
      var q = new URLSearchParams(new FormData(form)).toString();
      fetch("/subscriptions/export/preview?" + q, { credentials: "same-origin", headers: { Accept: "application/json" } })
        .then(function (r) { return r.json(); })
        .then(function (d) {
          if (meine !== nummer) return;
          if (d.fehler) { status.textContent = kopf + " – " + d.fehler; status.className = "small text-danger"; return; }
          var teile = (d.blaetter || []).slice(0, 6).map(function (x) { return x.name + ": " + x.zeilen; });
          if ((d.blaetter || []).length > 6) teile.push("…");
          status.textContent = kopf + " – " + (d.zeilen === 1 ? "1 Zeile" : d.zeilen + " Zeilen") + " (" + teile.join(", ") + ")";
          status.className = d.zeilen === 0 ? "small text-warning" : "small";
        })
        .catch(function () { if (meine === nummer) status.textContent = kopf; });
    }, 350);
  };
  form.addEventListener("change", vorschau);
  form.addEventListener("input", function (e) { if (e.target.name === "q") vorschau(); });

  var setzeBlaetter = function (liste) { alle("input[name=blatt]").forEach(function (c) { c.checked = liste.indexOf(c.value) >= 0; }); };
  var setzeStatus = function (liste) { alle("input[name=status]").forEach(function (c) { c.checked = liste.indexOf(c.value) >= 0; }); };
  var radio = function (name, wert) { alle("input[name=" + name + "]").forEach(function (c) { c.checked = c.value === wert; }); };
  var VORLAGEN = {
    versandliste: function () { setzeBlaetter(["versand"]); setzeStatus(["aktiv", "gekuendigt"]); radio("versand_zeile", "abo"); $("ax-versand-sort").value = "plz"; $("ax-versand-laufend").checked = true; },
    etiketten: function () { setzeBlaetter(["versand"]); setzeStatus(["aktiv", "gekuendigt"]); radio("versand_zeile", "exemplar"); $("ax-versand-sort").value = "plz"; $("ax-versand-laufend").checked = true; },
    serienbrief: function () { setzeBlaetter(["kunden"]); setzeStatus(["aktiv", "offen"]); radio("gruppierung", "kunde"); $("ax-rechnung").checked = true; },
    umsatz: function () { setzeBlaetter(["abos", "produkte", "kategorien", "kennzahlen"]); setzeStatus(["aktiv", "offen"]); },
    stand: function () { setzeBlaetter(["offen", "rechnungen", "kennzahlen"]); setzeStatus([]); alle("input[name=belegstatus]").forEach(function (c) { c.checked = c.value === "offen"; }); },
    kuendigungen: function () { setzeBlaetter(["abos"]); setzeStatus(["gekuendigt", "ausgelaufen"]); }
  };
  alle("[data-ax-vorlage]").forEach(function (k) {
    k.addEventListener("click", function () { VORLAGEN[k.getAttribute("data-ax-vorlage")](); vorschau(); });
  });
  $("ax-alle").addEventListener("click", function (e) { e.preventDefault(); alle("input[name=blatt]").forEach(function (c) { c.checked = true; }); vorschau(); });
  $("ax-keine").addEventListener("click", function (e) { e.preventDefault(); setzeBlaetter([]); vorschau(); });
  $("ax-nur-laufende").addEventListener("click", function (e) { e.preventDefault(); setzeStatus(["aktiv", "offen", "pausiert"]); vorschau(); });
  alle("[data-listenfilter]").forEach(function (f) {
    var liste = $(f.getAttribute("data-listenfilter"));
    f.addEventListener("input", function () {
      var q = f.value.trim().toLowerCase();
      Array.prototype.forEach.call(liste.children, function (l) { l.hidden = q !== "" && l.textContent.toLowerCase().indexOf(q) < 0; });
    });
  });
  form.addEventListener("reset", function () { setTimeout(vorschau, 0); });
  form.addEventListener("submit", function () {
    if (speicher) try { speicher.setItem(SCHLUESSEL, new URLSearchParams(new FormData(form)).toString()); } catch (e) { /* no storage */ }
    if (letzte) letzte.hidden = false;
  });
  var gemerkt = speicher ? speicher.getItem(SCHLUESSEL) : null;
  if (letzte && gemerkt) {
    letzte.hidden = false;
    letzte.addEventListener("click", function () {
      var p = new URLSearchParams(speicher.getItem(SCHLUESSEL) || "");
      alle("input, select").forEach(function (f) {
        if (!f.name) return;
        var werte = p.getAll(f.name);
        if (f.type === "checkbox" || f.type === "radio") f.checked = werte.indexOf(f.value) >= 0;
        else f.value = werte.length ? werte[0] : "";
      });
      if (!$("ax-stichtag").value) $("ax-stichtag").value = new Date().toISOString().slice(0, 10);
      vorschau();
    });
  }
  vorschau();
})();
