// The profile page: passkeys of the own account and the download folder of
// this browser.
(function () {
  var daten = document.getElementById("kh-profil-daten");
  var csrf = daten ? daten.getAttribute("data-csrf") : "";
  if (daten) document.body.setAttribute("data-schnellleiste", daten.getAttribute("data-schnellleiste") || "aus");
  var meldung = document.getElementById("pk-meldung");
  var ua = navigator.userAgent || "";
  var chromeAndroid = ua.indexOf("Android") >= 0 && ua.indexOf("Chrome/") >= 0 && ua.indexOf("Firefox") < 0 && ua.indexOf("EdgA") < 0;

  function zeige(id, an) { var e = document.getElementById(id); if (e) e.classList.toggle("d-none", !an); }

  function post(url, felder) {
    var body = new URLSearchParams();
    Object.keys(felder).forEach(function (k) { body.append(k, felder[k]); });
    body.append("csrf_token", csrf);
    return fetch(url, { method: "POST", credentials: "same-origin", headers: { "Accept": "application/json" }, body: body })
      .then(function (r) { return r.json().catch(function () { return { ok: false }; }); });
  }

  function details(e, modus) {
    var d = document.createElement("details");
    d.className = "small mt-2";
    var s = document.createElement("summary");
    s.textContent = "Technische Details";
    d.appendChild(s);
    var pre = document.createElement("pre");
    pre.className = "small mb-0";
    pre.textContent = [
      "Fehlerart: " + (e && e.name || "-"),
      "Meldung: " + (e && e.message || String(e)),
      "Modus: " + modus,
      "Origin: " + location.origin,
      "Hostname: " + location.hostname,
      "Sicherer Kontext: " + (window.isSecureContext ? "ja (HTTPS)" : "NEIN – WebAuthn benötigt HTTPS"),
      "Browser: " + ua
    ].join("\n");
    d.appendChild(pre);
    return d;
  }

  function start() {
    if (!khWebAuthnAvailable()) { zeige("pk-nicht-unterstuetzt", true); return; }
    zeige("pk-einrichtung", true);
    if (chromeAndroid) zeige("pk-android-hinweis", true);
    khPlatformAuthenticatorAvailable().then(function (ja) { if (!ja) zeige("pk-keine-plattform", true); });
    document.querySelectorAll("[data-pk-modus]").forEach(function (knopf) {
      knopf.addEventListener("click", function () {
        var modus = knopf.getAttribute("data-pk-modus");
        knopf.disabled = true;
        meldung.textContent = "";
        meldung.className = "mt-2";
        khRegisterPasskey(document.getElementById("pk-bezeichnung").value.trim(), modus).then(function (res) {
          meldung.className = "mt-2 text-success";
          meldung.textContent = "Passkey „" + (res.device_name || "") + "“ wurde eingerichtet. Sie können sich damit ab sofort anmelden.";
          setTimeout(function () { location.reload(); }, 1200);
        }).catch(function (e) {
          var text;
          var nachricht = (e && e.message) || "";
          if (chromeAndroid && (/credential manager/i.test(nachricht) || (e && (e.name === "NotReadableError" || e.name === "UnknownError")))) {
            text = "Chrome unter Android lehnt die Einrichtung meist ab, wenn das Zertifikat dieser Seite von einer privaten Zertifizierungsstelle stammt. Abhilfe: ein öffentlich vertrauenswürdiges Zertifikat – oder Firefox verwenden.";
          } else if (e && e.name === "NotAllowedError") {
            text = "Die Einrichtung wurde abgebrochen oder vom Gerät abgelehnt.";
          } else {
            text = nachricht || "Der Passkey konnte nicht eingerichtet werden.";
          }
          meldung.className = "mt-2 text-danger";
          meldung.textContent = text;
          meldung.appendChild(details(e, modus));
          knopf.disabled = false;
        });
      });
    });
  }

  document.querySelectorAll("[data-pk-entfernen]").forEach(function (knopf) {
    knopf.addEventListener("click", function () {
      var name = knopf.getAttribute("data-pk-name");
      if (!window.confirm("Passkey „" + name + "“ wirklich entfernen? Eine Anmeldung damit ist danach nicht mehr möglich.")) return;
      post("/webauthn/delete", { id: knopf.getAttribute("data-pk-entfernen") }).then(function (res) {
        if (!res.ok) { alert(res.error || "Entfernen fehlgeschlagen."); return; }
        location.reload();
      });
    });
  });
  document.querySelectorAll("[data-pk-umbenennen]").forEach(function (knopf) {
    knopf.addEventListener("click", function () {
      var neu = window.prompt("Neue Bezeichnung für diesen Passkey:", knopf.getAttribute("data-pk-name") || "");
      if (neu === null || neu.trim() === "") return;
      post("/webauthn/rename", { id: knopf.getAttribute("data-pk-umbenennen"), device_name: neu.trim() }).then(function (res) {
        if (!res.ok) { alert(res.error || "Umbenennen fehlgeschlagen."); return; }
        var zeile = knopf.closest("tr");
        zeile.querySelector(".pk-name").textContent = res.device_name;
        knopf.setAttribute("data-pk-name", res.device_name);
        var loeschen = zeile.querySelector("[data-pk-entfernen]");
        if (loeschen) loeschen.setAttribute("data-pk-name", res.device_name);
      });
    });
  });

  var versuche = 0;
  (function warten() {
    if (typeof khRegisterPasskey === "function") { start(); return; }
    if (++versuche < 50) setTimeout(warten, 60);
  })();

  // Download folder of this browser. The layout loads its script after the
  // page content, so the card is set up once the document is read.
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", downloadOrdner);
  else downloadOrdner();

  function downloadOrdner() {
    var fs = window.KhFsDownload;
    if (!fs) return;
    var status = document.getElementById("fs-status");
    var kann = typeof fs.supported === "function" ? fs.supported() : fs.supported;
    if (!kann) { status.classList.add("d-none"); zeige("fs-nicht-unterstuetzt", true); return; }
    var waehlen = document.getElementById("fs-waehlen");
    var aufheben = document.getElementById("fs-aufheben");
    function aktualisieren() {
      return Promise.resolve(fs.currentFolderName()).then(function (name) {
        status.textContent = "";
        if (name) {
          status.appendChild(document.createTextNode("Aktiver Ordner: "));
          var b = document.createElement("strong");
          b.textContent = name;
          status.appendChild(b);
          status.appendChild(document.createTextNode(" (Unterordner werden je Belegtyp automatisch angelegt)"));
          waehlen.textContent = "Anderen Ordner wählen";
          aufheben.classList.remove("d-none");
        } else {
          status.textContent = "Noch kein Ordner eingerichtet – Downloads landen wie gewohnt im normalen Downloads-Ordner.";
          waehlen.textContent = "Ordner auswählen";
          aufheben.classList.add("d-none");
        }
        zeige("fs-knoepfe", true);
      });
    }
    waehlen.addEventListener("click", function () {
      Promise.resolve(fs.pickFolder()).then(aktualisieren).catch(function (e) {
        if (e && e.name === "AbortError") return;
        alert((e && e.message) || String(e));
      });
    });
    aufheben.addEventListener("click", function () {
      if (!window.confirm("Zuordnung zum Download-Ordner aufheben? Downloads landen danach wieder im normalen Downloads-Ordner.")) return;
      Promise.resolve(fs.clearHandle()).then(aktualisieren);
    });
    aktualisieren();
  }
})();
