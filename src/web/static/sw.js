/* KontorBuchhaus service worker: static files from a cache, pages always
   from the network, files shared to the installed app parked for the
   receipts page. */
"use strict";
var STATISCH = "kh-static-v4";
var GETEILT = "kh-geteilt";
var VORAB = [
  "/static/css/bootstrap.min.css",
  "/static/css/bootstrap-icons.min.css",
  "/static/vendor/inter/inter.css",
  "/static/vendor/ibm-plex-mono/ibm-plex-mono.css",
  "/static/js/bootstrap.bundle.min.js",
  "/static/icons/favicon-32.png",
  "/static/icons/icon-192.png",
  "/static/icons/icon-192-maskable.png",
  "/static/icons/icon-512-maskable.png",
  "/static/icons/icon.svg"
];

self.addEventListener("install", function (e) {
  e.waitUntil(caches.open(STATISCH).then(function (c) { return c.addAll(VORAB); }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener("activate", function (e) {
  e.waitUntil(caches.keys().then(function (namen) {
    return Promise.all(namen.filter(function (n) { return n !== STATISCH && n !== GETEILT; }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

function geteiltAnnehmen(request) {
  return request.formData().then(function (daten) {
    var dateien = daten.getAll("dateien").filter(function (f) { return f && typeof f === "object" && f.size > 0; });
    return caches.open(GETEILT).then(function (c) {
      return c.keys().then(function (alte) {
        return Promise.all(alte.map(function (k) { return c.delete(k); }));
      }).then(function () {
        var liste = dateien.slice(0, 20);
        return Promise.all(liste.map(function (f, i) {
          var name = f.name ? encodeURIComponent(f.name) : "quittung-" + (i + 1);
          return c.put("/__geteilt/" + i, new Response(f, {
            headers: { "Content-Type": f.type || "application/octet-stream", "X-Dateiname": name }
          }));
        })).then(function () { return liste.length; });
      });
    });
  }).then(function (n) {
    return Response.redirect(new URL("/betriebe/quittungen?geteilt=" + n, self.location.origin).href, 303);
  }).catch(function () {
    return Response.redirect(new URL("/betriebe/quittungen?geteilt=fehler", self.location.origin).href, 303);
  });
}

self.addEventListener("fetch", function (e) {
  var req = e.request;
  var url = new URL(req.url);
  var eigen = url.origin === self.location.origin;
  if (eigen && req.method === "POST" && url.pathname === "/betriebe/quittungen/geteilt") {
    e.respondWith(geteiltAnnehmen(req));
    return;
  }
  if (req.method !== "GET" || !eigen) return;
  if (url.pathname.indexOf("/static/") === 0 || url.pathname === "/manifest.webmanifest") {
    e.respondWith(caches.match(req).then(function (treffer) {
      if (treffer) return treffer;
      return fetch(req).then(function (antwort) {
        if (antwort.status === 200 && antwort.type === "basic") {
          var kopie = antwort.clone();
          caches.open(STATISCH).then(function (c) { c.put(req, kopie); });
        }
        return antwort;
      });
    }));
    return;
  }
  e.respondWith(fetch(req).catch(function () {
    return new Response("Offline. Bitte Verbindung wiederherstellen.", {
      status: 503,
      headers: { "Content-Type": "text/plain; charset=utf-8" }
    });
  }));
});
