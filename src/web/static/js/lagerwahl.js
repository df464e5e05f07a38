// The place picker's page part: a bin select shows only the bins of the
// warehouse chosen beside it; the stock booking form shows the transfer
// target only for a transfer.
(function () {
  "use strict";
  function filtern(box) {
    var lager = box.querySelector("[data-lagerwahl-lager]");
    var platz = box.querySelector("[data-lagerwahl-platz]");
    if (!lager || !platz) return;
    var hat = false;
    Array.prototype.forEach.call(platz.options, function (o) {
      var l = o.getAttribute("data-lager");
      if (l === null) return;
      var passt = l === lager.value;
      o.hidden = !passt;
      o.disabled = !passt;
      if (passt) hat = true;
      if (!passt && o.selected) platz.value = "";
    });
    platz.classList.toggle("opacity-50", !hat);
  }
  function alle() {
    document.querySelectorAll("[data-lagerwahl]").forEach(filtern);
  }
  document.addEventListener("change", function (e) {
    if (e.target.matches && e.target.matches("[data-lagerwahl-lager]")) filtern(e.target.closest("[data-lagerwahl]"));
    if (e.target.id === "b-typ") {
      var um = e.target.value === "umlagern";
      document.querySelectorAll(".kh-umlagern").forEach(function (el) { el.hidden = !um; });
      document.querySelectorAll(".kh-spur, .kh-beleg").forEach(function (el) { el.hidden = um; });
    }
  });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", alle);
  else alle();
  window.KHLager = window.KHLager || {};
  window.KHLager.plaetzeFiltern = alle;

  // German number: with a comma, dots are thousands separators; rounded to
  // 4 decimals, halves upwards. NaN for anything else.
  function zahl(text) {
    var n = window.khZahl(text, NaN);
    return isNaN(n) ? NaN : Math.round(n * 10000 + 1e-9) / 10000;
  }
  function format(n) {
    var r = Math.round(Number(n) * 10000) / 10000;
    return r.toLocaleString("de-DE", { maximumFractionDigits: 4, useGrouping: false });
  }
  function esc(s) {
    return String(s == null ? "" : s).replace(/[&<>"]/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]; });
  }
  function stelleText(lager, platzCode) {
    return platzCode ? lager + " · " + platzCode : lager + " (ohne Lagerplatz)";
  }

  // The place picker: resolves with [{lager, platz, menge, text}], with []
  // for "Automatisch wählen", or with null when closed.
  function waehlen(variante, menge, modus, titel, vorauswahl, automatisch) {
    modus = modus === "einlagerung" ? "einlagerung" : "entnahme";
    var soll = Number(menge) > 0 ? Math.round(Number(menge) * 10000) / 10000 : 0;
    return new Promise(function (fertig) {
      var hinter = document.createElement("div");
      hinter.className = "kh-lagerwahl-dialog";
      hinter.setAttribute("role", "dialog");
      hinter.setAttribute("aria-modal", "true");
      hinter.style.cssText = "position:fixed;inset:0;background:rgba(0,0,0,.4);z-index:2000;display:flex;align-items:flex-start;justify-content:center;padding-top:5vh";
      var box = document.createElement("div");
      box.className = "card shadow";
      box.style.cssText = "width:min(44rem,95vw);max-height:88vh;overflow:auto";
      box.innerHTML = '<div class="card-header d-flex align-items-center"><strong class="me-auto lw-titel"></strong>' +
        '<button type="button" class="btn-close lw-schliessen" aria-label="Schließen"></button></div>' +
        '<div class="card-body"><div class="lw-inhalt">Lade …</div></div>';
      box.querySelector(".lw-titel").textContent = titel || (modus === "einlagerung" ? "Einlagerung" : "Lagerentnahme");
      hinter.appendChild(box);
      document.body.appendChild(hinter);
      function ende(wert) {
        hinter.remove();
        fertig(wert);
      }
      box.querySelector(".lw-schliessen").addEventListener("click", function () { ende(null); });
      hinter.addEventListener("keydown", function (e) { if (e.key === "Escape") ende(null); });
      var inhalt = box.querySelector(".lw-inhalt");
      fetch("/betriebe/lager/stellen?variant=" + encodeURIComponent(variante), { credentials: "same-origin", headers: { "X-Requested-With": "XMLHttpRequest" } })
        .then(function (r) { return r.json().catch(function () { return { ok: false }; }); })
        .then(function (d) {
          if (!d || !d.ok) { inhalt.innerHTML = '<div class="alert alert-danger mb-0 lw-fehler"></div>'; inhalt.firstChild.textContent = (d && d.error) || "Bestand konnte nicht geladen werden."; return; }
          aufbauen(d);
        })
        .catch(function () { inhalt.innerHTML = '<div class="alert alert-danger mb-0 lw-fehler">Bestand konnte nicht geladen werden.</div>'; });

      function aufbauen(d) {
        var orte = d.lagerorte || [];
        if (!orte.length) { inhalt.innerHTML = '<div class="alert alert-warning mb-0 lw-fehler">Es ist noch kein Lagerort angelegt (Artikel &amp; Lager → Lagerorte).</div>'; return; }
        var zeilen = [];
        function schluessel(l, p) { return l + ":" + (p || 0); }
        function zeileFuer(l, p) {
          for (var i = 0; i < zeilen.length; i++) if (zeilen[i].key === schluessel(l, p)) return zeilen[i];
          return null;
        }
        function namen(l, p) {
          for (var i = 0; i < orte.length; i++) if (orte[i].id === l) {
            var o = orte[i], code = "";
            (o.plaetze || []).forEach(function (b) { if (b.id === p) code = b.code; });
            return { lager: o.name, platz: code };
          }
          return { lager: "Lager " + l, platz: "" };
        }
        (d.bestand.stellen || []).forEach(function (st) {
          zeilen.push({ key: schluessel(st.lager, st.platz), lager: st.lager, platz: st.platz, lagerName: st.lager_name, platzCode: st.platz_code,
            bestand: st.menge, reserviert: st.reserviert, standard: st.standard, zugeordnet: st.zugeordnet, aktiv: st.aktiv, menge: 0 });
        });
        (vorauswahl || []).forEach(function (v) {
          var z = zeileFuer(v.lager, v.platz);
          if (!z) {
            var n = namen(v.lager, v.platz);
            z = { key: schluessel(v.lager, v.platz), lager: v.lager, platz: v.platz || 0, lagerName: n.lager, platzCode: n.platz, bestand: 0, reserviert: 0, aktiv: true, menge: 0 };
            zeilen.push(z);
          }
          z.menge = Math.round((z.menge + Number(v.menge || 0)) * 10000) / 10000;
        });
        var hinweis = "";
        if (!zeilen.length) {
          var o = orte[0], b = (o.plaetze || [])[0];
          zeilen.push({ key: schluessel(o.id, b ? b.id : 0), lager: o.id, platz: b ? b.id : 0, lagerName: o.name, platzCode: b ? b.code : "", bestand: 0, reserviert: 0, aktiv: true, menge: 0 });
          hinweis = "Für diesen Artikel ist noch kein Bestand und keine Lagerstelle hinterlegt.";
        }
        if (!(vorauswahl && vorauswahl.length) && soll > 0) {
          var ziel = zeilen[0];
          if (modus === "entnahme") for (var i = 0; i < zeilen.length; i++) if (zeilen[i].bestand >= soll) { ziel = zeilen[i]; break; }
          ziel.menge = soll;
        }
        inhalt.innerHTML = (hinweis ? '<div class="alert alert-info py-1 small lw-hinweis">' + esc(hinweis) + "</div>" : "") +
          '<div class="small text-muted mb-2">' + esc(d.variante.name) + (soll > 0 ? " – Menge " + format(soll) + (d.variante.einheit ? " " + esc(d.variante.einheit) : "") : "") + "</div>" +
          '<table class="table table-sm align-middle lw-tabelle"><thead><tr><th>Lagerstelle</th><th class="text-end">Bestand</th><th class="text-end" style="width:9rem">Menge</th></tr></thead><tbody></tbody></table>' +
          '<div class="d-flex gap-2 mb-2"><select class="form-select form-select-sm lw-weitere"><option value="">Weitere Lagerstelle …</option></select></div>' +
          '<div class="small mb-2 lw-summe"></div><div class="alert alert-danger py-1 small lw-meldung" hidden></div>' +
          '<div class="d-flex gap-2 justify-content-end">' + (automatisch ? '<button type="button" class="btn btn-outline-secondary btn-sm lw-auto">Automatisch wählen</button>' : "") +
          '<button type="button" class="btn btn-secondary btn-sm lw-abbrechen">Abbrechen</button><button type="button" class="btn btn-primary btn-sm lw-ok">Übernehmen</button></div>';
        var tbody = inhalt.querySelector("tbody"), weitere = inhalt.querySelector(".lw-weitere");
        function zeichnen() {
          tbody.innerHTML = "";
          zeilen.forEach(function (z, i) {
            var tr = document.createElement("tr");
            tr.className = "lw-zeile";
            tr.dataset.lager = z.lager;
            tr.dataset.platz = z.platz;
            var badges = (z.standard ? ' <span class="badge text-bg-primary">Standard</span>' : z.zugeordnet ? ' <span class="badge text-bg-secondary">zugeordnet</span>' : "") +
              (z.aktiv === false ? ' <span class="badge text-bg-warning">inaktiv</span>' : "");
            tr.innerHTML = "<td>" + esc(stelleText(z.lagerName, z.platzCode)) + badges + '</td><td class="text-end"><a href="#" class="lw-bestand">' + format(z.bestand) + "</a>" +
              (z.reserviert ? '<div class="small text-muted">reserviert ' + format(z.reserviert) + "</div>" : "") +
              '</td><td><input class="form-control form-control-sm text-end lw-menge" inputmode="decimal"><div class="small text-warning lw-mehr" hidden>mehr als vorhanden</div></td>';
            var feld = tr.querySelector(".lw-menge");
            feld.value = z.menge ? format(z.menge) : "";
            feld.addEventListener("input", function () { pruefen(); });
            tr.querySelector(".lw-bestand").addEventListener("click", function (e) {
              e.preventDefault();
              var summe = summeOhne(i), fehlt = soll > 0 ? Math.round((soll - summe) * 10000) / 10000 : 0;
              var n = fehlt > 0 ? Math.min(fehlt, Math.max(z.bestand, 0)) : Math.max(z.bestand, 0);
              if (fehlt > 0 && z.bestand <= 0) n = fehlt;
              feld.value = format(n);
              pruefen();
            });
            tbody.appendChild(tr);
          });
          weitere.innerHTML = '<option value="">Weitere Lagerstelle …</option>';
          orte.forEach(function (o) {
            if (!zeileFuer(o.id, 0)) weitere.insertAdjacentHTML("beforeend", '<option value="' + o.id + ':0">' + esc(o.name) + " – ohne Lagerplatz</option>");
            (o.plaetze || []).forEach(function (b) {
              if (!zeileFuer(o.id, b.id)) weitere.insertAdjacentHTML("beforeend", '<option value="' + o.id + ":" + b.id + '">' + esc(o.name + " · " + b.code + (b.name ? " – " + b.name : "")) + "</option>");
            });
          });
          pruefen();
        }
        function lesen() {
          var felder = tbody.querySelectorAll(".lw-menge");
          zeilen.forEach(function (z, i) { z.eingabe = felder[i].value.trim() === "" ? 0 : zahl(felder[i].value); });
        }
        function summeOhne(ausser) {
          lesen();
          var s = 0;
          zeilen.forEach(function (z, i) { if (i !== ausser && !isNaN(z.eingabe)) s += z.eingabe; });
          return Math.round(s * 10000) / 10000;
        }
        var meldung = inhalt.querySelector(".lw-meldung"), ok = inhalt.querySelector(".lw-ok");
        function pruefen() {
          lesen();
          var s = 0, gut = true;
          var mehr = tbody.querySelectorAll(".lw-mehr");
          zeilen.forEach(function (z, i) {
            if (isNaN(z.eingabe) || z.eingabe < 0) gut = false;
            else s += z.eingabe;
            mehr[i].hidden = !(modus === "entnahme" && z.eingabe > z.bestand + 0.00005);
          });
          s = Math.round(s * 10000) / 10000;
          inhalt.querySelector(".lw-summe").textContent = "Summe: " + format(s) + (soll > 0 ? " von " + format(soll) : "");
          var text = "";
          if (!gut) text = "Bitte nur Mengen ab 0 eintragen.";
          else if (soll > 0 ? Math.abs(s - soll) >= 0.00005 : !(s > 0)) text = "Die Summe muss der Menge der Position entsprechen.";
          meldung.textContent = text;
          meldung.hidden = !text;
          ok.disabled = !!text;
          return !text;
        }
        weitere.addEventListener("change", function () {
          if (!weitere.value) return;
          lesen();
          zeilen.forEach(function (z) { z.menge = isNaN(z.eingabe) ? 0 : z.eingabe; });
          var t = weitere.value.split(":"), l = Number(t[0]), p = Number(t[1]), n = namen(l, p);
          zeilen.push({ key: schluessel(l, p), lager: l, platz: p, lagerName: n.lager, platzCode: n.platz, bestand: 0, reserviert: 0, aktiv: true, menge: 0 });
          zeichnen();
        });
        inhalt.querySelector(".lw-abbrechen").addEventListener("click", function () { ende(null); });
        var auto = inhalt.querySelector(".lw-auto");
        if (auto) auto.addEventListener("click", function () { ende([]); });
        ok.addEventListener("click", function () {
          if (!pruefen()) return;
          var out = [];
          zeilen.forEach(function (z) {
            if (z.eingabe > 0) out.push({ lager: z.lager, platz: z.platz, menge: z.eingabe, text: stelleText(z.lagerName, z.platzCode) });
          });
          ende(out);
        });
        zeichnen();
      }
    });
  }
  window.KHLager.waehlen = waehlen;
  window.KHLager.zahl = zahl;
  window.KHLager.format = format;
})();
