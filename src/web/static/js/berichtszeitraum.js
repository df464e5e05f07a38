// The year selects of the report forms: picking a year sets the months to
// the period the page proposes for it (a past year whole, the current one
// up to the month due now), which each year's option carries from the
// server's clock in data-bis. The select names its month selects in
// data-bis-monat and, where the form has one, data-von-monat.
(function () {
  'use strict';
  document.querySelectorAll('select[data-bis-monat]').forEach(function (jahr) {
    var bis = document.getElementById(jahr.getAttribute('data-bis-monat'));
    var von = document.getElementById(jahr.getAttribute('data-von-monat') || '');
    if (!bis) return;
    jahr.addEventListener('change', function () {
      var gewaehlt = jahr.options[jahr.selectedIndex];
      if (!gewaehlt || !gewaehlt.getAttribute('data-bis')) return;
      bis.value = gewaehlt.getAttribute('data-bis');
      if (von) von.value = '1';
    });
  });
})();
