// The business form: keeps the active tab in every form's "_tab" field and
// in the address, adds and removes payment-method and rate rows,
// and orders the side-menu rows before posting them.
(function () {
  "use strict";
  var doc = document;
  function $$(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }

  // ---- tabs ----
  function tabSetzen(id) {
    $$("input[data-kh-tabfeld]").forEach(function (f) { f.value = id; });
    var url = new URL(window.location.href);
    url.searchParams.set("tab", id);
    window.history.replaceState(null, "", url.toString());
    $$("[data-kh-reiter]").forEach(function (b) {
      var an = b.dataset.khReiter === id;
      b.classList.toggle("active", an);
    });
    $$(".tab-pane").forEach(function (p) {
      var an = p.id === id;
      p.classList.toggle("active", an);
      p.classList.toggle("show", an);
    });
  }
  $$("[data-kh-reiter]").forEach(function (b) {
    b.addEventListener("click", function (e) { e.preventDefault(); tabSetzen(b.dataset.khReiter); });
  });

  // ---- payment methods: a new row from the template; a removed row is
  // emptied and hidden, so that the form still says "these are all" ----
  var zahlungsarten = doc.querySelector("[data-zahlungsarten]");
  var zaVorlage = doc.querySelector("[data-zahlungsart-vorlage]");
  var zaPlus = doc.querySelector("[data-zahlungsart-plus]");
  if (zahlungsarten && zaVorlage && zaPlus) {
    var naechste = 1000;
    zaPlus.addEventListener("click", function () {
      var html = zaVorlage.innerHTML.replace(/__N__/g, String(naechste++));
      var t = doc.createElement("tbody");
      t.innerHTML = html;
      var zeile = t.querySelector("tr");
      zahlungsarten.appendChild(zeile);
      var feld = zeile.querySelector("input[name^='payment_method_label']");
      if (feld) feld.focus();
    });
    zahlungsarten.addEventListener("click", function (e) {
      var b = e.target.closest && e.target.closest("[data-zahlungsart-weg]");
      if (!b) return;
      var zeile = b.closest("tr");
      $$("input[name^='payment_method_label'], input[name^='payment_method_key']", zeile).forEach(function (f) { f.value = ""; });
      zeile.hidden = true;
    });
  }

  // ---- edit objects of vehicles, premises and contracts ----
  // The pencil of a row carries its record; each member fills the element
  // "<prefix>-<member>" of the tab's form.
  doc.addEventListener("click", function (e) {
    var knopf = e.target.closest("[data-kh-bearbeiten]");
    if (!knopf) return;
    e.preventDefault();
    var obj;
    try { obj = JSON.parse(knopf.dataset.khObjekt || "{}"); } catch (err) { return; }
    var prefix = knopf.dataset.khBearbeiten;
    var form = null;
    Object.keys(obj).forEach(function (k) {
      var el = doc.getElementById(prefix + "-" + k);
      if (!el) return;
      form = form || el.form;
      var v = obj[k];
      if (el.type === "checkbox") el.checked = typeof v === "number" && v !== 0;
      else el.value = v === null || v === undefined ? "" : String(v);
    });
    if (form) form.scrollIntoView({ block: "start" });
  });

  // ---- rate rows ----
  function radioWerte() {
    $$('tbody[data-kh-zeilen="std-rate"] tr').forEach(function (tr, i) {
      var r = tr.querySelector('input[name="std_rate_default"]');
      if (r) r.value = String(i);
    });
  }
  doc.addEventListener("click", function (e) {
    var neu = e.target.closest("[data-kh-zeile-neu]");
    if (neu) {
      var art = neu.dataset.khZeileNeu;
      var vorlage = doc.getElementById("vorlage-" + art);
      var ziel = doc.querySelector('tbody[data-kh-zeilen="' + art + '"]');
      if (vorlage && ziel) ziel.appendChild(vorlage.content.cloneNode(true));
      radioWerte();
      return;
    }
    var weg = e.target.closest("[data-kh-zeile-weg]");
    if (weg) { weg.closest("tr").remove(); radioWerte(); return; }
    var hoch = e.target.closest("[data-kh-hoch]"), runter = e.target.closest("[data-kh-runter]");
    if (hoch || runter) {
      var li = (hoch || runter).closest("li");
      if (hoch && li.previousElementSibling) li.parentNode.insertBefore(li, li.previousElementSibling);
      if (runter && li.nextElementSibling) li.parentNode.insertBefore(li.nextElementSibling, li);
    }
  });

  // ---- side menu: hidden keys are posted as "menu_hidden[]" ----
  var menue = doc.getElementById("menue-formular");
  if (menue) {
    menue.addEventListener("submit", function () {
      $$('input[name="menu_hidden[]"]', menue).forEach(function (h) { h.remove(); });
      $$("input[data-kh-sichtbar]", menue).forEach(function (c) {
        if (c.checked) return;
        var h = doc.createElement("input");
        h.type = "hidden"; h.name = "menu_hidden[]"; h.value = c.value;
        menue.appendChild(h);
      });
    });
  }
})();
