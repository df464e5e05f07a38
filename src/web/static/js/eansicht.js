/* KontorBuchhaus – e-invoice viewer.
   Links marked data-eansicht open the viewer in a modal over the list or the
   edit page instead of leaving it. The fragment comes from /ansicht/kopf; a
   sign-in redirect, an error or a browser without the needed features leads
   to the viewer page instead. In the modal the send link returns to the page
   it was opened from. The click is taken in the capture phase, ahead of the
   partial page loader.
   In the modal and on the page: zoom of the framed document (50 to 300 % in
   steps of 10, "fit" to the page width; buttons, the keys + - 0 and the
   control-wheel; kept per browser), printing it (also Ctrl+P), the check
   report opened by the status button (Escape closes it before the modal),
   and the file preview of the attachment links (data-vorschau). */
(function () {
  "use strict";
  if (!window.fetch || !document.querySelector || window.khEAnsicht) return;
  // Once per document: the partial page loader may run this script again.
  window.khEAnsicht = true;

  var ZOOM_KEY = "kh_eansicht_zoom2";
  var SEITE_PX = 840;  // an A4 page of the rendered document with its margins
  var mitModal = !!(window.bootstrap && window.bootstrap.Modal);
  var modal = null;

  // ---- the viewer in a modal ----------------------------------------------

  function dialog() {
    if (modal) return modal;
    var el = document.createElement("div");
    el.className = "modal fade";
    el.id = "eansicht-modal";
    el.tabIndex = -1;
    el.setAttribute("aria-label", "E-Rechnung");
    el.innerHTML = '<div class="modal-dialog modal-xl modal-dialog-scrollable"><div class="modal-content">' +
      '<div class="modal-body" id="eansicht-modal-inhalt"></div></div></div>';
    document.body.appendChild(el);
    el.addEventListener("hidden.bs.modal", function () {
      document.getElementById("eansicht-modal-inhalt").textContent = "";
    });
    modal = { el: el, bs: new window.bootstrap.Modal(el) };
    return modal;
  }

  function modalOffen() {
    return !!(modal && modal.el.classList.contains("show"));
  }

  function oeffnen(href) {
    fetch(href.replace(/\/?$/, "") + "/kopf", {
      credentials: "same-origin",
      headers: { "X-Requested-With": "fetch" }
    }).then(function (antwort) {
      if (!antwort.ok || (antwort.redirected && antwort.url.indexOf("/login") >= 0)) throw new Error("Seite");
      return antwort.text();
    }).then(function (html) {
      var m = dialog();
      var inhalt = document.getElementById("eansicht-modal-inhalt");
      inhalt.innerHTML = html;
      var zurueck = window.location.pathname + window.location.search;
      inhalt.querySelectorAll("a[data-ea-senden]").forEach(function (a) {
        var u = new URL(a.getAttribute("href"), window.location.href);
        u.searchParams.set("zurueck", zurueck);
        a.setAttribute("href", u.pathname + u.search);
      });
      m.bs.show();
      zoomAnwenden(inhalt);
    }).catch(function () {
      window.location.href = href;
    });
  }

  // The viewer the keys act on: the one in the open modal, else the page's.
  function aktiv() {
    if (modalOffen()) return modal.el.querySelector(".eansicht");
    return document.querySelector(".eansicht");
  }

  // ---- zoom ---------------------------------------------------------------

  function zoomLesen() {
    var v = null;
    try { v = window.localStorage.getItem(ZOOM_KEY); } catch (e) { v = null; }
    if (v === "fit") return "fit";
    var n = parseInt(v, 10);
    return n >= 50 && n <= 300 ? n : 125;
  }

  function zoomMerken(z) {
    try { window.localStorage.setItem(ZOOM_KEY, String(z)); } catch (e) { /* private mode: kept for the visit */ }
  }

  function zoomAnwenden(wurzel) {
    var box = wurzel && wurzel.querySelector("#eansicht-rahmen");
    var rahmen = box && box.querySelector("#eansicht-beleg");
    if (!rahmen) return;
    var z = zoomLesen();
    var faktor = z === "fit" ? Math.max(0.5, Math.min(3, (box.clientWidth || SEITE_PX) / SEITE_PX)) : z / 100;
    var prozent = (100 / faktor) + "%";
    rahmen.style.width = prozent;
    rahmen.style.height = prozent;
    rahmen.style.transform = "scale(" + faktor + ")";
    box.setAttribute("data-zoom", String(z));
    var wert = wurzel.querySelector("#eansicht-zoom-wert");
    if (wert) wert.textContent = z === "fit" ? "Breite" : z + " %";
  }

  function zoomSchritt(wahl) {
    var z = zoomLesen();
    var basis = z === "fit" ? 100 : z;
    if (wahl === "groesser") z = Math.min(300, basis + 10);
    else if (wahl === "kleiner") z = Math.max(50, basis - 10);
    else if (wahl === "fit") z = "fit";
    else z = 100;
    zoomMerken(z);
    zoomAnwenden(aktiv());
  }

  // ---- printing -----------------------------------------------------------

  // Prints through a hidden frame of our origin in which no script runs
  // (its sandbox has no allow-scripts): HTML given as text, or an address.
  function druckRahmen(setzen) {
    var alt = document.getElementById("eansicht-druck");
    if (alt) alt.remove();
    var f = document.createElement("iframe");
    f.id = "eansicht-druck";
    f.setAttribute("sandbox", "allow-same-origin allow-modals");
    f.setAttribute("aria-hidden", "true");
    f.tabIndex = -1;
    f.style.cssText = "position:fixed;right:0;bottom:0;width:1px;height:1px;border:0;opacity:0";
    f.addEventListener("load", function () {
      f.setAttribute("data-geladen", "1");
      f.contentWindow.focus();
      f.contentWindow.print();
    });
    setzen(f);
    document.body.appendChild(f);
  }

  function druckeHTML(html) {
    druckRahmen(function (f) { f.srcdoc = html; });
  }

  // The framed document is printed from its print copy, which the server
  // sends without any script.
  function belegDrucken(wurzel) {
    var rahmen = wurzel && wurzel.querySelector("#eansicht-beleg");
    if (!rahmen) return;
    var u = new URL(rahmen.getAttribute("src"), window.location.href);
    u.searchParams.set("druck", "1");
    druckRahmen(function (f) { f.src = u.pathname + u.search; });
  }

  // ---- the check report ---------------------------------------------------

  function bericht(wurzel) {
    return wurzel ? wurzel.querySelector("#eansicht-pruefung") : null;
  }

  function berichtUmschalten(wurzel, zeigen) {
    var b = bericht(wurzel);
    if (!b) return;
    b.hidden = !zeigen;
    var knopf = wurzel.querySelector("[data-ea-bericht]");
    if (knopf) knopf.setAttribute("aria-expanded", zeigen ? "true" : "false");
  }

  // ---- the file preview of attachments -----------------------------------

  var vorschauCache = {};
  var vorschauBox = null;

  function holen(url) {
    if (!vorschauCache[url]) {
      vorschauCache[url] = fetch(url, { credentials: "same-origin" }).then(function (a) {
        if (!a.ok) throw new Error("Die Datei konnte nicht geladen werden (" + a.status + ").");
        return a.blob();
      });
      vorschauCache[url].catch(function () { delete vorschauCache[url]; });
    }
    return vorschauCache[url];
  }

  function alsDataURL(blob) {
    return new Promise(function (ok, fehler) {
      var r = new FileReader();
      r.onload = function () { ok(r.result); };
      r.onerror = function () { fehler(r.error); };
      r.readAsDataURL(blob);
    });
  }

  function knopf(text, id) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-outline-secondary btn-sm";
    b.id = id;
    b.textContent = text;
    return b;
  }

  function vorschauSchliessen() {
    if (vorschauBox) vorschauBox.remove();
    vorschauBox = null;
  }

  function vorschauOeffnen(link) {
    vorschauSchliessen();
    var art = link.getAttribute("data-vorschau");
    var url = link.getAttribute("href");
    var name = link.getAttribute("data-name") || link.textContent.trim();
    var download = link.getAttribute("data-download") || url;

    var box = document.createElement("div");
    box.id = "eansicht-vorschau";
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-label", name);
    box.style.cssText = "position:fixed;inset:0;z-index:2000;background:rgba(0,0,0,.5);display:flex;" +
      "align-items:center;justify-content:center";
    var karte = document.createElement("div");
    karte.className = "card shadow";
    karte.style.cssText = "width:min(1000px,95vw);height:90vh;display:flex;flex-direction:column";
    var kopf = document.createElement("div");
    kopf.className = "card-header d-flex gap-2 align-items-center";
    var titel = document.createElement("strong");
    titel.className = "me-auto text-truncate";
    titel.textContent = name;
    kopf.appendChild(titel);
    var inhalt = document.createElement("div");
    inhalt.className = "card-body overflow-auto";
    inhalt.id = "eansicht-vorschau-inhalt";
    inhalt.style.flex = "1";

    var laden = document.createElement("a");
    laden.className = "btn btn-outline-secondary btn-sm";
    laden.id = "eansicht-vorschau-download";
    laden.href = download;
    laden.setAttribute("download", name);
    laden.textContent = "Herunterladen";
    kopf.appendChild(laden);
    var drucken = null, neu = null;
    if (art === "pdf" || art === "bild" || art === "text") {
      drucken = knopf("Drucken", "eansicht-vorschau-drucken");
      neu = knopf("In neuem Tab öffnen", "eansicht-vorschau-tab");
      kopf.appendChild(drucken);
      kopf.appendChild(neu);
    }
    var zu = knopf("Schließen", "eansicht-vorschau-schliessen");
    zu.addEventListener("click", vorschauSchliessen);
    kopf.appendChild(zu);
    karte.appendChild(kopf);
    karte.appendChild(inhalt);
    box.appendChild(karte);
    box.addEventListener("click", function (e) { if (e.target === box) vorschauSchliessen(); });
    // Inside the open modal, so that its focus trap keeps the controls usable.
    (modalOffen() ? modal.el : document.body).appendChild(box);
    vorschauBox = box;

    if (art === "pdf") {
      // The PDF is loaded by its frame; the server sends attachments inline
      // only as PDF or picture.
      var f = document.createElement("iframe");
      f.id = "eansicht-vorschau-pdf";
      f.title = name;
      f.src = url;
      f.style.cssText = "width:100%;height:100%;border:0";
      inhalt.style.padding = "0";
      inhalt.appendChild(f);
      drucken.addEventListener("click", function () { f.contentWindow.focus(); f.contentWindow.print(); });
      neu.addEventListener("click", function () { window.open(url, "_blank", "noopener"); });
      return;
    }
    if (art !== "bild" && art !== "text") {
      var p = document.createElement("p");
      p.textContent = "Für diese Datei gibt es keine Vorschau.";
      inhalt.appendChild(p);
      return;
    }
    inhalt.textContent = "Wird geladen …";
    holen(url).then(function (blob) {
      if (art === "bild") {
        return alsDataURL(blob).then(function (daten) {
          var img = document.createElement("img");
          img.id = "eansicht-vorschau-bild";
          img.alt = name;
          img.src = daten;
          img.style.cssText = "max-width:100%;max-height:100%;display:block;margin:auto";
          inhalt.textContent = "";
          inhalt.appendChild(img);
          drucken.addEventListener("click", function () {
            druckeHTML('<!doctype html><meta charset="utf-8"><img style="max-width:100%" src="' + daten + '">');
          });
          neu.addEventListener("click", function () { window.open(url, "_blank", "noopener"); });
        });
      }
      return blob.text().then(function (text) {
        var pre = document.createElement("pre");
        pre.id = "eansicht-vorschau-text";
        pre.className = "small mb-0";
        pre.textContent = text;
        inhalt.textContent = "";
        inhalt.appendChild(pre);
        drucken.addEventListener("click", function () {
          var d = document.implementation.createHTMLDocument(name);
          var q = d.createElement("pre");
          q.textContent = text;
          d.body.appendChild(q);
          druckeHTML("<!doctype html>" + d.documentElement.outerHTML);
        });
        neu.addEventListener("click", function () {
          var w = window.open("", "_blank");
          if (!w) return;
          w.opener = null;
          var q = w.document.createElement("pre");
          q.textContent = text;
          w.document.body.appendChild(q);
        });
      });
    }).catch(function (e) {
      inhalt.textContent = e && e.message ? e.message : "Die Datei konnte nicht geladen werden.";
    });
  }

  // ---- events -------------------------------------------------------------

  document.addEventListener("click", function (e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var ohneZusatz = !(e.ctrlKey || e.metaKey || e.shiftKey) && e.button === 0;
    var vorschau = t.closest("a[data-vorschau]");
    if (vorschau && ohneZusatz && t.closest(".eansicht")) {
      e.preventDefault();
      vorschauOeffnen(vorschau);
      return;
    }
    var zoom = t.closest("[data-ea-zoom]");
    if (zoom) {
      zoomSchritt(zoom.getAttribute("data-ea-zoom"));
      return;
    }
    if (t.closest("[data-ea-drucken]")) {
      belegDrucken(t.closest(".eansicht"));
      return;
    }
    var status = t.closest("[data-ea-bericht]");
    if (status) {
      var w = status.closest(".eansicht");
      var b = bericht(w);
      berichtUmschalten(w, !!(b && b.hidden));
      return;
    }
    if (!mitModal) return;
    var schliessen = t.closest("[data-ea-schliessen]");
    if (schliessen && modal) {
      modal.bs.hide();
      return;
    }
    // A link out of the modal (send, edit) leaves it: the partial page
    // loader swaps the page below, so the modal must not stay over it.
    var hinaus = t.closest("#eansicht-modal a[href]");
    var download = hinaus && /\/ansicht\/pdf$|[?&]download=1|\/download$/.test(hinaus.getAttribute("href"));
    if (hinaus && !download && modal) {
      modal.bs.hide();
      return;
    }
    var link = t.closest("a[data-eansicht]");
    if (!link || !ohneZusatz) return;
    e.preventDefault();
    oeffnen(link.getAttribute("href"));
  }, true);  // before the partial page loader, which would follow the link

  function imFeld(t) {
    return t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
  }

  document.addEventListener("keydown", function (e) {
    var w = aktiv();
    if (e.key === "Escape") {
      // The innermost first: the preview, then the report, then the modal.
      if (vorschauBox) {
        vorschauSchliessen();
      } else {
        var b = bericht(w);
        if (!b || b.hidden) return;
        berichtUmschalten(w, false);
      }
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (!w || !w.querySelector("#eansicht-beleg") || vorschauBox) return;
    if ((e.ctrlKey || e.metaKey) && (e.key === "p" || e.key === "P")) {
      e.preventDefault();
      belegDrucken(w);
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey || imFeld(e.target)) return;
    if (e.key === "+" || e.key === "=") zoomSchritt("groesser");
    else if (e.key === "-") zoomSchritt("kleiner");
    else if (e.key === "0") zoomSchritt("100");
    else return;
    e.preventDefault();
  }, true);  // ahead of the modal, which closes on Escape

  // The control-wheel over the viewer (the framed document keeps its own
  // wheel: its events do not reach this page).
  document.addEventListener("wheel", function (e) {
    if (!e.ctrlKey || !e.target.closest || !e.target.closest(".eansicht")) return;
    e.preventDefault();
    zoomSchritt(e.deltaY < 0 ? "groesser" : "kleiner");
  }, { passive: false });

  function seiteVorbereiten() {
    document.querySelectorAll(".eansicht").forEach(zoomAnwenden);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", seiteVorbereiten);
  else seiteVorbereiten();
  document.addEventListener("kh:seite-geladen", seiteVorbereiten);
  window.addEventListener("resize", function () {
    if (zoomLesen() === "fit") document.querySelectorAll(".eansicht").forEach(zoomAnwenden);
  });
})();
