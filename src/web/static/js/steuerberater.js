// The tax-advisor pages: quick period buttons of the DATEV export, the
// journal options that only count with the journal, the period kinds of
// the receipt export (only the inputs of the chosen kind are shown and
// sent), and the target fields of a transfer profile by its kind.
(function () {
  'use strict';
  function zwei(n) { return (n < 10 ? '0' : '') + n; }
  function tag(d) { return d.getFullYear() + '-' + zwei(d.getMonth() + 1) + '-' + zwei(d.getDate()); }
  function monat(d) { return d.getFullYear() + '-' + zwei(d.getMonth() + 1); }

  // DATEV export: period buttons and journal options.
  var schnell = document.getElementById('datev-schnell');
  if (schnell) {
    var von = document.getElementById('datev-from'), bis = document.getElementById('datev-to');
    schnell.addEventListener('click', function (e) {
      var b = e.target.closest('[data-zeitraum]');
      if (!b) return;
      var h = new Date(), j = h.getFullYear(), m = h.getMonth(), q = Math.floor(m / 3);
      var a, z;
      switch (b.getAttribute('data-zeitraum')) {
        case 'vormonat': a = new Date(j, m - 1, 1); z = new Date(j, m, 0); break;
        case 'monat': a = new Date(j, m, 1); z = new Date(j, m + 1, 0); break;
        case 'vorquartal': a = new Date(j, 3 * q - 3, 1); z = new Date(j, 3 * q, 0); break;
        case 'quartal': a = new Date(j, 3 * q, 1); z = new Date(j, 3 * q + 3, 0); break;
        case 'vorjahr': a = new Date(j - 1, 0, 1); z = new Date(j - 1, 11, 31); break;
        default:
          var jahr = parseInt(schnell.getAttribute('data-jahr'), 10) || j;
          a = new Date(jahr, 0, 1); z = new Date(jahr, 11, 31);
      }
      von.value = tag(a);
      bis.value = tag(z);
    });
    var journal = document.getElementById('datev-journal');
    var journalOptionen = function () {
      document.querySelectorAll('[data-journal-option]').forEach(function (c) { c.disabled = !journal.checked; });
    };
    journal.addEventListener('change', journalOptionen);
    journalOptionen();
  }

  // Receipt export: period kinds and month buttons, per form.
  document.querySelectorAll('[data-beleg-zeitraum-gruppe]').forEach(function (gruppe) {
    var art = gruppe.querySelector('[data-beleg-zeitraum]');
    if (!art) return;
    var zeigen = function () {
      gruppe.querySelectorAll('[data-zeitraum-fuer]').forEach(function (el) {
        var an = el.getAttribute('data-zeitraum-fuer') === art.value;
        el.hidden = !an;
        el.querySelectorAll('input').forEach(function (i) { i.disabled = !an; });
      });
    };
    art.addEventListener('change', zeigen);
    zeigen();
    gruppe.addEventListener('click', function (e) {
      var b = e.target.closest('[data-monate]');
      if (!b) return;
      var h = new Date(), j = h.getFullYear(), m = h.getMonth(), q = Math.floor(m / 3);
      var a, z;
      switch (b.getAttribute('data-monate')) {
        case 'vormonat': a = z = new Date(j, m - 1, 1); break;
        case 'vorquartal': a = new Date(j, 3 * q - 3, 1); z = new Date(j, 3 * q - 1, 1); break;
        case 'jahr': a = new Date(j, 0, 1); z = new Date(j, 11, 1); break;
        default: a = new Date(j - 1, 0, 1); z = new Date(j - 1, 11, 1);
      }
      gruppe.querySelector('input[name="von"]').value = monat(a);
      gruppe.querySelector('input[name="bis"]').value = monat(z);
    });
  });

  // Transfer profile: the fields of the chosen target kind and rhythm.
  var zielart = document.querySelector('#profil-form [data-zielart]');
  if (zielart) {
    var form = zielart.form;
    var zielZeigen = function () {
      var k = zielart.value;
      form.querySelectorAll('[data-ziel-fuer]').forEach(function (el) {
        el.hidden = el.getAttribute('data-ziel-fuer').split(' ').indexOf(k) < 0;
      });
      form.querySelectorAll('[data-ziel-nicht]').forEach(function (el) {
        el.hidden = el.getAttribute('data-ziel-nicht') === k;
      });
    };
    zielart.addEventListener('change', zielZeigen);
    zielZeigen();
    var intervall = form.querySelector('[data-intervall]');
    var rhythmus = function () {
      form.querySelectorAll('[data-intervall-fuer]').forEach(function (el) {
        el.hidden = el.getAttribute('data-intervall-fuer') !== intervall.value;
      });
    };
    intervall.addEventListener('change', rhythmus);
    rhythmus();
  }
})();
