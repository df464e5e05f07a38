// The goods receipt form: rows are added and removed (the last row is
// emptied instead), and a form without any article is not sent.
(function () {
  "use strict";
  var form = document.getElementById("we-form");
  if (!form) return;
  var body = form.querySelector("#we-zeilen tbody");
  var vorlage = body.querySelector(".we-zeile").cloneNode(true);
  function leer() {
    var z = vorlage.cloneNode(true);
    z.querySelectorAll("input, textarea").forEach(function (el) { el.value = ""; });
    z.querySelectorAll(".search-select").forEach(function (el) { delete el.dataset.khGebunden; });
    return z;
  }
  form.querySelector("#we-hinzu").addEventListener("click", function () {
    var z = leer();
    body.appendChild(z);
    if (typeof window.vmSetup === "function") window.vmSetup(z);
  });
  body.addEventListener("click", function (e) {
    var b = e.target.closest(".we-entfernen");
    if (!b) return;
    var z = b.closest(".we-zeile");
    if (body.querySelectorAll(".we-zeile").length === 1) body.appendChild(leer());
    z.remove();
  });
  form.addEventListener("submit", function (e) {
    form.querySelectorAll("select:disabled").forEach(function (s) { s.disabled = false; });
    var hat = Array.prototype.some.call(form.querySelectorAll('input[name="variant_id[]"]'), function (i) { return i.value.trim() !== ""; });
    if (!hat) {
      e.preventDefault();
      alert("Bitte mindestens einen Artikel erfassen.");
    }
  });
})();
