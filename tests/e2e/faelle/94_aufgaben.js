// Tasks in the browser: a task created in the form with links chosen in the
// pickers and a file; the list with its filters, the link filter and the
// search box; the view with formatted description, comment, file download
// and delete, and completion back to the list. The business of a task: a
// user of two businesses chooses it in the form, a linked project's business
// wins, and only a user who sees every business may leave it empty.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;

  await fall("Aufgaben: anlegen mit Verknüpfungen und Datei, Liste, Ansicht", async () => {
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-AUF-1', 'Kunde Aufgabenweg', 1);
INSERT INTO erp_projects (project_number, name, status) VALUES ('P-AUF-1', 'Projekt Aufgabenweg', 'active');`);
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-AUF-1';");
    const projekt = abfrage("SELECT id FROM erp_projects WHERE project_number = 'P-AUF-1';");
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/tasks");
    await Promise.all([seite.waitForURL(/\/tasks\/new/), seite.click("#aufgabe-neu")]);
    await seite.fill("#af-titel", "Dachrinne prüfen");
    await seite.selectOption("#af-prioritaet", "urgent");
    await seite.fill("#af-faellig", "2020-01-15");
    await seite.fill("#af-beschreibung", "Bitte **sofort** prüfen");
    await seite.selectOption("select[name=link_customer]", kunde);
    await seite.selectOption("select[name=link_project]", projekt);
    pruefe(await seite.locator("#link-auswahl-liste .link-chip").count() === 2, "Verknüpfungen nicht übernommen");
    await seite.setInputFiles("#af-dokumente", { name: "Aufmass.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 aufgabe") });
    await bild("01-formular");
    await Promise.all([seite.waitForURL(/\/tasks\/\d+$/), seite.click("#aufgabe-speichern")]);
    const url = seite.url();
    pruefe((await seite.innerHTML(".aufgabe-beschreibung")).includes("<strong>sofort</strong>"), "Beschreibung nicht formatiert");
    pruefe(await seite.locator("#aufgabe-links li").count() === 2, "Verknüpfungen fehlen in der Ansicht");
    pruefe(await seite.isVisible("#dokumente-liste >> text=Aufmass.pdf"), "Datei fehlt");
    await bild("02-ansicht");

    // the file: download, then upload of a refused type, then delete
    const [laden] = await Promise.all([seite.waitForEvent("download"), seite.click("#dokumente-liste .dokument-laden")]);
    pruefe(laden.suggestedFilename() === "Aufmass.pdf", "Dateiname: " + laden.suggestedFilename());
    await seite.setInputFiles("#dokument-datei", { name: "x.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") });
    await Promise.all([seite.waitForNavigation(), seite.click("#dokument-senden")]);
    pruefe(await seite.isVisible("text=Dateityp von „x.exe“ nicht erlaubt"), "Typ nicht abgewiesen");
    await Promise.all([seite.waitForNavigation(), seite.click("#dokument-senden")]);
    pruefe(await seite.isVisible("text=Bitte eine Datei auswählen."), "leeres Hochladen nicht gemeldet");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#dokumente-liste .dokument-loeschen")]);
    pruefe(await seite.isVisible("#dokumente-leer"), "Datei nicht gelöscht");

    await seite.fill("#kommentar-text", "Leiter mitnehmen");
    await Promise.all([seite.waitForNavigation(), seite.click("#kommentar-senden")]);
    pruefe(await seite.isVisible(".kommentar >> text=Leiter mitnehmen"), "Kommentar fehlt");

    // the list: overdue in red, link filter, search box, priority filter
    await seite.goto(basis + "/tasks");
    pruefe(await seite.locator(".aufgabe-zeile .text-danger").count() === 1, "überfällig nicht rot");
    await Promise.all([seite.waitForNavigation(), seite.click(".aufgabe-link >> text=P-AUF-1 Projekt Aufgabenweg")]);
    await seite.goto(url);
    await Promise.all([seite.waitForNavigation(), seite.click("#aufgabe-links >> text=alle Aufgaben dazu >> nth=1")]);
    pruefe(await seite.isVisible("#filter-hinweis"), "Link-Filter ohne Hinweis");
    await bild("03-linkfilter");
    await Promise.all([seite.waitForURL(basis + "/tasks"), seite.click("#filter-aufheben")]);
    await seite.fill("#aufgaben-suche", "gibtesnicht");
    pruefe(await seite.isVisible("#aufgaben-leer"), "Suche ohne Leermeldung");
    await seite.fill("#aufgaben-suche", "dachrinne");
    pruefe(await seite.locator(".aufgabe-zeile:visible").count() === 1, "Suche findet die Aufgabe nicht");
    await seite.selectOption("#filter-prioritaet", "low");
    await Promise.all([seite.waitForNavigation(), seite.click("#filter-anwenden")]);
    pruefe(await seite.locator(".aufgabe-zeile").count() === 0, "Prioritätsfilter wirkt nicht");
    await seite.goto(basis + "/tasks");
    await Promise.all([seite.waitForURL(basis + "/tasks"), seite.click(".aufgabe-erledigen")]);
    pruefe(abfrage("SELECT status FROM tasks WHERE title = 'Dachrinne prüfen';") === "completed", "nicht erledigt");
    await seite.selectOption("#filter-status", "completed");
    await Promise.all([seite.waitForNavigation(), seite.click("#filter-anwenden")]);
    pruefe(await seite.isVisible("text=Dachrinne prüfen"), "erledigte Aufgabe fehlt");
    await bild("04-erledigt");

    // edit: the stored links come back into the form
    await seite.goto(url + "/edit");
    pruefe(await seite.locator("#link-auswahl-liste .link-chip").count() === 2, "Verknüpfungen im Formular fehlen");
    await seite.click("#link-auswahl-liste .link-entfernen >> nth=0");
    await Promise.all([seite.waitForURL(url), seite.click("#aufgabe-speichern")]);
    pruefe(await seite.locator("#aufgabe-links li").count() === 1, "Verknüpfung nicht entfernt");
  });

  await fall("Aufgaben: Betrieb der Aufgabe", async () => {
    sql(db, `INSERT INTO roles (name, slug, permissions, is_system) VALUES ('Aufgaben zweier Betriebe', 'aufgaben-zwei',
  '{"tasks":true,"projects.view":true,"betriebe.view":true,"betriebe.unit.1":true,"betriebe.unit.2":true}', 0);
INSERT INTO users (username, email, password_hash, display_name, role_id, is_active)
  SELECT 'zwei', 'zwei@example.test', password_hash, 'Zora Zwei', (SELECT id FROM roles WHERE slug = 'aufgaben-zwei'), 1
  FROM users WHERE username = 'admin';
INSERT INTO user_betrieb_access (user_id, betrieb_id) SELECT id, 1 FROM users WHERE username = 'zwei';
INSERT INTO user_betrieb_access (user_id, betrieb_id) SELECT id, 2 FROM users WHERE username = 'zwei';
INSERT INTO erp_projects (project_number, name, status, betrieb_id) VALUES ('P-AUF-N', 'Projekt im Norden', 'active', 1);`);
    const projekt = abfrage("SELECT id FROM erp_projects WHERE project_number = 'P-AUF-N';");
    await seite.context().clearCookies();
    await anmelden("zwei", ADMIN_PW);
    await seite.goto(basis + "/tasks/new");
    pruefe(await seite.isVisible("#af-betrieb"), "kein Feld für den Betrieb");
    const optionen = await seite.locator("#af-betrieb option").allTextContents();
    pruefe(optionen.length === 2 && !optionen.some((o) => o.includes("keiner")), "Betriebe zur Wahl: " + optionen.join(", "));
    await seite.fill("#af-titel", "Lager im Süden zählen");
    await seite.selectOption("#af-betrieb", "2");
    await bild("05-betrieb");
    await Promise.all([seite.waitForURL(/\/tasks\/\d+$/), seite.click("#aufgabe-speichern")]);
    pruefe(abfrage("SELECT betrieb_id FROM tasks WHERE title = 'Lager im Süden zählen';") === "2", "Betrieb nicht gespeichert");

    // a linked project brings its business along
    await seite.goto(basis + "/tasks/new");
    await seite.fill("#af-titel", "Baustelle im Norden räumen");
    await seite.selectOption("#af-betrieb", "2");
    await seite.selectOption("select[name=link_project]", projekt);
    await Promise.all([seite.waitForURL(/\/tasks\/\d+$/), seite.click("#aufgabe-speichern")]);
    pruefe(abfrage("SELECT betrieb_id FROM tasks WHERE title = 'Baustelle im Norden räumen';") === "1", "Betrieb des Projekts nicht übernommen");
    // the edit form shows the stored business
    await seite.goto(seite.url() + "/edit");
    pruefe(await seite.inputValue("#af-betrieb") === "1", "Betrieb im Bearbeiten-Formular: " + await seite.inputValue("#af-betrieb"));

    // the administrator may leave it empty
    await seite.context().clearCookies();
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/tasks/new");
    pruefe(await seite.locator("#af-betrieb option", { hasText: "keiner" }).count() === 1, "keine Wahl „keiner“ für den Administrator");
  });
};
