// Period forms of the tax pages: the month field is sent only for the
// period "month", the quarter field only for "quarter"; switching the
// period fills the month or quarter due now (the last that has ended, as
// the server opens the page on), picking one switches the period.
(function () {
  'use strict';
  document.querySelectorAll('form[data-zeitraum]').forEach(function (form) {
    var art = form.querySelector('[data-zeitraum-art]');
    var monat = form.querySelector('[data-zeitraum-monat]');
    var quartal = form.querySelector('[data-zeitraum-quartal]');
    if (!art) return;
    var jetzt = new Date().getMonth();  // 0 to 11: the month before, 1-based; 0 is December
    var faelligerMonat = jetzt === 0 ? 12 : jetzt;
    var quartal0 = Math.floor(jetzt / 3);  // the current quarter, 0-based
    var faelligesQuartal = quartal0 === 0 ? 4 : quartal0;
    function setzen() {
      if (monat) {
        monat.disabled = art.value !== 'month';
        if (art.value === 'month' && monat.value === '0') monat.value = String(faelligerMonat);
      }
      if (quartal) {
        quartal.disabled = art.value !== 'quarter';
        if (art.value === 'quarter' && quartal.value === '0') quartal.value = String(faelligesQuartal);
      }
    }
    art.addEventListener('change', setzen);
    if (monat) monat.addEventListener('change', function () { if (monat.value !== '0') { art.value = 'month'; setzen(); } });
    if (quartal) quartal.addEventListener('change', function () { if (quartal.value !== '0') { art.value = 'quarter'; setzen(); } });
    setzen();
  });
})();
