// The payment pages: ticking all visible rows, the account choice of the
// SEPA tabs, the file of a SEPA export just made, the fields that depend on a
// choice (PayPal source, SumUp mode and source), and the recognition-rule
// list with its edit dialog, bulk buttons and account search.
(function () {
  "use strict";

  function sichtbar(el) { return el.offsetParent !== null; }

  // Elements marked data-nur-wenn="name=value[|value]" show only while the
  // control of that name in their form has one of the values.
  function abhaengigeFelder(root) {
    root.querySelectorAll("[data-nur-wenn]").forEach(function (el) {
      var teile = el.getAttribute("data-nur-wenn").split("=");
      var form = el.closest("form") || document;
      var werte = teile[1].split("|");
      var gewaehlt = "";
      form.querySelectorAll('[name="' + teile[0] + '"]').forEach(function (c) {
        if ((c.type === "radio" || c.type === "checkbox") ? c.checked : true) gewaehlt = c.value;
      });
      var an = werte.indexOf(gewaehlt) >= 0;
      el.hidden = !an;
      el.querySelectorAll("input, select, textarea").forEach(function (f) { f.disabled = !an; });
    });
  }

  function regelKnoepfe() {
    var n = document.querySelectorAll(".regel-wahl:checked").length;
    document.querySelectorAll("[data-regel-sammel]").forEach(function (b) { b.disabled = n === 0; });
  }

  // The edit dialog of the rule list, filled from the row's data.
  function regelDialog(zeile) {
    var dlg = document.getElementById("regel-dialog");
    if (!dlg) return;
    var d = JSON.parse(zeile.getAttribute("data-regel"));
    var f = dlg.querySelector("form");
    Object.keys(d).forEach(function (k) {
      var el = f.elements[k];
      if (!el) return;
      if (el.type === "checkbox") el.checked = !!d[k];
      else el.value = d[k] == null ? "" : d[k];
    });
    ["debit", "credit"].forEach(function (s) {
      var anzeige = f.querySelector('[data-konto-suche="' + s + '"]');
      if (anzeige) anzeige.value = d[s + "_label"] || "";
    });
    if (window.bootstrap && window.bootstrap.Modal) window.bootstrap.Modal.getOrCreateInstance(dlg).show();
    else dlg.hidden = false;
  }

  // Account search over the list of the page: substring, at most 20 hits.
  function kontoSuche(eingabe) {
    var liste = document.getElementById("regel-konten");
    var ziel = eingabe.form.elements[eingabe.getAttribute("data-konto-suche") + "_account_id"];
    var treffer = eingabe.parentNode.querySelector(".regel-treffer");
    if (!liste || !ziel || !treffer) return;
    var konten = JSON.parse(liste.textContent);
    var q = eingabe.value.trim().toLowerCase();
    ziel.value = "";
    treffer.innerHTML = "";
    if (!q) return;
    konten.filter(function (k) { return k.label.toLowerCase().indexOf(q) >= 0; }).slice(0, 20).forEach(function (k) {
      var li = document.createElement("li");
      li.className = "list-group-item list-group-item-action py-1";
      li.textContent = k.label;
      li.addEventListener("mousedown", function (e) {
        e.preventDefault();
        eingabe.value = k.label;
        ziel.value = String(k.id);
        treffer.innerHTML = "";
      });
      treffer.appendChild(li);
    });
  }

  if (!window.__khZahlungen) {
    window.__khZahlungen = true;
    document.addEventListener("change", function (e) {
      var t = e.target;
      if (!(t instanceof Element)) return;
      if (t.hasAttribute("data-alle-waehlen")) {
        document.querySelectorAll(t.getAttribute("data-alle-waehlen")).forEach(function (c) {
          if (!c.disabled && sichtbar(c)) c.checked = t.checked;
        });
        regelKnoepfe();
      }
      if (t.hasAttribute("data-sepa-konto")) {
        var u = new URL(location.href);
        if (t.value === "all") u.searchParams.delete(t.getAttribute("data-sepa-konto"));
        else u.searchParams.set(t.getAttribute("data-sepa-konto"), t.value);
        u.hash = t.getAttribute("data-sepa-anker") || "";
        location.href = u.href;
      }
      if (t.classList.contains("regel-wahl")) regelKnoepfe();
      if (t.form) abhaengigeFelder(t.form);
    });
    document.addEventListener("input", function (e) {
      var t = e.target;
      if (t instanceof Element && t.hasAttribute("data-konto-suche")) kontoSuche(t);
    });
    document.addEventListener("click", function (e) {
      var t = e.target;
      if (!(t instanceof Element)) return;
      var bearbeiten = t.closest("[data-regel-bearbeiten]");
      if (bearbeiten) {
        e.preventDefault();
        regelDialog(bearbeiten.closest("tr"));
        return;
      }
      var panel = t.closest("[data-umschalten]");
      if (panel) {
        e.preventDefault();
        var ziel = document.querySelector(panel.getAttribute("data-umschalten"));
        if (ziel) ziel.hidden = !ziel.hidden;
      }
    });
    document.addEventListener("kh:seite-geladen", function () {
      abhaengigeFelder(document);
      regelKnoepfe();
      herunterladen();
    });
  }
  // The file of an export just made: handed out once; the address loses
  // its mark, so that reloading the page does not fetch it again.
  function herunterladen() {
    var a = document.querySelector("[data-kh-herunterladen]");
    if (!a || a.dataset.khGeholt) return;
    a.dataset.khGeholt = "1";
    var u = new URL(location.href);
    if (u.searchParams.has("sepa_download")) {
      u.searchParams.delete("sepa_download");
      history.replaceState(history.state, "", u.href);
    }
    a.click();
  }
  abhaengigeFelder(document);
  regelKnoepfe();
  herunterladen();
})();
