// The payroll month in the browser: the settings with format and wage type,
// a finding with its fix link blocking the close, the month choice, a trial
// file, the close with its confirmation, the archived download matching its
// hash, the protocol PDF and the revocation.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const absenden = async (sel) => Promise.all([seite.waitForNavigation(), seite.click(sel)]);

  await fall("Lohnexport: Einstellungen, Befunde, Abschluss, Archiv, Aufheben", async () => {
    await anmelden("admin", ADMIN_PW);
    // A business of this walk alone, so that other walks' employees stay out of its month.
    sql(db, `INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('Lohnlauf GmbH', 'e2e-lohn-95', 'standard', 1);
INSERT INTO employees (betrieb_id, name, weekly_hours, payroll_number, pay_type, hourly_wage, is_active)
  SELECT id, 'Lena Lohn', 40, '5', 'stundenlohn', 16, 1 FROM betriebe WHERE slug = 'e2e-lohn-95';
INSERT INTO erp_projects (project_number, name, betrieb_id) SELECT 'L-95', 'Lohnprojekt', id FROM betriebe WHERE slug = 'e2e-lohn-95';
INSERT INTO erp_project_entries (project_id, entry_type, entry_date, title, quantity, employee_id, start_time, end_time, approved_at)
  SELECT p.id, 'time', '2025-11-03', 'Montage', 4, e.id, '08:00', '12:00', '2025-11-10 08:00:00'
  FROM erp_projects p, employees e WHERE p.project_number = 'L-95' AND e.name = 'Lena Lohn';
INSERT INTO erp_project_entries (project_id, entry_type, entry_date, title, quantity, employee_id, start_time, end_time)
  SELECT p.id, 'time', '2025-11-12', 'Montage offen', 3, e.id, '08:00', '11:00'
  FROM erp_projects p, employees e WHERE p.project_number = 'L-95' AND e.name = 'Lena Lohn';`);
    const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'e2e-lohn-95';");
    const lena = abfrage("SELECT id FROM employees WHERE name = 'Lena Lohn';");

    // settings: the neutral CSV and a wage type for the working hours
    await seite.goto(basis + "/projects/lohn/einstellungen?betrieb=" + betrieb);
    await seite.selectOption("#lohn-format", "csv");
    await seite.fill("input[name=la_arbeit]", "100");
    await seite.fill("#lohn-berater", "12a");
    pruefe(!(await seite.$eval("#lohn-berater", (e) => e.checkValidity())), "Beraternummer 12a im Browser angenommen");
    await seite.fill("#lohn-berater", "");
    await bild("01-einstellungen");
    await absenden("#lohn-einst-speichern");
    pruefe(await seite.isVisible("text=Einstellungen für den Lohnexport gespeichert."), "keine Erfolgsmeldung der Einstellungen");
    pruefe(abfrage(`SELECT format FROM payroll_settings WHERE betrieb_id = ${betrieb};`) === "csv", "Format nicht gespeichert");
    pruefe(abfrage(`SELECT wage_type FROM payroll_wage_types WHERE betrieb_id = ${betrieb} AND category = 'arbeit';`) === "100",
      "Lohnart nicht gespeichert");
    await absenden("#lohn-zurueck");

    // the month: an unapproved week blocks the close; its link leads to the timesheet
    await seite.goto(basis + `/projects/lohn?betrieb=${betrieb}&monat=2025-11`);
    pruefe((await seite.textContent("#lohn-monat")).includes("November 2025"), "Monat");
    const befund = seite.locator("#lohn-befunde .befund-fehler", { hasText: "Lena Lohn: Zeiten der KW 46 nicht freigegeben" });
    pruefe(await befund.count() === 1, "Befund fehlt: " + await seite.textContent("body"));
    pruefe(await seite.isDisabled("#lohn-abschliessen"), "Abschluss trotz Fehler möglich");
    pruefe((await seite.textContent("#lohn-status")).includes("nicht abschlussbereit"), "Status");
    await bild("02-monat-befunde");
    await Promise.all([seite.waitForURL(/\/projects\/zeit\/woche\?mitarbeiter=/), befund.locator(".befund-link").click()]);
    pruefe(seite.url().includes(`mitarbeiter=${lena}&woche=2025-11-10`), "Befund-Link: " + seite.url());
    sql(db, `UPDATE erp_project_entries SET approved_at = '2025-11-17 08:00:00' WHERE title = 'Montage offen';`);

    // month choice: the next month and back with the links, the month field submits on change
    await seite.goto(basis + `/projects/lohn?betrieb=${betrieb}&monat=2025-11`);
    await absenden("#lohn-nach");
    pruefe((await seite.textContent("#lohn-monat")).includes("Dezember 2025"), "Folgemonat");
    await Promise.all([seite.waitForNavigation(), seite.fill("#lohn-monatswahl", "2025-11").then(() =>
      seite.dispatchEvent("#lohn-monatswahl", "change"))]);
    pruefe((await seite.textContent("#lohn-monat")).includes("November 2025"), "Monatsfeld");
    pruefe((await seite.textContent("#lohn-status")).includes("offen, abschlussbereit"), "Status nach Freigabe");
    pruefe((await seite.textContent("#lohn-tabelle")).includes("7,00"), "Stunden in der Tabelle");

    // trial file: not archived
    const [probe] = await Promise.all([seite.waitForEvent("download"),
      seite.click(".lohn-probe:has-text('CSV (neutral)')")]);
    pruefe(probe.suggestedFilename() === "Lohndaten_202511_PROBE.csv", "Probedatei: " + probe.suggestedFilename());
    const probePfad = path.join(arbeit, "probe-95.csv");
    await probe.saveAs(probePfad);
    pruefe(fs.readFileSync(probePfad, "utf8").includes('2025-11;5;"Lena Lohn";"Arbeitsstunden";100;;7,00;0,00;'),
      "Inhalt der Probedatei");
    pruefe(abfrage(`SELECT COUNT(*) FROM payroll_exports WHERE betrieb_id = ${betrieb};`) === "0", "Probedatei archiviert");

    // close: the confirmation is required
    await seite.click("#lohn-abschliessen");
    pruefe(seite.url().includes("monat=2025-11") && !(await seite.isVisible("text=Monatsabschluss November 2025 erstellt")),
      "Abschluss ohne Bestätigung");
    await seite.check("#lohn-bestaetigt");
    await absenden("#lohn-abschliessen");
    pruefe(await seite.isVisible("text=Monatsabschluss November 2025 erstellt: Lohndaten_202511.csv (1 Zeilen, 7,00 Std.)"),
      "keine Erfolgsmeldung des Abschlusses");
    pruefe((await seite.textContent("#lohn-status")).includes("abgeschlossen"), "Status nach dem Abschluss");
    pruefe(await seite.isVisible("#lohn-gesperrt"), "Hinweis auf den gesperrten Monat fehlt");
    await bild("03-abgeschlossen");

    // the archived download is the hashed file
    const zeile = seite.locator("#lohn-archiv .archiv-zeile", { hasText: "Lohndaten_202511.csv" });
    const [datei] = await Promise.all([seite.waitForEvent("download"), zeile.locator(".archiv-datei").click()]);
    const pfad = path.join(arbeit, "lohn-95.csv");
    await datei.saveAs(pfad);
    const hash = crypto.createHash("sha256").update(fs.readFileSync(pfad)).digest("hex");
    pruefe(hash === abfrage(`SELECT file_hash FROM payroll_exports WHERE betrieb_id = ${betrieb};`), "Hash der Datei");
    const href = await zeile.locator(".archiv-protokoll").getAttribute("href");
    const pdf = await seite.request.get(basis + href);
    pruefe(pdf.status() === 200 && pdf.headers()["content-type"] === "application/pdf", "Protokoll-PDF");
    const pdfPfad = path.join(arbeit, "protokoll-95.pdf");
    fs.writeFileSync(pdfPfad, await pdf.body());
    execFileSync("qpdf", ["--check", pdfPfad], { stdio: "pipe" });
    pruefe(execFileSync("pdftotext", [pdfPfad, "-"]).toString().includes(hash), "Hash im Protokoll");

    // revoke: the reason is required, then the month is open again
    await zeile.locator("input[name=grund]").fill("Lohnbüro lehnt ab");
    await Promise.all([seite.waitForNavigation(), zeile.locator("button", { hasText: "Abschluss aufheben" }).click()]);
    pruefe(await seite.isVisible("text=Monatsabschluss aufgehoben – der Monat ist wieder offen."), "keine Meldung der Aufhebung");
    pruefe((await seite.textContent("#lohn-archiv")).includes("Lohnbüro lehnt ab"), "Grund im Archiv");
    pruefe(await seite.isVisible("#lohn-abschliessen"), "Monat nicht wieder offen");
    await bild("04-aufgehoben");
  });

  await fall("Stundenexport vom Stundenzettel", async () => {
    await seite.goto(basis + "/projects/zeit/woche");
    const [datei] = await Promise.all([seite.waitForEvent("download"), seite.click("#woche-export")]);
    pruefe(/^Stunden_\d{4}-\d{2}-01_bis_\d{4}-\d{2}-\d{2}\.ods$/.test(datei.suggestedFilename()), "Name: " + datei.suggestedFilename());
    const pfad = path.join(arbeit, "stunden-95.ods");
    await datei.saveAs(pfad);
    execFileSync("unzip", ["-tq", pfad], { stdio: "pipe" });
    const inhalt = execFileSync("unzip", ["-p", pfad, "content.xml"]).toString();
    pruefe(inhalt.includes('table:name="Stunden"') && inhalt.includes('table:name="Summen"'), "Blätter fehlen");
  });
};
