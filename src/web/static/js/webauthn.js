/* Passkeys (WebAuthn) in the browser: registration on the profile page and
   sign-in on the login page. Works without any script library and converts
   between base64url text and byte buffers itself, so that browsers without
   the JSON helpers of newer WebAuthn versions are served as well. */
"use strict";

function khB64urlToBuffer(text) {
  var b64 = String(text).replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4) b64 += "=";
  var bin = atob(b64);
  var bytes = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes.buffer;
}

function khBufferToB64url(buffer) {
  var bytes = new Uint8Array(buffer);
  var bin = "";
  for (var i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function khWebAuthnAvailable() {
  return typeof window.PublicKeyCredential !== "undefined" && !!navigator.credentials &&
    typeof navigator.credentials.create === "function";
}

function khPlatformAuthenticatorAvailable() {
  if (!khWebAuthnAvailable() ||
      typeof PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable !== "function") {
    return Promise.resolve(false);
  }
  return PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable().then(function (ja) {
    return !!ja;
  }, function () {
    return false;
  });
}

function khServerError(message) {
  var e = new Error(message);
  e.khServer = true;
  return e;
}

function khJSON(antwort) {
  return antwort.json().catch(function () {
    return { ok: false, error: "Unerwartete Antwort des Servers (" + antwort.status + ")." };
  });
}

async function khRegisterAttempt(deviceName, mode, mitAusschluss) {
  var start = await khJSON(await fetch("/webauthn/register-options", {
    method: "POST", credentials: "same-origin", headers: { "Accept": "application/json" }
  }));
  if (!start.ok) throw khServerError(start.error || "Registrierung konnte nicht gestartet werden.");
  var pk = start.options.publicKey;
  pk.challenge = khB64urlToBuffer(pk.challenge);
  pk.user.id = khB64urlToBuffer(pk.user.id);
  if (mitAusschluss && pk.excludeCredentials) {
    pk.excludeCredentials = pk.excludeCredentials.map(function (c) {
      return Object.assign({}, c, { id: khB64urlToBuffer(c.id) });
    });
  } else {
    pk.excludeCredentials = [];
  }
  var auswahl = pk.authenticatorSelection || {};
  auswahl.authenticatorAttachment = mode === "cross-platform" ? "cross-platform" : "platform";
  if (!auswahl.residentKey) auswahl.residentKey = "preferred";
  pk.authenticatorSelection = auswahl;

  var cred = await navigator.credentials.create({ publicKey: pk });
  if (!cred) throw new Error("Es wurde kein Passkey erstellt.");
  var transports = [];
  try {
    if (cred.response && typeof cred.response.getTransports === "function") transports = cred.response.getTransports() || [];
  } catch (e) { transports = []; }

  var query = new URLSearchParams();
  if (deviceName) query.append("device_name", deviceName);
  transports.forEach(function (t) { query.append("transports", t); });
  var body = {
    id: cred.id,
    rawId: khBufferToB64url(cred.rawId),
    type: cred.type,
    response: {
      clientDataJSON: khBufferToB64url(cred.response.clientDataJSON),
      attestationObject: khBufferToB64url(cred.response.attestationObject)
    }
  };
  var qs = query.toString();
  var ende = await khJSON(await fetch("/webauthn/register-verify" + (qs ? "?" + qs : ""), {
    method: "POST", credentials: "same-origin",
    headers: { "Content-Type": "application/json", "Accept": "application/json" },
    body: JSON.stringify(body)
  }));
  if (!ende.ok) throw khServerError(ende.error || "Der Passkey konnte nicht gespeichert werden.");
  return ende;
}

async function khRegisterPasskey(deviceName, mode) {
  try {
    return await khRegisterAttempt(deviceName, mode, true);
  } catch (e) {
    // Some authenticators refuse an exclusion list they cannot read; one
    // more try without it. A cancellation or a known credential is final.
    if (e && !e.khServer && e.name !== "NotAllowedError" && e.name !== "InvalidStateError") {
      return await khRegisterAttempt(deviceName, mode, false);
    }
    throw e;
  }
}

async function khLoginWithPasskey(username) {
  var form = new URLSearchParams();
  if (username) form.append("username", username);
  var start = await khJSON(await fetch("/webauthn/login-options", {
    method: "POST", credentials: "same-origin", headers: { "Accept": "application/json" }, body: form
  }));
  if (!start.ok) throw new Error(start.error || "Anmeldung konnte nicht gestartet werden.");
  var pk = start.options.publicKey;
  pk.challenge = khB64urlToBuffer(pk.challenge);
  if (pk.allowCredentials) {
    pk.allowCredentials = pk.allowCredentials.map(function (c) {
      return Object.assign({}, c, { id: khB64urlToBuffer(c.id) });
    });
  }
  var assertion = await navigator.credentials.get({ publicKey: pk });
  var response = {
    clientDataJSON: khBufferToB64url(assertion.response.clientDataJSON),
    authenticatorData: khBufferToB64url(assertion.response.authenticatorData),
    signature: khBufferToB64url(assertion.response.signature)
  };
  if (assertion.response.userHandle && assertion.response.userHandle.byteLength) {
    response.userHandle = khBufferToB64url(assertion.response.userHandle);
  }
  var antwort = await fetch("/webauthn/login-verify", {
    method: "POST", credentials: "same-origin",
    headers: { "Content-Type": "application/json", "Accept": "application/json" },
    body: JSON.stringify({ id: assertion.id, rawId: khBufferToB64url(assertion.rawId), type: assertion.type, response: response })
  });
  return khJSON(antwort);
}
