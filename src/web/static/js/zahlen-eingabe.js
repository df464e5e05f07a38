/* The one number reader of all page scripts, loaded in the page head so that
   every script finds it: the German input form ("1.234,56", "58,00") and the
   machine form of data attributes and JSON ("58.00", "1234.5") read alike,
   by the same rule as the server's form numbers. German number fields also
   get their thousands points while reading. */
(function () {
  "use strict";
  var LEER = /[\s\u00a0\u202f]/g;
  var GRUPPEN = /^[+-]?[1-9]\d{0,2}(\.\d{3})+$/;

  // ersatz is what an empty or unreadable text gives (0 when not given):
  // callers that must tell "nothing typed" from zero pass null or NaN.
  function khZahl(text, ersatz) {
    if (arguments.length < 2) ersatz = 0;
    var s = String(text == null ? "" : text).replace(LEER, "");
    if (s === "") return ersatz;
    if (s.indexOf(",") >= 0) {
      s = s.replace(/\./g, "");
      if (s.split(",").length !== 2) return ersatz;
      s = s.replace(",", ".");
    } else if (GRUPPEN.test(s)) {
      s = s.replace(/\./g, "");
    }
    if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(s)) return ersatz;
    var n = Number(s);
    return isFinite(n) ? n : ersatz;
  }

  function khZahlAnzeige(text) {
    var s = String(text == null ? "" : text).replace(LEER, "");
    if (s === "") return undefined;
    var ganz, bruch = null;
    if (s.indexOf(",") >= 0) {
      var teile = s.split(",");
      if (teile.length !== 2) return undefined;
      ganz = teile[0].replace(/\./g, "");
      bruch = teile[1];
    } else if (GRUPPEN.test(s)) {
      ganz = s.replace(/\./g, "");
    } else if (/^-?\d+\.\d+$/.test(s)) {
      var p = s.split(".");
      ganz = p[0];
      bruch = p[1];
    } else {
      ganz = s;
    }
    var minus = "";
    if (ganz.charAt(0) === "-") { minus = "-"; ganz = ganz.slice(1); }
    if (!/^\d*$/.test(ganz) || (bruch !== null && !/^\d*$/.test(bruch))) return undefined;
    if (ganz === "" && (bruch === null || bruch === "")) return undefined;
    if (ganz === "") ganz = "0";
    ganz = ganz.replace(/^0+(?=\d)/, "");
    ganz = ganz.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
    return minus + ganz + (bruch !== null ? "," + bruch : "");
  }

  function geeignet(el) {
    if (!el || el.tagName !== "INPUT" || el.readOnly || el.hasAttribute("data-no-group")) return false;
    var typ = (el.getAttribute("type") || "text").toLowerCase();
    if (typ !== "text" && typ !== "search" && typ !== "tel") return false;
    return el.getAttribute("inputmode") === "decimal" || el.hasAttribute("data-zahl");
  }

  function khZahlFormatieren(el) {
    if (!geeignet(el)) return;
    var a = khZahlAnzeige(el.value);
    if (a !== undefined && a !== el.value) el.value = a;
  }
  function khZahlenFormatieren(root) {
    Array.prototype.forEach.call((root || document).querySelectorAll("input"), function (el) {
      if (el !== document.activeElement) khZahlFormatieren(el);
    });
  }

  document.addEventListener("focusout", function (e) { khZahlFormatieren(e.target); });
  document.addEventListener("change", function (e) { khZahlFormatieren(e.target); });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { khZahlenFormatieren(); });
  else khZahlenFormatieren();

  window.khZahl = khZahl;
  window.khZahlAnzeige = khZahlAnzeige;
  window.khZahlFormatieren = khZahlFormatieren;
  window.khZahlenFormatieren = khZahlenFormatieren;
})();
