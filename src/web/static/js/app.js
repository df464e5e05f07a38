/* KontorBuchhaus – the shared page script: page set-up, partial page
   loading, live search, confirmations, POST links, flash notices, menu
   filter and keyboard shortcuts. Plain JavaScript, no build step. */
(function () {
  "use strict";

  var doc = document;

  function $(sel, root) { return (root || doc).querySelector(sel); }
  function $$(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }
  function sichtbar(el) { return !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length); }

  // ---- Enter in a field ----
  // The next field of a form a keyboard user can reach: not hidden, not
  // disabled, not taken out of the tab order (the select behind a search
  // field), no button.
  function naechstesFeld(form, t) {
    var felder = Array.prototype.filter.call(form.elements, function (x) {
      return x === t || (!x.disabled && x.tabIndex >= 0 && !/^(hidden|submit|button|reset|image)$/.test(x.type) &&
        x.tagName !== "BUTTON" && x.tagName !== "FIELDSET" && x.tagName !== "OUTPUT" && sichtbar(x));
    });
    var i = felder.indexOf(t);
    return i >= 0 && i + 1 < felder.length ? felder[i + 1] : null;
  }
  window.khNaechstesFeld = naechstesFeld;
  // Enter in a field of a post form moves to the next field. Only a form
  // that declares its default a harmless save (data-enter-speichert: it
  // stores what the form shows, and nothing that numbers, books, sends,
  // cancels or deletes) is sent by Enter, through its first submit button;
  // a filter or search (get) form is sent as the browser does. A picker that
  // took the Enter for its hit has prevented it already.
  function enterSendet(f) {
    return (f.getAttribute("method") || "get").toLowerCase() !== "post" || f.hasAttribute("data-enter-speichert");
  }
  window.khEnterSendet = enterSendet;
  doc.addEventListener("keydown", function (e) {
    if (e.key !== "Enter" || e.defaultPrevented || e.isComposing) return;
    var t = e.target;
    if (!t || t.tagName !== "INPUT" || /^(submit|button|reset|image|file)$/.test(t.type)) return;
    var f = t.form;
    if (!f || enterSendet(f)) return;
    e.preventDefault();
    var n = e.ctrlKey || e.metaKey || e.altKey ? null : naechstesFeld(f, t);
    if (n) n.focus();
  });

  // ---- changes not yet saved ----
  // A form marked data-aenderungen-warnen keeps what the user changed until
  // it is sent; leaving the page before asks first (the lines of a document
  // save themselves, its header only with its button).
  var ungespeichert = null;
  var VERWERFEN = "Die Änderungen in diesem Formular sind noch nicht gespeichert. Seite trotzdem verlassen und die Änderungen verwerfen?";
  function aenderungMerken(e) {
    var t = e.target;
    if (!e.isTrusted || !t || !t.name || !t.form || !t.form.hasAttribute("data-aenderungen-warnen")) return;
    ungespeichert = t.form;
    if (!t.form.dataset.khSubmitGemerkt) {
      // a page script that sends the form itself sends the changes along
      t.form.dataset.khSubmitGemerkt = "1";
      var f = t.form, senden = f.submit;
      f.submit = function () { if (ungespeichert === f) ungespeichert = null; return senden.call(f); };
    }
  }
  doc.addEventListener("input", aenderungMerken, true);
  doc.addEventListener("change", aenderungMerken, true);
  window.addEventListener("submit", function (e) { if (!e.defaultPrevented && e.target === ungespeichert) ungespeichert = null; });
  function verlassenErlaubt() {
    if (!ungespeichert || !doc.contains(ungespeichert)) return true;
    if (!window.confirm(VERWERFEN)) return false;
    ungespeichert = null;
    return true;
  }
  window.addEventListener("beforeunload", function (e) {
    if (ungespeichert && doc.contains(ungespeichert)) { e.preventDefault(); e.returnValue = ""; }
  });

  // ---- CSRF token for scripts: the cookie, else the first form field ----
  function csrfToken() {
    var m = doc.cookie.match(/(?:^|;\s*)kh_csrf=([^;]*)/);
    if (m) return decodeURIComponent(m[1]);
    var f = $('input[name="csrf_token"]');
    return f ? f.value : "";
  }
  window.khCsrfToken = csrfToken;

  // ---- page set-up, run on load and on every newly loaded content ----
  function autoGroesse(sel) {
    var ctx = autoGroesse.ctx || (autoGroesse.ctx = doc.createElement("canvas").getContext("2d"));
    var st = getComputedStyle(sel);
    ctx.font = st.fontWeight + " " + st.fontSize + " " + st.fontFamily;
    var max = 0;
    $$("option", sel).forEach(function (o) { max = Math.max(max, ctx.measureText(o.text).width); });
    sel.style.width = Math.ceil(max + 48) + "px";
  }

  function einrichten(root) {
    root = root || doc;
    $$("select.auto-size-select", root).forEach(autoGroesse);
    $$(".alert-dismissible", root).forEach(function (a) {
      if (a.classList.contains("kh-flash") || a.dataset.khZeit) return;
      a.dataset.khZeit = "1";
      setTimeout(function () { schliessen(a); }, 5000);
    });
    $$(".search-select", root).forEach(suchfeldBinden);
    if (window.bootstrap && window.bootstrap.Tooltip) {
      $$('[data-bs-toggle="tooltip"]', root).forEach(function (el) { window.bootstrap.Tooltip.getOrCreateInstance(el); });
    }
    sammelleistenZaehlen(root);
    $$("input[data-schaltet]", root).forEach(schalterFolgen);
    if (typeof window.khZahlenFormatieren === "function") window.khZahlenFormatieren(root);
  }
  window.vmSetup = einrichten;

  // A switch with data-schaltet (a selector) shows the fields it switches
  // on only while it is on.
  function schalterFolgen(schalter) {
    var ziel = doc.querySelector(schalter.getAttribute("data-schaltet"));
    if (ziel) ziel.hidden = !schalter.checked;
  }
  doc.addEventListener("change", function (e) {
    if (e.target && e.target.matches && e.target.matches("input[data-schaltet]")) schalterFolgen(e.target);
  });

  function schliessen(el) {
    if (!el || !el.parentNode) return;
    el.classList.add("kh-weg");
    setTimeout(function () { if (el.parentNode) el.parentNode.removeChild(el); }, 300);
  }

  // ---- flash notices: 8 seconds unless the pointer rests on them ----
  function flashEinrichten() {
    $$("#kh-flash .kh-flash").forEach(function (n) {
      if (n.dataset.khZeit) return;
      n.dataset.khZeit = "1";
      var t = null;
      function starten() { t = setTimeout(function () { schliessen(n); }, 8000); }
      n.addEventListener("mouseenter", function () { clearTimeout(t); });
      n.addEventListener("mouseleave", starten);
      starten();
    });
  }

  // ---- delegated behaviours ----
  function postAbsenden(url, bestaetigt) {
    var f = doc.createElement("form");
    f.method = "post";
    f.action = url;
    f.style.display = "none";
    var i = doc.createElement("input");
    i.type = "hidden";
    i.name = "csrf_token";
    i.value = csrfToken();
    f.appendChild(i);
    doc.body.appendChild(f);
    f.submit();
  }

  doc.addEventListener("click", function (e) {
    var t = e.target;
    if (!(t instanceof Element)) return;
    var schliessenKnopf = t.closest(".kh-flash .btn-close");
    if (schliessenKnopf) {
      e.preventDefault();
      schliessen(schliessenKnopf.closest(".kh-flash"));
      return;
    }
    var bestaetigen = t.closest("[data-confirm]");
    if (bestaetigen && bestaetigen.tagName !== "FORM") {
      if (!window.confirm(bestaetigen.getAttribute("data-confirm"))) {
        e.preventDefault();
        e.stopImmediatePropagation();
        return;
      }
    }
    if (t.closest("[data-kh-drucken]")) {
      e.preventDefault();
      window.print();
      return;
    }
    // A link past a block of fields puts the keyboard's focus on the field
    // it names (a fragment alone only scrolls there).
    var sprung = t.closest("a[data-fokus-ziel]");
    if (sprung) {
      var ziel = $(sprung.getAttribute("data-fokus-ziel"));
      if (ziel) {
        e.preventDefault();
        ziel.focus();
        return;
      }
    }
    var post = t.closest("a[data-post]");
    if (post) {
      e.preventDefault();
      postAbsenden(post.getAttribute("href"));
      return;
    }
    var kopf = t.closest(".kh-gruppe-kopf");
    if (kopf) {
      var g = kopf.parentNode;
      var offen = !g.classList.contains("offen");
      g.classList.toggle("offen", offen);
      kopf.setAttribute("aria-expanded", offen ? "true" : "false");
      return;
    }
    if (t.closest("[data-kh-menue-schalter]")) {
      doc.body.classList.toggle("kh-menue-offen");
      return;
    }
    if (t.closest("[data-kh-zurueck]")) {
      if (history.length > 1) history.back();
      else vmGo("/dashboard");
      return;
    }
    var zeile = t.closest("tr[data-href]");
    if (zeile && !t.closest("a, button, input, select, textarea, label")) {
      vmGo(zeile.getAttribute("data-href"));
      return;
    }
    var link = t.closest("a[href]");
    if (link && pjaxFaehig(link, e)) {
      e.preventDefault();
      vmNavigate(link.href, true);
    }
  }, false);

  doc.addEventListener("submit", function (e) {
    var f = e.target;
    // a page script that handles the form itself has the last word
    if (e.defaultPrevented) return;
    if (f.hasAttribute("data-confirm") && !window.confirm(f.getAttribute("data-confirm"))) {
      e.preventDefault();
      return;
    }
    if (f.hasAttribute("data-kh-betrieb-wechsel")) {
      var ziel = f.querySelector('input[name="redirect_to"]');
      if (ziel) ziel.value = location.pathname + location.search;
      return;
    }
    var methode = (f.getAttribute("method") || "get").toLowerCase();
    if (methode !== "get" || f.hasAttribute("data-no-pjax") || f.target) return;
    var url = new URL(f.getAttribute("action") || location.href, location.href);
    if (url.origin !== location.origin) return;
    var daten = new FormData(f);
    if (e.submitter && e.submitter.name) daten.append(e.submitter.name, e.submitter.value);
    var q = new URLSearchParams();
    daten.forEach(function (v, k) { if (typeof v === "string") q.append(k, v); });
    url.search = q.toString();
    e.preventDefault();
    vmNavigate(url.href, true);
  });

  doc.addEventListener("change", function (e) {
    var t = e.target;
    if (t.id === "select-all") {
      $$(".row-checkbox").forEach(function (c) { if (!c.disabled) c.checked = t.checked; });
    }
    if (t.matches && t.matches("[data-kh-sofort-senden]") && t.form) t.form.submit();
    if (t.type === "checkbox") sammelleistenZaehlen(doc);
  });

  doc.addEventListener("input", function (e) {
    var t = e.target;
    if (t.matches && t.matches('input[data-format="iban"]')) {
      var roh = t.value.toUpperCase().replace(/[^A-Z0-9]/g, "");
      var neu = roh.replace(/(.{4})/g, "$1 ").trim();
      if (neu !== t.value) t.value = neu;
    }
  });

  // ---- action bars that count the selected rows ----
  function sammelleistenZaehlen(root) {
    $$(".kh-sammelleiste[data-auswahl]", root === doc ? doc : doc).forEach(function (bar) {
      var n = $$(bar.getAttribute("data-auswahl")).filter(function (c) { return c.checked; }).length;
      var text = n === 0 ? (bar.getAttribute("data-leer") || "Keine Auswahl") : n === 1 ? "1 ausgewählt" : n + " ausgewählt";
      var ziel = bar.querySelector("[data-auswahl-anzahl]") || bar.querySelector(".kh-auswahl-anzahl");
      if (ziel) ziel.textContent = text;
      bar.classList.toggle("kh-nichts-gewaehlt", n === 0);
    });
  }

  // ---- live search fields ----
  function suchVerzoegerung(w) {
    var d = parseInt(w.getAttribute("data-debounce") || window.VM_SEARCH_DELAY, 10);
    return d >= 100 && d <= 2000 ? d : 300;
  }
  function snake(k) { return k.replace(/([a-z0-9])([A-Z])/g, "$1_$2").toLowerCase(); }

  var suchfeldNummer = 0;
  function suchfeldBinden(w) {
    if (w.dataset.khGebunden) return;
    w.dataset.khGebunden = "1";
    var eingabe = w.querySelector('input:not([type="hidden"])');
    var wert = w.querySelector('input[type="hidden"]');
    if (!eingabe) return;
    var liste = w.querySelector(".search-results");
    if (!liste) {
      liste = doc.createElement("ul");
      liste.className = "search-results";
      w.appendChild(liste);
    }
    liste.hidden = true;
    // A combobox with its list box, as a screen reader announces it.
    suchfeldNummer += 1;
    if (!liste.id) liste.id = (eingabe.id || "kh-suche-" + suchfeldNummer) + "-treffer";
    liste.setAttribute("role", "listbox");
    var beschriftung = eingabe.id && doc.querySelector('label[for="' + eingabe.id + '"]');
    liste.setAttribute("aria-label", "Treffer" + (beschriftung ? " zu " + beschriftung.textContent.replace(/:\s*$/, "").trim()
      : eingabe.placeholder ? " zu " + eingabe.placeholder : ""));
    eingabe.setAttribute("role", "combobox");
    eingabe.setAttribute("aria-autocomplete", "list");
    eingabe.setAttribute("aria-controls", liste.id);
    eingabe.setAttribute("aria-expanded", "false");
    var timer = null, nummer = 0, treffer = [], markiert = -1;
    // The text that belongs to the hidden id: a form shown with a chosen
    // record, or the last choice. Typed text that differs from it names no
    // record any more, so the id must not be posted with it.
    var gewaehlt = { text: eingabe.value, id: wert ? wert.value : "" };
    function zu() { liste.hidden = true; markiert = -1; eingabe.setAttribute("aria-expanded", "false"); eingabe.removeAttribute("aria-activedescendant"); }
    function waehlen(i) {
      var h = treffer[i];
      if (!h) return;
      eingabe.value = h.label;
      var feld = w.getAttribute("data-value-field") || "id";
      if (wert) wert.value = h[feld] == null ? "" : h[feld];
      gewaehlt = { text: eingabe.value, id: wert ? wert.value : "" };
      zu();
      w.dispatchEvent(new CustomEvent("search-select:chosen", { bubbles: true, detail: h }));
    }
    function zeigen() {
      liste.innerHTML = "";
      if (!treffer.length) {
        var leer = doc.createElement("li");
        leer.className = "text-muted";
        leer.setAttribute("role", "option");
        leer.setAttribute("aria-disabled", "true");
        leer.textContent = "Keine Treffer";
        liste.appendChild(leer);
      }
      treffer.forEach(function (h, i) {
        var li = doc.createElement("li");
        li.textContent = h.label;
        // a price of the project or customer, marked as the document editor marks it
        if (h.is_project_price || h.is_customer_price) {
          var mark = doc.createElement("small");
          mark.className = "text-muted ms-1 kh-preismarke";
          mark.textContent = "★ " + (h.is_project_price ? "Projektpreis" : "Kundenpreis");
          li.appendChild(mark);
        }
        li.setAttribute("role", "option");
        li.id = liste.id + "-" + i;
        li.setAttribute("aria-selected", i === markiert ? "true" : "false");
        if (i === markiert) { li.className = "aktiv"; eingabe.setAttribute("aria-activedescendant", li.id); }
        li.addEventListener("mousedown", function (ev) { ev.preventDefault(); waehlen(i); });
        liste.appendChild(li);
      });
      liste.hidden = false;
      eingabe.setAttribute("aria-expanded", "true");
      if (markiert < 0) eingabe.removeAttribute("aria-activedescendant");
    }
    function suchen() {
      var q = eingabe.value.trim();
      var p = new URLSearchParams();
      p.set("type", w.getAttribute("data-search-type") || "members");
      p.set("q", q);
      Object.keys(w.dataset).forEach(function (k) {
        if (k === "searchType" || k === "debounce" || k === "khGebunden") return;
        p.set(snake(k), w.dataset[k]);
      });
      var meine = ++nummer;
      fetch((window.VM_API_SEARCH_URL || "/api/search") + "?" + p.toString(), {
        credentials: "same-origin",
        headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
      }).then(function (r) { return r.json(); }).then(function (d) {
        if (meine !== nummer) return;
        treffer = Array.isArray(d) ? d : (d && Array.isArray(d.results) ? d.results : []);
        markiert = -1;
        zeigen();
      }).catch(function () { if (meine === nummer) { treffer = []; zeigen(); } });
    }
    eingabe.setAttribute("autocomplete", "off");
    // An id set by other code (a quick creation, say) belongs to the text
    // shown when the user starts typing.
    eingabe.addEventListener("beforeinput", function () {
      if (wert && wert.value !== "" && wert.value !== gewaehlt.id) gewaehlt = { text: eingabe.value, id: wert.value };
    });
    eingabe.addEventListener("input", function () {
      if (wert && gewaehlt.id !== "") wert.value = eingabe.value === gewaehlt.text ? gewaehlt.id : "";
      clearTimeout(timer);
      timer = setTimeout(suchen, suchVerzoegerung(w));
    });
    eingabe.addEventListener("keydown", function (ev) {
      if (ev.key === "Escape" || ev.key === "Tab") { zu(); return; }
      if (liste.hidden) return;
      if (ev.key === "ArrowDown") { markiert = (markiert + 1) % Math.max(treffer.length, 1); zeigen(); ev.preventDefault(); }
      else if (ev.key === "ArrowUp") { markiert = (markiert - 1 + treffer.length) % Math.max(treffer.length, 1); zeigen(); ev.preventDefault(); }
      // Enter takes the marked hit, or the first: typed and Enter chooses,
      // and never sends the form with a name that names no record.
      else if (ev.key === "Enter" && treffer.length) { ev.preventDefault(); waehlen(markiert >= 0 ? markiert : 0); }
    });
    doc.addEventListener("click", function (ev) { if (!w.contains(ev.target)) zu(); });
  }

  // ---- partial page loading ----
  function pjaxFaehig(a, e) {
    if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return false;
    if ((a.target && a.target !== "_self") || a.hasAttribute("download") || a.closest("[data-no-pjax]")) return false;
    var url;
    try { url = new URL(a.href, location.href); } catch (x) { return false; }
    if (url.origin !== location.origin) return false;
    if (url.hash && url.pathname === location.pathname && url.search === location.search) return false;
    if (url.pathname.indexOf("/static/") === 0 || url.pathname.indexOf("/files/") === 0 || /\/download$/.test(url.pathname) ||
        url.pathname === "/login") return false;
    if (!$("#kh-inhalt")) return false;
    return true;
  }

  function skripteAusfuehren(root) {
    $$("script", root).forEach(function (alt) {
      var neu = doc.createElement("script");
      Array.prototype.forEach.call(alt.attributes, function (at) { neu.setAttribute(at.name, at.value); });
      neu.text = alt.text;
      alt.parentNode.replaceChild(neu, alt);
    });
  }

  function ersetzen(neuDoc, url, verlauf) {
    var inhalt = $("#kh-inhalt", neuDoc), menue = $("#kh-menue", neuDoc);
    if (!inhalt || !$("#kh-inhalt")) return false;
    doc.title = neuDoc.title;
    doc.body.className = neuDoc.body.className;
    doc.body.setAttribute("data-schnellleiste", neuDoc.body.getAttribute("data-schnellleiste") || "aus");
    $("#kh-inhalt").innerHTML = inhalt.innerHTML;
    if (menue && $("#kh-menue")) {
      var filter = $("#kh-menuefilter");
      $("#kh-menue").replaceWith(menue);
      gruppeMerken();
      if (filter && filter.value) menueFiltern(filter.value);
    }
    var flash = $("#kh-flash", neuDoc);
    if (flash && $("#kh-flash")) $("#kh-flash").innerHTML = flash.innerHTML;
    if (verlauf) {
      if (url === location.href) history.replaceState({ kh: true }, "", url);
      else history.pushState({ kh: true }, "", url);
    }
    doc.body.classList.remove("kh-menue-offen");
    skripteAusfuehren($("#kh-inhalt"));
    einrichten($("#kh-inhalt"));
    flashEinrichten();
    window.scrollTo(0, 0);
    // a browser honours autofocus only on a page it loads itself: the first
    // field a page marks so gets the focus when its content is swapped in
    var fokus = $("#kh-inhalt [autofocus]");
    if (fokus) fokus.focus({ preventScroll: true });
    doc.dispatchEvent(new CustomEvent("kh:seite-geladen", { detail: { url: url } }));
    return true;
  }

  function laden(url, optionen, verlauf) {
    doc.documentElement.classList.add("kh-laedt");
    optionen = optionen || {};
    optionen.credentials = "same-origin";
    optionen.headers = Object.assign({ "X-Requested-With": "fetch", "X-VM-Pjax": "1" }, optionen.headers || {});
    return fetch(url, optionen).then(function (r) {
      var art = r.headers.get("Content-Type") || "";
      // only pages of the renderer: an uploaded HTML file must never run here
      if (!r.ok || art.indexOf("text/html") !== 0 || r.headers.get("X-KH-Seite") !== "1") throw new Error("keine Seite");
      return r.text().then(function (html) {
        var neuDoc = new DOMParser().parseFromString(html, "text/html");
        if (!ersetzen(neuDoc, r.url || url, verlauf)) throw new Error("keine Seite des Layouts");
      });
    }).finally(function () { doc.documentElement.classList.remove("kh-laedt"); });
  }

  function vmNavigate(url, verlauf) {
    if (!verlassenErlaubt()) return Promise.resolve();
    return laden(url, { method: "GET" }, verlauf !== false).catch(function () { location.href = url; });
  }
  function vmGo(url) { vmNavigate(new URL(url, location.href).href, true); }
  function vmPjaxPostForm(form) {
    var url = new URL(form.getAttribute("action") || location.href, location.href).href;
    return laden(url, { method: "POST", body: new FormData(form) }, true).catch(function () { form.submit(); });
  }
  window.vmNavigate = vmNavigate;
  window.vmGo = vmGo;
  window.vmPjaxPostForm = vmPjaxPostForm;

  window.addEventListener("popstate", function () {
    if (!$("#kh-inhalt")) return;
    laden(location.href, { method: "GET" }, false).catch(function () { location.reload(); });
  });

  // ---- menu: remembered group, filter, shortcuts ----
  var GRUPPE = "kh-menue-gruppe";
  function gruppeMerken() {
    var menue = $("#kh-menue");
    if (!menue) return;
    try {
      if (menue.getAttribute("data-startseite") === "1") {
        var gemerkt = sessionStorage.getItem(GRUPPE);
        var g = gemerkt && menue.querySelector('.kh-gruppe[data-gruppe="' + gemerkt + '"]');
        if (g) {
          $$(".kh-gruppe", menue).forEach(function (x) {
            x.classList.toggle("offen", x === g);
            var k = x.querySelector(".kh-gruppe-kopf");
            if (k) k.setAttribute("aria-expanded", x === g ? "true" : "false");
          });
        }
      } else {
        var aktiv = menue.querySelector(".kh-gruppe .kh-eintrag.active");
        if (aktiv) sessionStorage.setItem(GRUPPE, aktiv.closest(".kh-gruppe").getAttribute("data-gruppe"));
      }
    } catch (x) { /* no session storage */ }
  }

  // The filter finds an entry by its label (without the digits of its
  // counter) and by its further words (data-suchworte), umlauts written
  // either way. The hits are ranked: a label that starts with the text, a
  // label that holds it, the further words that hold it, then an entry
  // whose label and words hold every word of the text (a page's headline
  // as it stands, "Verfahrensdokumentation (GoBD)"); Enter opens the first.
  var gewaehlt = -1, rangfolge = [];
  function menueNorm(s) {
    return String(s || "").toLowerCase().replace(/ä/g, "ae").replace(/ö/g, "oe").replace(/ü/g, "ue").replace(/ß/g, "ss");
  }
  function treffer() {
    return rangfolge.length ? rangfolge
      : $$("#kh-menue .kh-eintrag").filter(function (a) { return !a.closest(".kh-versteckt"); });
  }
  function menueFiltern(text) {
    var menue = $("#kh-menue");
    if (!menue) return;
    var q = menueNorm(text.trim());
    menue.classList.toggle("kh-gefiltert", q !== "");
    var raenge = [[], [], [], []];
    var worte = q.split(/[^a-z0-9]+/).filter(function (w) { return w !== ""; });
    $$(".kh-eintrag", menue).forEach(function (a) {
      var label = menueNorm(a.textContent.replace(/[0-9]/g, "").trim());
      var weitere = menueNorm(a.getAttribute("data-suchworte"));
      var alles = label + " " + weitere;
      var rang = q === "" ? -1 : label.indexOf(q) === 0 ? 0 : label.indexOf(q) > 0 ? 1
        : weitere.indexOf(q) >= 0 ? 2
        : worte.length > 1 && worte.every(function (w) { return alles.indexOf(w) >= 0; }) ? 3 : -1;
      if (rang >= 0) raenge[rang].push(a);
      a.parentNode.classList.toggle("kh-versteckt", q !== "" && rang < 0);
      a.classList.remove("kh-treffer-gewaehlt");
    });
    rangfolge = q === "" ? [] : raenge[0].concat(raenge[1], raenge[2], raenge[3]);
    $$(".kh-gruppe", menue).forEach(function (g) {
      var sichtbare = $$("li", g).filter(function (li) { return !li.classList.contains("kh-versteckt"); }).length;
      g.classList.toggle("kh-versteckt", q !== "" && sichtbare === 0);
      $$(".kh-gruppe-titel", g).forEach(function (t) {
        var liste = t.nextElementSibling;
        t.classList.toggle("kh-versteckt", q !== "" && (!liste || !$$("li", liste).some(function (li) {
          return !li.classList.contains("kh-versteckt");
        })));
      });
    });
    gewaehlt = -1;
  }
  function auswahlZeigen() {
    var t = treffer();
    t.forEach(function (a, i) { a.classList.toggle("kh-treffer-gewaehlt", i === gewaehlt); });
    if (t[gewaehlt]) t[gewaehlt].scrollIntoView({ block: "nearest" });
  }

  doc.addEventListener("keydown", function (e) {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K")) {
      var f = $("#kh-menuefilter");
      if (f) {
        e.preventDefault();
        if (!sichtbar(f)) doc.body.classList.add("kh-menue-offen");
        f.focus();
        f.select();
      }
      return;
    }
    if (e.target && e.target.id === "kh-menuefilter") {
      var t = treffer();
      if (e.key === "ArrowDown") { gewaehlt = Math.min(gewaehlt + 1, t.length - 1); auswahlZeigen(); e.preventDefault(); }
      else if (e.key === "ArrowUp") { gewaehlt = Math.max(gewaehlt - 1, 0); auswahlZeigen(); e.preventDefault(); }
      else if (e.key === "Enter") {
        e.preventDefault();
        var ziel = t[gewaehlt >= 0 ? gewaehlt : 0];
        if (ziel) {
          e.target.value = "";
          menueFiltern("");
          e.target.blur();
          vmGo(ziel.getAttribute("href"));
        }
      } else if (e.key === "Escape") { e.target.value = ""; menueFiltern(""); e.target.blur(); }
      return;
    }
    // Keys named by data-taste press their element.
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    var a = doc.activeElement;
    if (a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName))) return;
    if ($(".modal.show") || $("dialog[open]")) return;
    var inhalt = $("#kh-inhalt");
    if (!inhalt || e.key.length !== 1) return;
    var el = $$("[data-taste]", inhalt).filter(function (x) {
      return sichtbar(x) && x.getAttribute("data-taste").toLowerCase() === e.key.toLowerCase();
    })[0];
    if (el) { e.preventDefault(); el.click(); }
  });

  doc.addEventListener("input", function (e) {
    if (e.target && e.target.id === "kh-menuefilter") menueFiltern(e.target.value);
  });

  // ---- installed app ----
  var installAngebot = null;
  window.addEventListener("beforeinstallprompt", function (e) {
    e.preventDefault();
    installAngebot = e;
    var k = $("#kh-installieren");
    if (k) k.classList.remove("d-none");
  });
  doc.addEventListener("click", function (e) {
    if (!installAngebot || !(e.target instanceof Element) || !e.target.closest("#kh-installieren")) return;
    installAngebot.prompt();
    installAngebot = null;
    e.target.closest("#kh-installieren").classList.add("d-none");
  });
  if (window.matchMedia && (window.matchMedia("(display-mode: standalone)").matches || navigator.standalone)) {
    doc.documentElement.classList.add("kh-app-modus");
    doc.addEventListener("DOMContentLoaded", function () { doc.body.classList.add("kh-app-modus"); });
  }
  if ("serviceWorker" in navigator && window.VM_SW_URL) {
    window.addEventListener("load", function () {
      navigator.serviceWorker.register(window.VM_SW_URL).catch(function () { /* optional */ });
    });
  }

  // ---- the tab named in the address ----
  // A tab bar inside an element marked data-kh-reiter-anker opens the tab
  // whose target the hash names: on load, after a partial load, and when
  // only the hash changes (a link to a tab of the page already shown loads
  // nothing).
  function reiterAusAnker() {
    var h = location.hash;
    if (!h || !/^#[A-Za-z][A-Za-z0-9_-]*$/.test(h)) return;
    var knopf = $('[data-kh-reiter-anker] [data-bs-target="' + h + '"]');
    if (knopf && window.bootstrap && window.bootstrap.Tab) window.bootstrap.Tab.getOrCreateInstance(knopf).show();
  }
  window.addEventListener("hashchange", reiterAusAnker);
  doc.addEventListener("kh:seite-geladen", reiterAusAnker);

  // ---- a refused form shown again ----
  // The server marks the form that came back with what was typed
  // (data-formular-zurueck): the tab, dialog or folded section it lies in
  // is opened and its first marked field takes the focus.
  function formularZurueckZeigen(root) {
    var f = $("form[data-formular-zurueck]", root || doc);
    if (!f) return;
    var b = window.bootstrap;
    for (var el = f; el && el !== doc.body; el = el.parentElement) {
      if (el.tagName === "DETAILS") el.open = true;
      if (el.classList && el.classList.contains("tab-pane") && !el.classList.contains("active") && el.id && b && b.Tab) {
        var knopf = $('[data-bs-target="#' + el.id + '"], [href="#' + el.id + '"]');
        if (knopf) b.Tab.getOrCreateInstance(knopf).show();
      }
      if (el.classList && el.classList.contains("collapse") && !el.classList.contains("show") && b && b.Collapse)
        b.Collapse.getOrCreateInstance(el, { toggle: false }).show();
      if (el.classList && el.classList.contains("modal") && b && b.Modal) b.Modal.getOrCreateInstance(el).show();
    }
    var feld = $(".is-invalid", f) || $("[data-formular-meldung]", f);
    if (feld) {
      if (feld.scrollIntoView) feld.scrollIntoView({ block: "center" });
      if (feld.focus && /^(INPUT|TEXTAREA|SELECT)$/.test(feld.tagName)) feld.focus({ preventScroll: true });
    }
  }
  doc.addEventListener("kh:seite-geladen", function () { formularZurueckZeigen(doc); });

  function start() {
    einrichten(doc);
    reiterAusAnker();
    formularZurueckZeigen(doc);
    flashEinrichten();
    gruppeMerken();
    if (history.state === null) history.replaceState({ kh: true }, "", location.href);
  }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", start);
  else start();
})();
