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
})();
