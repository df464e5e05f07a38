// The page data of the layout: read from its JSON block (no inline script,
// so that the Content-Security-Policy can forbid them) into the globals the
// other scripts use.
(function () {
  "use strict";
  var d = {};
  var el = document.getElementById("kh-seitendaten");
  if (el) {
    try { d = JSON.parse(el.textContent) || {}; } catch (e) { d = {}; }
  }
  window.VM_SEARCH_DELAY = typeof d.suchVerzoegerung === "number" ? d.suchVerzoegerung : 300;
  window.VM_BASE_URL = "";
  window.VM_API_SEARCH_URL = "/api/search";
  window.VM_SW_URL = "/sw.js";
  window.VM_USER_ID = d.benutzer || 0;
  window.VM_UPLOAD_GRENZE = d.uploadGrenze || 0;
  window.VM_UPLOAD_APP = d.uploadApp || 0;
})();
