// The week plan board in the browser: an employee with two overlapping
// appointments and one beside them, the conflict warning and the red cell,
// the links to the appointment and the week navigation.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;

  await fall("Plantafel: Konflikte, Termin-Link, Wochenwechsel", async () => {
    await anmelden("admin", ADMIN_PW);
    sql(db, `INSERT INTO employees (name, position_title, weekly_hours, is_active, color) VALUES ('Tafel Tom', 'Monteur', 40, 1, '#f59e0b');
INSERT INTO erp_appointments (title, start_at, end_at, status) VALUES
  ('Tafel Dach', '2025-06-03 08:00:00', '2025-06-03 12:00:00', 'planned'),
  ('Tafel Rinne', '2025-06-03 11:30:00', '2025-06-03 13:00:00', 'planned'),
  ('Tafel Keller', '2025-06-04 12:00:00', '2025-06-04 13:00:00', 'planned');
INSERT INTO appointment_employees (appointment_id, employee_id)
  SELECT a.id, e.id FROM erp_appointments a, employees e WHERE a.title LIKE 'Tafel %' AND e.name = 'Tafel Tom';`);
    await seite.goto(basis + "/calendar/plantafel?woche=2025-06-04");
    pruefe((await seite.textContent("h1")).includes("Plantafel KW 23"), "Überschrift");
    const zeile = seite.locator("#pt-tafel .pt-zeile", { hasText: "Tafel Tom" });
    pruefe(await zeile.count() === 1, "Zeile des Mitarbeiters fehlt");
    // The dot shows the employee's colour, a visible round mark before the name.
    const punkt = await zeile.locator(".kal-punkt").evaluate((el) => {
      const s = getComputedStyle(el), r = el.getBoundingClientRect();
      return { farbe: s.backgroundColor, rund: s.borderRadius, b: r.width, h: r.height };
    });
    pruefe(punkt.farbe === "rgb(245, 158, 11)", "Farbpunkt: " + JSON.stringify(punkt));
    pruefe(punkt.b >= 6 && punkt.h >= 6 && punkt.rund === "50%", "Farbpunkt unsichtbar: " + JSON.stringify(punkt));
    pruefe((await zeile.textContent()).includes("6,50 Std. geplant"), "geplante Stunden: " + await zeile.textContent());
    pruefe(await zeile.locator(".pt-termin-konflikt").count() === 2, "Überschneidung nicht rot");
    pruefe(await zeile.locator(".pt-konflikt").count() === 1, "Konfliktzelle");
    pruefe((await seite.textContent("#pt-konflikte")).includes("Konflikt(e)"), "Konfliktwarnung fehlt");
    await bild("01-plantafel");
    await Promise.all([seite.waitForURL(/\/calendar\/appointments\/\d+\/edit/), zeile.locator(".pt-termin", { hasText: "Tafel Keller" }).click()]);
    const id = abfrage("SELECT id FROM erp_appointments WHERE title = 'Tafel Keller';");
    pruefe(seite.url().endsWith(`/calendar/appointments/${id}/edit`), "Termin-Link: " + seite.url());
    await seite.goto(basis + "/calendar/plantafel?woche=2025-06-04");
    await Promise.all([seite.waitForNavigation(), seite.click("#pt-nach")]);
    pruefe((await seite.textContent("h1")).includes("KW 24"), "Folgewoche");
    await Promise.all([seite.waitForNavigation(), seite.click("#pt-vor")]);
    pruefe((await seite.textContent("h1")).includes("KW 23"), "Vorwoche");
    await Promise.all([seite.waitForNavigation(), seite.click("#pt-kalender")]);
    pruefe(seite.url().includes("/calendar/week?date=2025-06-02"), "Kalender-Link: " + seite.url());
  });
};
