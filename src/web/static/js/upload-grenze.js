/* Upload sizes: warns before a form with files is sent that the proxy in
   front of the application (or the application itself) would refuse, and
   measures the proxy's limit with probe uploads from the settings page. */
(function () {
  "use strict";

  var RESERVE = 65536; // room for the other parts of a multipart body
  var PROBEN = [262144, 1114112, 2097152, 8388608, 26214400, 52428800, 105906176];
  var HALBIERUNGEN = 6;
  var GENAU_GENUG = 16384;

  function groesse(b) {
    if (b < 1048576) return Math.max(1, Math.round(b / 1024)).toLocaleString("de-DE") + " KB";
    return (Math.round(b / 1048576 * 10) / 10).toLocaleString("de-DE", { maximumFractionDigits: 1 }) + " MB";
  }

  function zahl(v) {
    var n = Number(v);
    return isFinite(n) && n > 0 ? n : 0;
  }

  // ---- warning before sending ----
  function dateiSumme(form) {
    var summe = 0;
    Array.prototype.forEach.call(form.querySelectorAll('input[type="file"]'), function (feld) {
      if (feld.disabled || !feld.files) return;
      Array.prototype.forEach.call(feld.files, function (f) { summe += f.size; });
    });
    return summe;
  }

  function flashBereich() {
    var bereich = document.getElementById("kh-flash");
    if (bereich) return bereich;
    bereich = document.createElement("div");
    bereich.className = "kh-flash-stapel";
    bereich.id = "kh-flash";
    bereich.setAttribute("aria-live", "polite");
    var inhalt = document.getElementById("kh-inhalt") || document.querySelector("main") || document.body;
    inhalt.insertBefore(bereich, inhalt.firstChild);
    return bereich;
  }

  function warnen(text) {
    var bereich = flashBereich();
    // One warning at a time: a second attempt replaces the first.
    Array.prototype.forEach.call(bereich.querySelectorAll("[data-kh-upload-warnung]"), function (alt) {
      alt.parentNode.removeChild(alt);
    });
    var n = document.createElement("div");
    n.className = "alert alert-danger alert-dismissible kh-flash shadow-sm";
    n.setAttribute("role", "alert");
    n.setAttribute("data-kh-upload-warnung", "");
    var icon = document.createElement("i");
    icon.className = "bi bi-x-octagon me-2";
    var span = document.createElement("span");
    span.textContent = text;
    var zu = document.createElement("button");
    zu.type = "button";
    zu.className = "btn-close";
    zu.setAttribute("data-bs-dismiss", "alert");
    zu.setAttribute("aria-label", "Meldung schließen");
    n.appendChild(icon);
    n.appendChild(span);
    n.appendChild(zu);
    bereich.appendChild(n);
  }

  function pruefen(form) {
    var summe = dateiSumme(form);
    if (summe === 0) return true;
    var proxy = zahl(window.VM_UPLOAD_GRENZE), app = zahl(window.VM_UPLOAD_APP);
    if (proxy > 0 && summe + RESERVE > proxy) {
      warnen("Die gewählten Dateien sind zusammen " + groesse(summe) +
        " groß. Der vorgeschaltete Webserver nimmt höchstens " + groesse(proxy) +
        " je Upload an – bitte die Grenze dort anheben lassen (nginx: client_max_body_size, siehe Einstellungen → HTTPS / TLS).");
      return false;
    }
    if (app > 0 && summe + RESERVE > app) {
      warnen("Die gewählten Dateien sind zusammen " + groesse(summe) +
        " groß; je Upload sind höchstens " + groesse(app) + " möglich.");
      return false;
    }
    return true;
  }
  window.vmUploadPruefen = pruefen;

  // Capture phase on the window: runs before every other submit handler of
  // the page, so that a refused form reaches none of them.
  window.addEventListener("submit", function (e) {
    var form = e.target;
    if (!(form instanceof HTMLFormElement)) return;
    if ((form.enctype || "").toLowerCase() !== "multipart/form-data") return;
    if (pruefen(form)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);

  // ---- measurement with probe uploads ----
  function probe(groesseBytes, token) {
    return fetch("/settings/upload-probe", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/octet-stream", "X-CSRF-Token": token },
      // A Blob rather than a typed array: the browser hands it to its network
      // layer by reference instead of copying up to 101 MiB into the request.
      body: new Blob([new Uint8Array(groesseBytes)], { type: "application/octet-stream" })
    }).then(function (r) {
      if (!r.ok) return false;
      return r.json().then(function (j) { return !!j && j.ok === true && j.bytes === groesseBytes; });
    }).catch(function () { return false; });
  }

  function messen(token, status) {
    var zuletzt = 0, i = 0;
    function naechste() {
      if (i >= PROBEN.length) return Promise.resolve(0);
      var g = PROBEN[i];
      status.textContent = "Prüfe " + groesse(g) + " …";
      return probe(g, token).then(function (ok) {
        if (ok) {
          zuletzt = g;
          i++;
          return naechste();
        }
        if (i === 0) return null;
        return eingrenzen(zuletzt, g, 0);
      });
    }
    function eingrenzen(unten, oben, schritt) {
      if (schritt >= HALBIERUNGEN || oben - unten < GENAU_GENUG) return Promise.resolve(unten);
      var mitte = Math.round((unten + oben) / 2);
      status.textContent = "Grenze liegt zwischen " + groesse(unten) + " und " + groesse(oben) + " – prüfe " + groesse(mitte);
      return probe(mitte, token).then(function (ok) {
        return ok ? eingrenzen(mitte, oben, schritt + 1) : eingrenzen(unten, mitte, schritt + 1);
      });
    }
    return naechste();
  }

  function speichern(grenze, token) {
    var daten = new FormData();
    daten.append("csrf_token", token);
    daten.append("grenze", String(grenze));
    daten.append("_ajax", "1");
    return fetch("/settings/upload-grenze", { method: "POST", credentials: "same-origin", body: daten })
      .then(function (r) {
        return r.json().catch(function () { return null; }).then(function (j) {
          if (r.ok && j && j.ok === true) return null;
          return (j && j.fehler) || "Upload-Grenze konnte nicht gespeichert werden.";
        });
      })
      .catch(function () { return "Upload-Grenze konnte nicht gespeichert werden."; });
  }

  function ergebnisZeigen(karte, grenze) {
    var zelle = karte.querySelector("[data-kh-upload-ergebnis]");
    if (!zelle) return;
    zelle.textContent = "";
    if (grenze > 0) {
      var rot = document.createElement("span");
      rot.className = "text-danger";
      rot.textContent = "höchstens " + groesse(grenze);
      zelle.appendChild(rot);
      zelle.appendChild(document.createTextNode(" – größere Uploads lehnt der vorgeschaltete Webserver ab (gerade gemessen)"));
    } else {
      zelle.textContent = "keine Grenze bis " + groesse(PROBEN[PROBEN.length - 1]) + " gefunden (gerade gemessen)";
    }
  }

  document.addEventListener("click", function (e) {
    var knopf = e.target instanceof Element && e.target.closest("[data-kh-upload-pruefen]");
    if (!knopf || knopf.disabled) return;
    e.preventDefault();
    var karte = knopf.closest("#upload-grenze") || document;
    var status = karte.querySelector("[data-kh-upload-status]") || document.createElement("span");
    var token = knopf.getAttribute("data-csrf") || (window.khCsrfToken ? window.khCsrfToken() : "");
    knopf.disabled = true;
    status.classList.remove("text-danger");
    messen(token, status).then(function (grenze) {
      if (grenze === null) {
        knopf.disabled = false;
        status.textContent = "Schon die kleinste Prüfdatei (" + groesse(PROBEN[0]) +
          ") kam nicht an – bitte die Seite neu laden und erneut prüfen.";
        return;
      }
      return speichern(grenze, token).then(function (fehler) {
        window.VM_UPLOAD_GRENZE = grenze;
        knopf.disabled = false;
        // The measurement holds for this page either way; a failed store
        // must still be said, or the next page load silently loses it.
        status.textContent = fehler || "";
        status.classList.toggle("text-danger", !!fehler);
        ergebnisZeigen(karte, grenze);
      });
    }).catch(function () {
      knopf.disabled = false;
      status.textContent = "";
    });
  });
})();
