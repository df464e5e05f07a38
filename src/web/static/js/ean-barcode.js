// EAN preview of the article form: while an EAN is typed, the matching
// EAN-13 or EAN-8 barcode is drawn below the field as SVG, or the reason
// why the input is no valid EAN is shown. Runs in the browser only.
(function () {
  "use strict";
  // Code sets L, G and R and the parity patterns of the first digit (GS1).
  var L = ["0001101", "0011001", "0010011", "0111101", "0100011", "0110001", "0101111", "0111011", "0110111", "0001011"];
  var G = ["0100111", "0110011", "0011011", "0100001", "0011101", "0111001", "0000101", "0010001", "0001001", "0010111"];
  var R = ["1110010", "1100110", "1101100", "1000010", "1011100", "1001110", "1010000", "1000100", "1001000", "1110100"];
  var PARITAET = ["LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"];

  function checkDigit(ziffern) {
    var s = String(ziffern), summe = 0;
    for (var i = s.length - 1, g = 3; i >= 0; i--, g = 4 - g) summe += Number(s.charAt(i)) * g;
    return (10 - (summe % 10)) % 10;
  }

  function parse(wert) {
    var s = String(wert == null ? "" : wert).replace(/[\s-]/g, "");
    if (s === "") return { ok: false, empty: true };
    if (!/^\d+$/.test(s)) return { ok: false, error: "Die EAN darf nur Ziffern enthalten." };
    if (s.length === 12 || s.length === 7) {
      var c = s + checkDigit(s);
      return { ok: true, code: c, type: c.length === 13 ? "EAN-13" : "EAN-8", completed: true };
    }
    if (s.length !== 13 && s.length !== 8)
      return { ok: false, error: "EAN-13 braucht 13, EAN-8 braucht 8 Ziffern (aktuell " + s.length + ")." };
    var soll = checkDigit(s.slice(0, -1));
    if (Number(s.charAt(s.length - 1)) !== soll) return { ok: false, error: "Prüfziffer stimmt nicht – richtig wäre " + soll + "." };
    return { ok: true, code: s, type: s.length === 13 ? "EAN-13" : "EAN-8", completed: false };
  }

  function modules(code) {
    var m = "101", i;
    if (code.length === 13) {
      var p = PARITAET[Number(code.charAt(0))];
      for (i = 1; i <= 6; i++) m += (p.charAt(i - 1) === "L" ? L : G)[Number(code.charAt(i))];
      m += "01010";
      for (i = 7; i <= 12; i++) m += R[Number(code.charAt(i))];
    } else {
      for (i = 0; i < 4; i++) m += L[Number(code.charAt(i))];
      m += "01010";
      for (i = 4; i < 8; i++) m += R[Number(code.charAt(i))];
    }
    return m + "101";
  }

  function esc(s) {
    return String(s).replace(/[&<>"]/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]; });
  }

  function svg(code) {
    var m = modules(code), n = m.length, e13 = code.length === 13;
    var ruhe = e13 ? 11 : 7, breite = n + 2 * ruhe, hoehe = 79, mitte = e13 ? 45 : 31;
    function schutz(i) { return i < 3 || i >= n - 3 || (i >= mitte && i < mitte + 5); }
    var balken = "", i = 0;
    while (i < n) {
      if (m.charAt(i) !== "1") { i++; continue; }
      var g = schutz(i), j = i;
      while (j < n && m.charAt(j) === "1" && schutz(j) === g) j++;
      balken += '<rect x="' + (ruhe + i) + '" y="0" width="' + (j - i) + '" height="' + (g ? 74 : 69) + '"/>';
      i = j;
    }
    var y = hoehe - 1.5, text = "";
    function t(x, s, anker) {
      text += '<text x="' + x + '" y="' + y + '" font-family="monospace" font-size="11" text-anchor="' + anker + '">' + s + "</text>";
    }
    if (e13) {
      t(ruhe - 3, code.charAt(0), "end");
      t(ruhe + 3 + 21, code.slice(1, 7), "middle");
      t(ruhe + 50 + 21, code.slice(7), "middle");
    } else {
      t(ruhe + 3 + 14, code.slice(0, 4), "middle");
      t(ruhe + 36 + 14, code.slice(4), "middle");
    }
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + breite + " " + hoehe +
      '" style="width:100%;max-width:280px;height:auto" role="img" aria-label="Strichcode ' + esc(code) + '">' +
      '<rect x="0" y="0" width="' + breite + '" height="' + hoehe + '" fill="#fff"/><g fill="#000">' + balken + "</g>" + text + "</svg>";
  }

  function bind(input, box) {
    if (!input || !box || input.dataset.khEan) return;
    input.dataset.khEan = "1";
    function zeichnen() {
      var r = parse(input.value);
      if (r.empty) { box.innerHTML = ""; return; }
      if (!r.ok) {
        box.innerHTML = '<div class="small text-danger ean-hinweis"><i class="bi bi-upc"></i> ' + esc(r.error) + "</div>";
        return;
      }
      box.innerHTML = svg(r.code) + '<div class="small text-muted ean-typ">' + r.type +
        (r.completed ? " – Prüfziffer ergänzt: " + r.code : "") + "</div>";
    }
    input.addEventListener("input", zeichnen);
    input.addEventListener("change", zeichnen);
    zeichnen();
  }

  function start() {
    bind(document.querySelector('input[name="ean"]'), document.getElementById("ean-barcode"));
  }

  window.KhEanBarcode = { parse: parse, checkDigit: checkDigit, modules: modules, svg: svg, bind: bind };
  start();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
})();
