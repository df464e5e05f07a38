/* Back links that return to the exact list view the user came from. */
(function () {
  "use strict";
  var AKTUELL = "kh-aktuelle-seite", VORIG = "kh-vorige-seite", SCROLL = "kh-scroll:";

  function ohneFragment(u) { return String(u).split("#")[0]; }
  function speicher() { try { return window.sessionStorage; } catch (e) { return null; } }

  function merken() {
    var s = speicher();
    if (!s) return;
    var jetzt = ohneFragment(location.href);
    var alt = s.getItem(AKTUELL);
    if (alt !== jetzt) {
      if (alt) s.setItem(VORIG, alt);
      s.setItem(AKTUELL, jetzt);
    }
  }

  function vorigeSeite() {
    var s = speicher();
    if (s && s.getItem(AKTUELL) === ohneFragment(location.href) && s.getItem(VORIG)) return s.getItem(VORIG);
    return document.referrer || "";
  }

  function khSollVerlaufNutzen(vorige, origin, aktuellPfadQuery, verlaufLaenge, ziel) {
    if (!vorige || !(verlaufLaenge > 1)) return false;
    var v;
    try { v = new URL(vorige); } catch (e) { return false; }
    if (v.origin !== origin) return false;
    if (v.pathname + v.search === aktuellPfadQuery) return false;
    if (ziel) {
      var z;
      try { z = new URL(ziel, origin); } catch (e) { return false; }
      if (z.origin !== v.origin || z.pathname !== v.pathname) return false;
    }
    return true;
  }
  window.khSollVerlaufNutzen = khSollVerlaufNutzen;

  function istZurueck(a) {
    if (a.hasAttribute("data-no-back")) return false;
    return a.hasAttribute("data-back") || !!a.querySelector(".bi-arrow-left");
  }

  document.addEventListener("click", function (e) {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    var a = e.target instanceof Element ? e.target.closest("a") : null;
    if (!a || !istZurueck(a)) return;
    if (a.target && a.target !== "_self") return;
    var ziel = a.hasAttribute("data-back") ? "" : a.getAttribute("href");
    if (khSollVerlaufNutzen(vorigeSeite(), location.origin, location.pathname + location.search, history.length, ziel)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      history.back();
    }
  }, true);

  // Scroll memory for the pages that are opened anew.
  window.addEventListener("pagehide", function () {
    var s = speicher();
    if (s) s.setItem(SCROLL + location.pathname + location.search, String(Math.round(window.scrollY)));
  });
  function wiederherstellen() {
    var nav = performance.getEntriesByType && performance.getEntriesByType("navigation")[0];
    if (nav && nav.type === "back_forward") return;
    var s = speicher();
    var y = s ? parseInt(s.getItem(SCROLL + location.pathname + location.search) || "0", 10) : 0;
    if (y > 0) requestAnimationFrame(function () { window.scrollTo(0, y); });
  }

  ["pushState", "replaceState"].forEach(function (name) {
    var orig = history[name];
    history[name] = function () {
      var r = orig.apply(this, arguments);
      merken();
      return r;
    };
  });
  window.addEventListener("popstate", merken);
  merken();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wiederherstellen);
  else wiederherstellen();
})();
