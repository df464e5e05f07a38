// The import forms of the export page: the file field accepts the endings
// of the chosen import schema, and a file chosen for another schema is
// cleared when the schema changes.
(function () {
  'use strict';
  document.querySelectorAll('.kh-import-profil').forEach(function (auswahl) {
    var datei = document.getElementById(auswahl.getAttribute('data-datei'));
    if (!datei) return;
    auswahl.addEventListener('change', function () {
      var option = auswahl.options[auswahl.selectedIndex];
      datei.setAttribute('accept', option.getAttribute('data-accept') || '.ods');
      datei.value = '';
    });
  });
})();
