// Browser tests of the web interface: headless Chromium driven by
// playwright-core against the real server on a free loopback port with a
// fresh SQLite database.
//   node tests/e2e/run.js <kontorbuchhaus binary> <build dir>
// KH_E2E_TEIL="k/n" runs the k-th of n parts of the modules (each part on
// an installation of its own, so that the parts run side by side); the
// first part also runs the cases of the page frame below.
// Screenshots are kept in <build dir>/e2e-artefakte/.
"use strict";

// The cases reckon "today", "last month" and "last year" with the runner's
// Date, and the pages' scripts with the browser's: both on the clock of the
// business zone the server keeps, as in an office in Germany, so that the
// hours around midnight of a month's last day (UTC and Berlin apart) give
// the server's day, not the day before.
process.env.TZ = "Europe/Berlin";

const { spawn, execFileSync } = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");
const { browserPfad } = require("./browser");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("playwright-core fehlt: bitte scripts/setup.sh ausführen (npm ci in tests/e2e/)");
  process.exit(1);
}

const [binary, buildDir] = process.argv.slice(2);
if (!binary || !buildDir) {
  console.error("Aufruf: node run.js <kontorbuchhaus> <build-verzeichnis>");
  process.exit(2);
}
const artefakte = path.join(buildDir, "e2e-artefakte");
fs.mkdirSync(artefakte, { recursive: true });
const arbeit = fs.mkdtempSync(path.join(os.tmpdir(), "kh-e2e-"));
const ADMIN_PW = "E2e-Administrator-2026";

function portFrei(wunsch) {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", (e) => (wunsch && e.code === "EADDRINUSE" ? resolve(0) : reject(e)));
    s.listen(wunsch, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// On a shared machine KH_E2E_PORTS ("von-bis") keeps the walks' servers to
// the ports given to this run; every port is handed out once.
const teilAngabe = (process.env.KH_E2E_TEIL || "1/1").match(/^(\d+)\/(\d+)$/);
if (!teilAngabe || Number(teilAngabe[1]) < 1 || Number(teilAngabe[1]) > Number(teilAngabe[2])) {
  console.error("KH_E2E_TEIL muss k/n mit 1 <= k <= n sein: " + process.env.KH_E2E_TEIL);
  process.exit(2);
}
const teil = Number(teilAngabe[1]), teile = Number(teilAngabe[2]);
// Parts running side by side share a port range: each takes its own slice.
const portBereich = (process.env.KH_E2E_PORTS || "").match(/^(\d+)-(\d+)$/);
const portScheibe = portBereich ? Math.floor((Number(portBereich[2]) - Number(portBereich[1]) + 1) / teile) : 0;
let naechsterPort = portBereich ? Number(portBereich[1]) + (teil - 1) * portScheibe : 0;
const letzterPort = portBereich ? naechsterPort + portScheibe - 1 : 0;
async function freierPort() {
  if (!portBereich) return portFrei(0);
  while (naechsterPort <= letzterPort) {
    const port = await portFrei(naechsterPort++);
    if (port) return port;
  }
  throw new Error(`KH_E2E_PORTS ${portBereich[0]}: kein freier Port mehr`);
}

// The statements of a walk, through the sqlite3 shell. The server writes
// beside the walks (sessions, jobs): a statement of the walk waits for its
// lock as the server's own writers do. abfrage answers what they print,
// trimmed.
function sqlite3(db, text) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 5000", db], { input: text });
}
function sql(db, text) {
  sqlite3(db, text);
}
function abfrage(db, text) {
  return sqlite3(db, text).toString().trim();
}

// RFC 6238 code of a base32 secret.
function totp(secret, zeit = Date.now()) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret.replace(/=+$/, "").toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  const zaehler = Buffer.alloc(8);
  zaehler.writeBigUInt64BE(BigInt(Math.floor(zeit / 30000)));
  const h = crypto.createHmac("sha1", Buffer.from(bytes)).update(zaehler).digest();
  const o = h[h.length - 1] & 15;
  return String((h.readUInt32BE(o) & 0x7fffffff) % 1000000).padStart(6, "0");
}

