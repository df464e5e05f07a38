// Newsletter editor: the live recipient count, the recipient list, the
// preview of one recipient's message, and hostile text shown as text; an
// uploaded image inserted with a hostile alt text, the count following a
// postcode, a preview frame that runs no scripts, and a test address that
// must be one address.
"use strict";


// A PNG of one pixel.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

module.exports = async (t) => {
  const { seite, basis, db, sql, fall, pruefe, bild, anmelden, ADMIN_PW } = t;
  const { abfrage } = t;
  const flash = async (text) => {
    const meldungen = await seite.locator(".kh-flash").allTextContents();
    pruefe(meldungen.some((m) => m.includes(text)), "Meldung fehlt: " + text + " – da ist: " + meldungen.join(" | "));
  };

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

  await fall("Newsletter: Bild mit Alt-Text, PLZ-Filter, Vorschau ohne Skripte, Testadresse", async () => {
    // Postcodes no other case uses: two customers below 9999, one of them at 99990.
    sql(db, `
INSERT INTO customer_addresses (customer_id, address_type, is_default, street, zip_code, city, country)
  SELECT id, 'billing', 1, 'Am Deich 1', CASE customer_number WHEN 'NL-1' THEN '99990' ELSE '99991' END, 'Nordstadt', 'DE'
  FROM customers WHERE customer_number IN ('NL-1', 'NL-3');`);
    await seite.goto(basis + "/betriebe/newsletter");
    if (new URL(seite.url()).pathname === "/login") {
      await anmelden("admin", ADMIN_PW);
      await seite.goto(basis + "/betriebe/newsletter");
    }
    await Promise.all([seite.waitForURL(/\/betriebe\/newsletter\/\d+$/), seite.click("text=Neuer Newsletter")]);
    const id = Number(/\/(\d+)$/.exec(seite.url())[1]);
    pruefe(abfrage(`SELECT status FROM newsletter_campaigns WHERE id = ${id}`) === "draft", "kein Entwurf angelegt");

    // The image goes up through the editor's upload and comes back as a thumbnail.
    await seite.setInputFiles("input[form=nl-bild-form]", { name: "sommer.png", mimeType: "image/png", buffer: PNG });
    await Promise.all([seite.waitForNavigation(), seite.click("button[form=nl-bild-form]")]);
    await flash("Bild hochgeladen – mit „Einfügen“ an der Schreibmarke in den Text setzen.");
    const [fid, art, typ, groesse] = abfrage(`SELECT id, kind, mime_type, size_bytes FROM newsletter_files WHERE campaign_id = ${id}`).split("|");
    pruefe(art === "image" && typ === "image/png" && Number(groesse) === PNG.length, `Datei: ${art} ${typ} ${groesse}`);
    pruefe(await seite.getAttribute("#nl-bilder img", "src") === `/betriebe/newsletter/${id}/dateien/${fid}`, "Vorschaubild fehlt");

    // Text with the image inserted at the cursor, then its alt text changed to one with quotes.
    await seite.fill("#nl-subject", "Sommeraktion");
    await seite.fill("#nl-body", "{Anrede},\n\nunser Sommer:\n");
    await seite.focus("#nl-body");
    await seite.keyboard.press("Control+End");
    await seite.click("[data-nl-einfuegen]");
    const verweis = `![sommer.png](bild:${fid})`;
    pruefe((await seite.inputValue("#nl-body")).includes("unser Sommer:\n" + verweis + "\n"), "Bild nicht eingefügt: " + await seite.inputValue("#nl-body"));
    const alt = 'Sommer "Aktion" onerror="document.body.dataset.lief=1';
    const text = (await seite.inputValue("#nl-body")).replace(verweis, `![${alt}](bild:${fid})`) +
      "\n<script>document.body.dataset.lief=2</script> und <img src=x onerror=\"document.body.dataset.lief=3\">\n";
    await seite.fill("#nl-body", text);
    await Promise.all([seite.waitForNavigation(), seite.click("#nl-form button[value=speichern]:not([hidden])")]);
    await flash("Newsletter gespeichert.");
    pruefe(abfrage(`SELECT body FROM newsletter_campaigns WHERE id = ${id}`).includes(`![${alt}](bild:${fid})`), "Text nicht gespeichert");

    // The preview frame: the image with its alt text as one attribute, the script as text, nothing run.
    await seite.click("#nl-vorschau-knopf");
    await seite.waitForSelector("#nl-vorschau.show");
    const rahmen = seite.frameLocator("#nl-vorschau-rahmen");
    await rahmen.locator(".nl").waitFor();
    const img = rahmen.locator("img");
    pruefe(await img.count() === 1, "Bilder in der Vorschau: " + await img.count());
    pruefe(await img.getAttribute("alt") === alt, "Alt-Text: " + await img.getAttribute("alt"));
    pruefe(await img.getAttribute("onerror") === null, "Alt-Text wurde zum Attribut");
    pruefe(await img.getAttribute("src") === `/betriebe/newsletter/${id}/dateien/${fid}`, "Bildquelle: " + await img.getAttribute("src"));
    const inhalt = await rahmen.locator(".nl").textContent();
    pruefe(inhalt.includes("<script>document.body.dataset.lief=2</script>") && inhalt.includes("<img src=x"), "Auszeichnung nicht als Text: " + inhalt);
    pruefe(await rahmen.locator("script").count() === 0, "Skript im Rahmen");
    pruefe(await rahmen.locator("body[data-lief]").count() === 0, "Skript im Rahmen lief");
    pruefe(!/allow-scripts/.test(await seite.getAttribute("#nl-vorschau-rahmen", "sandbox")), "Rahmen erlaubt Skripte");
    await bild("bild-vorschau");
    await seite.click("#nl-vorschau .btn-close");
    await seite.waitForSelector("#nl-vorschau", { state: "hidden" });

    // The live count follows a postcode, and postcode and search together.
    const anzahl = (n) => seite.waitForFunction((x) => document.getElementById("nl-anzahl").textContent === x, String(n), { timeout: 5000 });
    await seite.fill("#f_plz", "9999");
    await anzahl(2);
    await seite.fill("#f_plz", "99990");
    await anzahl(1);
    await seite.fill("#f_plz", "9999");
    await anzahl(2);
    await seite.fill("#f_suche", "conrad");
    await anzahl(1);
    await seite.fill("#f_plz", "99990");
    await anzahl(0);
    await bild("plz-filter");

    // The test address is one address: the browser refuses a list, and so does the server.
    await seite.fill("#f_suche", "");
    await seite.fill("#f_plz", "");
    await seite.fill("#nl-test", "a@b.de, c@d.de");
    pruefe(await seite.$eval("#nl-test", (f) => f.validity.typeMismatch), "Feld nimmt eine Liste an");
    await Promise.all([seite.waitForNavigation(), seite.click("#nl-form button[value=test]")]);
    await flash("Testversand fehlgeschlagen: bitte eine gültige Testadresse angeben");
    pruefe(abfrage(`SELECT status FROM newsletter_campaigns WHERE id = ${id}`) === "draft", "Kampagne nicht mehr Entwurf");
    pruefe(abfrage(`SELECT COUNT(*) FROM newsletter_recipients WHERE campaign_id = ${id}`) === "0", "Empfänger angelegt");
    await bild("testadresse");
  });
};
