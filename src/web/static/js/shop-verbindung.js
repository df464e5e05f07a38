// Shop connection form: only the access data fields of the chosen platform
// are shown and posted; the other groups are hidden and disabled, since
// two platforms share field names (user name and password).
(function () {
  "use strict";
  var wahl = document.getElementById("sf-plattform");
  if (!wahl) return;
  // Besides the access data, a platform may have a block of its own (the
  // Amazon invoice upload), shown and posted the same way.
  var bloecke = document.querySelectorAll(".shop-zugang, .shop-plattform-block");
  function eigene(block, plattform) {
    var liste = (block.getAttribute("data-plattformen") || "").split(" ");
    return liste.indexOf(plattform) >= 0;
  }
  function umschalten() {
    var p = wahl.value;
    var bekannt = false;
    bloecke.forEach(function (b) {
      if (eigene(b, p)) bekannt = true;
    });
    bloecke.forEach(function (b) {
      var zeigen = eigene(b, p) || (!bekannt && eigene(b, "*"));
      b.hidden = !zeigen;
      b.disabled = !zeigen;
    });
  }
  wahl.addEventListener("change", umschalten);
  umschalten();
})();
