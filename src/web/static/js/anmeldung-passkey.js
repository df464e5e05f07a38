// The sign-in page: sign-in with a passkey where the browser offers it.
(function () {
  var block = document.getElementById("kh-passkey");
  if (!block || typeof khWebAuthnAvailable !== "function" || !khWebAuthnAvailable()) return;
  block.classList.remove("d-none");
  var fehler = document.getElementById("kh-passkey-fehler");
  document.getElementById("kh-passkey-knopf").addEventListener("click", async function () {
    fehler.textContent = "";
    try {
      var name = document.getElementById("username").value.trim();
      var res = await khLoginWithPasskey(name);
      if (res && res.ok) {
        window.location.href = res.redirect || "/dashboard";
      } else {
        fehler.textContent = (res && res.error) || "Anmeldung fehlgeschlagen.";
      }
    } catch (e) {
      if (e && (e.name === "NotAllowedError" || e.name === "AbortError")) {
        fehler.textContent = "Abgebrochen oder kein Passkey verfügbar.";
      } else {
        fehler.textContent = "Passkey-Anmeldung fehlgeschlagen: " + (e && e.message ? e.message : e);
      }
    }
  });
})();
