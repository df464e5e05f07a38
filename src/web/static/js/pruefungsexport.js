// The audit export of the reports page as a background job: the tile opens
// a progress dialog instead of submitting the form, starts the job with a
// post of the form's period and the token the tile carries, polls its
// status every 900 ms and downloads the archive when it is finished.
// Without fetch or <dialog> the tile posts the form itself and the answer is
// the archive.
(function () {
  'use strict';
  var knopf = document.getElementById('pruefung-start');
  var dialog = document.getElementById('pruefung-dialog');
  if (!knopf || !dialog || !window.fetch || typeof dialog.showModal !== 'function') return;
  var balken = document.getElementById('pruefung-balken');
  var schritt = document.getElementById('pruefung-schritt');
  var fehler = document.getElementById('pruefung-fehler');
  var schliessen = document.getElementById('pruefung-schliessen');

  function stand(prozent, text) {
    balken.style.width = prozent + '%';
    balken.textContent = prozent + ' %';
    balken.parentNode.setAttribute('aria-valuenow', String(prozent));
    if (text) schritt.textContent = text;
  }
  function scheitern(text) {
    balken.classList.add('bg-danger');
    fehler.textContent = text;
    fehler.hidden = false;
    schliessen.hidden = false;
  }
  schliessen.addEventListener('click', function () { dialog.close(); });

  knopf.addEventListener('click', function (e) {
    e.preventDefault();
    var q = new URLSearchParams(new FormData(knopf.form));
    q.set(knopf.name, knopf.value);
    balken.classList.remove('bg-danger');
    fehler.hidden = true;
    schliessen.hidden = true;
    stand(2, 'Vorbereitung …');
    dialog.showModal();
    fetch('/reports/audit-export', {
      method: 'POST',
      body: q,
      headers: { 'X-Requested-With': 'fetch' },
      credentials: 'same-origin'
    }).then(function (r) {
      if (!r.ok) return r.text().then(function (t) { throw new Error(t.trim() || 'Der Export konnte nicht gestartet werden.'); });
      return r.json();
    }).then(function (antwort) {
      if (!antwort || !antwort.id) { scheitern('Der Auftrag konnte nicht gestartet werden.'); return; }
      var id = encodeURIComponent(antwort.id);
      var abfragen = function () {
        fetch('/reports/audit-export/status?id=' + id, { credentials: 'same-origin' })
          .then(function (r) { return r.json(); })
          .then(function (st) {
            if (st.fehler) { scheitern(st.fehler); return; }
            stand(st.prozent || 0, st.schritt);
            if (st.fertig) {
              schritt.textContent = 'Der Download startet …';
              window.location.href = '/reports/audit-export/download?id=' + id;
              window.setTimeout(function () { dialog.close(); }, 2500);
              return;
            }
            window.setTimeout(abfragen, 900);
          })
          .catch(function (x) { scheitern(x.message || 'Der Export konnte nicht gestartet werden.'); });
      };
      window.setTimeout(abfragen, 900);
    }).catch(function (x) {
      scheitern(x.message || 'Der Export konnte nicht gestartet werden.');
    });
  });
})();
