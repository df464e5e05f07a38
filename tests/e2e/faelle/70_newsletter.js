// Newsletter editor: the live recipient count, the recipient list, the
// preview of one recipient's message, and hostile text shown as text.
"use strict";

module.exports = async (t) => {
  const { seite, basis, db, sql, fall, pruefe, bild, anmelden, ADMIN_PW } = t;

  await fall("Newsletter: Empfängerzahl, Liste und Vorschau", async () => {
    sql(db, `
INSERT INTO customers (customer_number, type, first_name, last_name, email) VALUES
  ('NL-1', 'person', 'Anna', 'Adler', 'anna@example.test'),
  ('NL-2', 'person', '<img src=x onerror="window.__nlXss=1">', 'Berg', 'berg@example.test'),
  ('NL-3', 'person', 'Clara', 'Conrad', 'clara@example.test');
`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/newsletter");
    pruefe(await seite.isVisible("text=Noch kein Newsletter angelegt."), "leere Liste fehlt");
    await Promise.all([seite.waitForURL(/\/betriebe\/newsletter\/\d+$/), seite.click("text=Neuer Newsletter")]);

    await seite.fill("#nl-subject", "Neu für {Vorname} <script>window.__nlXss=2</script>");
    await seite.fill("#nl-body", "");
    await seite.click("[data-nl-variable='{Anrede}']");
    await seite.type("#nl-body", ",\n\n<b>fett?</b> **wirklich**");
    pruefe((await seite.inputValue("#nl-body")).startsWith("{Anrede},"), "Platzhalter nicht eingefügt");

    // The count follows the filter while typing.
    await seite.waitForFunction(() => document.getElementById("nl-anzahl").textContent !== "");
    const vorher = Number(await seite.textContent("#nl-anzahl"));
    pruefe(vorher >= 3, "Zahl vorher: " + vorher);
    await seite.fill("#f_suche", "berg");
    await seite.waitForFunction(() => document.getElementById("nl-anzahl").textContent === "1", null, { timeout: 5000 });
    await seite.click("#nl-anzeigen");
    await seite.waitForSelector("#nl-liste-dialog.show");
    const zeile = await seite.textContent("#nl-liste-zeilen");
    pruefe(zeile.includes("<img src=x"), "Name nicht als Text: " + zeile);
    await bild("liste");
    await seite.click("#nl-liste-dialog .btn-close");
    await seite.waitForSelector("#nl-liste-dialog", { state: "hidden" });

    await seite.click("#nl-vorschau-knopf");
    await seite.waitForSelector("#nl-vorschau.show");
    const titel = await seite.textContent("#nl-vorschau-titel");
    pruefe(titel.includes("<script>"), "Betreff nicht als Text: " + titel);
    pruefe((await seite.textContent("#nl-vorschau-empfaenger")).includes("Empfänger 1 von 1"), "Empfängerzeile");
    const rahmen = seite.frameLocator("#nl-vorschau-rahmen");
    const inhalt = await rahmen.locator(".nl").textContent();
    pruefe(inhalt.includes("Guten Tag <img src=x"), "Anrede des Empfängers fehlt: " + inhalt);
    pruefe(inhalt.includes("<b>fett?</b>"), "Auszeichnung des Nutzers nicht als Text: " + inhalt);
    pruefe(await rahmen.locator("strong").textContent() === "wirklich", "Markup nicht umgesetzt");
    pruefe(await seite.getAttribute("#nl-vorschau-rahmen", "sandbox") === "", "Rahmen ohne Sandbox");
    await bild("vorschau");
    pruefe(await seite.evaluate(() => window.__nlXss === undefined), "Skript des Nutzers lief");
    await seite.click("#nl-vorschau .btn-close");
  });
};