// n days from the server's today (YYYY-MM-DD): the business's day in Berlin,
// not the runner's UTC date. Days are added to the calendar date, so a change
// of summer time cannot move them.
function tagBerlin(n = 0) {
  const [j, m, t] = new Date().toLocaleDateString("sv-SE", { timeZone: "Europe/Berlin" }).split("-").map(Number);
  return new Date(Date.UTC(j, m - 1, t + n)).toISOString().slice(0, 10);
}

async function warteAufServer(url, prozess, name = "Server") {
  for (let i = 0; i < 100; i++) {
    if (prozess.exitCode !== null) throw new Error(name + " beendet mit " + prozess.exitCode);
    try {
      const r = await fetch(url + "/login", { redirect: "manual" });
      if (r.status === 200) return;
    } catch (e) { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(name + " antwortet nicht");
}

// An installation in the folder given, prepared as "make run" prepares one:
// its configuration (`extra` adds sections), a database from the install
// script, the administrator's password set (with the further arguments
// given, from KH_ADMIN_PASSWORD). Its address, database and configuration.
async function installationVorbereiten(ordner, { passwort = ADMIN_PW, passwortArgumente = [], extra = "", demo = false } = {}) {
  const port = await freierPort();
  const basis = `http://127.0.0.1:${port}`;
  const db = path.join(ordner, "kontorbuchhaus.db");
  const key = execFileSync(binary, ["-new-encryption-key"]).toString().trim();
  const config = path.join(ordner, "config.toml");
  fs.writeFileSync(config, `[db]
driver = "sqlite"
[db.sqlite]
path = "${db}"
[app]
base_url = "${basis}"
timezone = "Europe/Berlin"
encryption_key = "${key}"
bind = "127.0.0.1:${port}"
open_browser = false
[paths]
uploads = "${path.join(ordner, "uploads")}"
backups = "${path.join(ordner, "backups")}"
temp = "${path.join(ordner, "uploads", "temp")}"
[tls]
enabled = false
cert_dir = "${path.join(ordner, "certs")}"
${extra}`);
  sqlite3(db, fs.readFileSync(path.join(buildDir, "schema/stage/sqlite/000_install_full.sql")));
  // with the demonstration data (`demo`), as "-demo-data" loads them
  if (demo) execFileSync(binary, ["-config", config, "-demo-data"], { stdio: "ignore" });
  execFileSync(binary, ["-config", config, "-set-admin-password", ...passwortArgumente],
    { env: { ...process.env, KH_ADMIN_PASSWORD: passwort } });
  return { basis, db, config };
}

// The server of an installation, its output in the folder's server.log.
function serverStarten(ordner, config) {
  const log = fs.openSync(path.join(ordner, "server.log"), "w");
  return spawn(binary, ["-config", config], { stdio: ["ignore", log, log] });
}

// An installation of its own beside the walk's, its server started: its
// folder, address, database and process; the caller ends the process.
async function frischeInstallation(name, optionen = {}) {
  const ordner = path.join(arbeit, name);
  fs.mkdirSync(ordner, { recursive: true });
  const { basis, db, config } = await installationVorbereiten(ordner, optionen);
  return { ordner, basis, db, server: serverStarten(ordner, config) };
}

// A page's form sent with the control given, waited for until the next
// page stands (the old page's content gone, the new one loaded).
async function absendenUndWarten(seite, knopf) {
  await seite.evaluate(() => {
    const m = document.createElement("i");
    m.id = "e2e-alt";
    document.getElementById("kh-inhalt").appendChild(m);
  });
  await seite.click(knopf);
  await seite.waitForSelector("#e2e-alt", { state: "detached" });
  await seite.waitForLoadState();
}

// The first business's master data that documents need: tax number, bank
// account, and the ledger accounts of receivables, revenue, output tax and
// bank (the document walks share them).
const VERKAEUFER_STAMMDATEN = `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
        ('1400', 'Forderungen aus Lieferungen und Leistungen', 'asset'), ('8400', 'Erlöse 19 % USt', 'revenue'),
        ('1200', 'Bank', 'asset'), ('1776', 'Umsatzsteuer 19 %', 'liability');
      UPDATE betriebe SET tax_number = '026/123/45678', postal_code = '34117', city = 'Kassel', phone = '0561 123456',
        email = 'rechnung@nordwerk.example', electronic_address = 'rechnung@nordwerk.example', bank_iban = 'DE89370400440532013000', bank_bic = 'COBADEFFXXX',
        main_db_receivable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1400'),
        main_db_revenue_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '8400'),
        main_db_bank_chart_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1200'),
        main_db_output_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1776')
      WHERE id = 1;`;

// The local SMTP sink of the mail cases: Debian's aiosmtpd through the
// script the C++ mail tests use ("plain": no TLS, sign-in optional), on a
// free loopback port. Each message lands as N.eml with its envelope N.env.
async function smtpSinkStarten() {
  const ordner = path.join(arbeit, "mails");
  fs.mkdirSync(ordner, { recursive: true });
  const portDatei = path.join(arbeit, "smtp-port");
  const log = fs.openSync(path.join(artefakte, "smtpd.log"), "w");
  const skript = path.join(__dirname, "..", "..", "src", "mail", "testdata", "smtpd.py");
  const prozess = spawn("/usr/bin/python3", [skript, "plain", portDatei, ordner], { stdio: ["pipe", log, log] });
  for (let i = 0; !fs.existsSync(portDatei); i++) {
    if (prozess.exitCode !== null || i > 200) throw new Error("SMTP-Senke startet nicht (siehe smtpd.log)");
    await new Promise((r) => setTimeout(r, 50));
  }
  const port = Number(fs.readFileSync(portDatei, "utf8"));
  const anzahl = () => {
    let n = 0;
    while (fs.existsSync(path.join(ordner, `${n + 1}.eml`))) n++;
    return n;
  };
  // Message n (from 1) read by Python's mail parser, an independent decoder:
  // envelope, decoded headers, the text of the HTML or plain body, and the
  // attachments, each saved under the artefacts as prefix + its file name.
  const lesen = (n, ablage) => {
    const aus = execFileSync("/usr/bin/python3", ["-c", `
import email, json, os, sys
from email import policy
eml, env, ablage = sys.argv[1], sys.argv[2], sys.argv[3]
m = email.message_from_binary_file(open(eml, "rb"), policy=policy.default)
zeilen = open(env).read().splitlines()
anhaenge = []
for p in m.walk():
    if p.is_multipart() or p.get_content_disposition() != "attachment":
        continue
    name = p.get_filename() or ""
    daten = p.get_payload(decode=True) or b""
    datei = ablage + os.path.basename(name)
    open(datei, "wb").write(daten)
    anhaenge.append({"name": name, "typ": p.get_content_type(), "groesse": len(daten), "datei": datei})
b = m.get_body(preferencelist=("html", "plain"))
print(json.dumps({
    "von": [z[10:] for z in zeilen if z.startswith("MAIL FROM ")],
    "an": [z[8:] for z in zeilen if z.startswith("RCPT TO ")],
    "kopf": {k: str(v) for k, v in m.items()},
    "text": b.get_content() if b is not None else "",
    "anhaenge": anhaenge,
}))
`, path.join(ordner, `${n}.eml`), path.join(ordner, `${n}.env`), ablage]);
    return JSON.parse(aus.toString());
  };
  // Points the installation's outgoing mail at the sink: on, no TLS on
  // loopback, no sign-in, the business's sender address.
  const einrichten = (db, absender) => sql(db, `
INSERT INTO settings (key, value, category) VALUES
  ('mail_enabled', '1', 'email'), ('mail_host', '127.0.0.1', 'email'), ('mail_port', '${port}', 'email'),
  ('mail_encryption', 'none', 'email'), ('mail_username', '', 'email'), ('mail_from_email', '${absender}', 'email'),
  ('mail_from_name', 'Nordwerk GmbH', 'email'), ('email_bcc_copy', '', 'email')
ON CONFLICT(key) DO UPDATE SET value = excluded.value;`);
  const abschalten = (db) => sql(db, "UPDATE settings SET value = '0' WHERE key = 'mail_enabled';");
  const beenden = () => new Promise((r) => {
    if (prozess.exitCode !== null) return r();
    prozess.once("exit", r);
    prozess.kill("SIGTERM");
  });
  return { port, ordner, anzahl, lesen, einrichten, abschalten, beenden };
}

// The stand-in of the map service that turns a browser position into an
// address (the script the C++ search tests use): HTTPS on a free loopback
// port with a certificate made here, each request logged. The server is
// pointed at it through the configuration, before it starts.
async function kartenStubStarten() {
  const cert = path.join(arbeit, "karten-cert.pem"), schluessel = path.join(arbeit, "karten-key.pem");
  const protokoll = path.join(arbeit, "karten.log");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", schluessel, "-out", cert], { stdio: "ignore" });
  const skript = path.join(__dirname, "..", "..", "src", "web", "kunden", "testdata", "karten_fake.py");
  const prozess = spawn("/usr/bin/python3", [skript, cert, schluessel, protokoll], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let aus = "";
    prozess.stdout.on("data", (d) => {
      aus += d;
      if (aus.includes("\n")) resolve(Number(aus.trim()));
    });
    prozess.once("exit", (c) => reject(new Error("Kartendienst-Attrappe beendet mit " + c)));
  });
  const anfragen = () => (fs.existsSync(protokoll) ? fs.readFileSync(protokoll, "utf8").split("\n").filter(Boolean) : []);
  const beenden = () => new Promise((r) => {
    if (prozess.exitCode !== null) return r();
    prozess.once("exit", r);
    prozess.kill("SIGTERM");
  });
  return { adresse: `https://127.0.0.1:${port}`, cert, anfragen, beenden };
}

let kartenStub = null;
const ergebnisse = [];
async function fall(name, fn) {
  const start = Date.now();
  try {
    await fn();
    ergebnisse.push({ name, ok: true });
    console.log(`ok    ${name} (${Date.now() - start} ms)`);
  } catch (e) {
    ergebnisse.push({ name, ok: false, fehler: e });
    console.log(`FEHLER ${name}: ${e && e.stack ? e.stack : e}`);
  }
}
function pruefe(bedingung, text) {
  if (!bedingung) throw new Error(text);
}

async function main() {
  const karten = kartenStub = await kartenStubStarten();
  const { basis, db, config } = await installationVorbereiten(arbeit, { extra: `[security]
session_lifetime = 3600
password_min_length = 10
[kartendienst]
adresse = "${karten.adresse}"
ca_file = "${karten.cert}"
` });

  // Two businesses with display codes, work for the dashboard, and a second
  // user with a second factor (a plain secret, as older installations kept it).
  const secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
  sql(db, `
INSERT INTO betriebe (slug, name, display_code, display_color, is_active) VALUES
  ('nord', 'Nordwerk GmbH', 'NW', '#2d6ff2', 1), ('sued', 'Südhandel KG', 'SH', '#c0392b', 1);
-- The walks reach their mail, FTP and folder peers on this machine: the
-- administrator allows inside addresses and names the folder root.
INSERT OR REPLACE INTO settings (key, value, category) VALUES ('outbound_internal_hosts', '1', 'security'),
  ('receipt_export_folder_root', '${arbeit}', 'security');
INSERT INTO incoming_invoices (betrieb_id, invoice_number, invoice_date, source_format, vendor_name, total_gross, status)
  VALUES (1, 'ER-1', '2026-01-10', 'manual', 'Papier AG', 119.00, 'new');
INSERT INTO roles (name, slug, permissions, is_system) VALUES ('Zweiter Faktor', 'zweifaktor', '{"dashboard":true,"betriebe":true}', 0);
INSERT INTO users (username, email, password_hash, display_name, role_id, is_active, totp_secret, totp_enabled)
  SELECT 'tina', 'tina@example.test', password_hash, 'Tina Test', (SELECT id FROM roles WHERE slug = 'zweifaktor'), 1, '${secret}', 1
  FROM users WHERE username = 'admin';
`);

  const log = fs.openSync(path.join(artefakte, teile > 1 ? `server-${teil}.log` : "server.log"), "w");
  const server = spawn(binary, ["-config", config], { stdio: ["ignore", log, log] });
  let browser, smtp;
  try {
    smtp = await smtpSinkStarten();
    await warteAufServer(basis, server);
    // A fresh profile directory: playwright passes it as --user-data-dir.
    browser = await chromium.launchPersistentContext(path.join(arbeit, "chromium"), {
      executablePath: browserPfad(),
      headless: true,
      args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      viewport: { width: 1280, height: 860 },
      locale: "de-DE",
      timezoneId: "Europe/Berlin",
      serviceWorkers: "block",
    });
    const kontext = browser;
    const seite = kontext.pages()[0] || await kontext.newPage();
    const bild = (name) => seite.screenshot({ path: path.join(artefakte, name + ".png"), fullPage: true });
    const konsole = [];
    seite.on("pageerror", (e) => konsole.push(String(e)));
    // Every page of these tests runs under the Content-Security-Policy: a
    // blocked inline script, handler attribute or foreign source is a fault.
    const cspVerstoesse = [];
    seite.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) cspVerstoesse.push(seite.url() + ": " + m.text());
    });

    // The page frame's own cases run once, in the first part.
    if (teil === 1) {
      await fall("Anmeldung mit Passwort", async () => {
        await seite.goto(basis + "/login");
        pruefe(await seite.isVisible("text=Bitte melden Sie sich an"), "Anmeldeseite fehlt");
        await bild("01-anmeldung");
        await seite.fill("#username", "admin");
        await seite.fill("#password", "falsch-falsch-falsch");
        await seite.click("button[type=submit]");
        pruefe(await seite.isVisible("text=Benutzername oder Passwort falsch."), "Fehlermeldung fehlt");
        await seite.fill("#username", "admin");
        await seite.fill("#password", ADMIN_PW);
        await Promise.all([seite.waitForURL(basis + "/dashboard"), seite.click("button[type=submit]")]);
      });

      await fall("Dashboard", async () => {
        pruefe((await seite.textContent("h1")).includes("Dashboard"), "Überschrift fehlt");
        pruefe(await seite.isVisible("text=Offene Eingangsrechnungen"), "Kachel fehlt");
        pruefe(await seite.isVisible("text=Eingangsrechnungen prüfen und buchen"), "Zu erledigen fehlt");
        pruefe(await seite.isVisible(".kh-kachel >> text=119,00 €"), "Betrag fehlt");
        await bild("02-dashboard");
      });

      await fall("Menügruppen und aktive Markierung", async () => {
        const offen = await seite.$$eval(".kh-gruppe.offen", (g) => g.map((x) => x.dataset.gruppe));
        pruefe(offen.length === 1 && offen[0] === "faktura", "offen: " + offen.join(","));
        pruefe(await seite.getAttribute("#kh-menue", "data-startseite") === "1", "Startseiten-Marke fehlt");
        const aktiv = await seite.$$eval(".kh-eintrag.active", (a) => a.map((x) => x.textContent.trim()));
        pruefe(aktiv.length === 1 && aktiv[0] === "Dashboard", "aktiv: " + aktiv.join(","));
        pruefe(await seite.isVisible(".kh-gruppe[data-gruppe=faktura] >> text=Übersicht"), "Betriebsmenü fehlt");
        pruefe(!(await seite.isVisible(".kh-gruppe[data-gruppe=system] >> text=Benutzer")), "System ist offen");
        await seite.click(".kh-gruppe[data-gruppe=system] .kh-gruppe-kopf");
        pruefe(await seite.isVisible(".kh-gruppe[data-gruppe=system] >> text=Benutzer"), "System öffnet nicht");
        const klasse = await seite.getAttribute("body", "class");
        pruefe(klasse.includes("route-dashboard") && klasse.includes("action-index"), klasse);
        await bild("03-menue");
      });

      await fall("Betriebswechsel", async () => {
        pruefe((await seite.textContent(".kh-betriebswahl > button")).trim() === "NW", "aktuelles Kürzel");
        await seite.click(".kh-betriebswahl > button");
        await bild("04-betriebswahl");
        await Promise.all([seite.waitForNavigation(), seite.click(".kh-betrieb-liste button[value='2']")]);
        pruefe(seite.url() === basis + "/dashboard", seite.url());
        pruefe((await seite.textContent(".kh-betriebswahl > button")).trim() === "SH", "Kürzel nach Wechsel");
        pruefe(await seite.inputValue("#kh-betrieb-auswahl") === "2", "Auswahl folgt");
        // The selection below the menu switches back at once.
        await Promise.all([seite.waitForNavigation(), seite.selectOption("#kh-betrieb-auswahl", "1")]);
        pruefe((await seite.textContent(".kh-betriebswahl > button")).trim() === "NW", "zurück gewechselt");
      });

      await fall("Teilweises Laden der Seite", async () => {
        await seite.evaluate(() => { window.__khMarke = 42; });
        const anfragen = [];
        const merken = (r) => { if (r.url().includes("ansicht=2")) anfragen.push(r.headers()); };
        seite.on("request", merken);
        await seite.evaluate(() => {
          const a = document.createElement("a");
          a.id = "e2e-link";
          a.href = "/dashboard?ansicht=2";
          a.textContent = "Neu laden";
          document.getElementById("kh-inhalt").prepend(a);
        });
        await Promise.all([seite.waitForURL(basis + "/dashboard?ansicht=2"), seite.click("#e2e-link")]);
        await seite.waitForSelector("#e2e-link", { state: "detached" });
        seite.off("request", merken);
        pruefe(await seite.evaluate(() => window.__khMarke) === 42, "die Seite wurde ganz neu geladen");
        pruefe(anfragen.length === 1 && anfragen[0]["x-vm-pjax"] === "1", "Kopf X-VM-Pjax fehlt");
        pruefe(await seite.isVisible("text=Zu erledigen"), "Inhalt fehlt");
        await seite.goBack();
        await seite.waitForURL(basis + "/dashboard");
        pruefe(await seite.evaluate(() => window.__khMarke) === 42, "Zurück lud die Seite neu");
        await bild("05-teilweise-geladen");
      });

      await fall("data-post mit CSRF-Token", async () => {
        const posts = [];
        const merken = (r) => { if (r.method() === "POST") posts.push(r.postData() || ""); };
        seite.on("request", merken);
        let gefragt = "";
        seite.once("dialog", (d) => { gefragt = d.message(); d.accept(); });
        await seite.evaluate(() => {
          const a = document.createElement("a");
          a.id = "e2e-post";
          a.href = "/betriebe/switch";
          a.setAttribute("data-post", "");
          a.setAttribute("data-confirm", "Wirklich senden?");
          a.textContent = "Senden";
          document.getElementById("kh-inhalt").prepend(a);
        });
        await Promise.all([seite.waitForNavigation(), seite.click("#e2e-post")]);
        seite.off("request", merken);
        pruefe(gefragt === "Wirklich senden?", "keine Rückfrage");
        pruefe(posts.length === 1, "kein POST: " + posts.length);
        const token = (await kontext.cookies()).find((c) => c.name === "kh_csrf");
        pruefe(token && posts[0] === "csrf_token=" + encodeURIComponent(token.value), "Token: " + posts[0]);
        pruefe(seite.url() === basis + "/dashboard", "nach dem POST: " + seite.url());
        pruefe(!(await seite.isVisible("text=Seite nicht mehr aktuell")), "Token abgewiesen");
        await bild("06-data-post");
      });

      await fall("Menüfilter mit Strg+K", async () => {
        await seite.click("h1");
        await seite.keyboard.press("Control+K");
        pruefe(await seite.evaluate(() => document.activeElement.id) === "kh-menuefilter", "Filter nicht fokussiert");
        await seite.keyboard.type("DASHB");
        const sichtbar = await seite.$$eval("#kh-menue .kh-eintrag", (a) =>
          a.filter((x) => x.offsetParent !== null).map((x) => x.textContent.trim()));
        pruefe(sichtbar.length === 1 && sichtbar[0] === "Dashboard", "sichtbar: " + sichtbar.join(","));
        await bild("07-menuefilter");
        await seite.keyboard.press("Escape");
        await seite.keyboard.press("Control+K");
        await seite.keyboard.type("info");
        await Promise.all([seite.waitForURL(basis + "/system/info"), seite.keyboard.press("Enter")]);
        await seite.goto(basis + "/dashboard");
        // Pages without an entry of their own are found by their names too.
        for (const [text, ziel] of [["Mahnungen", "/betriebe/dunnings"], ["Kontenplan", "/finance/accounts"],
          ["Neue Buchung", "/finance/bookings/new"], ["Journal", "/finance"], ["Abwesenheit", "/projects/mitarbeiter#abwesenheiten"],
          ["Rollen", "/users/roles"], ["Zahlungsarten", "/betriebe/settings#zahlungsarten"], ["E-Mail", "/settings?tab=email"]]) {
          await seite.fill("#kh-menuefilter", text);
          const hrefs = await seite.$$eval("#kh-menue .kh-eintrag", (a) =>
            a.filter((x) => x.offsetParent !== null).map((x) => x.getAttribute("href")));
          pruefe(hrefs.includes(ziel), `„${text}“ findet ${ziel} nicht: ${hrefs.join(", ")}`);
        }
        await seite.fill("#kh-menuefilter", "");
      });

      await fall("Abmelden und Hinweise", async () => {
        await Promise.all([seite.waitForURL(basis + "/login"), seite.click(".kh-fuss button[title=Abmelden]")]);
        const hinweis = seite.locator(".kh-flash", { hasText: "Sie wurden abgemeldet." });
        pruefe(await hinweis.isVisible(), "Abmeldehinweis fehlt");
        await bild("08-abgemeldet");
        // The notice stays while the pointer rests on it, then goes.
        await hinweis.hover();
        await seite.waitForTimeout(8600);
        pruefe(await hinweis.isVisible(), "Hinweis verschwand unter dem Zeiger");
        await seite.mouse.move(5, 5);
        await hinweis.waitFor({ state: "detached", timeout: 10000 });
        const r = await seite.goto(basis + "/dashboard");
        pruefe(seite.url() === basis + "/login", "nach dem Abmelden: " + seite.url() + " " + r.status());
      });

      await fall("Anmeldung mit zweitem Faktor", async () => {
        await seite.goto(basis + "/login");
        await seite.fill("#username", "tina");
        await seite.fill("#password", ADMIN_PW);
        await Promise.all([seite.waitForURL(basis + "/login/2fa"), seite.click("button[type=submit]")]);
        await bild("09-zweiter-faktor");
        await seite.fill("#totp_code", "000000");
        await seite.click("button[type=submit]");
        pruefe(await seite.isVisible("text=ungültiger 2FA-Code"), "falscher Code angenommen");
        await seite.fill("#totp_code", totp(secret));
        await Promise.all([seite.waitForURL(basis + "/dashboard"), seite.click("button[type=submit]")]);
        pruefe(await seite.isVisible("text=Tina Test"), "Benutzername fehlt");
        pruefe(!(await seite.isVisible(".kh-gruppe[data-gruppe=system] >> text=Benutzer")), "Rechte zu weit");
        await bild("10-angemeldet-mit-2fa");
      });

      await fall("Schmaler Bildschirm", async () => {
        await seite.setViewportSize({ width: 390, height: 800 });
        pruefe(await seite.isVisible(".kh-oberleiste"), "Oberleiste fehlt");
        // The side menu slides out of view (a short transition).
        await seite.waitForFunction(() => document.querySelector(".kh-seitenleiste").getBoundingClientRect().right <= 0,
          null, { timeout: 3000 });
        await seite.click(".kh-oberleiste [data-kh-menue-schalter]");
        await seite.waitForFunction(() => document.querySelector(".kh-seitenleiste").getBoundingClientRect().left >= 0);
        await bild("11-schmal-menue");
      });
    }

    // The cases of the further page areas: every module in faelle/ (name
    // order) exports one async function that receives the shared tools. Each
    // starts signed out on a wide window.
    const faelle = path.join(__dirname, "faelle");
    // KH_E2E_FAELLE (a regular expression) runs only the modules it matches.
    const auswahl = process.env.KH_E2E_FAELLE ? new RegExp(process.env.KH_E2E_FAELLE) : null;
    const alle = fs.existsSync(faelle)
      ? fs.readdirSync(faelle).filter((f) => f.endsWith(".js") && (!auswahl || auswahl.test(f))).sort() : [];
    // Modules of one number prefix stay in one part (they are one area and
    // may build on each other's records); the areas go to the parts by
    // size, largest first, each to the part with the fewest modules so far.
    // The bank and incoming-invoice walks (87) book on the ledger that the
    // bookkeeping walks (86) set up: one area.
    const gemeinsam = { "87": "86" };
    const bereiche = new Map();
    for (const m of alle) {
      const praefix = gemeinsam[m.split("_")[0]] || m.split("_")[0];
      if (!bereiche.has(praefix)) bereiche.set(praefix, []);
      bereiche.get(praefix).push(m);
    }
    const last = Array.from({ length: teile }, () => []);
    for (const b of [...bereiche.values()].sort((x, y) => y.length - x.length || (x[0] < y[0] ? -1 : 1))) {
      const ziel = last.reduce((min, l) => (l.length < min.length ? l : min), last[0]);
      ziel.push(...b);
    }
    // The setup wizard's walk sets up the chart of accounts, tax data and
    // bank that every later area works with: each part that holds later
    // modules walks it too, on its own installation.
    const grundlage = "72_einrichtung.js";
    const eigene = last[teil - 1];
    if (alle.includes(grundlage) && !eigene.includes(grundlage) && eigene.some((m) => m > grundlage)) eigene.push(grundlage);
    const module = eigene.sort();
    for (const m of module) {
      await kontext.clearCookies();
      await seite.setViewportSize({ width: 1280, height: 860 });
      await require(path.join(faelle, m))({
        seite, kontext, basis, db, arbeit, artefakte, ADMIN_PW, fall, pruefe, totp, sql, freierPort, warteAufServer, smtp, karten, tagBerlin,
        frischeInstallation, absendenUndWarten: (knopf) => absendenUndWarten(seite, knopf),
        // the walk's database, or another one named
        abfrage: (text, ziel = db) => abfrage(ziel, text),
        verkaeuferStammdaten: () => sql(db, VERKAEUFER_STAMMDATEN),
        bild: (name) => seite.screenshot({ path: path.join(artefakte, m.replace(/\.js$/, "") + "-" + name + ".png"), fullPage: true }),
        anmelden: async (benutzer, passwort) => {
          await seite.goto(basis + "/login");
          await seite.fill("#username", benutzer);
          await seite.fill("#password", passwort);
          await Promise.all([seite.waitForNavigation(), seite.click("button[type=submit]")]);
        },
      });
    }

    await fall("Keine Skriptfehler", async () => {
      pruefe(konsole.length === 0, konsole.join("\n"));
    });

    await fall("Keine Verstöße gegen die Content-Security-Policy", async () => {
      const r = await fetch(basis + "/login");
      const csp = r.headers.get("content-security-policy") || "";
      for (const teil of ["default-src 'self'", "object-src 'none'", "frame-ancestors 'self'", "base-uri 'none'", "form-action 'self'"])
        pruefe(csp.includes(teil), "CSP ohne " + teil + ": " + csp);
      pruefe(!/script-src[^;]*unsafe-inline/.test(csp), "Inline-Skripte erlaubt: " + csp);
      pruefe(cspVerstoesse.length === 0, cspVerstoesse.join("\n"));
    });
  } finally {
    if (browser) await browser.close();
    if (smtp) await smtp.beenden();
    await karten.beenden();
    server.kill("SIGTERM");
    await new Promise((r) => server.once("exit", r));
    fs.rmSync(arbeit, { recursive: true, force: true });
  }
  const ok = ergebnisse.filter((e) => e.ok).length;
  console.log(`${ok} passed, ${ergebnisse.length - ok} failed`);
  process.exit(ok === ergebnisse.length ? 0 : 1);
}

main().catch(async (e) => {
  console.error(e);
  if (kartenStub) await kartenStub.beenden();
  fs.rmSync(arbeit, { recursive: true, force: true });
  process.exit(1);
});
