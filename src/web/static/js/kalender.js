// Calendar pages: the toolbar's filter form and keys, and the appointment
// form's time wheels, project choice and location button.
(function () {
  "use strict";
  var doc = document;
  function $(s) { return doc.querySelector(s); }

  // ---- toolbar ----
  var leiste = $("#kal-leiste"), filter = $("#kal-filter");
  if (filter) {
    var absenden = function () {
      if (typeof filter.requestSubmit === "function") filter.requestSubmit(); else filter.submit();
    };
    filter.addEventListener("submit", function () {
      Array.prototype.forEach.call(filter.elements, function (el) {
        if (!el.name || el.name === "date" || el.name === "view") return;
        if (el.value === "") el.disabled = true;
      });
    });
    Array.prototype.forEach.call(filter.querySelectorAll(".kal-auto"), function (s) {
      s.addEventListener("change", absenden);
    });
    var wahl = $("#kal-projekt-wahl");
    if (wahl) wahl.addEventListener("search-select:chosen", absenden);
    var leeren = $("#kal-projekt-leeren");
    if (leeren) leeren.addEventListener("click", function () {
      $("#kal-projekt").value = "";
      $("#kal-projekt-id").value = "";
      absenden();
    });
    // The list button sends the same filter to the search page; the form's
    // own address changes so that every way of submitting it goes there.
    var trefferliste = $("#kal-trefferliste");
    if (trefferliste) trefferliste.addEventListener("click", function () {
      filter.setAttribute("action", "/calendar/search");
    });
    var springen = $("#kal-springen");
    if (springen) springen.addEventListener("change", function () {
      if (/^\d{4}-\d{2}-\d{2}$/.test(springen.value)) {
        $("#kal-filter-datum").value = springen.value;
        absenden();
      }
    });
  }
  if (leiste && !window.khKalenderTasten) {
    window.khKalenderTasten = true;
    doc.addEventListener("keydown", function (ev) {
      var l = $("#kal-leiste");
      if (!l || ev.altKey || ev.ctrlKey || ev.metaKey) return;
      var t = ev.target;
      if (t && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName))) return;
      var ziel = { ArrowLeft: "zurueck", ArrowRight: "vor", t: "heute", T: "heute", w: "woche", W: "woche",
                   m: "monat", M: "monat" }[ev.key];
      if (!ziel) return;
      ev.preventDefault();
      location.href = l.getAttribute("data-" + ziel);
    });
  }
  var drucken = $("#kal-drucken");
  if (drucken) drucken.addEventListener("click", function () { window.print(); });

  // ---- appointment form ----
  var form = $("#termin-formular");
  if (!form) return;
  var ganz = $("#t-ganztags"), zeiten = $("#t-uhrzeiten");
  if (ganz) ganz.addEventListener("change", function () { zeiten.hidden = ganz.checked; });
  var anfahrt = $("#t-anfahrt"), anfahrtFeld = $("#t-anfahrt-feld");
  if (anfahrt) anfahrt.addEventListener("change", function () { anfahrtFeld.hidden = !anfahrt.checked; });

  function zwei(n) { return (n < 10 ? "0" : "") + n; }
  function minuten(t) { var m = /^(\d\d):(\d\d)$/.exec(t || ""); return m ? Number(m[1]) * 60 + Number(m[2]) : null; }
  var raeder = {};
  Array.prototype.forEach.call(doc.querySelectorAll(".kal-rad-paar"), function (paar) {
    var ziel = doc.getElementById(paar.getAttribute("data-ziel"));
    function rad(werte, start, name) {
      var s = doc.createElement("select");
      s.className = "form-select kal-rad";
      s.size = 5;
      s.setAttribute("aria-label", name);
      werte.forEach(function (w) {
        var o = doc.createElement("option");
        o.value = o.textContent = w;
        if (w === start) o.selected = true;
        s.appendChild(o);
      });
      paar.appendChild(s);
      return s;
    }
    var stunden = [], h;
    for (h = 0; h < 24; h++) stunden.push(zwei(h));
    var st = rad(stunden, paar.getAttribute("data-stunde") || "09", "Stunde");
    var mi = rad(["00", "15", "30", "45"], paar.getAttribute("data-minute") || "00", "Minute");
    var r = { ziel: ziel, st: st, mi: mi, nachher: null };
    function schreiben() {
      var vorher = ziel.value, neu = st.value + ":" + mi.value;
      if (neu === vorher) return;
      ziel.value = neu;
      if (r.nachher) r.nachher(vorher, neu);
    }
    // A choice by keyboard (typing the hour, then Tab) counts as one by
    // mouse: every way the wheel's value changes writes the time.
    ["change", "input", "keyup", "blur"].forEach(function (art) {
      st.addEventListener(art, schreiben);
      mi.addEventListener(art, schreiben);
    });
    r.setzen = function (t) {
      st.value = t.slice(0, 2);
      mi.value = t.slice(3, 5);
      ziel.value = t;
    };
    raeder[ziel.id] = r;
  });
  // The end follows a new start: the appointment keeps its length (an hour
  // when the end did not lie after the start), within the day.
  if (raeder["t-von"] && raeder["t-bis"]) raeder["t-von"].nachher = function (alt, neu) {
    var a = minuten(alt), n = minuten(neu), e = minuten(raeder["t-bis"].ziel.value);
    if (n === null) return;
    var dauer = a !== null && e !== null && e > a ? e - a : 60;
    var ende = Math.min(Math.round((n + dauer) / 15) * 15, 23 * 60 + 45);
    raeder["t-bis"].setzen(zwei(Math.floor(ende / 60)) + ":" + zwei(ende % 60));
  };

  var pWahl = $("#t-projekt-wahl"), ort = $("#t-ort");
  if (pWahl) pWahl.addEventListener("search-select:chosen", function (ev) {
    var h = ev.detail || {};
    if (h.location && ort && ort.value.trim() === "") ort.value = h.location;
  });
  var pLeeren = $("#t-projekt-leeren");
  if (pLeeren) pLeeren.addEventListener("click", function () {
    $("#t-projekt").value = "";
    $("#t-projekt-id").value = "";
  });

  var knopf = $("#t-standort"), text = $("#t-standort-text");
  if (knopf) {
    if (!navigator.geolocation) knopf.disabled = true;
    knopf.addEventListener("click", function () {
      text.textContent = "Standort wird ermittelt …";
      navigator.geolocation.getCurrentPosition(function (pos) {
        var p = new URLSearchParams({ type: "reverse_geocode", lat: String(pos.coords.latitude), lon: String(pos.coords.longitude) });
        fetch((window.VM_API_SEARCH_URL || "/api/search") + "?" + p.toString(), {
          credentials: "same-origin", headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" }
        }).then(function (r) { return r.json(); }).then(function (d) {
          if (d && d.address) { ort.value = d.address; text.textContent = ""; }
          else text.textContent = "Adresse konnte für diesen Standort nicht ermittelt werden.";
        }).catch(function () { text.textContent = "Adresse konnte nicht ermittelt werden."; });
      }, function (err) {
        text.textContent = err && err.code === 1 ? "Standortzugriff wurde nicht erlaubt." : "Standort konnte nicht ermittelt werden.";
      }, { enableHighAccuracy: true, timeout: 10000, maximumAge: 60000 });
    });
  }
})();
