/* KontorBuchhaus – e-invoice viewer: links marked data-eansicht open the
   viewer in a modal over the list or the edit page instead of leaving it.
   The fragment comes from /ansicht/kopf; a sign-in redirect, an error or a
   browser without the needed features leads to the viewer page instead. In
   the modal the send link returns to the page it was opened from. The
   click is taken in the capture phase, ahead of the partial page loader. */
(function () {
  "use strict";
  if (!window.fetch || !window.bootstrap || !window.bootstrap.Modal || window.khEAnsicht) return;
  // Once per document: the partial page loader may run this script again.
  window.khEAnsicht = true;

  var modal = null;
  function dialog() {
    if (modal) return modal;
    var el = document.createElement("div");
    el.className = "modal fade";
    el.id = "eansicht-modal";
    el.tabIndex = -1;
    el.setAttribute("aria-label", "E-Rechnung");
    el.innerHTML = '<div class="modal-dialog modal-xl modal-dialog-scrollable"><div class="modal-content">' +
      '<div class="modal-body" id="eansicht-modal-inhalt"></div></div></div>';
    document.body.appendChild(el);
    el.addEventListener("hidden.bs.modal", function () {
      document.getElementById("eansicht-modal-inhalt").textContent = "";
    });
    modal = { el: el, bs: new window.bootstrap.Modal(el) };
    return modal;
  }

  function oeffnen(href) {
    fetch(href.replace(/\/?$/, "") + "/kopf", {
      credentials: "same-origin",
      headers: { "X-Requested-With": "fetch" }
    }).then(function (antwort) {
      if (!antwort.ok || (antwort.redirected && antwort.url.indexOf("/login") >= 0)) throw new Error("Seite");
      return antwort.text();
    }).then(function (html) {
      var m = dialog();
      var inhalt = document.getElementById("eansicht-modal-inhalt");
      inhalt.innerHTML = html;
      var zurueck = window.location.pathname + window.location.search;
      inhalt.querySelectorAll("a[data-ea-senden]").forEach(function (a) {
        var u = new URL(a.getAttribute("href"), window.location.href);
        u.searchParams.set("zurueck", zurueck);
        a.setAttribute("href", u.pathname + u.search);
      });
      m.bs.show();
    }).catch(function () {
      window.location.href = href;
    });
  }

  document.addEventListener("click", function (e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var schliessen = t.closest("[data-ea-schliessen]");
    if (schliessen && modal) {
      modal.bs.hide();
      return;
    }
    // A link out of the modal (send, edit) leaves it: the partial page
    // loader swaps the page below, so the modal must not stay over it.
    var hinaus = t.closest("#eansicht-modal a[href]");
    var download = hinaus && /\/ansicht\/pdf$|[?&]download=1/.test(hinaus.getAttribute("href"));
    if (hinaus && !download && modal) {
      modal.bs.hide();
      return;
    }
    var link = t.closest("a[data-eansicht]");
    if (!link || e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    oeffnen(link.getAttribute("href"));
  }, true);  // before the partial page loader, which would follow the link
})();
