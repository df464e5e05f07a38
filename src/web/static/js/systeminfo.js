// The system information page: its load rows refresh themselves.
(function () {
  // Refreshes the load rows every five seconds while they are on the page;
  // one timer per window, also after partial page loads.
  if (!document.getElementById("info-cpu") || window.khInfoTimer) return;
  var pfad = location.pathname;
  window.khInfoTimer = setInterval(function () {
    if (!document.getElementById("info-cpu")) {
      clearInterval(window.khInfoTimer);
      window.khInfoTimer = null;
      return;
    }
    fetch(pfad, { credentials: "same-origin" }).then(function (r) {
      return r.ok ? r.text() : "";
    }).then(function (html) {
      if (!html) return;
      var neu = new DOMParser().parseFromString(html, "text/html");
      ["info-cpu", "info-ram"].forEach(function (id) {
        var alt = document.getElementById(id), ersatz = neu.getElementById(id);
        if (alt && ersatz) alt.replaceWith(ersatz);
      });
    }).catch(function (e) {
      // The next tick tries again; the rows keep their last figures.
      console.warn("Systeminformation: Auslastung nicht aktualisiert", e);
    });
  }, 5000);
})();
