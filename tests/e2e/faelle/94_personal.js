// Personnel in the browser: an employee created in the form with colour,
// working days and payroll number, an absence recorded and deleted, a
// holiday region chosen; the time clock with the project search (kommen,
// pause, wechseln, gehen) making project positions; the week page with a
// correction of a clock stretch and the approval and its withdrawal.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const absenden = async (sel) => Promise.all([seite.waitForNavigation(), seite.click(sel)]);
  // Confirmations of this walk are accepted; the handler goes with the walk,
  // so that later walks answer their own dialogs.
  const bestaetigen = (d) => d.accept();
  seite.on("dialog", bestaetigen);

  await fall("Mitarbeiter: Formular, Abwesenheit, Feiertage", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/projects/mitarbeiter");
    await seite.fill("#ma-name", "Paula Personal");
    await seite.fill("#ma-taetigkeit", "Geselle");
    await seite.fill("#ma-kosten", "31,50");
    await seite.fill("#ma-wochenstunden", "40");
    await seite.fill("#ma-farbe", "#10b981");
    await seite.check("#ma-tag-6");
    await seite.uncheck("#ma-tag-5");
    await seite.fill("#ma-urlaubstage", "30");
    if (await seite.isVisible("#ma-lohnnr")) await seite.fill("#ma-lohnnr", "0042");
    await bild("01-formular");
    await absenden("#ma-speichern");
    pruefe(await seite.isVisible("text=Mitarbeiter gespeichert."), "keine Erfolgsmeldung");
    pruefe(abfrage("SELECT color || '/' || work_weekdays || '/' || cost_rate || '/' || IFNULL(payroll_number, '') FROM employees WHERE name = 'Paula Personal';")
      === "#10b981/1,2,3,4,6/31.5/42", "gespeichert: " + abfrage("SELECT color, work_weekdays, cost_rate, payroll_number FROM employees;"));
    const zeile = seite.locator("#ma-liste tr", { hasText: "Paula Personal" });
    pruefe((await zeile.textContent()).includes("Mo, Di, Mi, Do, Sa"), "Arbeitstage: " + await zeile.textContent());

    // edit: the form comes back filled
    await Promise.all([seite.waitForURL(/edit=/), zeile.locator(".ma-bearbeiten").click()]);
    pruefe(await seite.inputValue("#ma-name") === "Paula Personal", "Bearbeiten ohne Namen");
    pruefe(await seite.isChecked("#ma-tag-6") && !(await seite.isChecked("#ma-tag-5")), "Arbeitstage nicht vorbelegt");
    await seite.fill("#ma-taetigkeit", "Meisterin");
    await absenden("#ma-speichern");
    pruefe(await seite.isVisible("#ma-liste >> text=Meisterin"), "Tätigkeit nicht geändert");

    // absence: a half day over two days is refused, one day is taken
    await seite.selectOption("#abw-art", "urlaub");
    await seite.fill("#abw-von", "2026-03-02");
    await seite.fill("#abw-bis", "2026-03-03");
    await seite.check("#abw-halb");
    await absenden("#abw-speichern");
    pruefe(await seite.isVisible("text=ein halber Tag geht nur bei einer eintägigen Abwesenheit"), "halber Tag nicht abgelehnt");
    // the refused form keeps what was typed; corrected to one whole day
    pruefe(await seite.inputValue("#abw-bis") === "2026-03-03" && await seite.isChecked("#abw-halb") &&
           await seite.inputValue("#abw-art") === "urlaub", "Eingabe nach der Ablehnung nicht behalten");
    await seite.fill("#abw-von", "2027-01-04");
    await seite.fill("#abw-bis", "");
    await seite.uncheck("#abw-halb");
    await seite.fill("#abw-notiz", "Skiurlaub");
    await absenden("#abw-speichern");
    pruefe(abfrage("SELECT COUNT(*) FROM employee_absences WHERE note = 'Skiurlaub';") === "1", "Abwesenheit fehlt");
    await bild("02-abwesenheit");

    // holiday region of the first business
    const land = seite.locator("#feiertage select").first();
    await land.selectOption("BY");
    await absenden("#feiertage-speichern");
    pruefe(await seite.isVisible("text=Feiertagsregelung gespeichert."), "Feiertage nicht gespeichert");
    pruefe(abfrage("SELECT COUNT(*) FROM betriebe WHERE holiday_state = 'BY';") === "1", "Bundesland nicht gespeichert");
    await bild("03-feiertage");
  });

  await fall("Stempeluhr: kommen, Pause, wechseln, gehen", async () => {
    // Projects billed by time name the rate their time is booked at.
    sql(db, `INSERT INTO erp_projects (project_number, name, status) VALUES ('PZ-1', 'Stempelprojekt Nord', 'active'), ('PZ-2', 'Stempelprojekt Sued', 'active');
      INSERT INTO erp_project_rates (project_id, name, hourly_rate) SELECT id, 'Geselle', 52 FROM erp_projects WHERE project_number IN ('PZ-1', 'PZ-2');
      UPDATE erp_projects SET default_rate_id = (SELECT r.id FROM erp_project_rates r WHERE r.project_id = erp_projects.id) WHERE project_number IN ('PZ-1', 'PZ-2');`);
    const ma = abfrage("SELECT id FROM employees WHERE name = 'Paula Personal';");
    await seite.goto(basis + "/projects/zeit?mitarbeiter=" + ma);
    pruefe((await seite.textContent("#zeit-zustand")).includes("nicht eingestempelt"), "Zustand vor dem Kommen");
    await seite.fill("#zeit-projekt-suche", "Nord");
    pruefe((await seite.inputValue("#zeit-projekt")) !== "", "Suche wählt kein Projekt");
    await absenden("#zeit-kommen");
    pruefe(await seite.isVisible("text=Gekommen um"), "kein Kommen");
    pruefe((await seite.textContent("#zeit-zustand")).includes("seit"), "läuft nicht");
    await absenden("#zeit-pause");
    pruefe((await seite.textContent("#zeit-zustand")).includes("Pause"), "keine Pause");
    await bild("04-pause");
    await absenden("#zeit-pause");
    pruefe(await seite.isVisible("text=Pause beendet."), "Pause nicht beendet");
    // the stretch is shorter than a minute: no position yet
    await seite.fill("#zeit-projekt-suche", "Sued");
    await absenden("#zeit-wechseln");
    pruefe(await seite.isVisible("text=Projekt gewechselt um"), "nicht gewechselt");
    // give the running stretch an hour so that clocking out makes a position
    sql(db, `UPDATE time_clock_entries SET started_at = datetime(started_at, '-60 minutes') WHERE ended_at IS NULL;`);
    await absenden("#zeit-gehen");
    pruefe(await seite.isVisible("text=Die Zeit steht als Position im Projekt."), "keine Projekt-Position");
    pruefe(abfrage("SELECT COUNT(*) FROM erp_project_entries WHERE title = 'Arbeitszeit Paula Personal';") === "1", "Position fehlt");
    pruefe((await seite.textContent("#zeit-letzte")).includes("Stempelprojekt Sued"), "Letzte Stempelungen");
    await bild("05-gegangen");
  });

  await fall("Stundenzettel: Korrektur, Freigabe", async () => {
    const ma = abfrage("SELECT id FROM employees WHERE name = 'Paula Personal';");
    sql(db, `INSERT INTO time_clock_entries (employee_id, started_at, ended_at, break_minutes, note) VALUES (${ma}, '2026-03-03 07:00:00', '2026-03-03 15:00:00', 0, 'Werkstatt');`);
    await seite.goto(basis + "/projects/zeit/woche?mitarbeiter=" + ma + "&woche=2026-03-03");
    pruefe((await seite.textContent("h1")).includes("KW 10"), "Kalenderwoche");
    const korrektur = seite.locator(".stempel-korrektur").first();
    await korrektur.locator("summary").click();
    pruefe(await korrektur.locator("input[name=note]").inputValue() === "Werkstatt", "Notiz nicht vorbelegt");
    await korrektur.locator("input[name=beginn]").fill("7.30");
    await korrektur.locator("input[name=break_minutes]").fill("30");
    await bild("06-korrektur");
    await Promise.all([seite.waitForNavigation(), korrektur.locator(".korrektur-speichern").click()]);
    pruefe(await seite.isVisible("text=Stempelung gespeichert."), "Korrektur nicht gespeichert");
    pruefe(abfrage(`SELECT started_at || '/' || break_minutes || '/' || note FROM time_clock_entries WHERE employee_id = ${ma} AND started_at LIKE '2026-03-03%';`)
      === "2026-03-03 07:30:00/30/Werkstatt", "Korrektur: " + abfrage(`SELECT started_at, break_minutes, note FROM time_clock_entries;`));
    await absenden("#woche-freigeben");
    pruefe(await seite.isVisible("text=Woche freigegeben (1 Position(en))."), "nicht freigegeben");
    pruefe((await seite.textContent("#woche-freigabe-stand")).includes("freigegeben"), "Stand nach Freigabe");
    await bild("07-freigegeben");
    await absenden("#woche-zuruecknehmen");
    pruefe(await seite.isVisible("text=Freigabe zurückgenommen (1 Position(en))."), "nicht zurückgenommen");
    await absenden("#woche-nach");
    pruefe((await seite.textContent("h1")).includes("KW 11"), "Folgewoche");
  });
  seite.off("dialog", bestaetigen);
};
