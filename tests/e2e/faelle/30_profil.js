// Own profile: the second factor from set-up to sign-in and back, and a
// passkey from registration on the profile page to the sign-in with it.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { freierPort } = t;
  const warten = (url, prozess) => t.warteAufServer(url, prozess, "Zweiter Server");
  const { seite, kontext, basis, fall, pruefe, bild, totp, sql, db, ADMIN_PW } = t;

  // A user of its own, so that no other module meets a second factor.
  sql(db, `
INSERT INTO roles (name, slug, permissions, is_system) VALUES ('Profiltest', 'profiltest', '{"dashboard":true}', 0);
INSERT INTO users (username, email, password_hash, display_name, role_id, is_active)
  SELECT 'petra', 'petra@example.test', password_hash, 'Petra Profil', (SELECT id FROM roles WHERE slug = 'profiltest'), 1
  FROM users WHERE username = 'admin';
`);

  async function anmelden(url) {
    await seite.goto(url + "/login");
    await seite.fill("#username", "petra");
    await seite.fill("#password", ADMIN_PW);
    await Promise.all([seite.waitForNavigation(), seite.click("button[type=submit]")]);
  }
  async function abmelden(url) {
    await seite.goto(url + "/logout");
    await Promise.all([seite.waitForURL(url + "/login"), seite.click("button[type=submit]")]);
  }

  await fall("Profil: Seite und Sitzungsliste", async () => {
    await anmelden(basis);
    await seite.goto(basis + "/profile");
    pruefe((await seite.textContent("h1")).includes("Mein Profil"), "Überschrift fehlt");
    pruefe(await seite.isVisible("#sitzungen >> text=dieses Gerät"), "eigene Sitzung fehlt");
    pruefe(await seite.inputValue("#display_name") === "Petra Profil", "Anzeigename");
    // The download-folder card leaves its initial state once its script ran.
    await seite.waitForFunction(() => !document.getElementById("fs-status").textContent.includes("Wird geprüft") ||
      !document.getElementById("fs-nicht-unterstuetzt").classList.contains("d-none"), null, { timeout: 5000 });
    await seite.fill("#display_name", "Petra P.");
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=Profil aktualisiert."), "Erfolgsmeldung fehlt");
    pruefe(await seite.inputValue("#display_name") === "Petra P.", "Anzeigename nicht gespeichert");
    await bild("profil");
  });

  await fall("Profil: 2FA einrichten, anmelden, abschalten", async () => {
    await seite.goto(basis + "/settings/2fa");
    const secret = (await seite.textContent("#totp-secret")).trim();
    pruefe(/^[A-Z2-7]{32}$/.test(secret), "Schlüssel: " + secret);
    const qr = await seite.$eval("#totp-qr", (img) => ({ w: img.naturalWidth, h: img.naturalHeight, ok: img.complete }));
    pruefe(qr.ok && qr.w === 200 && qr.h === 200, "QR-Bild " + JSON.stringify(qr));
    await bild("2fa-einrichten");
    const code = totp(secret);
    await seite.fill("#enable_current_password", ADMIN_PW);
    await seite.fill("#totp_code", code);
    await Promise.all([seite.waitForNavigation(), seite.click("text=2FA aktivieren")]);
    pruefe(await seite.isVisible("text=2FA erfolgreich aktiviert."), "Aktivierung nicht bestätigt");
    pruefe(await seite.isVisible("text=2FA ist aktiviert."), "Status fehlt");

    await abmelden(basis);
    await anmelden(basis);
    pruefe(seite.url() === basis + "/login/2fa", "kein zweiter Schritt: " + seite.url());
    // The confirming code was used up. The code of the next time step is
    // unused, and the server takes it as a clock one step ahead: no need to
    // wait up to half a minute for the step to pass.
    const naechster = totp(secret, Date.now() + 30000);
    pruefe(naechster !== code, "nächster Code gleich dem bestätigenden");
    await seite.fill("#totp_code", naechster);
    await Promise.all([seite.waitForURL(basis + "/dashboard"), seite.click("button[type=submit]")]);

    await seite.goto(basis + "/settings/2fa");
    await seite.fill("#current_password", ADMIN_PW);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("text=2FA deaktivieren")]);
    pruefe(await seite.isVisible("text=2FA deaktiviert."), "Abschalten nicht bestätigt");
    pruefe(await seite.isVisible("#totp-secret"), "kein neuer Schlüssel");
    await abmelden(basis);
  });

  // Browsers accept no IP address as relying party: the passkey runs on a
  // second server of the same database whose base URL names "localhost".
  let zweiter = null;
  let cdp = null;
  let authenticatorId = null;
  try {
    await fall("Profil: Passkey einrichten und damit anmelden", async () => {
      const port = await freierPort();
      const ort = `http://localhost:${port}`;
      const config = fs.readFileSync(path.join(t.arbeit, "config.toml"), "utf8")
        .replace(/^base_url = .*$/m, `base_url = "${ort}"`)
        .replace(/^bind = .*$/m, `bind = "127.0.0.1:${port}"`);
      const datei = path.join(t.arbeit, "config-passkey.toml");
      fs.writeFileSync(datei, config);
      const log = fs.openSync(path.join(t.artefakte, "server-passkey.log"), "w");
      zweiter = spawn(path.resolve(process.argv[2]), ["-config", datei], { stdio: ["ignore", log, log] });
      await warten(`http://127.0.0.1:${port}`, zweiter);

      cdp = await kontext.newCDPSession(seite);
      await cdp.send("WebAuthn.enable");
      ({ authenticatorId } = await cdp.send("WebAuthn.addVirtualAuthenticator", {
        options: { protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true, isUserVerified: true },
      }));

      await anmelden(ort);
      await seite.goto(ort + "/profile");
      await seite.waitForSelector("#pk-einrichtung:not(.d-none)");
      await seite.fill("#pk-bezeichnung", "E2E-Gerät");
      await seite.click("[data-pk-modus=platform]");
      await seite.waitForSelector("#pk-meldung.text-success, #pk-meldung.text-danger");
      const meldung = await seite.textContent("#pk-meldung");
      pruefe(meldung.includes("Passkey „E2E-Gerät“ wurde eingerichtet."), meldung);
      await seite.waitForSelector("#passkey-card td >> text=E2E-Gerät");
      await bild("passkey");

      await abmelden(ort);
      await seite.waitForSelector("#kh-passkey:not(.d-none)");
      await Promise.all([seite.waitForURL(ort + "/dashboard"), seite.click("#kh-passkey-knopf")]);
      await seite.goto(ort + "/profile");
      pruefe(!(await seite.isVisible("#passkey-card >> text=noch nie")), "Verwendung nicht erfasst");
      await abmelden(ort);
    });
  } finally {
    if (cdp && authenticatorId) await cdp.send("WebAuthn.removeVirtualAuthenticator", { authenticatorId }).catch(() => {});
    if (cdp) await cdp.detach().catch(() => {});
    if (zweiter) {
      zweiter.kill("SIGTERM");
      if (zweiter.exitCode === null) await new Promise((r) => zweiter.once("exit", r));
    }
  }
};
