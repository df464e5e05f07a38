// The receipt list: a chosen or dropped file is sent at once; files shared
// from the phone's gallery wait in the share cache until the user confirms
// them here, so that no other site can put receipts into the business.
(function () {
  "use strict";
  var form = document.getElementById("quittung-form");
  if (!form) return;
  var kamera = document.getElementById("quittung-kamera");
  var dateien = document.getElementById("quittung-dateien");
  var stand = document.getElementById("quittung-stand");
  var senden = function (feld) {
    if (!feld.files.length) return;
    (feld === kamera ? dateien : kamera).disabled = true;
    stand.textContent = "Wird hochgeladen und ausgelesen …";
    form.submit();
  };
  kamera.addEventListener("change", function () { senden(kamera); });
  dateien.addEventListener("change", function () { senden(dateien); });
  var zone = document.getElementById("quittung-upload");
  zone.addEventListener("dragover", function (e) { e.preventDefault(); });
  zone.addEventListener("drop", function (e) {
    e.preventDefault();
    dateien.files = e.dataTransfer.files;
    senden(dateien);
  });

  var adresse = new URL(location.href);
  var geteilt = adresse.searchParams.get("geteilt");
  if (geteilt === null) return;
  adresse.searchParams.delete("geteilt");
  history.replaceState(null, "", adresse.pathname + adresse.search);
  var fehler = "Das geteilte Foto konnte nicht übernommen werden. Bitte über „Datei wählen“ hochladen.";
  if (geteilt === "fehler" || !window.caches || typeof DataTransfer === "undefined") {
    stand.textContent = fehler;
    return;
  }
  var CACHE = "kh-geteilt";
  caches.open(CACHE).then(function (c) {
    return c.keys().then(function (schluessel) {
      return Promise.all(schluessel.map(function (k) {
        return c.match(k).then(function (antwort) {
          return antwort.blob().then(function (b) {
            var name = decodeURIComponent(antwort.headers.get("X-Dateiname") || "") || "quittung";
            return new File([b], name, { type: b.type || antwort.headers.get("Content-Type") || "" });
          });
        });
      })).then(function (liste) { return { c: c, schluessel: schluessel, liste: liste }; });
    });
  }).then(function (g) {
    if (!g.liste.length) {
      stand.textContent = "Es wurde keine Datei geteilt – oder sie wurde bereits übernommen.";
      return;
    }
    var box = document.getElementById("quittung-geteilt");
    var ul = document.getElementById("quittung-geteilt-liste");
    g.liste.forEach(function (f) {
      var li = document.createElement("li");
      li.textContent = f.name + " (" + Math.round(f.size / 1024) + " KB)";
      ul.appendChild(li);
    });
    box.classList.remove("d-none");
    var leeren = function () { return Promise.all(g.schluessel.map(function (k) { return g.c.delete(k); })); };
    document.getElementById("quittung-geteilt-nein").addEventListener("click", function () {
      leeren().then(function () { box.classList.add("d-none"); stand.textContent = "Geteilte Dateien verworfen."; });
    });
    document.getElementById("quittung-geteilt-ja").addEventListener("click", function () {
      var dt = new DataTransfer();
      g.liste.forEach(function (f) { dt.items.add(f); });
      leeren().then(function () {
        dateien.files = dt.files;
        senden(dateien);
      });
    });
  }).catch(function () { stand.textContent = fehler; });
})();
