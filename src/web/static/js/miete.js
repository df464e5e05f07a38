// The page scripts of the rental pages: tariff names that follow their unit
// choice, the filter box of the overview, and the selection of the billing
// page (sum of the ticked rows, the master box, no empty selection).
(function () {
  "use strict";
  var vorschlaege = { day: "Tagesmiete", week: "Wochenmiete", month: "Monatsmiete", quarter: "Quartalsmiete", flat: "Pauschale" };
  var istVorschlag = function (t) {
    for (var k in vorschlaege) if (vorschlaege[k] === t) return true;
    return false;
  };

  function tarifnamen(wurzel) {
    wurzel.querySelectorAll("[data-miete-tarifname]").forEach(function (name) {
      if (name.dataset.mieteGebunden) return;
      name.dataset.mieteGebunden = "1";
      var einheit = document.getElementById(name.getAttribute("data-miete-tarifname"));
      if (!einheit) return;
      var vonHand = name.value !== "" && !istVorschlag(name.value);
      var folgen = function () {
        if (!vonHand && vorschlaege[einheit.value]) name.value = vorschlaege[einheit.value];
      };
      name.addEventListener("input", function () {
        if (name.value !== "") vonHand = true;
      });
      einheit.addEventListener("change", folgen);
      folgen();
    });
  }

  function filterbox(wurzel) {
    var box = wurzel.querySelector("[data-miete-filter]");
    if (!box || box.dataset.mieteGebunden) return;
    box.dataset.mieteGebunden = "1";
    box.addEventListener("input", function () {
      var q = box.value.toLowerCase().trim();
      document.querySelectorAll("[data-miete-zeile]").forEach(function (z) {
        z.hidden = q !== "" && z.textContent.toLowerCase().indexOf(q) < 0;
      });
    });
  }

  var geld = new Intl.NumberFormat("de-DE", { style: "currency", currency: "EUR" });

  function auswahl(wurzel) {
    var form = wurzel.querySelector("#mo-auswahl");
    if (!form || form.dataset.mieteGebunden) return;
    form.dataset.mieteGebunden = "1";
    var alle = form.querySelector("#mo-alle");
    var summe = form.querySelector("#mo-summe");
    var knopf = form.querySelector("#mo-abrechnen");
    var kaesten = function () { return form.querySelectorAll('input[name="vertrag_ids[]"]'); };
    var neu = function () {
      var s = 0, n = 0;
      kaesten().forEach(function (k) {
        if (k.checked) { s += window.khZahl(k.getAttribute("data-offen")); n++; }
      });
      if (summe) summe.textContent = geld.format(Math.round(s * 100) / 100);
      if (knopf) knopf.disabled = n === 0;
      if (alle) alle.checked = n === kaesten().length && n > 0;
    };
    if (alle) alle.addEventListener("change", function () {
      kaesten().forEach(function (k) { k.checked = alle.checked; });
      neu();
    });
    form.addEventListener("change", function (e) {
      if (e.target && e.target.name === "vertrag_ids[]") neu();
    });
    neu();
  }

  // The article data of the contract forms (rows and deposit proposal).
  function artikelDaten() {
    var el = document.getElementById("miete-artikel-daten");
    if (!el) return null;
    try {
      var d = JSON.parse(el.textContent);
      var m = {};
      (d || []).forEach(function (a) { m[String(a.id)] = a; });
      return m;
    } catch (e) {
      console.error("Mietartikel-Daten unlesbar", e);
      return null;
    }
  }

  function option(wert, text, gewaehlt) {
    var o = document.createElement("option");
    o.value = String(wert);
    o.textContent = text;
    if (gewaehlt) o.selected = true;
    return o;
  }

  function zeilen(wurzel, daten) {
    var kaution = wurzel.querySelector("#mn-kaution");
    var kautionGetippt = false;
    if (kaution) kaution.addEventListener("input", function () { kautionGetippt = true; });
    var vorschlagen = function () {
      if (!kaution || kautionGetippt) return;
      var s = 0;
      wurzel.querySelectorAll("[data-miete-zeile-form]").forEach(function (z) {
        var a = daten[z.querySelector("[data-miete-artikel]").value];
        if (!a) return;
        var m = 1;
        if (a.menge) {
          m = window.khZahl(z.querySelector("[data-miete-menge]").value);
          if (!(m > 0)) m = 1;
        }
        s += (a.kaution || 0) * m;
      });
      kaution.value = s > 0 ? s.toFixed(2).replace(".", ",") : "";
    };
    wurzel.querySelectorAll("[data-miete-zeile-form]").forEach(function (z) {
      if (z.dataset.mieteGebunden) return;
      z.dataset.mieteGebunden = "1";
      var art = z.querySelector("[data-miete-artikel]");
      var ex = z.querySelector("[data-miete-exemplar]");
      var ta = z.querySelector("[data-miete-tarif]");
      var fuellen = function () {
        var a = daten[art.value];
        ex.replaceChildren(option(0, "erstes freies", true));
        ta.replaceChildren(option(0, "Standardtarif", false));
        var menge = !!(a && a.menge);
        z.querySelector("[data-miete-exemplar-feld]").hidden = menge;
        z.querySelector("[data-miete-menge-feld]").hidden = !menge;
        if (a) {
          (a.exemplare || []).forEach(function (e) { ex.appendChild(option(e.id, e.text, false)); });
          var std = false;
          (a.tarife || []).forEach(function (t) {
            ta.appendChild(option(t.id, t.text, t.std));
            if (t.std) std = true;
          });
          if (!std) ta.value = "0";
        }
        vorschlagen();
      };
      art.addEventListener("change", fuellen);
      z.querySelector("[data-miete-menge]").addEventListener("input", vorschlagen);
      fuellen();
    });
    var aktiv = wurzel.querySelector("#mn-kaution-aktiv");
    if (aktiv && !aktiv.dataset.mieteGebunden) {
      aktiv.dataset.mieteGebunden = "1";
      var schalten = function () {
        kaution.disabled = !aktiv.checked;
        wurzel.querySelector("#mn-kaution-status").disabled = !aktiv.checked;
      };
      aktiv.addEventListener("change", schalten);
      schalten();
    }
    wurzel.querySelectorAll("[data-miete-hilfe]").forEach(function (sel) {
      if (sel.dataset.mieteGebunden) return;
      sel.dataset.mieteGebunden = "1";
      var ziel = document.getElementById(sel.getAttribute("data-miete-hilfe"));
      var zeigen = function () {
        var o = sel.options[sel.selectedIndex];
        if (ziel) ziel.textContent = o ? o.getAttribute("data-hilfe") || "" : "";
      };
      sel.addEventListener("change", zeigen);
      zeigen();
    });
  }

  // The tabs of the contract page: the chosen one stays in the address, and
  // every form inside a tab tells the server where to come back to.
  function reiter(wurzel) {
    var leiste = wurzel.querySelector("[data-miete-reiter]");
    if (!leiste || leiste.dataset.mieteGebunden) return;
    leiste.dataset.mieteGebunden = "1";
    wurzel.querySelectorAll("[data-miete-tab]").forEach(function (pane) {
      pane.querySelectorAll('form[method="post"]').forEach(function (f) {
        var h = document.createElement("input");
        h.type = "hidden";
        h.name = "_tab";
        h.value = pane.getAttribute("data-miete-tab");
        f.appendChild(h);
      });
    });
    leiste.querySelectorAll("[data-bs-target]").forEach(function (b) {
      b.addEventListener("shown.bs.tab", function () {
        history.replaceState(history.state, "", location.pathname + location.search + b.getAttribute("data-bs-target"));
      });
    });
    var alle = wurzel.querySelector("[data-miete-alle-zurueck]");
    if (alle) alle.addEventListener("click", function () {
      wurzel.querySelectorAll("[data-miete-rueckgabe]").forEach(function (k) { k.checked = false; });
    });
  }

  // The settings form shows the weekday for a weekly and the day of month
  // for a monthly collective billing.
  function takt(wurzel) {
    var sel = wurzel.querySelector("[data-miete-takt]");
    if (!sel || sel.dataset.mieteGebunden) return;
    sel.dataset.mieteGebunden = "1";
    var zeigen = function () {
      wurzel.querySelectorAll("[data-miete-takt-feld]").forEach(function (f) {
        f.hidden = f.getAttribute("data-miete-takt-feld") !== sel.value;
      });
    };
    sel.addEventListener("change", zeigen);
    zeigen();
  }

  // The deposit form shows the fields of the chosen kind; only the account
  // choice that fits it carries the name "konto_id", so only it is posted.
  function kaution(wurzel) {
    var form = wurzel.querySelector("[data-miete-kaution]");
    if (!form || form.dataset.mieteGebunden) return;
    form.dataset.mieteGebunden = "1";
    var art = form.querySelector('[name="art"]');
    var zeigen = function () {
      form.querySelectorAll("[data-kaution-feld]").forEach(function (f) {
        var an = f.getAttribute("data-kaution-feld").split(" ").indexOf(art.value) >= 0;
        f.hidden = !an;
        var konto = f.querySelector("[data-kaution-konto]");
        if (konto) {
          if (an) konto.setAttribute("name", "konto_id");
          else konto.removeAttribute("name");
        }
      });
    };
    art.addEventListener("change", zeigen);
    zeigen();
  }

  function binden() {
    kaution(document);
    takt(document);
    tarifnamen(document);
    filterbox(document);
    auswahl(document);
    var daten = artikelDaten();
    if (daten) zeilen(document, daten);
    reiter(document);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", binden);
  else binden();
  if (!window.__khMiete) {
    window.__khMiete = true;
    document.addEventListener("kh:seite-geladen", binden);
  }
})();
