// The e-mail tab of the incoming invoices, fed by a local Dovecot: a
// mailbox set up in the tab, fetched, a signed mail shown with its S/MIME
// badge, an invoice created from its PDF attachment, the raw message
// "unverändert" and, after the file changed on disk, "verändert!". A
// hostile subject and attachment name stay text.
"use strict";

const { execFileSync, spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

const MAIL_PY = `import sys
from email.message import EmailMessage
import email.policy
out, subj, pdf = sys.argv[1:4]
m = EmailMessage(policy=email.policy.SMTP)
m['Subject'] = subj
m.set_content('Anbei die Rechnung.')
m.add_attachment(open(pdf, 'rb').read(), maintype='application', subtype='pdf', filename='<img src=x onerror=window.__kh_xss=3>.pdf')
open(out, 'wb').write(bytes(m))
`;

// A PDF of one empty A4 page (a PDF without pages upsets Chromium's viewer).
function einseitigesPDF() {
  const objekte = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"];
  let text = "%PDF-1.4\n";
  const lagen = [];
  objekte.forEach((o, i) => { lagen.push(text.length); text += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = text.length;
  text += `xref\n0 ${objekte.length + 1}\n0000000000 65535 f \n`;
  for (const l of lagen) text += String(l).padStart(10, "0") + " 00000 n \n";
  return text + `trailer\n<< /Size ${objekte.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit, freierPort } = t;
  const dovecot = "/usr/sbin/dovecot";
  if (!fs.existsSync(dovecot) || process.getuid() !== 0) {
    if (process.env.CI) throw new Error("Dovecot fehlt für den E-Mail-Eingang");
    console.log("übersprungen: Dovecot oder root fehlt");
    return;
  }
  const { abfrage } = t;
  const ordner = path.join(arbeit, "dovecot");
  fs.rmSync(ordner, { recursive: true, force: true });
  for (const d of ["run", "state", "mail/rechnungen/new", "mail/rechnungen/cur", "mail/rechnungen/tmp", "werk"])
    fs.mkdirSync(path.join(ordner, d), { recursive: true });
  fs.chmodSync(arbeit, 0o755);
  fs.chmodSync(ordner, 0o755);
  const passwort = "pw-" + Math.random().toString(36).slice(2, 12);
  fs.writeFileSync(path.join(ordner, "passwd"), `rechnungen:{PLAIN}${passwort}\n`);
  const port = await freierPort();
  fs.writeFileSync(path.join(ordner, "dovecot.conf"), `base_dir = ${ordner}/run
state_dir = ${ordner}/state
log_path = ${ordner}/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u ${ordner}/passwd
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=${ordner}/mail/%u
}
mail_location = maildir:${ordner}/mail/%u
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = ${port}
  }
  inet_listener pop3s {
    port = 0
  }
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
`);
  execFileSync("chown", ["-R", "nobody:nogroup", path.join(ordner, "mail")]);

  // A CA and a signer for rechnung@lieferant.example; the mail is made by
  // Python's email package and signed by openssl cms.
  const werk = path.join(ordner, "werk");
  const sh = (args) => execFileSync("openssl", args, { cwd: werk, stdio: ["ignore", "ignore", "ignore"] });
  sh(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=Test CA", "-keyout", "ca.key", "-out", "ca.pem"]);
  fs.writeFileSync(path.join(werk, "ext.cnf"), "subjectAltName=email:rechnung@lieferant.example\n");
  sh(["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Lieferant GmbH", "-keyout", "s.key", "-out", "s.csr"]);
  sh(["x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "10", "-extfile", "ext.cnf", "-out", "s.pem"]);
  fs.writeFileSync(path.join(werk, "scan.pdf"), einseitigesPDF());
  fs.writeFileSync(path.join(werk, "mail.py"), MAIL_PY);
  execFileSync("python3", [path.join(werk, "mail.py"), path.join(werk, "teil.eml"), "<img src=x onerror=window.__kh_xss=4>", path.join(werk, "scan.pdf")]);
  const teil = fs.readFileSync(path.join(werk, "teil.eml"), "latin1");
  fs.writeFileSync(path.join(werk, "inhalt.eml"), teil.slice(teil.indexOf("Content-Type:")));
  sh(["cms", "-sign", "-signer", "s.pem", "-inkey", "s.key", "-in", "inhalt.eml", "-out", "signiert.eml"]);
  const mail = "From: Lieferant <rechnung@lieferant.example>\r\nSubject: <img src=x onerror=window.__kh_xss=4>\r\n" +
    "Date: Fri, 20 Nov 2026 10:15:02 +0100\r\n" + fs.readFileSync(path.join(werk, "signiert.eml"), "latin1");
  const ziel = path.join(ordner, "mail/rechnungen/cur/1.test:2,");
  fs.writeFileSync(ziel, mail, "latin1");
  execFileSync("chown", ["nobody:nogroup", ziel]);
  const ca = fs.readFileSync(path.join(werk, "ca.pem"), "utf8").replace(/'/g, "''");
  sql(db, `DELETE FROM settings WHERE key = 'smime_trusted_certs';
    INSERT INTO settings (key, value, category) VALUES ('smime_trusted_certs', '${ca}', 'email');`);

  const server = spawn(dovecot, ["-F", "-c", path.join(ordner, "dovecot.conf")], { stdio: "ignore", detached: true });
  try {
    for (let i = 0; i < 100; i++) {
      const ok = await new Promise((fertig) => {
        const s = require("net").connect(port, "127.0.0.1", () => { s.end(); fertig(true); });
        s.on("error", () => fertig(false));
      });
      if (ok) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const meldungen = async () => (await seite.$$eval(".alert", (l) => l.map((e) => e.textContent.trim()))).join(" | ");

    await fall("E-Mail-Eingang: Postfach einrichten und abrufen", async () => {
      await anmelden("admin", ADMIN_PW);
      await seite.goto(basis + "/betriebe/incoming?tab=emails");
      await bild("01-ohne-postfach");
      // The empty state's button, or the toolbar's when the business has a
      // mailbox from an earlier walk already.
      await seite.locator("[data-oeffnet=eingang-pop3]").first().click();
      pruefe(await seite.evaluate(() => document.getElementById("eingang-pop3").open), "Postfächer nicht geöffnet");
      await seite.fill("#eingang-pop3-neu-name", "Rechnungseingang");
      await seite.fill("#eingang-pop3-neu-host", "127.0.0.1");
      await seite.fill("#eingang-pop3-neu-port", String(port));
      await seite.selectOption("#eingang-pop3-neu-enc", "none");
      await seite.fill("#eingang-pop3-neu-user", "rechnungen");
      await seite.fill("#eingang-pop3-neu-pw", passwort);
      await bild("02-postfach-formular");
      await Promise.all([seite.waitForNavigation(), seite.click("#eingang-pop3 form.kh-pop3-form >> text=Hinzufügen")]);
      pruefe((await meldungen()).includes("POP3-Postfach gespeichert."), "Speichern: " + await meldungen());
      await Promise.all([seite.waitForNavigation(), seite.click("#eingang-email-abruf button")]);
      pruefe((await meldungen()).includes("Postfach/-fächer abgerufen"), "Abruf: " + await meldungen());
      await bild("03-abgerufen");
      pruefe(await seite.isVisible(".eingang-smime[data-status=valid]"), "S/MIME-Abzeichen fehlt");
      pruefe(await seite.isVisible(".eingang-hash[data-hash=ok]"), "Prüfsumme nicht ok");
      pruefe(await seite.isVisible("text=<img src=x onerror=window.__kh_xss=4>"), "Betreff nicht als Text");
      pruefe(await seite.evaluate(() => window.__kh_xss === undefined), "ein Skript lief");
    });

    await fall("E-Mail-Eingang: Rechnung aus dem Anhang, .eml-Prüfung", async () => {
      const eml = await seite.getAttribute("a[href$='/eml']", "href");
      const r = await seite.request.get(basis + eml);
      pruefe(r.status() === 200, ".eml: " + r.status());
      pruefe((r.headers()["content-disposition"] || "").startsWith("attachment"), "eml nicht als Download");
      await Promise.all([seite.waitForURL(/\/betriebe\/incoming\/\d+$/), seite.click("text=Als Eingangsrechnung anlegen")]);
      pruefe((await meldungen()).includes("Eingangsrechnung angelegt."), "Anlegen: " + await meldungen());
      // The view shows the PDF beside the form: Chromium's viewer must have
      // finished with it before the page is left, or it reports an error.
      await seite.waitForLoadState("load");
      await seite.waitForTimeout(1500);
      await bild("04-angelegt");
      pruefe(await seite.isVisible("#eingang-smime"), "S/MIME-Kasten der Rechnung fehlt");
      const pfad = abfrage("SELECT eml_path FROM pop3_fetch_log LIMIT 1;");
      const datei = path.join(arbeit, pfad);
      fs.appendFileSync(datei, "verändert");
      await seite.goto(basis + "/betriebe/incoming?tab=emails");
      pruefe(await seite.isVisible(".eingang-hash[data-hash=mismatch]"), "Änderung nicht erkannt");
      await bild("05-veraendert");
      pruefe(await seite.evaluate(() => window.__kh_xss === undefined), "ein Skript lief");
    });
  } finally {
    try { process.kill(-server.pid, "SIGTERM"); } catch (e) { console.log("Dovecot beenden: " + e.message); }
  }
};
