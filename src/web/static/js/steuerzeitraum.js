// Period forms of the tax pages: the month field is sent only for the
// period "month", the quarter field only for "quarter"; switching the
// period fills the current month or quarter, picking one switches the
// period.
(function () {
  'use strict';
  document.querySelectorAll('form[data-zeitraum]').forEach(function (form) {
    var art = form.querySelector('[data-zeitraum-art]');
    var monat = form.querySelector('[data-zeitraum-monat]');
    var quartal = form.querySelector('[data-zeitraum-quartal]');
    if (!art) return;
    var jetzt = new Date().getMonth() + 1;
    function setzen() {
      if (monat) {
        monat.disabled = art.value !== 'month';
        if (art.value === 'month' && monat.value === '0') monat.value = String(jetzt);
      }
      if (quartal) {
        quartal.disabled = art.value !== 'quarter';
        if (art.value === 'quarter' && quartal.value === '0') quartal.value = String(Math.floor((jetzt - 1) / 3) + 1);
      }
    }
    art.addEventListener('change', setzen);
    if (monat) monat.addEventListener('change', function () { if (monat.value !== '0') { art.value = 'month'; setzen(); } });
    if (quartal) quartal.addEventListener('change', function () { if (quartal.value !== '0') { art.value = 'quarter'; setzen(); } });
    setzen();
  });
})();
