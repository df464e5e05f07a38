// The text fields of the document lines: a length counter below every
// limited field, text areas that grow with their content, long texts folded
// to three lines (also on finalised documents), the menu of the business's
// text snippets at the long text, and the rate and unit choices that show
// their short label while closed and the long one while open.
//
// What the page provides:
//   [data-zeichen]        a field with maxlength that gets a counter
//   [data-falten]         a long text (text area or text block) folded to three lines
//   [data-textbausteine]  the button beside a long text opening the snippet menu
//   select[data-kurzlang] a choice whose options carry their short label in
//                         data-kurz and the long one as their text
//   #beleg-seite          data-beleg-id: the document whose business's snippets are offered
(function () {
  "use strict";

  var ZEILEN = 3;

  function gruppiert(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "."); }

  // ---- counters ------------------------------------------------------------

  function zaehlerVon(feld) {
    var z = feld.khZaehler;
    if (z) return z;
    z = document.createElement("div");
    z.className = "kh-zaehler";
    z.setAttribute("aria-live", "polite");
    fussVon(feld).appendChild(z);
    feld.khZaehler = z;
    return z;
  }
  // The line below a field that holds its switches and its counter.
  function fussVon(feld) {
    if (feld.khFuss) return feld.khFuss;
    var f = document.createElement("div");
    f.className = "d-flex align-items-start gap-2 kh-textfuss";
    var links = document.createElement("div");
    links.className = "d-flex gap-2 me-auto";
    f.appendChild(links);
    feld.parentNode.insertBefore(f, feld.nextSibling);
    var knopf = feld.parentNode.querySelector("[data-textbausteine]");
    if (knopf) links.appendChild(knopf);
    feld.khFuss = f;
    feld.khFussLinks = links;
    return f;
  }
  function zaehlen(feld) {
    var max = parseInt(feld.getAttribute("maxlength"), 10);
    if (!(max > 0)) return;
    var n = feld.value.length;
    var z = zaehlerVon(feld);
    z.textContent = gruppiert(n) + " / " + gruppiert(max);
    z.classList.toggle("kh-zaehler--voll", n > max * 0.9);
  }

  // ---- growing and folding -------------------------------------------------

  function zeilenhoehe(el) {
    var st = window.getComputedStyle(el);
    var lh = parseFloat(st.lineHeight);
    return isFinite(lh) ? lh : parseFloat(st.fontSize) * 1.2;
  }
  function schalterVon(el) {
    if (el.khFaltSchalter) return el.khFaltSchalter;
    var b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-sm btn-link p-0 kh-falt-schalter";
    b.hidden = true;
    b.addEventListener("click", function () {
      el.khOffen = !el.khOffen;
      falten(el);
    });
    if (el.tagName === "TEXTAREA") {
      fussVon(el);
      el.khFussLinks.appendChild(b);
    } else {
      el.parentNode.insertBefore(b, el.nextSibling);
    }
    el.khFaltSchalter = b;
    return b;
  }
  // A text area takes the height of its content; a content taller than three
  // lines is folded to three unless the user opened it or is writing in it.
  function falten(el) {
    if (!el.isConnected || el.offsetParent === null) return;
    var lh = zeilenhoehe(el);
    var st = window.getComputedStyle(el);
    var rand = 0;
    if (el.tagName === "TEXTAREA") {
      rand = parseFloat(st.paddingTop) + parseFloat(st.paddingBottom) + parseFloat(st.borderTopWidth) +
        parseFloat(st.borderBottomWidth);
      el.style.height = "auto";
    } else {
      el.style.maxHeight = "none";
    }
    var inhalt = el.tagName === "TEXTAREA" ? el.scrollHeight + parseFloat(st.borderTopWidth) + parseFloat(st.borderBottomWidth)
      : el.scrollHeight;
    var drei = ZEILEN * lh + rand;
    var lang = inhalt > drei + 1;
    var zu = lang && !el.khOffen && document.activeElement !== el;
    if (el.tagName === "TEXTAREA") {
      el.style.height = Math.ceil(zu ? drei : inhalt) + "px";
      el.style.overflowY = zu ? "hidden" : "";
    } else {
      el.style.maxHeight = zu ? Math.ceil(drei) + "px" : "";
      el.classList.toggle("kh-gefaltet", zu);
    }
    el.setAttribute("data-gefaltet", zu ? "1" : "0");
    var b = schalterVon(el);
    b.hidden = !lang || (!zu && !el.khOffen);
    b.textContent = zu ? "ganzen Text anzeigen" : "weniger anzeigen";
    b.setAttribute("aria-expanded", zu ? "false" : "true");
  }

  // ---- short and long labels of the choices ---------------------------------

  function kurzLang(sel, lang) {
    if (sel.khLang === lang) return;
    if (lang) sel.style.width = sel.offsetWidth + "px";
    Array.prototype.forEach.call(sel.options, function (o) {
      if (!o.hasAttribute("data-kurz")) return;
      if (o.khLang == null) o.khLang = o.textContent;
      o.textContent = lang ? o.khLang : o.getAttribute("data-kurz");
    });
    if (!lang) sel.style.width = "";
    // Chromium keeps painting the old text of a closed choice until its
    // selection is set again.
    var i = sel.selectedIndex;
    sel.selectedIndex = i;
    sel.khLang = lang;
  }

  // ---- text snippets ---------------------------------------------------------

  var bausteine = null;     // the promise of the current document's snippets
  var menue = null, menueFeld = null, menueKnopf = null;

  function belegID() {
    var s = document.getElementById("beleg-seite");
    return s ? s.getAttribute("data-beleg-id") : "";
  }
  function laden() {
    if (!bausteine) {
      bausteine = fetch("/betriebe/invoices/" + encodeURIComponent(belegID()) + "/textbausteine", {
        credentials: "same-origin", headers: { Accept: "application/json" },
      }).then(function (r) {
        return r.json().then(function (d) {
          if (!r.ok || !d || d.ok !== true) throw new Error("Textbausteine: " + r.status);
          return d.bausteine || [];
        });
      });
      bausteine.catch(function () { bausteine = null; });
    }
    return bausteine;
  }
  function meldung(feld, text) {
    var ed = feld.closest("[data-beleg-editor]") || document;
    var box = ed.querySelector("[data-editor-meldung]");
    if (!box) return;
    box.textContent = text;
    box.hidden = !text;
  }
  // The long text a snippet button belongs to: the field above its line, or
  // its neighbour while the line is not built yet.
  function feldVon(knopf) {
    var fuss = knopf.closest(".kh-textfuss");
    var feld = fuss ? fuss.previousElementSibling : knopf.parentNode.querySelector("textarea");
    return feld && feld.tagName === "TEXTAREA" ? feld : null;
  }
  function menueZu() {
    if (!menue) return;
    menue.remove();
    if (menueKnopf) menueKnopf.setAttribute("aria-expanded", "false");
    menue = menueFeld = menueKnopf = null;
  }
  // Inserts the text at the cursor (at the end when the field had no focus),
  // on a line of its own; nothing when the field's maximum would be passed.
  function einfuegen(feld, text, amCursor) {
    var alt = feld.value;
    var von = amCursor ? feld.selectionStart : alt.length, bis = amCursor ? feld.selectionEnd : alt.length;
    var vor = alt.slice(0, von), nach = alt.slice(bis);
    var stueck = (vor && vor.slice(-1) !== "\n" ? "\n" : "") + text + (nach && nach.charAt(0) !== "\n" ? "\n" : "");
    var max = parseInt(feld.getAttribute("maxlength"), 10);
    if (max > 0 && vor.length + stueck.length + nach.length > max) {
      meldung(feld, "Der Text passt nicht mehr in die ausführliche Beschreibung (höchstens " + gruppiert(max) + " Zeichen).");
      return;
    }
    meldung(feld, "");
    feld.value = vor + stueck + nach;
    feld.focus();
    var pos = vor.length + stueck.length;
    feld.setSelectionRange(pos, pos);
    feld.dispatchEvent(new Event("input", { bubbles: true }));
  }
  // Downwards unless the room below is short and there is more above.
  function menueSetzen(knopf) {
    var m = menue, r = knopf.getBoundingClientRect();
    m.khLage = r.top + "," + r.left;
    var unten = window.innerHeight - r.bottom - 8, oben = r.top - 8;
    var hoch = unten < 220 && oben > unten;
    var hoehe = Math.max(140, Math.min(340, hoch ? oben : unten));
    m.style.position = "fixed";
    m.style.maxHeight = hoehe + "px";
    m.style.overflowY = "auto";
    m.style.maxWidth = Math.min(420, window.innerWidth - 16) + "px";
    m.style.left = Math.max(8, Math.min(r.left, window.innerWidth - m.offsetWidth - 8)) + "px";
    m.style.top = (hoch ? Math.max(8, r.top - Math.min(hoehe, m.offsetHeight) - 2) : r.bottom + 2) + "px";
    m.setAttribute("data-richtung", hoch ? "oben" : "unten");
  }
  // The page moves under an open menu without a scroll (the live check's
  // panel grows, a save rewrites a line): the menu follows its button, and
  // closes when the button is gone.
  function menueFolgen(m) {
    if (menue !== m || !menueKnopf) return;
    if (!menueKnopf.isConnected) { menueZu(); return; }
    var r = menueKnopf.getBoundingClientRect();
    if (m.khLage !== r.top + "," + r.left) menueSetzen(menueKnopf);
    requestAnimationFrame(function () { menueFolgen(m); });
  }
  function menueZeigen(knopf, feld, amCursor, liste) {
    menueZu();
    var m = document.createElement("div");
    m.className = "dropdown-menu show kh-baustein-menue";
    m.setAttribute("role", "menu");
    if (!liste.length) {
      var leer = document.createElement("div");
      leer.className = "dropdown-item-text text-muted small";
      leer.textContent = "Noch keine Textbausteine angelegt.";
      m.appendChild(leer);
    }
    liste.forEach(function (b) {
      var e = document.createElement("button");
      e.type = "button";
      e.className = "dropdown-item";
      e.setAttribute("role", "menuitem");
      var t = document.createElement("strong");
      t.textContent = b.titel;
      var v = document.createElement("div");
      v.className = "small text-muted text-wrap";
      var text = String(b.text || "");
      v.textContent = text.length > 90 ? text.slice(0, 90) + " …" : text;
      e.appendChild(t);
      e.appendChild(v);
      e.addEventListener("click", function () { menueZu(); einfuegen(feld, text, amCursor); });
      m.appendChild(e);
    });
    var trenner = document.createElement("div");
    trenner.className = "dropdown-divider";
    m.appendChild(trenner);
    var verwalten = document.createElement("a");
    verwalten.className = "dropdown-item small";
    verwalten.href = "/betriebe/textbausteine";
    verwalten.textContent = "Textbausteine verwalten";
    m.appendChild(verwalten);
    document.body.appendChild(m);
    menue = m;
    menueFeld = feld;
    menueKnopf = knopf;
    menueSetzen(knopf);
    requestAnimationFrame(function () { menueFolgen(m); });
    knopf.setAttribute("aria-expanded", "true");
    var erstes = m.querySelector("button, a");
    if (erstes) erstes.focus({ preventScroll: true });
  }

  // ---- binding ---------------------------------------------------------------

  function ausstatten(wurzel) {
    Array.prototype.forEach.call(wurzel.querySelectorAll("[data-zeichen]"), zaehlen);
    Array.prototype.forEach.call(wurzel.querySelectorAll("[data-falten]"), falten);
    Array.prototype.forEach.call(wurzel.querySelectorAll("select[data-kurzlang]"), function (s) {
      if (document.activeElement !== s || !s.khLang) kurzLang(s, false);
    });
  }

  function einmal() {
    if (window.khBelegtexte) return;
    window.khBelegtexte = true;
    document.addEventListener("input", function (e) {
      var t = e.target;
      if (t.matches && t.matches("[data-zeichen]")) zaehlen(t);
      if (t.matches && t.matches("textarea[data-falten]")) falten(t);
    });
    // A folded text opens while it has the focus and folds again after.
    ["focusin", "focusout"].forEach(function (n) {
      document.addEventListener(n, function (e) {
        var t = e.target;
        if (t.matches && t.matches("textarea[data-falten]")) setTimeout(function () { falten(t); }, 0);
      });
    });
    // A snippet goes to the cursor only when the field had the focus before
    // the button took it.
    var feldHatteFokus = null;
    document.addEventListener("mousedown", function (e) {
      var k = e.target.closest && e.target.closest("[data-textbausteine]");
      feldHatteFokus = k && document.activeElement === feldVon(k) ? document.activeElement : null;
      var s = e.target.closest && e.target.closest("select[data-kurzlang]");
      if (s) kurzLang(s, !s.khLang);
    }, true);
    document.addEventListener("click", function (e) {
      var k = e.target.closest && e.target.closest("[data-textbausteine]");
      if (menue && !menue.contains(e.target) && k !== menueKnopf) menueZu();
      if (!k) return;
      if (menue && k === menueKnopf) { menueZu(); return; }
      var feld = feldVon(k);
      if (!feld) return;
      var amCursor = feldHatteFokus === feld;
      feldHatteFokus = null;
      k.disabled = true;
      laden().then(function (liste) {
        k.disabled = false;
        menueZeigen(k, feld, amCursor, liste);
      }).catch(function (err) {
        k.disabled = false;
        console.warn(err);
        meldung(feld, "Die Textbausteine konnten nicht geladen werden.");
      });
    });
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && menue) {
        var k = menueKnopf;
        menueZu();
        if (k) k.focus();
      }
      var s = e.target.matches && e.target.matches("select[data-kurzlang]") ? e.target : null;
      if (s && !s.khLang && !e.defaultPrevented && ((e.altKey && (e.key === "ArrowDown" || e.key === "ArrowUp")) || e.key === "F4" || e.key === " "))
        kurzLang(s, true);
    });
    document.addEventListener("change", function (e) {
      if (e.target.matches && e.target.matches("select[data-kurzlang]")) kurzLang(e.target, false);
    });
    document.addEventListener("focusout", function (e) {
      if (e.target.matches && e.target.matches("select[data-kurzlang]")) kurzLang(e.target, false);
    });
    window.addEventListener("scroll", function (e) {
      if (menue && !(e.target instanceof Node && menue.contains(e.target))) menueZu();
    }, true);
    var messen = 0;
    window.addEventListener("resize", function () {
      menueZu();
      clearTimeout(messen);
      messen = setTimeout(function () {
        Array.prototype.forEach.call(document.querySelectorAll("[data-falten]"), falten);
      }, 150);
    });
    // Texts the editor writes itself (a server answer, an article taken, a
    // line added from a fresh rendering) are counted and measured again.
    ["kh:texte-geschrieben", "kh:positionen-geaendert"].forEach(function (n) {
      document.addEventListener(n, function () { ausstatten(document); });
    });
  }

  function alle() {
    einmal();
    bausteine = null;
    ausstatten(document);
    var koerper = document.querySelector("[data-positionen]");
    if (koerper && window.MutationObserver && !koerper.khBeobachtet) {
      koerper.khBeobachtet = true;
      new MutationObserver(function (liste) {
        liste.forEach(function (m) {
          Array.prototype.forEach.call(m.addedNodes, function (n) { if (n.nodeType === 1) ausstatten(n); });
        });
      }).observe(koerper, { childList: true });
    }
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alle);
  else alle();
  document.addEventListener("kh:seite-geladen", alle);
})();
