// Backup profiles against real servers on loopback (vsftpd with explicit
// TLS, sshd, smbd, Apache WebDAV with the Nextcloud paths, started for this
// walk by kh_backup_zielserver): each kind saved, tested, run and cleared
// through its panel, the archive read back at the server, the run in the
// history, the way from the scheduler page to the profiles, and no password
// in any page source.
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

async function zielserverStarten(buildDir, artefakte) {
  const programm = path.join(buildDir, "src", "backup", "kh_backup_zielserver");
  const log = fs.openSync(path.join(artefakte, "zielserver.log"), "w");
  // Standard input stays closed: smbd leaves its usual mode when it finds a
  // pipe there.
  const prozess = spawn(programm, [], { stdio: ["ignore", "pipe", log] });
  const zeile = await new Promise((resolve, reject) => {
    let aus = "";
    prozess.stdout.on("data", (d) => {
      aus += d;
      if (aus.includes("\n")) resolve(aus.split("\n")[0]);
    });
    prozess.once("exit", (c) => reject(new Error("Zielserver beendet mit " + c + ": " + aus)));
  });
  const info = JSON.parse(zeile);
  const beenden = () => new Promise((r) => {
    if (prozess.exitCode !== null) return r();
    prozess.once("exit", r);
    prozess.kill("SIGTERM");
  });
  if (info.fehler) {
    await beenden();
    throw new Error("Zielserver: " + info.fehler + "\n" + (info.protokoll || ""));
  }
  return { ...info, beenden };
}

