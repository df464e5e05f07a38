// The user form: the list of businesses is hidden while "all businesses" is
// switched on.
(function () {
  "use strict";
  var schalter = document.getElementById("betrieb_access_all");
  var liste = document.getElementById("betrieb-auswahl");
  if (!schalter || !liste) return;
  schalter.addEventListener("change", function () { liste.hidden = schalter.checked; });
})();
