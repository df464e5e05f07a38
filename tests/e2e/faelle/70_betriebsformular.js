// The business form: the active tab survives a save and a failed save,
// account pickers fill their hidden id from a known label and mark an
// unknown one, rate rows are added and removed, the side menu is reordered,
// an entry hidden and the order reset.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, sql } = t;

  const bearbeiten = async () => {
    await seite.goto(basis + "/betriebe/list");
    await Promise.all([seite.waitForNavigation(), seite.click("#betriebe-liste tr:has-text('Nordwerk GmbH') a[title=Bearbeiten]")]);
  };
  const aktiverReiter = () => seite.getAttribute("[data-kh-reiter].active", "data-kh-reiter");

  await fall("Betriebsformular: Reiter bleibt nach Speichern und Fehler", async () => {
    await anmelden("admin", ADMIN_PW);
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-mahn]");
    pruefe(await seite.inputValue("#betrieb-formular input[name=_tab]") === "tab-mahn", "_tab nicht gesetzt");
    pruefe(seite.url().includes("tab=tab-mahn"), "Adresse ohne Reiter");
    await seite.fill("#f-mp", "MX");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("text=Betrieb gespeichert."), "Erfolgsmeldung fehlt");
    pruefe(await aktiverReiter() === "tab-mahn", "Reiter nach Speichern");
    pruefe(await seite.inputValue("#f-mp") === "MX", "Präfix nicht gespeichert");

    await seite.click("[data-kh-reiter=tab-steuer]");
    await seite.fill("#f-iban", "DE00123");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("#formular-fehler"), "Fehlermeldung fehlt");
    pruefe((await seite.textContent("#formular-fehler")).includes("IBAN"), "falsche Meldung");
    pruefe(await aktiverReiter() === "tab-steuer", "Reiter nach Fehler");
    await bild("01-fehler");
  });

  await fall("Betriebsformular: Kontenauswahl", async () => {
    sql(db, "INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES ('8400', 'Erlöse 19 % USt', 'revenue');");
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-buch]");
    const id = await seite.getAttribute("#konten-alle option[value='8400 Erlöse 19 % USt']", "data-id");
    await seite.fill("#p-revenue_account_id", "8400 Erlöse 19 % USt");
    pruefe(await seite.inputValue("input[type=hidden][name=revenue_account_id]") === id, "id nicht übernommen");
    await seite.fill("#p-receivable_account_id", "9999 gibt es nicht");
    pruefe(await seite.getAttribute("#p-receivable_account_id", "class").then((c) => c.includes("is-invalid")), "unbekanntes Konto nicht markiert");
    pruefe(await seite.inputValue("input[type=hidden][name=receivable_account_id]") === "", "falsche id");
    await seite.fill("#p-receivable_account_id", "");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    await seite.click("[data-kh-reiter=tab-buch]");
    pruefe(await seite.inputValue("#p-revenue_account_id") === "8400 Erlöse 19 % USt", "Konto nicht gespeichert");
  });

  await fall("Betriebsformular: Stundensätze hinzufügen und entfernen", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-kunden]");
    await seite.click("#std-rate-neu");
    await seite.click("#std-rate-neu");
    const zeilen = seite.locator("tbody[data-kh-zeilen=std-rate] tr");
    pruefe(await zeilen.count() === 2, "zwei Zeilen erwartet");
    await zeilen.nth(0).locator("input[name='std_rate_name[]']").fill("Geselle");
    await zeilen.nth(0).locator("input[name='std_rate_value[]']").fill("52,50");
    await zeilen.nth(1).locator("[data-kh-zeile-weg]").click();
    pruefe(await zeilen.count() === 1, "Zeile nicht entfernt");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await aktiverReiter() === "tab-kunden", "Reiter nach Speichern");
    pruefe(await seite.inputValue("tbody[data-kh-zeilen=std-rate] input[name='std_rate_name[]']") === "Geselle", "Satz fehlt");
    pruefe(await seite.inputValue("tbody[data-kh-zeilen=std-rate] input[name='std_rate_value[]']") === "52,50", "Betrag falsch");
  });

  await fall("Betriebsformular: Menü ordnen, ausblenden, zurücksetzen", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-menue]");
    const erste = await seite.getAttribute("#menue-zeilen li >> nth=0", "data-key");
    await seite.click("#menue-zeilen li >> nth=0 >> [data-kh-runter]");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=1", "data-key") === erste, "nicht verschoben");
    await seite.uncheck("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]");
    await Promise.all([seite.waitForNavigation(), seite.click("#menue-speichern")]);
    pruefe(await seite.isVisible("text=Menü gespeichert."), "Meldung fehlt");
    pruefe(await aktiverReiter() === "tab-menue", "Reiter nach Menü");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=1", "data-key") === erste, "Reihenfolge nicht gespeichert");
    pruefe(!(await seite.isChecked("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]")), "nicht ausgeblendet");
    await bild("02-menue");
    await Promise.all([seite.waitForNavigation(), seite.click("#menue-zuruecksetzen")]);
    pruefe(await seite.isVisible("text=Menü auf die Standardordnung zurückgesetzt."), "Meldung fehlt");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=0", "data-key") === erste, "nicht zurückgesetzt");
    pruefe(await seite.isChecked("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]"), "noch ausgeblendet");
  });
  await fall("Betriebsformular: Konten je Steuersatz und Folgeseiten-Briefpapier", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-buch]");
    const zeilen = seite.locator("#steuersatz-konten tbody tr");
    pruefe(await zeilen.count() >= 2, "Steuersatz-Zeilen fehlen");
    pruefe(await seite.isVisible("#steuersatz-konten tr[data-satz='0.00']"), "steuerfreie Zeile fehlt");
    const erloes = seite.locator("#steuersatz-konten select[name='vat_revenue_account[0.00]']");
    const wahl = await erloes.locator("option >> nth=1").getAttribute("value");
    await erloes.selectOption(wahl);
    await bild("03-konten-je-satz");
    await seite.click("[data-kh-reiter=tab-pdf]");
    pruefe(await seite.locator("#pdf-schriften tbody tr").count() === 5, "fünf Schriftbereiche erwartet");
    await seite.setInputFiles("#f-bpf", { name: "folge.pdf", mimeType: "application/pdf",
      buffer: Buffer.from("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n") });
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await aktiverReiter() === "tab-pdf", "Reiter nach Speichern");
    pruefe(await seite.isVisible("#folgeseiten-hinterlegt"), "Folgeseiten-Briefpapier nicht hinterlegt");
    await bild("04-schriften-briefpapier");
    await seite.click("[data-kh-reiter=tab-buch]");
    pruefe(await erloes.inputValue() === wahl, "Erlöskonto des steuerfreien Satzes nicht gespeichert");
  });
};
