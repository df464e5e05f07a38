// Newsletter editor: placeholders and images inserted at the cursor, the
// live recipient count with its list, and the preview of one recipient's
// message in a frame that runs no scripts. Names and addresses from the
// server are always written as text.
(function () {
  "use strict";
  var form = document.getElementById("nl-form");
  if (!form) return;
  var id = form.getAttribute("data-id");
  var betreff = document.getElementById("nl-subject");
  var text = document.getElementById("nl-body");
  var zuletzt = text;

  function einfuegen(feld, wert) {
    if (!feld) return;
    var a = feld.selectionStart || 0, e = feld.selectionEnd || 0;
    feld.value = feld.value.slice(0, a) + wert + feld.value.slice(e);
    feld.selectionStart = feld.selectionEnd = a + wert.length;
    feld.focus();
  }
  if (betreff) betreff.addEventListener("focus", function () { zuletzt = betreff; });
  if (text) text.addEventListener("focus", function () { zuletzt = text; });
  document.querySelectorAll("[data-nl-variable]").forEach(function (b) {
    b.addEventListener("click", function () { einfuegen(zuletzt, b.getAttribute("data-nl-variable")); });
  });
  document.querySelectorAll("[data-nl-einfuegen]").forEach(function (b) {
    b.addEventListener("click", function () {
      var v = b.getAttribute("data-nl-einfuegen");
      var a = text.selectionStart || 0;
      var vor = text.value.slice(0, a);
      einfuegen(text, (vor && !vor.endsWith("\n") ? "\n" : "") + v + "\n");
    });
  });

  function senden(pfad, extra) {
    var daten = new FormData(form);
    Object.keys(extra || {}).forEach(function (k) { daten.set(k, extra[k]); });
    return fetch("/betriebe/newsletter/" + id + pfad, {
      method: "POST", body: new URLSearchParams(daten), credentials: "same-origin",
      headers: { "Accept": "application/json" }
    }).then(function (r) { return r.json(); });
  }

  var letzteListe = null;
  var anzahl = document.getElementById("nl-anzahl");
  function zaehlen() {
    if (!anzahl) return;
    senden("/empfaenger").then(function (d) {
      if (!d.ok) { anzahl.textContent = "?"; return; }
      anzahl.textContent = String(d.anzahl);
      letzteListe = d;
    }).catch(function () { anzahl.textContent = "?"; });
  }
  var filter = document.getElementById("nl-filter");
  if (filter) {
    var warten = null;
    var verzoegerung = window.VM_SEARCH_DELAY || 350;
    filter.querySelectorAll("input, select").forEach(function (el) {
      var textfeld = el.tagName === "INPUT" && (el.type === "text" || el.type === "search" || !el.type);
      el.addEventListener(textfeld ? "input" : "change", function () {
        clearTimeout(warten);
        warten = setTimeout(zaehlen, textfeld ? verzoegerung : 0);
      });
    });
  }
  var anzeigen = document.getElementById("nl-anzeigen");
  if (anzeigen) anzeigen.addEventListener("click", function (ev) {
    ev.preventDefault();
    var zeigen = function (d) {
      var tb = document.getElementById("nl-liste-zeilen");
      tb.replaceChildren();
      d.liste.forEach(function (k) {
        var tr = document.createElement("tr");
        var td1 = document.createElement("td"); td1.textContent = k.nummer;
        var td2 = document.createElement("td"); var a = document.createElement("a");
        a.href = "/betriebe/customers/" + encodeURIComponent(k.id) + "/edit"; a.textContent = k.name; td2.appendChild(a);
        var td3 = document.createElement("td"); td3.textContent = k.email;
        tr.append(td1, td2, td3); tb.appendChild(tr);
      });
      document.getElementById("nl-liste-hinweis").textContent = d.liste.length < d.anzahl
        ? "Angezeigt: die ersten " + d.liste.length + " von " + d.anzahl : "";
      bootstrap.Modal.getOrCreateInstance(document.getElementById("nl-liste-dialog")).show();
    };
    senden("/empfaenger").then(function (d) { if (d.ok) { letzteListe = d; zeigen(d); } });
  });

  var beispiel = 0;
  function vorschau() {
    senden("/vorschau", { beispiel: String(beispiel) }).then(function (d) {
      if (!d.ok) return;
      beispiel = d.index;
      document.getElementById("nl-vorschau-titel").textContent = d.betreff || "(ohne Betreff)";
      document.getElementById("nl-vorschau-empfaenger").textContent = d.anzahl > 0
        ? "Empfänger " + (d.index + 1) + " von " + d.anzahl + ": " + d.empfaenger + " <" + d.email + ">"
        : "Musterempfänger (der Filter wählt niemanden aus)";
      document.getElementById("nl-vorschau-rahmen").srcdoc = d.html;
      document.getElementById("nl-vorschau").dataset.anzahl = String(d.anzahl);
      bootstrap.Modal.getOrCreateInstance(document.getElementById("nl-vorschau")).show();
    });
  }
  var knopf = document.getElementById("nl-vorschau-knopf");
  if (knopf) knopf.addEventListener("click", function () { beispiel = 0; vorschau(); });
  var zurueck = document.getElementById("nl-vorschau-zurueck");
  var weiter = document.getElementById("nl-vorschau-weiter");
  if (zurueck) zurueck.addEventListener("click", function () {
    var n = Number(document.getElementById("nl-vorschau").dataset.anzahl || 0);
    if (n > 0) { beispiel = (beispiel - 1 + n) % n; vorschau(); }
  });
  if (weiter) weiter.addEventListener("click", function () {
    var n = Number(document.getElementById("nl-vorschau").dataset.anzahl || 0);
    if (n > 0) { beispiel = (beispiel + 1) % n; vorschau(); }
  });
})();
