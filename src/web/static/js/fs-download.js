/* KontorBuchhaus – browser download folder. In browsers that let a page
   write into a local folder (File System Access API), a user may choose one
   folder; downloads are then written into subfolders of it by kind of
   document instead of the browser's download folder. The choice stays in
   this browser (IndexedDB), one per user; the server never sees it. Every
   failure falls back to the browser's ordinary behaviour, so that no
   download is lost. */
(function () {
  "use strict";

  var doc = document;
  var DB_NAME = "kontorbuchhaus-fs";
  var STORE = "handles";
  var PICKER_ID = "kontorbuchhaus-downloads";

  var SUBFOLDERS = {
    rechnungen: "Rechnungen",
    gutschriften: "Gutschriften",
    angebote: "Angebote",
    lieferscheine: "Lieferscheine",
    eingangsrechnungen: "Eingangsrechnungen",
    mahnungen: "Mahnungen",
    auswertungen: "Auswertungen",
    buchhaltung: "Buchhaltung",
    exporte: "Exporte",
    projekte: "Projekte",
    abonnements: "Abonnements",
    stammdaten: "Stammdaten",
    sicherungen: "Sicherungen",
    sonstiges: "Sonstiges"
  };

  var supported = typeof window.showDirectoryPicker === "function" && !!window.indexedDB;

  function handleKey() {
    var id = window.VM_USER_ID;
    return "downloadRoot:u" + (id ? String(id) : "anon");
  }

  // ---- IndexedDB ----
  function dbOeffnen() {
    return new Promise(function (ok, fehler) {
      var req = window.indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = function () {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      req.onsuccess = function () { ok(req.result); };
      req.onerror = function () { fehler(req.error); };
    });
  }
  function dbAktion(modus, fn) {
    return dbOeffnen().then(function (db) {
      return new Promise(function (ok, fehler) {
        var tx = db.transaction(STORE, modus);
        var req = fn(tx.objectStore(STORE));
        tx.oncomplete = function () { db.close(); ok(req ? req.result : undefined); };
        tx.onerror = tx.onabort = function () { db.close(); fehler(tx.error); };
      });
    });
  }

  function getHandle() {
    if (!supported) return Promise.resolve(null);
    return dbAktion("readonly", function (s) { return s.get(handleKey()); })
      .then(function (h) { return h || null; })
      .catch(function () { return null; });
  }
  function clearHandle() {
    if (!supported) return Promise.resolve();
    return dbAktion("readwrite", function (s) { return s.delete(handleKey()); }).catch(function (e) {
      // A handle left behind only offers the old folder again next time.
      console.warn("Gemerkter Download-Ordner nicht gelöscht", e);
    });
  }
  function currentFolderName() {
    return getHandle().then(function (h) {
      if (!h) return null;
      return h.name ? h.name : "Ausgewählter Ordner";
    });
  }

  function verifyPermission(handle, schreiben) {
    if (!handle || typeof handle.queryPermission !== "function") return Promise.resolve(false);
    var opts = { mode: schreiben ? "readwrite" : "read" };
    return Promise.resolve(handle.queryPermission(opts)).then(function (p) {
      if (p === "granted") return true;
      return Promise.resolve(handle.requestPermission(opts)).then(function (q) { return q === "granted"; });
    }).catch(function () { return false; });
  }

  function pickFolder() {
    if (!supported) return Promise.reject(new Error("File System Access API wird von diesem Browser nicht unterstützt."));
    return window.showDirectoryPicker({ id: PICKER_ID, mode: "readwrite" }).then(function (root) {
      var namen = Object.keys(SUBFOLDERS).map(function (k) { return SUBFOLDERS[k]; });
      return namen.reduce(function (p, name) {
        return p.then(function () { return root.getDirectoryHandle(name, { create: true }); });
      }, Promise.resolve()).then(function () {
        return dbAktion("readwrite", function (s) { return s.put(root, handleKey()); });
      }).then(function () { return root; });
    });
  }

  // ---- categories ----
  function categoryForPath(pfad) {
    var p = String(pfad || "").toLowerCase();
    function hat() {
      for (var i = 0; i < arguments.length; i++) if (p.indexOf(arguments[i]) >= 0) return true;
      return false;
    }
    if (hat("/credit-note", "gutschrift")) return "gutschriften";
    if (hat("/betriebe/offers")) return "angebote";
    if (hat("/betriebe/delivery-notes")) return "lieferscheine";
    if (hat("/betriebe/incoming")) return "eingangsrechnungen";
    if (hat("/dunning", "/mahn")) return "mahnungen";
    if (hat("/betriebe/invoices", "/betriebe/documents")) return "rechnungen";
    if (hat("/betriebe/statistics", "/reports", "/euer", "/vat-return", "/bwa")) return "auswertungen";
    if (hat("/datev", "/exports")) return "exporte";
    if (hat("/backup")) return "sicherungen";
    if (hat("/finance", "/cashbook", "/assets")) return "buchhaltung";
    if (hat("/projects")) return "projekte";
    if (hat("/subscriptions")) return "abonnements";
    if (hat("/betriebe/customers", "/betriebe/products", "/contacts")) return "stammdaten";
    return "sonstiges";
  }

  var DATEI_ENDUNG = /\.(pdf|xml|csv|ods|xlsx|zip|json|txt|jpg|jpeg|png|gif|webp)$/i;
  var DATEI_SEGMENT = /(\/(pdf|pdf-zip|bulk-pdf-zip|bulk-print|xrechnung|xml|file|download|export)|\/export-[a-z0-9-]+|-export)$/i;

  function siehtAusWieDatei(s) { return DATEI_ENDUNG.test(s) || DATEI_SEGMENT.test(s); }

  // The category under which the target of a link or form is saved, or
  // null when it is not to be intercepted.
  function downloadCategoryFor(el, adresse) {
    var explizit = el && el.getAttribute ? (el.getAttribute("data-fsdownload") || "").trim() : "";
    if (explizit === "off" || explizit === "none") return null;
    if (explizit) return explizit;
    var url;
    try { url = new URL(adresse, location.href); } catch (x) { return null; }
    if (url.origin !== location.origin) return null;
    var pfad = url.pathname.toLowerCase();
    if (pfad.indexOf("pdf-preview") >= 0 || /\/(preview|view)$/.test(pfad)) return null;
    var mitQuery = url.pathname + url.search;
    var download = el && el.hasAttribute && el.tagName === "A" && el.hasAttribute("download");
    if (!download && !siehtAusWieDatei(url.pathname) && !siehtAusWieDatei(mitQuery)) return null;
    return categoryForPath(mitQuery);
  }

  // ---- saving and showing ----
  function saveFile(kategorie, name, inhalt) {
    return getHandle().then(function (root) {
      if (!root) return false;
      return verifyPermission(root, true).then(function (ok) {
        if (!ok) return false;
        var ordner = SUBFOLDERS[kategorie] || SUBFOLDERS.sonstiges;
        return root.getDirectoryHandle(ordner, { create: true }).then(function (dir) {
          return dir.getFileHandle(name, { create: true });
        }).then(function (datei) {
          return datei.createWritable().then(function (w) {
            return Promise.resolve(w.write(inhalt)).then(function () { return w.close(); });
          }).then(function () { return datei; });
        });
      });
    }).catch(function () { return false; });
  }

  // The types a saved file is shown as. A blob address belongs to this
  // application's origin, so markup that can run script (HTML, SVG, XML with
  // style sheets) is shown as text, and the browser's own guess from the
  // extension is never used; anything else is handed over as a download.
  var TYPEN = {
    pdf: "application/pdf", xml: "text/plain", html: "text/plain", htm: "text/plain", txt: "text/plain",
    csv: "text/plain", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif",
    webp: "image/webp", svg: "text/plain"
  };

  function openSavedFile(datei, name) {
    var tab = window.open("", "_blank");
    Promise.resolve(datei.getFile()).then(function (f) {
      var endung = String(name || f.name || "").split(".").pop().toLowerCase();
      var typ = Object.prototype.hasOwnProperty.call(TYPEN, endung) ? TYPEN[endung] : "application/octet-stream";
      var blob = new Blob([f], { type: typ });
      var adresse = URL.createObjectURL(blob);
      if (tab) tab.location.href = adresse;
      setTimeout(function () { URL.revokeObjectURL(adresse); }, 120000);
    }).catch(function () {
      if (tab) tab.close();
      meldung("warning", "Die gespeicherte Datei konnte nicht geöffnet werden.");
    });
  }

  // ---- messages ----
  function stapel() {
    var s = doc.getElementById("kh-fs-meldungen");
    if (!s) {
      s = doc.createElement("div");
      s.id = "kh-fs-meldungen";
      s.setAttribute("aria-live", "polite");
      s.style.cssText = "position:fixed;right:24px;bottom:24px;max-width:32rem;z-index:1090;display:flex;" +
        "flex-direction:column;gap:.5rem";
      doc.body.appendChild(s);
    }
    return s;
  }
  function box(art) {
    var b = doc.createElement("div");
    b.className = "alert alert-" + art + " shadow-sm mb-0 kh-fs-meldung";
    b.setAttribute("role", "status");
    stapel().appendChild(b);
    return b;
  }
  function entfernen(b) { if (b.parentNode) b.parentNode.removeChild(b); }
  function meldung(art, text) {
    var b = box(art === "warning" ? "warning" : "success");
    b.textContent = text;
    setTimeout(function () { entfernen(b); }, 6000);
  }

  function showSavedToast(dateiname, unterordner, ordner, datei) {
    var b = box("success");
    var kopf = doc.createElement("div");
    kopf.className = "fw-semibold";
    kopf.textContent = "Datei gespeichert";
    var name = doc.createElement("div");
    name.className = "text-break";
    name.textContent = dateiname;
    var ort = doc.createElement("div");
    ort.className = "small";
    ort.textContent = (ordner || "") + " › " + (unterordner || "");
    b.appendChild(kopf);
    b.appendChild(name);
    b.appendChild(ort);
    var leiste = doc.createElement("div");
    leiste.className = "mt-2 d-flex gap-2";
    if (datei) {
      var zeigen = doc.createElement("button");
      zeigen.type = "button";
      zeigen.className = "btn btn-sm btn-outline-success";
      zeigen.textContent = "Datei anzeigen";
      zeigen.addEventListener("click", function () { openSavedFile(datei, dateiname); });
      leiste.appendChild(zeigen);
    }
    var zu = doc.createElement("button");
    zu.type = "button";
    zu.className = "btn-close ms-auto";
    zu.setAttribute("aria-label", "Meldung schließen");
    zu.addEventListener("click", function () { entfernen(b); });
    leiste.appendChild(zu);
    b.appendChild(leiste);
    setTimeout(function () { entfernen(b); }, 20000);
  }

  // ---- fetching ----
  function dateiname(antwort, adresse) {
    var cd = antwort.headers.get("Content-Disposition") || "";
    var m = cd.match(/filename\*\s*=\s*UTF-8''([^;]+)/i);
    if (m) {
      try { return decodeURIComponent(m[1].trim().replace(/^"|"$/g, "")); } catch (x) { return m[1].trim(); }
    }
    m = cd.match(/filename\s*=\s*"([^"]*)"/i) || cd.match(/filename\s*=\s*([^;]+)/i);
    if (m && m[1].trim()) {
      try { return decodeURIComponent(m[1].trim()); } catch (x) { return m[1].trim(); }
    }
    try {
      var teile = new URL(adresse, location.href).pathname.split("/");
      var letzter = teile[teile.length - 1];
      if (letzter) return decodeURIComponent(letzter);
    } catch (x) { /* fall through */ }
    return "download";
  }

  function istHTMLSeite(antwort) {
    var typ = (antwort.headers.get("Content-Type") || "").toLowerCase();
    var cd = (antwort.headers.get("Content-Disposition") || "").toLowerCase();
    return typ.indexOf("text/html") === 0 && cd.indexOf("attachment") < 0;
  }

  // Hands received bytes to the browser as an ordinary download (the anchor
  // stays outside the document, so no click handler of the page sees it).
  function herunterladen(inhalt, name) {
    var a = doc.createElement("a");
    var adresse = URL.createObjectURL(inhalt);
    a.href = adresse;
    a.download = name;
    a.click();
    setTimeout(function () { URL.revokeObjectURL(adresse); }, 120000);
  }

  // Fetches and saves; resolves true when the answer was dealt with, false
  // when the caller must fall back to the browser's own handling. Once the
  // server has answered with the file or a redirect, the request is never
  // sent again: a form such as an export would run twice.
  function holenUndSpeichern(adresse, optionen, kategorie) {
    optionen.credentials = "same-origin";
    return fetch(adresse, optionen).then(function (antwort) {
      if (antwort.ok && istHTMLSeite(antwort) && antwort.redirected) {
        location.assign(antwort.url);
        return true;
      }
      if (!antwort.ok || istHTMLSeite(antwort)) return false;
      var name = dateiname(antwort, adresse);
      return antwort.blob().then(function (inhalt) {
        return Promise.all([getHandle(), saveFile(kategorie, name, inhalt)]).then(function (r) {
          var root = r[0], datei = r[1];
          if (!datei) {
            meldung("warning", "Konnte nicht in den gewählten Ordner speichern – normaler Download wird verwendet.");
            herunterladen(inhalt, name);
            return true;
          }
          showSavedToast(name, SUBFOLDERS[kategorie] || SUBFOLDERS.sonstiges,
            root && root.name ? root.name : "Ausgewählter Ordner", datei);
          return true;
        });
      });
    }).catch(function () { return false; });
  }

  function linkFolgen(a) {
    var ziel = (a.getAttribute("target") || "").toLowerCase();
    if (ziel && ziel !== "_self") window.open(a.href, ziel);
    else location.href = a.href;
  }

  // ---- link clicks ----
  // Listens in the capture phase, before the partial page loading of the
  // shared page script would take the link; links that script gives a
  // meaning of its own (POST links, confirmations) are left to it.
  doc.addEventListener("click", function (e) {
    if (!supported || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    var t = e.target;
    var a = t && t.closest ? t.closest("a[href]") : null;
    if (!a || a.hasAttribute("data-post") || a.closest("[data-confirm]")) return;
    var kategorie = downloadCategoryFor(a, a.getAttribute("href"));
    if (!kategorie) return;
    // The browser's own action must stop now: the folder is read later.
    e.preventDefault();
    getHandle().then(function (root) {
      if (!root) { linkFolgen(a); return; }
      return holenUndSpeichern(a.href, { method: "GET" }, kategorie).then(function (ok) {
        if (!ok) linkFolgen(a);
      });
    }).catch(function () { linkFolgen(a); });
  }, true);

  // ---- form submissions ----
  var letzterKnopf = null;
  doc.addEventListener("click", function (e) {
    var t = e.target;
    var k = t && t.closest ? t.closest("button[type=submit], button:not([type]), input[type=submit]") : null;
    if (!k || !k.form) return;
    letzterKnopf = k;
    setTimeout(function () { if (letzterKnopf === k) letzterKnopf = null; }, 0);
  }, true);

  function normalAbsenden(form, knopf) {
    var zusatz = [];
    var alt = {};
    if (knopf) {
      if (knopf.name) {
        var h = doc.createElement("input");
        h.type = "hidden";
        h.name = knopf.name;
        h.value = knopf.value;
        form.appendChild(h);
        zusatz.push(h);
      }
      [["formaction", "action"], ["formmethod", "method"], ["formtarget", "target"]].forEach(function (p) {
        if (knopf.hasAttribute(p[0])) {
          alt[p[1]] = form.getAttribute(p[1]);
          form.setAttribute(p[1], knopf.getAttribute(p[0]));
        }
      });
    }
    HTMLFormElement.prototype.submit.call(form);
    zusatz.forEach(function (h) { if (h.parentNode) h.parentNode.removeChild(h); });
    Object.keys(alt).forEach(function (k) {
      if (alt[k] === null) form.removeAttribute(k);
      else form.setAttribute(k, alt[k]);
    });
  }

  doc.addEventListener("submit", function (e) {
    if (!supported || e.defaultPrevented) return;
    var form = e.target;
    if (!(form instanceof HTMLFormElement)) return;
    var knopf = e.submitter || (letzterKnopf && letzterKnopf.form === form ? letzterKnopf : null);
    var methode = ((knopf && knopf.getAttribute("formmethod")) || form.getAttribute("method") || "get").toLowerCase();
    if (methode !== "post") return;
    var adresse = (knopf && knopf.getAttribute("formaction")) || form.getAttribute("action") || location.href;
    var traeger = form;
    if (knopf && knopf.hasAttribute("data-fsdownload")) traeger = knopf;
    else if (knopf && knopf.hasAttribute("formaction")) traeger = null;
    var kategorie = downloadCategoryFor(traeger || { getAttribute: function () { return ""; } }, adresse);
    if (!kategorie) return;
    e.preventDefault();
    var daten = new FormData(form);
    if (knopf && knopf.name) daten.append(knopf.name, knopf.value);
    var url = new URL(adresse, location.href).href;
    getHandle().then(function (root) {
      if (!root) { normalAbsenden(form, knopf); return; }
      return holenUndSpeichern(url, { method: "POST", body: daten }, kategorie).then(function (ok) {
        if (!ok) normalAbsenden(form, knopf);
      });
    }).catch(function () { normalAbsenden(form, knopf); });
  });

  window.KhFsDownload = {
    supported: supported,
    categoryForPath: categoryForPath,
    downloadCategoryFor: downloadCategoryFor,
    pickFolder: pickFolder,
    getHandle: getHandle,
    clearHandle: clearHandle,
    currentFolderName: currentFolderName,
    verifyPermission: verifyPermission,
    saveFile: saveFile,
    openSavedFile: openSavedFile,
    showSavedToast: showSavedToast,
    bindLinks: function () {},
    SUBFOLDERS: SUBFOLDERS
  };
})();