module.exports = async (t) => {
  const { seite, basis, fall, pruefe, bild, anmelden, artefakte, ADMIN_PW } = t;
  const buildDir = path.dirname(artefakte);
  if (process.getuid() !== 0) {
    // The servers sign in a local account; only root can make it.
    if (process.env.CI) throw new Error("Sicherungsziele: der Browserlauf braucht root");
    console.log("übersprungen: Sicherungsziele (nicht root)");
    return;
  }
  const srv = await zielserverStarten(buildDir, artefakte);
  const geheimnisse = [srv.kennwort, "Archiv-Ziel-E2E-9"];
  const ohneGeheimnis = async (wo) => {
    const quelle = await seite.content();
    for (const g of geheimnisse) pruefe(!quelle.includes(g), "Kennwort in der Seite: " + wo);
  };
  // Loopback is an internal address: run.js allows such targets for every
  // walk, as an administrator would for a server in the office.
  const u = srv.benutzer, pw = srv.kennwort, h = "127.0.0.1";
  // The account's home outlives the servers: folders of this run only.
  const lauf = "e2e-" + Date.now().toString(36);
  const ziele = [
    { slot: 1, art: "ftps", name: "E2E FTPS", ordner: path.join(srv.heim, lauf + "-ftps"), felder: {
      host: h, port: String(srv.ftp), path: "/" + lauf + "-ftps", user: u, pw }, haken: ["ssl", "tls"], archivKennwort: true },
    { slot: 2, art: "sftp", name: "E2E SFTP", ordner: path.join(srv.heim, lauf + "-sftp"), felder: {
      sh: h, sp: String(srv.sftp), sd: path.join(srv.heim, lauf + "-sftp"), su: u, spw: pw } },
    { slot: 3, art: "smb", name: "E2E SMB", ordner: path.join(srv.smb_freigabe, "e2e-smb"), felder: {
      mh: h, mp: String(srv.smb), ms: "belege", md: "e2e-smb", mu: u, mpw: pw } },
    { slot: 4, art: "webdav", name: "E2E WebDAV", ordner: path.join(srv.dav_ablage, "webdav", "e2e"), felder: {
      url: `https://${h}:${srv.webdav}/webdav/e2e/`, user: u, pw }, haken: ["tls"] },
    { slot: 5, art: "nextcloud", name: "E2E Nextcloud", ordner: path.join(srv.dav_ablage, "nc-user", "e2e-nc"), felder: {
      ncu: `https://${h}:${srv.webdav}`, ncf: "e2e-nc", ncn: u, ncp: pw }, haken: ["tls"] },
  ];
  const archiveIn = (ordner) => (fs.existsSync(ordner) ? fs.readdirSync(ordner) : []);

  try {
    await anmelden("admin", ADMIN_PW);
    for (const z of ziele) {
      await fall(`Sicherungsziel ${z.art}: speichern, testen, jetzt sichern, leeren`, async () => {
        const p = `#p${z.slot}-`;
        await seite.goto(basis + "/backup/settings");
        await seite.click(`#profile-${z.slot} summary`);
        await seite.selectOption(p + "type", z.art);
        await seite.fill(p + "name", z.name);
        await seite.check(p + "enabled");
        await seite.selectOption(p + "content", "database");
        for (const [feld, wert] of Object.entries(z.felder)) await seite.fill(p + feld, wert);
        for (const feld of z.haken || []) await seite.check(p + feld);
        if (z.archivKennwort) await seite.fill(p + "enc", geheimnisse[1]);
        await Promise.all([seite.waitForNavigation(), seite.click(`#profil-speichern-${z.slot}`)]);
        const gespeichert = (await seite.textContent("#backup-erfolg")).trim();
        pruefe(gespeichert.startsWith(`Backup-Profil ${z.slot} gespeichert`), "Speichern: " + gespeichert);
        await ohneGeheimnis("nach dem Speichern");
        // A stored password is never shown, only said to be there; the
        // archive password says what an empty field means.
        const kennwortFeld = { ftps: "pw", webdav: "pw", sftp: "spw", smb: "mpw", nextcloud: "ncp" }[z.art];
        pruefe(await seite.getAttribute(p + kennwortFeld, "placeholder") === "•••••••• (unverändert)", "Kennwort-Platzhalter");
        pruefe(await seite.getAttribute(p + "enc", "placeholder") ===
          (z.archivKennwort ? "•••••••• (unverändert)" : "leer = unverschlüsselt"), "Archivkennwort-Platzhalter");
        const klartext = seite.locator(`#profile-${z.slot} .text-danger`, { hasText: "Ohne FTPS gehen Kennwort und Sicherung im Klartext über das Netz." });
        pruefe(await klartext.isVisible() === (z.art === "ftps"), "Klartext-Hinweis nur bei FTP");

        await Promise.all([seite.waitForNavigation({ timeout: 120000 }), seite.click(`#profil-testen-${z.slot}`)]);
        const fehler = await seite.locator("#backup-fehler").count() ? (await seite.textContent("#backup-fehler")).trim() : "";
        const test = await seite.locator("#backup-erfolg").count() ? (await seite.textContent("#backup-erfolg")).trim() : "";
        pruefe(test === `Verbindungstest Profil ${z.slot}: Alles in Ordnung: Schreiben, Auflisten und Löschen funktionieren.`,
          "Test: " + test + fehler);
        pruefe((await seite.textContent(`#profil-test-badge-${z.slot}`)).trim() === "Test ok", "Test-Badge");
        await ohneGeheimnis("nach dem Test");

        seite.once("dialog", (d) => d.accept());
        await Promise.all([seite.waitForNavigation({ timeout: 120000 }), seite.click(`#profil-jetzt-${z.slot}`)]);
        const ergebnis = await seite.locator("#backup-erfolg").count() ? (await seite.textContent("#backup-erfolg")).trim() : "";
        const laufFehler = await seite.locator("#backup-fehler").count() ? (await seite.textContent("#backup-fehler")).trim() : "";
        pruefe(ergebnis.startsWith(`Profil „${z.name}“: backup_database_p${z.slot}_`), "Jetzt sichern: " + ergebnis + laufFehler);
        await ohneGeheimnis("nach dem Lauf");
        // The archive lies at the server under the name the run reported,
        // whole, and nothing half-written is left beside it.
        const name = (ergebnis.match(/backup_database_p\d_\d{4}-\d{2}-\d{2}_\d{6}\.zip/) || [""])[0];
        const dateien = archiveIn(z.ordner);
        pruefe(name && dateien.includes(name) && !dateien.some((n) => n.endsWith(".teil")), "am Ziel: " + dateien.join(", "));
        const archiv = path.join(z.ordner, name);
        if (z.archivKennwort) {
          if (fs.existsSync("/usr/bin/7zz"))
            execFileSync("/usr/bin/7zz", ["t", "-p" + geheimnisse[1], archiv], { stdio: "ignore" });
        } else {
          execFileSync("unzip", ["-tq", archiv], { stdio: "ignore" });
        }
        await bild(z.art);

        // The run is in the history of the backup page, with its target.
        await seite.goto(basis + "/backup");
        pruefe(await seite.locator("#kh-inhalt", { hasText: name }).count() === 1, "nicht im Verlauf: " + name);
        await ohneGeheimnis("Backup-Seite");
        await seite.goto(basis + "/system/zeitplan");
        await ohneGeheimnis("Zeitplan");
        // The scheduler page leads to the profiles, each with its own address.
        await Promise.all([seite.waitForURL(basis + "/backup/settings"), seite.click("#zeitplan-profile")]);

        if (!(await seite.evaluate((n) => document.getElementById("profile-" + n).open, z.slot)))
          await seite.click(`#profile-${z.slot} summary`);
        seite.once("dialog", (d) => d.accept());
        await Promise.all([seite.waitForNavigation(), seite.click(`#profil-leeren-${z.slot}`)]);
        pruefe((await seite.textContent("#backup-erfolg")).trim() === `Backup-Profil ${z.slot} wurde geleert.`, "Leeren");
        pruefe((await seite.textContent(`#profile-${z.slot} summary`)).includes("– noch nicht eingerichtet –"), "nicht leer");
        await ohneGeheimnis("nach dem Leeren");
      });
    }
  } finally {
    for (const z of ziele.slice(0, 2)) fs.rmSync(z.ordner, { recursive: true, force: true });
    await srv.beenden();
  }
};
