// The dialog "Abo-Angaben" of an invoice draft: opened from a line that
// sells a subscription product, filled from the line's stored plan, posted
// to the line's plan address.
(function () {
  "use strict";
  var dlg = document.getElementById("abo-plan-dialog"), form = document.getElementById("abo-plan-form");
  if (!dlg || !form || form.dataset.khGebunden) return;
  form.dataset.khGebunden = "1";
  var feld = function (id) { return document.getElementById(id); };
  document.addEventListener("click", function (e) {
    var knopf = e.target.closest ? e.target.closest("[data-abo-plan]") : null;
    if (!knopf) return;
    var plan = {};
    try { plan = JSON.parse(knopf.getAttribute("data-abo-plan") || "{}") || {}; } catch (x) { plan = {}; }
    var zeile = knopf.getAttribute("data-abo-zeile");
    form.action = "/betriebe/invoices/" + form.getAttribute("data-beleg") + "/items/" + zeile + "/subscription-plan";
    var tr = knopf.closest("tr"), name = tr ? tr.querySelector("input[name=name]") : null;
    feld("abo-plan-name").textContent = name ? name.value : "";
    feld("abo-plan-start").value = plan.start_date || "";
    feld("abo-plan-ende").value = plan.end_date || "";
    feld("abo-plan-rhythmus").value = plan.billing_period || "";
    feld("abo-plan-zahlart").value = plan.payment_method || "";
    feld("abo-plan-trigger").value = plan.activation_trigger || "";
    feld("abo-plan-verl").value = plan.auto_renew === true ? "1" : plan.auto_renew === false ? "0" : "";
    feld("abo-plan-preis").value = plan.price_net ? String(plan.price_net).replace(".", ",") : "";
    feld("abo-plan-notiz").value = plan.notes || "";
    if (window.bootstrap && window.bootstrap.Modal) window.bootstrap.Modal.getOrCreateInstance(dlg).show();
  });
})();
