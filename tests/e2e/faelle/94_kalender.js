// The calendar in the browser: an appointment created in the form with the
// time wheels, the project picked from the live search (which fills the
// location) and the location button under a fixed browser position, its
// address from a local stand-in of the map service; the
// week view with its toolbar filters and keys, the "erledigt" button that
// books the time into the project, the month view with its overflow link,
// and the search list.
"use strict";


module.exports = async (t) => {
  const { seite, kontext, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, karten } = t;
  const { abfrage } = t;

  await fall("Kalender: Termin anlegen mit Zeitrad, Projektsuche und Standort", async () => {
    sql(db, `INSERT INTO erp_projects (project_number, name, project_street, project_house_number, project_zip, project_city)
      VALUES ('P-KAL-1', 'Kalenderdach', 'Hauptstr.', '5', '12345', 'Berlin');
      INSERT INTO erp_project_rates (project_id, name, hourly_rate) SELECT id, 'Meister', 60 FROM erp_projects WHERE project_number = 'P-KAL-1';
      UPDATE erp_projects SET default_rate_id = (SELECT r.id FROM erp_project_rates r JOIN erp_projects p ON p.id = r.project_id
        WHERE r.name = 'Meister' AND p.project_number = 'P-KAL-1') WHERE project_number = 'P-KAL-1';`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/calendar/appointments/new?date=2026-03-10");
    pruefe(await seite.isVisible("h1 >> text=Termin anlegen"), "Formular fehlt");
    await seite.fill("#t-titel", "Dachrinne reinigen");
    await seite.selectOption("#t-status", "planned");
    // the wheels write the hidden clock times
    await seite.selectOption(".kal-rad-paar[data-ziel=t-von] select >> nth=0", "08");
    await seite.selectOption(".kal-rad-paar[data-ziel=t-von] select >> nth=1", "30");
    await seite.selectOption(".kal-rad-paar[data-ziel=t-bis] select >> nth=0", "10");
    await seite.selectOption(".kal-rad-paar[data-ziel=t-bis] select >> nth=1", "00");
    pruefe(await seite.inputValue("#t-von") === "08:30" && await seite.inputValue("#t-bis") === "10:00",
      "Zeitrad: " + await seite.inputValue("#t-von") + " bis " + await seite.inputValue("#t-bis"));
    // A new start moves the end with it, by mouse and by keyboard (the hour
    // typed, then Tab): the appointment keeps its hour and a half.
    await seite.selectOption(".kal-rad-paar[data-ziel=t-von] select >> nth=0", "09");
    pruefe(await seite.inputValue("#t-von") === "09:30" && await seite.inputValue("#t-bis") === "11:00",
      "Ende folgt dem Beginn: " + await seite.inputValue("#t-von") + " bis " + await seite.inputValue("#t-bis"));
    await seite.focus(".kal-rad-paar[data-ziel=t-von] select >> nth=0");
    await seite.keyboard.type("14");
    await seite.keyboard.press("Tab");
    pruefe(await seite.inputValue("#t-von") === "14:30" && await seite.inputValue("#t-bis") === "16:00",
      "Tastatur: " + await seite.inputValue("#t-von") + " bis " + await seite.inputValue("#t-bis"));
    await seite.selectOption(".kal-rad-paar[data-ziel=t-von] select >> nth=0", "08");
    await seite.selectOption(".kal-rad-paar[data-ziel=t-bis] select >> nth=0", "10");
    await seite.selectOption(".kal-rad-paar[data-ziel=t-bis] select >> nth=1", "00");
    pruefe(await seite.inputValue("#t-von") === "08:30" && await seite.inputValue("#t-bis") === "10:00",
      "Zeitrad wieder: " + await seite.inputValue("#t-von") + " bis " + await seite.inputValue("#t-bis"));
    // a one-day appointment: late in the evening the proposed end lies on
    // the next day, which the times chosen here no longer need
    await seite.fill("#t-datum-bis", "");
    // all day hides the wheels, and back
    await seite.check("#t-ganztags");
    pruefe(!(await seite.isVisible("#t-uhrzeiten")), "Uhrzeiten trotz ganztägig sichtbar");
    await seite.uncheck("#t-ganztags");
    await seite.check("#t-anfahrt");
    pruefe(await seite.isVisible("#t-anfahrtsbetrag"), "Anfahrtsbetrag nicht sichtbar");
    await seite.fill("#t-anfahrtsbetrag", "25,50");
    // the project from the live search fills the empty location
    await seite.fill("#t-projekt", "Kalenderd");
    await seite.click("#t-projekt-wahl .search-results li >> text=Kalenderdach");
    pruefe(Number(await seite.inputValue("#t-projekt-id")) > 0, "Projekt nicht gewählt");
    pruefe(await seite.inputValue("#t-ort") === "Hauptstr. 5, 12345 Berlin", "Ort: " + await seite.inputValue("#t-ort"));
    // the location button under a fixed position: the address comes from the
    // map service's stand-in on loopback that the configuration names
    await kontext.grantPermissions(["geolocation"], { origin: basis });
    await kontext.setGeolocation({ latitude: 52.52, longitude: 13.405 });
    await seite.click("#t-standort");
    await seite.waitForFunction(() => document.querySelector("#t-standort-text").textContent !== "Standort wird ermittelt …",
      null, { timeout: 20000 });
    const gefunden = { ort: await seite.inputValue("#t-ort"), text: (await seite.textContent("#t-standort-text")).trim() };
    pruefe(gefunden.ort === "Unter den Linden 1, 10117 Berlin" && gefunden.text === "", "Standort: " + JSON.stringify(gefunden));
    pruefe(karten.anfragen().some((z) => z.startsWith("/reverse?format=jsonv2&zoom=18&addressdetails=1&lat=52.52&lon=13.405|KontorBuchhaus/1.0 ")),
      "Kartendienst nicht gefragt: " + karten.anfragen().join("\n"));
    await bild("01-termin-formular");
    await Promise.all([seite.waitForURL(/\/calendar\?date=2026-03-10$/), seite.click("#t-speichern")]);
    pruefe(await seite.isVisible("text=Termin gespeichert."), "keine Erfolgsmeldung");
    pruefe(abfrage("SELECT start_at || '|' || end_at || '|' || travel_cost || '|' || status || '|' || location FROM erp_appointments WHERE title = 'Dachrinne reinigen';")
      === "2026-03-10 08:30:00|2026-03-10 10:00:00|25.5|planned|Unter den Linden 1, 10117 Berlin", "gespeichert: " + abfrage("SELECT start_at, end_at, travel_cost, status FROM erp_appointments;"));
  });

  await fall("Kalender: Woche mit Filtern, Tasten und erledigt", async () => {
    sql(db, `INSERT INTO erp_appointments (title, start_at, end_at, status) VALUES ('Keller prüfen', '2026-03-11 09:00:00', '2026-03-11 10:00:00', 'cancelled');`);
    await seite.goto(basis + "/calendar/week?date=2026-03-12");
    pruefe((await seite.textContent("#kal-titel")).trim() === "KW 11 · 09.03. – 15.03.2026", "Titel: " + await seite.textContent("#kal-titel"));
    pruefe(await seite.isVisible("#kal-woche-raster >> text=Dachrinne reinigen"), "Termin fehlt in der Woche");
    pruefe(await seite.isVisible("#kal-woche-raster >> text=Keller prüfen"), "abgesagter Termin fehlt");
    // the status select submits the form, with only the set filters in the address
    await Promise.all([seite.waitForURL(/status=aktiv/), seite.selectOption("#kal-status", "aktiv")]);
    pruefe(seite.url() === basis + "/calendar/week?date=2026-03-09&status=aktiv", "Adresse: " + seite.url());
    pruefe(!(await seite.isVisible("#kal-woche-raster >> text=Keller prüfen")), "abgesagter Termin trotz Filter");
    pruefe(await seite.isVisible("#kal-chips >> text=Status: ohne abgesagte"), "Filter-Chip fehlt");
    // the keyword narrows; the chip link removes it again
    await seite.fill("#kal-q", "rinne");
    await Promise.all([seite.waitForURL(/q=rinne/), seite.click("#kal-filtern")]);
    pruefe(await seite.isVisible("#kal-woche-raster >> text=Dachrinne reinigen"), "Stichwort findet nicht");
    await bild("02-woche-gefiltert");
    await Promise.all([seite.waitForURL(basis + "/calendar/week?date=2026-03-09"), seite.click("#kal-filter-weg")]);
    // keys: right is next week, left back, m the month
    await seite.click("h1");
    await Promise.all([seite.waitForURL(/date=2026-03-16/), seite.keyboard.press("ArrowRight")]);
    await Promise.all([seite.waitForURL(/date=2026-03-09/), seite.keyboard.press("ArrowLeft")]);
    // the date input jumps
    await Promise.all([seite.waitForURL(/date=2026-03-04/), seite.fill("#kal-springen", "2026-03-04")]);
    pruefe((await seite.textContent("#kal-titel")).includes("02.03."), "Sprung: " + await seite.textContent("#kal-titel"));
    await Promise.all([seite.waitForURL(/date=2026-03-09/), seite.click("#kal-vor")]);
    // done: the time goes into the project
    await Promise.all([seite.waitForNavigation(), seite.click(".kal-erledigt button")]);
    pruefe(await seite.isVisible("text=als erledigt markiert. Die Zeit ist im Projekt erfasst."), "erledigt ohne Meldung");
    pruefe(seite.url() === basis + "/calendar/week?date=2026-03-09", "zurück auf " + seite.url());
    pruefe(abfrage("SELECT quantity || '/' || amount FROM erp_project_entries WHERE appointment_id = (SELECT id FROM erp_appointments WHERE title = 'Dachrinne reinigen');")
      === "1.5/90", "Projektzeit: " + abfrage("SELECT quantity, amount FROM erp_project_entries;"));
    pruefe(abfrage("SELECT quantity || '/' || amount FROM erp_project_entries WHERE is_travel = 1 AND project_id = (SELECT id FROM erp_projects WHERE project_number = 'P-KAL-1');") === "1/25.5", "Anfahrt fehlt");
    pruefe(await seite.isVisible(".kal-leistung >> text=1 × Anfahrt"), "Tagesleistung ohne Anfahrt");
    await bild("03-woche-erledigt");
    await Promise.all([seite.waitForURL(/view=month/), seite.keyboard.press("m")]);
  });

  await fall("Kalender: Monat, Suche und Bearbeiten", async () => {
    for (let i = 0; i < 4; i++) sql(db, `INSERT INTO erp_appointments (title, start_at) VALUES ('Wartung ${i}', '2026-03-10 1${i}:00:00');`);
    await seite.goto(basis + "/calendar?view=month&year=2026&month=3");
    pruefe((await seite.textContent("#kal-titel")).trim() === "März 2026", "Monatstitel");
    pruefe(await seite.locator("#kal-monat-raster tbody tr").count() === 6, "März hat nicht sechs Zeilen");
    pruefe(await seite.isVisible("#kal-monat-raster >> text=+2 mehr"), "kein Mehr-Link");
    await bild("04-monat");
    await Promise.all([seite.waitForURL(/year=2026&month=4/), seite.click("#kal-vor")]);
    await Promise.all([seite.waitForURL(/\/calendar\/week\?date=/), seite.click("#kal-woche")]);
    // search over all appointments, from the toolbar's list button
    await seite.fill("#kal-q", "Wartung");
    await Promise.all([seite.waitForURL(/\/calendar\/search/), seite.click("#kal-trefferliste")]);
    pruefe(await seite.locator("#kal-treffer tbody tr").count() === 4, "Trefferzahl");
    await bild("05-suche");
    await Promise.all([seite.waitForURL(/\/calendar\/appointments\/\d+\/edit/), seite.click("#kal-treffer >> text=Wartung 2")]);
    pruefe(await seite.isVisible("h1 >> text=Termin bearbeiten"), "Bearbeiten fehlt");
    pruefe(await seite.inputValue("#t-von") === "12:00", "Zeit beim Bearbeiten");
    await seite.fill("#t-titel", "Wartung zwei");
    await Promise.all([seite.waitForURL(/\/calendar\?date=2026-03-10$/), seite.click("#t-speichern")]);
    pruefe(abfrage("SELECT count(*) FROM erp_appointments WHERE title = 'Wartung zwei';") === "1", "Änderung fehlt");
    await seite.goto(basis + "/calendar/search?q=Wartung+zwei");
    await Promise.all([seite.waitForURL(/edit/), seite.click("#kal-treffer >> text=Wartung zwei")]);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForURL(/\/calendar\?date=2026-03-10$/), seite.click("#termin-loeschen button")]);
    pruefe(await seite.isVisible("text=Termin gelöscht."), "Löschen ohne Meldung");
    pruefe(abfrage("SELECT count(*) FROM erp_appointments WHERE title = 'Wartung zwei';") === "0", "Termin nicht gelöscht");
  });
};
