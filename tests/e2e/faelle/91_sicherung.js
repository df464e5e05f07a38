// Backups in the browser: the scheduler page with its form and cron address,
// the backup page with a local archive, the history's download, the local
// retention rule and the direct database download.
"use strict";

module.exports = async (t) => {
  const { seite, basis, fall, pruefe, bild, anmelden, ADMIN_PW } = t;

  await fall("Zeitplan: speichern und Cron-Adresse", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/system/zeitplan");
    const url = await seite.inputValue("#backup-cron-url");
    pruefe(/\/cron\/backup\?token=[0-9a-f]{48}$/.test(url), "Cron-Adresse: " + url);
    await seite.check("#scheduler_enabled");
    await seite.fill("#scheduler_backup_time", "02:30");
    await seite.check("#scheduler_backup_days_1");
    await seite.check("#scheduler_backup_days_5");
    await seite.fill("#scheduler_abo_time", "07:15");
    await Promise.all([seite.waitForNavigation(), seite.click("#zeitplan-speichern")]);
    pruefe((await seite.content()).includes("Zeitplan gespeichert."), "keine Erfolgsmeldung");
    pruefe(await seite.isChecked("#scheduler_enabled"), "Schalter nicht gespeichert");
    pruefe(await seite.inputValue("#scheduler_backup_time") === "02:30", "Uhrzeit nicht gespeichert");
    pruefe(await seite.isChecked("#scheduler_backup_days_5") && !(await seite.isChecked("#scheduler_backup_days_2")),
      "Wochentage nicht gespeichert");
    pruefe(await seite.inputValue("#scheduler_abo_time") === "07:15", "Abo-Zeit nicht gespeichert");
    await seite.click("#backup-cron-kopieren");
    pruefe(await seite.evaluate(() => document.activeElement && document.activeElement.id) === "backup-cron-url" ||
      await seite.evaluate(() => window.getSelection().toString().length > 0 ||
        document.getElementById("backup-cron-url").selectionEnd > 0), "Kopieren markiert die Adresse nicht");
    await bild("zeitplan");
    await Promise.all([seite.waitForNavigation(), seite.click("#zeitplan-datensicherung")]);
    pruefe(seite.url().endsWith("/backup"), "Knopf Datensicherung führt nach " + seite.url());
  });

  await fall("Backup-Seite: Archiv, Verlauf, Aufbewahrung, Download", async () => {
    await seite.goto(basis + "/backup");
    // The scheduler switched on above may already have made the daily copy.
    const vorher = Number((await seite.textContent("#backup-gesamt")).trim());
    await seite.selectOption("#backup_type", "database");
    await seite.check("#backup-encrypt");
    await seite.fill("#backup-password", "Geheim-Archiv-7");
    await Promise.all([seite.waitForNavigation(), seite.click("#backup-starten")]);
    const erfolg = (await seite.textContent("#backup-erfolg")).trim();
    pruefe(/^Backup erstellt: backup_database_\d{4}-\d{2}-\d{2}_\d{6}\.zip \(/.test(erfolg), "Meldung: " + erfolg);
    pruefe(!(await seite.content()).includes("Geheim-Archiv-7"), "Archivpasswort in der Seite");
    pruefe(Number((await seite.textContent("#backup-gesamt")).trim()) >= vorher + 1, "Zähler nicht erhöht");
    const name = erfolg.split(" ")[2];
    const zeile = seite.locator("#backup-verlauf tr", { hasText: name });
    pruefe(await zeile.locator(".bi-lock-fill").count() === 1, "kein Schloss im Verlauf");
    const href = await zeile.locator(".kh-backup-laden").getAttribute("href");
    const antwort = await seite.request.get(basis + href);
    pruefe(antwort.status() === 200 && antwort.headers()["content-type"] === "application/zip",
      "Download: " + antwort.status() + " " + antwort.headers()["content-type"]);

    // The retention form shows the fields its mode uses.
    const sichtbar = async (id) => seite.isVisible(id);
    await seite.selectOption("#keep_mode", "nie");
    pruefe(!(await sichtbar("#keep-count-feld")) && !(await sichtbar("#keep-days-feld")), "nie: Felder sichtbar");
    await seite.selectOption("#keep_mode", "alter");
    pruefe(!(await sichtbar("#keep-count-feld")) && await sichtbar("#keep-days-feld"), "alter: falsche Felder");
    await seite.selectOption("#keep_mode", "beides");
    pruefe(await sichtbar("#keep-count-feld") && await sichtbar("#keep-days-feld"), "beides: falsche Felder");
    await seite.selectOption("#keep_mode", "anzahl");
    await seite.fill("#keep_count", "3");
    await seite.check("#jetzt_anwenden");
    await Promise.all([seite.waitForNavigation(), seite.click("#aufbewahrung-speichern")]);
    const text = (await seite.textContent("#backup-erfolg")).trim();
    pruefe(text.startsWith("Aufbewahrung lokaler Sicherungen gespeichert: die letzten 3 Sicherungen behalten. Sofort angewandt: 0"),
      "Meldung: " + text);
    pruefe(await seite.inputValue("#keep_count") === "3", "Anzahl nicht gespeichert");
    await bild("backup");

    const db = await seite.request.get(basis + "/backup/download");
    const kopf = (await db.body()).subarray(0, 15).toString();
    pruefe(db.status() === 200 && kopf === "SQLite format 3", "Datenbank-Download: " + db.status() + " " + kopf);
    // Marking rows: the counter and the buttons follow, the head box shows
    // a mixed state; deleting the marked row removes it with its file.
    const zeilenZahl = await seite.locator("[data-kh-verlauf-zeile]").count();
    pruefe(await seite.isDisabled("#verlauf-loeschen"), "Löschen ohne Markierung möglich");
    await seite.locator("#backup-verlauf tr", { hasText: name }).locator("[data-kh-verlauf-zeile]").check();
    pruefe((await seite.textContent("[data-kh-verlauf-zahl]")).trim() === "1", "Zähler der Markierung");
    pruefe(!(await seite.isDisabled("#verlauf-loeschen")), "Löschen trotz Markierung gesperrt");
    if (zeilenZahl > 1)
      pruefe(await seite.evaluate(() => document.getElementById("verlauf-alle").indeterminate), "kein Mischzustand");
    await seite.check("#verlauf-alle");
    pruefe((await seite.textContent("[data-kh-verlauf-zahl]")).trim() === String(zeilenZahl), "alle markieren");
    await seite.uncheck("#verlauf-alle");
    await seite.locator("#backup-verlauf tr", { hasText: name }).locator("[data-kh-verlauf-zeile]").check();
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#verlauf-loeschen")]);
    const geloescht = (await seite.textContent("#backup-erfolg")).trim();
    pruefe(geloescht === "Backup gelöscht: " + name + ".", "Meldung: " + geloescht);
    pruefe(await seite.locator("#backup-verlauf tr", { hasText: name }).count() === 0, "Zeile noch da");

    for (const link of ["#backup-zeitplan", "#backup-profile-verwalten"])
      pruefe(await seite.locator(link).count() === 1, "Verweis fehlt: " + link);
  });
};
