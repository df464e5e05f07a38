/* The quick bar of narrow screens: active mark, receipt upload, files
   shared to the installed app that still wait in the browser. */
(function () {
  "use strict";
  var ZEIT = ["/projects/zeit", "/projects/mitarbeiter", "/projects/auswertung", "/projects/vorlagen", "/projects/lohn"];

  function markieren() {
    var leiste = document.querySelector(".kh-schnellleiste");
    if (!leiste) return;
    var p = location.pathname, best = null, laenge = -1;
    Array.prototype.forEach.call(leiste.querySelectorAll("[data-href]"), function (el) {
      var h = el.getAttribute("data-href");
      el.classList.remove("aktiv");
      if (p !== h && p.indexOf(h + "/") !== 0) return;
      if (h === "/projects" && ZEIT.some(function (z) { return p.indexOf(z) === 0; })) return;
      if (h === "/calendar" && p.indexOf("/calendar/plantafel") === 0) return;
      if (h.length > laenge) { best = el; laenge = h.length; }
    });
    if (best) best.classList.add("aktiv");
  }

  document.addEventListener("change", function (e) {
    var f = e.target.closest && e.target.closest("form[data-kh-quittung]");
    if (!f || e.target.type !== "file" || !e.target.files.length) return;
    // submit() fires no submit event, so the upload-size check is asked here.
    if (window.vmUploadPruefen && !window.vmUploadPruefen(f)) return;
    var hinweis = document.querySelector("[data-kh-quittung-laeuft]");
    if (hinweis) hinweis.classList.remove("d-none");
    f.submit();
  });

  function geteilteDateien() {
    if (!("caches" in window) || !document.querySelector(".kh-schnellleiste")) return;
    if (location.pathname.indexOf("/betriebe/quittungen") === 0) return;
    caches.open("kh-geteilt").then(function (c) { return c.keys(); }).then(function (keys) {
      if (!keys.length || document.getElementById("kh-geteilt-hinweis")) return;
      var n = keys.length;
      var box = document.createElement("div");
      box.id = "kh-geteilt-hinweis";
      box.className = "alert alert-info shadow-sm kh-flash";
      box.setAttribute("role", "status");
      box.innerHTML = '<span class="me-2"></span><a class="btn btn-sm btn-primary me-1"></a><button type="button" class="btn btn-sm btn-outline-secondary">Verwerfen</button>';
      box.querySelector("span").textContent = n === 1 ? "1 geteilte Datei wartet." : n + " geteilte Dateien warten.";
      var los = box.querySelector("a");
      los.textContent = "Jetzt übernehmen";
      los.href = "/betriebe/quittungen?geteilt=" + n;
      box.querySelector("button").addEventListener("click", function () {
        caches.delete("kh-geteilt");
        box.remove();
      });
      var stapel = document.getElementById("kh-flash");
      if (stapel) stapel.appendChild(box);
    }).catch(function (e) {
      // Only a hint: without it the shared files still wait in the receipts.
      console.warn("Geteilte Dateien nicht gelesen", e);
    });
  }

  document.addEventListener("kh:seite-geladen", markieren);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { markieren(); geteilteDateien(); });
  else { markieren(); geteilteDateien(); }
})();
