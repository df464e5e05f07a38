// The passkey page: set up, rename and remove passkeys.
(function () {
  var daten = document.getElementById("kh-passkey-daten");
  var csrf = daten ? daten.getAttribute("data-csrf") : "";
  function post(url, felder) {
    var body = new URLSearchParams(felder);
    body.append("csrf_token", csrf);
    return fetch(url, { method: "POST", credentials: "same-origin", headers: { "Accept": "application/json" }, body: body })
      .then(function (r) { return r.json(); });
  }
  if (typeof khWebAuthnAvailable !== "function" || !khWebAuthnAvailable()) {
    document.getElementById("pk-nicht-unterstuetzt").classList.remove("d-none");
  } else {
    document.getElementById("pk-einrichtung").classList.remove("d-none");
    document.getElementById("pk-neu").addEventListener("click", function () {
      var meldung = document.getElementById("pk-meldung");
      meldung.textContent = "";
      khRegisterPasskey(document.getElementById("pk-geraetename").value.trim(), "platform").then(function () {
        location.reload();
      }).catch(function (e) {
        if (e && e.khServer) meldung.textContent = e.message;
        else if (e && (e.name === "NotAllowedError" || e.name === "NotSupportedError")) meldung.textContent = "Abgebrochen oder nicht unterstützt.";
        else meldung.textContent = "Fehler: " + ((e && e.message) || e);
      });
    });
  }
  document.querySelectorAll("[data-pk-entfernen]").forEach(function (k) {
    k.addEventListener("click", function () {
      if (!window.confirm("Diesen Passkey wirklich entfernen?")) return;
      post("/webauthn/delete", { id: k.getAttribute("data-pk-entfernen") }).then(function (res) {
        if (!res.ok) { alert(res.error || "Entfernen fehlgeschlagen."); return; }
        location.reload();
      });
    });
  });
  document.querySelectorAll("[data-pk-umbenennen]").forEach(function (k) {
    k.addEventListener("click", function () {
      var neu = window.prompt("Neuer Gerätename:");
      if (neu === null || neu.trim() === "") return;
      post("/webauthn/rename", { id: k.getAttribute("data-pk-umbenennen"), device_name: neu.trim() }).then(function (res) {
        if (!res.ok) { alert(res.error || "Umbenennen fehlgeschlagen."); return; }
        k.closest("tr").querySelector(".pk-name").textContent = res.device_name;
      });
    });
  });
})();
