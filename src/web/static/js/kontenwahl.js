// Account fields: a text field for "number – name" beside the hidden id.
// The entries come from the page's one script value "kh-konten-listen"
// (a list per kind, named by the field's wrapper), so a long chart is sent
// once however many fields offer it. Typing shows the entries holding every
// typed word; the id is the entry whose label equals the text (case
// ignored), else the only entry whose label contains it; no such entry
// empties the id and, once the field is left, marks it. Rows added later
// (payment methods) work without binding.
(function () {
  "use strict";
  var doc = document;
  var MAX = 15;
  var listen = null;

  function alleListen() {
    if (listen) return listen;
    listen = {};
    var el = doc.getElementById("kh-konten-listen");
    if (el) {
      try { listen = JSON.parse(el.textContent || "{}") || {}; }
      catch (e) { console.error("Kontenlisten nicht lesbar", e); listen = {}; }
    }
    return listen;
  }
  function eintraege(feld) {
    var w = feld.closest("[data-kh-kontowahl]");
    var l = w ? alleListen()[w.dataset.khKontowahl] : null;
    return Array.isArray(l) ? l : [];
  }
  function versteckt(feld) {
    var w = feld.closest("[data-kh-kontowahl]");
    return w ? w.querySelector('input[type="hidden"][name="' + feld.dataset.khKonto + '"]') : null;
  }
  function leerwert(h) { return h.getAttribute("data-leer") || ""; }

  // The entry the text names: the same label, else the one label containing it.
  function passend(liste, text) {
    var t = text.trim().toLowerCase();
    if (t === "") return null;
    var gleich = liste.filter(function (e) { return String(e.label).toLowerCase() === t; });
    if (gleich.length) return gleich[0];
    var enthalten = liste.filter(function (e) { return String(e.label).toLowerCase().indexOf(t) >= 0; });
    return enthalten.length === 1 ? enthalten[0] : null;
  }
  // Sets the id from the text; returns false when the text names no entry.
  function abgleichen(feld, markieren) {
    var h = versteckt(feld);
    if (!h) return true;
    if (feld.value.trim() === "") {
      h.value = leerwert(h);
      feld.classList.remove("is-invalid");
      return true;
    }
    var e = passend(eintraege(feld), feld.value);
    h.value = e ? String(e.id) : leerwert(h);
    if (e) feld.classList.remove("is-invalid");
    else if (markieren) feld.classList.add("is-invalid");
    return !!e;
  }

  // ---- hit list ----
  var offen = null;  // {feld, ul, treffer, mark}
  function schliessen() {
    if (!offen) return;
    offen.ul.remove();
    offen.feld.setAttribute("aria-expanded", "false");
    offen = null;
  }
  function zeigen(feld) {
    var woerter = feld.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    // A field showing its chosen entry lists everything from the start.
    var h = versteckt(feld);
    var alle = eintraege(feld);
    var gewaehlt = h && h.value !== leerwert(h) ? alle.filter(function (e) { return String(e.id) === h.value; })[0] : null;
    if (gewaehlt && gewaehlt.label === feld.value) woerter = [];
    var treffer = [];
    for (var i = 0; i < alle.length && treffer.length < MAX; i++) {
      var l = String(alle[i].label).toLowerCase();
      if (woerter.every(function (w) { return l.indexOf(w) >= 0; })) treffer.push(alle[i]);
    }
    if (!offen || offen.feld !== feld) {
      schliessen();
      var ul = doc.createElement("ul");
      ul.className = "kh-trefferliste";
      ul.setAttribute("role", "listbox");
      feld.parentNode.appendChild(ul);
      offen = { feld: feld, ul: ul, treffer: [], mark: -1 };
      feld.setAttribute("aria-expanded", "true");
    }
    offen.treffer = treffer;
    offen.mark = -1;
    offen.ul.innerHTML = "";
    treffer.forEach(function (e, n) {
      var li = doc.createElement("li");
      li.setAttribute("role", "option");
      li.textContent = e.label;
      if (gewaehlt && e.id === gewaehlt.id) li.classList.add("kh-gewaehlt");
      li.addEventListener("mousedown", function (ev) { ev.preventDefault(); waehlen(n); });
      offen.ul.appendChild(li);
    });
    if (!treffer.length) {
      var leer = doc.createElement("li");
      leer.className = "text-muted";
      leer.textContent = "Kein Konto gefunden";
      offen.ul.appendChild(leer);
    }
  }
  function waehlen(n) {
    if (!offen || !offen.treffer[n]) return;
    var feld = offen.feld, e = offen.treffer[n];
    feld.value = e.label;
    var h = versteckt(feld);
    if (h) {
      h.value = String(e.id);
      h.dispatchEvent(new Event("change", { bubbles: true }));
    }
    feld.classList.remove("is-invalid");
    schliessen();
  }
  function markieren(n) {
    if (!offen || !offen.treffer.length) return;
    offen.mark = (n + offen.treffer.length) % offen.treffer.length;
    Array.prototype.forEach.call(offen.ul.children, function (li, i) { li.classList.toggle("kh-markiert", i === offen.mark); });
    offen.ul.children[offen.mark].scrollIntoView({ block: "nearest" });
  }

  function kontofeld(t) { return t && t.matches && t.matches("input[data-kh-konto]") ? t : null; }
  doc.addEventListener("focusin", function (e) {
    var f = kontofeld(e.target);
    if (f) { f.setAttribute("role", "combobox"); zeigen(f); }
  });
  doc.addEventListener("input", function (e) {
    var f = kontofeld(e.target);
    if (!f) return;
    abgleichen(f, false);
    zeigen(f);
  });
  doc.addEventListener("focusout", function (e) {
    var f = kontofeld(e.target);
    if (!f) return;
    abgleichen(f, true);
    if (offen && offen.feld === f) schliessen();
  });
  doc.addEventListener("keydown", function (e) {
    var f = kontofeld(e.target);
    if (!f) return;
    if (e.key === "ArrowDown") { e.preventDefault(); if (!offen) zeigen(f); else markieren(offen.mark + 1); }
    else if (e.key === "ArrowUp") { e.preventDefault(); if (offen) markieren(offen.mark - 1); }
    else if (e.key === "Enter") {
      if (offen && offen.mark >= 0) { e.preventDefault(); waehlen(offen.mark); }
    } else if (e.key === "Escape") { schliessen(); }
  });
  // A form is not sent while one of its account fields names no account.
  doc.addEventListener("submit", function (e) {
    var falsch = null;
    Array.prototype.forEach.call(e.target.querySelectorAll("input[data-kh-konto]"), function (f) {
      if (f.closest("[hidden]")) return;
      if (!abgleichen(f, true) && !falsch) falsch = f;
    });
    if (falsch) {
      e.preventDefault();
      e.stopImmediatePropagation();
      falsch.focus();
    }
  }, true);
})();
