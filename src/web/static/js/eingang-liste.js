// The incoming-invoice list: the batch bar follows the checked rows, and
// files dropped on the upload box are sent one after the other, each
// answered in JSON.
(function () {
  "use strict";
  var stapel = document.getElementById("eingang-stapel");
  if (stapel) {
    var alle = document.getElementById("eingang-alle");
    var zahl = document.getElementById("eingang-stapel-zahl");
    var knoepfe = stapel.querySelectorAll("button[formaction]");
    var wahl = function () { return stapel.querySelectorAll("input.eingang-wahl"); };
    var aktualisieren = function () {
      var n = 0, boxen = wahl();
      boxen.forEach(function (b) { if (b.checked) n++; });
      zahl.textContent = String(n);
      knoepfe.forEach(function (k) { k.disabled = n === 0; });
      if (alle) {
        alle.checked = n > 0 && n === boxen.length;
        alle.indeterminate = n > 0 && n < boxen.length;
      }
    };
    stapel.addEventListener("change", function (e) {
      if (e.target === alle) wahl().forEach(function (b) { b.checked = alle.checked; });
      aktualisieren();
    });
    aktualisieren();
  }

  // The e-mail tab: buttons that open the mailbox box, the filter that
  // submits itself, and the mails fetched since the last visit marked new.
  document.querySelectorAll("[data-oeffnet]").forEach(function (k) {
    k.addEventListener("click", function () {
      var ziel = document.getElementById(k.getAttribute("data-oeffnet"));
      if (!ziel) return;
      ziel.open = true;
      ziel.scrollIntoView({ block: "start" });
    });
  });
  var filter = document.getElementById("eingang-email-filter");
  if (filter) {
    var warte = null;
    var verzoegerung = Math.max(450, Number(document.body.getAttribute("data-suchverzoegerung")) || 0);
    filter.addEventListener("input", function (e) {
      if (e.target.name !== "eq") return;
      clearTimeout(warte);
      warte = setTimeout(function () { filter.submit(); }, verzoegerung);
    });
    filter.addEventListener("change", function (e) {
      if (e.target.tagName === "SELECT" || e.target.type === "date") filter.submit();
    });
  }
  var mails = document.querySelectorAll("tr.eingang-email[data-abgerufen]");
  if (mails.length) {
    var schluessel = "incomingEmailsLastSeenAt";
    var zuletzt = 0, neueste = 0;
    try { zuletzt = Number(sessionStorage.getItem(schluessel)) || 0; } catch (e) { zuletzt = 0; }
    mails.forEach(function (z) {
      var t = Number(z.getAttribute("data-abgerufen")) || 0;
      if (t > neueste) neueste = t;
      if (zuletzt && t > zuletzt) {
        var b = z.querySelector(".eingang-neu");
        if (b) b.hidden = false;
      }
    });
    try { if (neueste > zuletzt) sessionStorage.setItem(schluessel, String(neueste)); } catch (e) { /* private mode: no marks */ }
  }

  var box = document.getElementById("eingang-upload");
  if (!box) return;
  var liste = document.getElementById("eingang-upload-liste");
  var eingabe = document.getElementById("eingang-datei");
  var laeuft = false;
  var grenze = 100 * 1048576;

  function zeile(datei) {
    var li = document.createElement("li");
    li.className = "small";
    var name = document.createElement("span");
    name.textContent = datei.name + " (" + Math.round(datei.size / 1024) + " KB) ";
    var stand = document.createElement("span");
    stand.className = "eingang-upload-stand";
    stand.textContent = "wird hochgeladen …";
    li.appendChild(name);
    li.appendChild(stand);
    liste.appendChild(li);
    return { li: li, stand: stand };
  }

  function link(z, text, url) {
    if (!url) return;
    var a = document.createElement("a");
    a.href = url;
    a.textContent = " " + text;
    z.li.appendChild(a);
  }

  function senden(datei, z) {
    return new Promise(function (fertig) {
      var ext = (datei.name.split(".").pop() || "").toLowerCase();
      if (ext !== "pdf" && ext !== "xml") {
        z.stand.textContent = "Nur PDF- und XML-Dateien (XRechnung, ZUGFeRD) können erfasst werden.";
        return fertig(null);
      }
      if (datei.size > grenze) {
        z.stand.textContent = "Die Datei ist größer als 100 MB.";
        return fertig(null);
      }
      var fd = new FormData();
      fd.append("csrf_token", box.dataset.csrf);
      fd.append("betrieb_id", box.dataset.betriebId);
      fd.append("upload_type", "pdf");
      fd.append("file", datei);
      var x = new XMLHttpRequest();
      x.open("POST", "/betriebe/incoming/upload");
      x.setRequestHeader("Accept", "application/json");
      x.setRequestHeader("X-CSRF-Token", box.dataset.csrf);
      x.upload.onload = function () { z.stand.textContent = "wird ausgelesen …"; };
      x.onerror = function () {
        z.stand.textContent = "Übertragung abgebrochen – Verbindung prüfen und erneut versuchen.";
        fertig(null);
      };
      x.onload = function () {
        var a = null;
        try { a = JSON.parse(x.responseText); } catch (err) { a = null; }
        if (!a) {
          z.stand.textContent = x.status === 413 ? "Vom vorgeschalteten Webserver abgelehnt (Datei zu groß)."
            : "Unerwartete Antwort des Servers (Status " + x.status + ").";
          return fertig(null);
        }
        if (a.ok && a.parsed) {
          z.stand.textContent = a.message;
          link(z, "Rechnung öffnen", a.url);
          if (a.pruefung && a.pruefung.fehler + a.pruefung.warnungen > 0) link(z, "E-Rechnung ansehen", a.pruefung.ansicht);
        }
        else if (a.ok) { z.stand.textContent = "Keine E-Rechnungsdaten – bitte im Assistenten erfassen."; link(z, "Assistent öffnen", a.url); }
        else if (a.duplicate) { z.stand.textContent = a.message; link(z, "vorhandene öffnen", a.url); }
        else { z.stand.textContent = a.message || "Verarbeitung fehlgeschlagen."; }
        fertig(a);
      };
      x.send(fd);
    });
  }

  async function alleSenden(dateien) {
    if (laeuft || !dateien.length) return;
    laeuft = true;
    var antworten = [];
    for (var i = 0; i < dateien.length; i++) antworten.push(await senden(dateien[i], zeile(dateien[i])));
    laeuft = false;
    var einzig = antworten.length === 1 ? antworten[0] : null;
    // A single invoice opens at once, unless its check found something the
    // user should read first: then the answer stays with its links.
    var befund = einzig && einzig.pruefung && einzig.pruefung.fehler + einzig.pruefung.warnungen > 0;
    if (einzig && (einzig.ok || einzig.duplicate) && einzig.url && !befund) { location.href = einzig.url; return; }
    if (antworten.some(function (a) { return a && a.ok; })) {
      var li = document.createElement("li");
      var a = document.createElement("a");
      a.href = location.pathname + location.search;
      a.textContent = "Liste aktualisieren";
      li.appendChild(a);
      liste.appendChild(li);
    }
  }

  box.addEventListener("dragover", function (e) { e.preventDefault(); box.classList.add("border-primary"); });
  box.addEventListener("dragleave", function () { box.classList.remove("border-primary"); });
  box.addEventListener("drop", function (e) {
    e.preventDefault();
    box.classList.remove("border-primary");
    alleSenden(Array.prototype.slice.call(e.dataTransfer.files));
  });
  var formular = document.getElementById("eingang-upload-form");
  formular.addEventListener("submit", function (e) {
    if (!eingabe.files.length) return;
    e.preventDefault();
    alleSenden(Array.prototype.slice.call(eingabe.files));
  });
})();
