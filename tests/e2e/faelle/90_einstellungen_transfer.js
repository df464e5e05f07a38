// The settings transfer page of the backup area: the tabs, the counts and
// the preview; the export downloaded by its button and checked by xmllint;
// a changed setting and a removed bank rule come back from the upload,
// whose message names the counts; a file of another format is refused with
// the parser's message.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const io = basis + "/backup/settings-io";

  await fall("Einstellungs-Im&Export: Vorschau, Download und Import", async () => {
    await anmelden("admin", ADMIN_PW);
    sql(db, "INSERT INTO settings (key, value, category) VALUES ('email_signature', '" + "ä".repeat(300) + "', 'e2e') " +
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value;");
    sql(db, "INSERT INTO bank_import_rules (label, match_name, direction) VALUES ('E2E Transfer', 'Transfer GmbH', 'debit');");
    sql(db, "INSERT INTO settings (key, value, category) VALUES ('org_city', 'Exportstadt', 'organization') " +
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value;");
    await seite.goto(io);
    pruefe((await seite.title()) === "Backup – Einstellungs-Im&Export – KontorBuchhaus", "Titel: " + (await seite.title()));
    pruefe(await seite.locator(".kh-backup-nav .nav-link.active").textContent() === "Einstellungs-Im&Export", "Reiter nicht aktiv");
    const geaendert = +(await seite.textContent("#sio-geaendert"));
    pruefe(geaendert >= 1, "Anzahl geänderter Einstellungen: " + geaendert);
    pruefe(+(await seite.textContent("#sio-standard")) > 20, "Standardanzahl fehlt");
    pruefe(+(await seite.textContent("#sio-konten")) === +abfrage("SELECT COUNT(*) FROM chart_of_accounts WHERE CAST(account_number AS INTEGER) NOT BETWEEN 10000 AND 99999;"),
           "Kontenzahl weicht ab");
    const zeile = seite.locator("tr.sio-zeile", { has: seite.locator("td", { hasText: /^email_signature$/ }) });
    pruefe(await zeile.count() === 1, "Vorschauzeile fehlt");
    const wert = await zeile.locator(".sio-wert").textContent();
    pruefe(wert === "ä".repeat(180), "Vorschau nicht auf 180 Zeichen gekürzt: " + wert.length);
    await bild("01-seite");

    // the export button downloads the file instead of loading a page
    const [download] = await Promise.all([seite.waitForEvent("download"), seite.click("#sio-export-knopf")]);
    pruefe(/^settings_export_\d{4}-\d\d-\d\d_\d{6}\.xml$/.test(download.suggestedFilename()), "Dateiname: " + download.suggestedFilename());
    const datei = path.join(arbeit, "einstellungen-90.xml");
    await download.saveAs(datei);
    execFileSync("xmllint", ["--noout", "--nonet", datei]);
    const inhalt = fs.readFileSync(datei, "utf8");
    pruefe(inhalt.includes("label=\"E2E Transfer\""), "Regel fehlt in der Datei");
    pruefe(seite.url() === io, "Seite verlassen: " + seite.url());

    // change the installation, then take the file back
    sql(db, "UPDATE settings SET value = 'anders' WHERE key = 'email_signature'; DELETE FROM bank_import_rules WHERE label = 'E2E Transfer';");
    sql(db, "UPDATE settings SET value = 'Vorher' WHERE key = 'org_city';");
    await seite.setInputFiles("#sio-datei", datei);
    await Promise.all([seite.waitForNavigation(), seite.click("#sio-import-knopf")]);
    // first what the file replaces, then the import on confirmation
    pruefe(await seite.locator("#sio-bestaetigung").isVisible(), "Bestätigung fehlt: " +
           (await seite.locator("#sio-fehler").count() ? await seite.textContent("#sio-fehler") : seite.url()));
    pruefe(abfrage("SELECT value FROM settings WHERE key = 'email_signature';") === "anders", "vor der Bestätigung importiert");
    // the company data it replaces, old → new
    const firma = await seite.textContent("#sio-firmendaten");
    pruefe(firma.includes("Ort: „Vorher“ → „Exportstadt“"), "Firmendaten: " + firma);
    await bild("02-bestaetigen");
    await Promise.all([seite.waitForNavigation(), seite.click("#sio-bestaetigen-knopf")]);
    pruefe(await seite.locator("#sio-fehler").count() === 0, "Import: " + (await seite.locator("#sio-fehler").count() ? await seite.textContent("#sio-fehler") : ""));
    const erfolg = await seite.textContent("#sio-erfolg");
    pruefe(/^\d+ Einstellungen, \d+ Bankkonten, \d+ Konten \(Kontenplan\), \d+ E-Mail-Vorlagen, \d+ Betriebe \(davon 0 neu wiederhergestellt\), \d+ Betriebs-PDF-Layouts und \d+ Wiedererkennungsregeln importiert\./.test(erfolg),
           "Erfolgsmeldung: " + erfolg);
    // the settings the import does not take over are named, the others counted
    // (each as "key" with its reason in brackets)
    const nicht = (erfolg.match(/Nicht übernommen: ([^.]*)\./) || [null, ""])[1];
    const liste = nicht ? nicht.split(", ") : [];
    pruefe(liste.every((e) => /^"[^"]+" \(.+\)$/.test(e)), "ohne Grund genannt: " + nicht);
    pruefe(erfolg.startsWith((geaendert - liste.length) + " Einstellungen,"), "Anzahl der Einstellungen: " + erfolg);
    pruefe(!liste.some((e) => e.startsWith('"email_signature"')), "Signatur nicht übernommen: " + erfolg);
    pruefe(abfrage("SELECT value FROM settings WHERE key = 'org_city';") === "Exportstadt", "Ort nicht zurück");
    pruefe(abfrage("SELECT value FROM settings WHERE key = 'email_signature';") === "ä".repeat(300), "Einstellung nicht zurück");
    sql(db, "DELETE FROM settings WHERE key = 'email_signature';");  // no signature of 300 letters for the walks after this
    pruefe(abfrage("SELECT COUNT(*) FROM bank_import_rules WHERE label = 'E2E Transfer';") === "1", "Regel nicht zurück");
    await bild("03-importiert");

    // another root element: the parser's message without prefix
    const fremd = path.join(arbeit, "fremd-90.xml");
    fs.writeFileSync(fremd, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings><setting key=\"a\">b</setting></settings>");
    await seite.setInputFiles("#sio-datei", fremd);
    await Promise.all([seite.waitForNavigation(), seite.click("#sio-import-knopf")]);
    pruefe((await seite.textContent("#sio-fehler")) === "die XML-Datei hat kein gültiges Einstellungs-Exportformat", "Fehlermeldung fehlt");
    // the tabs lead to the other pages of the area
    pruefe(await seite.locator(".kh-backup-nav a[href='/backup']").count() === 1, "Reiter Backups fehlt");
    pruefe(await seite.locator(".kh-backup-nav a[href='/backup/settings']").count() === 1, "Reiter Einstellungen fehlt");
    await bild("04-fehler");
  });
};
