// Filter controls marked with data-sofort-absenden send their form as soon
// as they change (instead of a handler attribute, which the page's
// Content-Security-Policy blocks).
(function () {
  "use strict";
  if (window.__khSofortAbsenden) return;
  window.__khSofortAbsenden = true;
  document.addEventListener("change", function (e) {
    var el = e.target;
    if (el && el.matches && el.matches("[data-sofort-absenden]") && el.form) el.form.submit();
  });
})();
