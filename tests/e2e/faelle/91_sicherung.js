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

  await fall("Backup-Profile: Zielarten, speichern, jetzt sichern, leeren", async () => {
    await seite.goto(basis + "/backup/settings");
    await seite.click("#profile-2 summary");
    // A second click before the first one's toggle event was handled: the
    // panel clicked last stays open.
    await seite.evaluate(() => {
      document.querySelector("#profile-2 summary").click();
      document.querySelector("#profile-2 summary").click();
      document.querySelector("#profile-1 summary").click();
    });
    pruefe(await seite.waitForFunction(() => document.getElementById("profile-1").open &&
      !document.getElementById("profile-2").open, null, { timeout: 5000 }).then(() => true, () => false),
      "mehr als ein Profil offen");
    const sichtbar = (sel) => seite.isVisible("#profil-form-1 " + sel);
    await seite.selectOption("#p1-type", "sftp");
    pruefe(await sichtbar("#p1-sh") && !(await sichtbar("#p1-host")) && !(await sichtbar("#p1-user")), "SFTP-Gruppe");
    await seite.selectOption("#p1-type", "nextcloud");
    pruefe(await sichtbar("#p1-ncu") && await sichtbar("#p1-tls") && await sichtbar("#p1-ncn") && !(await sichtbar("#p1-ncl")),
      "Nextcloud-Anmeldung");
    await seite.check("#p1-ncs");
    pruefe(await sichtbar("#p1-ncl") && !(await sichtbar("#p1-ncn")), "Nextcloud-Freigabe");
    await seite.selectOption("#p1-type", "ftps");
    await seite.fill("#p1-name", "Server");
    await seite.fill("#p1-host", "ftp.example.invalid");
    await seite.fill("#p1-user", "anna");
    await seite.fill("#p1-pw", "Ftp-Kennwort-E2E-1");
    await seite.fill("#p1-enc", "Archiv-Kennwort-E2E-2");
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-speichern-1")]);
    pruefe((await seite.textContent("#backup-erfolg")).trim().startsWith("Backup-Profil 1 gespeichert"), "Speichern");
    pruefe(await seite.evaluate(() => document.getElementById("profile-1").open), "Profil 1 nach dem Speichern zu");
    const quelle = await seite.content();
    pruefe(!quelle.includes("Ftp-Kennwort-E2E-1") && !quelle.includes("Archiv-Kennwort-E2E-2"), "Kennwort in der Seite");
    pruefe(/\/cron\/backup_profile\?profile=1&amp;token=[0-9a-f]{48}/.test(quelle), "keine Cron-URL des Profils");

    await seite.click("#profile-3 summary");
    await seite.selectOption("#p3-type", "lokal");
    pruefe(await seite.isVisible("#p3-lo") && !(await seite.isVisible("#p3-host")), "Gruppe lokal");
    await seite.fill("#p3-name", "Lokal");
    await seite.check("#p3-enabled");
    await seite.selectOption("#p3-content", "database");
    await seite.selectOption("#p3-km", "alter");
    pruefe(!(await seite.isVisible("#p3-kc")) && await seite.isVisible("#p3-kd"), "Aufbewahrungsfelder");
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-testen-3")]);
    const test = (await seite.textContent("#backup-erfolg")).trim();
    pruefe(test === "Verbindungstest Profil 3: Alles in Ordnung: Schreiben, Auflisten und Löschen funktionieren.", "Test: " + test);
    pruefe((await seite.textContent("#profil-test-badge-3")).trim() === "Test ok", "Test-Badge");
    pruefe(await seite.locator("#profil-test-3 li").count() === 5, "Testschritte");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-jetzt-3")]);
    const lauf = (await seite.textContent("#backup-erfolg")).trim();
    pruefe(lauf.startsWith("Profil „Lokal“: backup_database_p3_"), "Jetzt sichern: " + lauf);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-leeren-3")]);
    pruefe((await seite.textContent("#backup-erfolg")).trim() === "Backup-Profil 3 wurde geleert.", "Leeren");
    pruefe((await seite.textContent("#profile-3 summary")).includes("– noch nicht eingerichtet –"), "Profil 3 nicht leer");
    await bild("profile");
  });
};
