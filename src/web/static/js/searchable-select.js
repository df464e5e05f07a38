/* A search field in front of long selection lists. The select stays in its
   form and carries the value; text field and hit list stand in its place. */
(function () {
  "use strict";
  var MAX = 200, auswahlNummer = 0;

  function norm(s) {
    return String(s || "").toLowerCase().replace(/ä/g, "ae").replace(/ö/g, "oe").replace(/ü/g, "ue").replace(/ß/g, "ss");
  }

  function umbauen(sel) {
    if (sel.dataset.khSuche || sel.multiple || sel.hasAttribute("data-no-search")) return;
    if (sel.options.length <= 15 && !sel.hasAttribute("data-search")) return;
    sel.dataset.khSuche = "1";

    var huelle = document.createElement("div");
    huelle.className = "kh-suchauswahl";
    sel.parentNode.insertBefore(huelle, sel);
    huelle.appendChild(sel);
    var feld = document.createElement("input");
    feld.type = "text";
    feld.className = sel.className.replace(/\bform-select(-sm|-lg)?\b/g, function (m, g) { return "form-control" + (g || ""); });
    feld.setAttribute("autocomplete", "off");
    feld.setAttribute("role", "combobox");
    feld.setAttribute("aria-expanded", "false");
    feld.placeholder = sel.getAttribute("data-search-placeholder") || "Tippen zum Suchen …";
    if (sel.id) {
      feld.id = sel.id + "-suche";
      Array.prototype.forEach.call(document.querySelectorAll('label[for="' + sel.id + '"]'), function (l) { l.htmlFor = feld.id; });
    }
    var liste = document.createElement("ul");
    liste.className = "kh-trefferliste";
    liste.setAttribute("role", "listbox");
    // named after the field's label; the combobox owns it, and the list
    // box can take the focus, since it scrolls (a keyboard user reaches
    // the hits by the arrow keys from the field)
    liste.id = (sel.id || "kh-auswahl-" + (++auswahlNummer)) + "-liste";
    var titel = sel.id && document.querySelector('label[for="' + feld.id + '"]');
    liste.setAttribute("aria-label", (titel ? titel.textContent.trim() : sel.getAttribute("aria-label") || "Auswahl") + ": Treffer");
    liste.tabIndex = -1;
    feld.setAttribute("aria-controls", liste.id);
    feld.setAttribute("aria-autocomplete", "list");
    if (!titel && sel.getAttribute("aria-label")) feld.setAttribute("aria-label", sel.getAttribute("aria-label"));
    liste.hidden = true;
    huelle.insertBefore(feld, sel);
    huelle.appendChild(liste);
    sel.classList.add("kh-suchauswahl-select");
    sel.tabIndex = -1;
    sel.setAttribute("aria-hidden", "true");

    var treffer = [], mark = -1;
    // An option's full text (a page script may show the short one meanwhile)
    // and the short one the field shows while the list is closed.
    function lang(o) { return o.khLang != null ? o.khLang : o.text; }
    function text() { var o = sel.options[sel.selectedIndex]; return o ? (o.getAttribute("data-kurz") || lang(o)) : ""; }
    function zeigeText() { feld.value = text(); }
    function schliessen() {
      liste.hidden = true;
      feld.setAttribute("aria-expanded", "false");
      feld.removeAttribute("aria-activedescendant");
      mark = -1;
      zeigeText();
    }
    function aufbauen(q) {
      var woerter = norm(q).split(/\s+/).filter(Boolean);
      var ganz = woerter.join(" ");
      liste.innerHTML = "";
      feld.removeAttribute("aria-activedescendant");
      treffer = [];
      var gruppe = null, genau = -1;
      for (var i = 0; i < sel.options.length && treffer.length < MAX; i++) {
        var o = sel.options[i];
        if (o.disabled) continue;
        var g = o.parentNode.tagName === "OPTGROUP" ? o.parentNode.label : "";
        var heu = norm(lang(o) + " " + g + " " + (o.getAttribute("data-suchtext") || "") + " " +
          (o.getAttribute("data-suchworte") || ""));
        if (!woerter.every(function (w) { return heu.indexOf(w) >= 0; })) continue;
        // The first option that has the typed text as one of its words
        // ("m" is the metre's short form, not part of "Minute").
        if (genau < 0 && ganz && heu.split(/[\s()\/.,;:]+/).indexOf(ganz) >= 0) genau = treffer.length;
        if (g && g !== gruppe) {
          var kopf = document.createElement("li");
          kopf.className = "kh-gruppenkopf";
          kopf.setAttribute("role", "presentation");
          kopf.textContent = g;
          liste.appendChild(kopf);
        }
        gruppe = g;
        var li = document.createElement("li");
        li.setAttribute("role", "option");
        li.id = liste.id + "-" + treffer.length;
        li.setAttribute("aria-selected", "false");
        li.textContent = lang(o);
        if (o.getAttribute("data-suchtext")) {
          var klein = document.createElement("small");
          klein.textContent = o.getAttribute("data-suchtext");
          li.appendChild(klein);
        }
        if (i === sel.selectedIndex) li.classList.add("kh-gewaehlt");
        (function (index) {
          li.addEventListener("mousedown", function (e) { e.preventDefault(); waehlen(index); });
        })(i);
        treffer.push({ li: li, index: i });
        liste.appendChild(li);
      }
      if (!treffer.length) {
        var leer = document.createElement("li");
        leer.className = "text-muted";
        leer.setAttribute("role", "option");
        leer.setAttribute("aria-disabled", "true");
        leer.textContent = "Kein Treffer";
        liste.appendChild(leer);
      }
      mark = -1;
      liste.hidden = false;
      feld.setAttribute("aria-expanded", "true");
      // Enter takes the only hit, or the one named exactly.
      if (ganz && (treffer.length === 1 || genau >= 0)) markieren(treffer.length === 1 ? 0 : genau);
    }
    function markieren(n) {
      if (!treffer.length) return;
      mark = (n + treffer.length) % treffer.length;
      treffer.forEach(function (t, i) {
        t.li.classList.toggle("kh-markiert", i === mark);
        t.li.setAttribute("aria-selected", i === mark ? "true" : "false");
      });
      feld.setAttribute("aria-activedescendant", treffer[mark].li.id);
      treffer[mark].li.scrollIntoView({ block: "nearest" });
    }
    function waehlen(index) {
      sel.selectedIndex = index;
      sel.dispatchEvent(new Event("input", { bubbles: true }));
      sel.dispatchEvent(new Event("change", { bubbles: true }));
      schliessen();
    }
    // The list closes a moment after the field loses focus (a click on a hit
    // comes first); coming back before that moment keeps it open, or a late
    // close would undo what was typed since.
    var zuNach = null;
    function bleibtOffen() { if (zuNach !== null) { clearTimeout(zuNach); zuNach = null; } }
    feld.addEventListener("focus", function () { bleibtOffen(); feld.select(); aufbauen(""); });
    feld.addEventListener("input", function () { bleibtOffen(); aufbauen(feld.value); });
    feld.addEventListener("keydown", function (e) {
      if (e.key === "ArrowDown") { e.preventDefault(); if (liste.hidden) aufbauen(""); else markieren(mark + 1); }
      else if (e.key === "ArrowUp") { e.preventDefault(); markieren(mark - 1); }
      else if (e.key === "Enter") { if (!liste.hidden && mark >= 0) { e.preventDefault(); waehlen(treffer[mark].index); } }
      else if (e.key === "Escape") { schliessen(); }
    });
    feld.addEventListener("blur", function () { bleibtOffen(); zuNach = setTimeout(function () { zuNach = null; schliessen(); }, 120); });
    sel.addEventListener("change", zeigeText);
    if (sel.form) sel.form.addEventListener("reset", function () { setTimeout(zeigeText, 0); });
    // Follow values set by other code.
    ["value", "selectedIndex"].forEach(function (name) {
      var d = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, name);
      Object.defineProperty(sel, name, {
        configurable: true,
        get: function () { return d.get.call(sel); },
        set: function (v) { d.set.call(sel, v); zeigeText(); }
      });
    });
    zeigeText();
  }

  function alle(root) { Array.prototype.forEach.call((root || document).querySelectorAll("select"), umbauen); }
  new MutationObserver(function (muts) {
    muts.forEach(function (m) {
      Array.prototype.forEach.call(m.addedNodes, function (n) {
        if (n.nodeType !== 1) return;
        if (n.tagName === "SELECT") umbauen(n);
        else alle(n);
      });
    });
  }).observe(document.documentElement, { childList: true, subtree: true });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { alle(); });
  else alle();
})();
