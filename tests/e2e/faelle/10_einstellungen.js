// Settings page: the VAT rate form is filled from a row of the list and
// reset again, a rate is changed through it, and a mailbox's edit row opens.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW } = t;

  await fall("Einstellungen: Steuersatz über die Liste bearbeiten", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/settings?tab=vat");
    pruefe((await seite.textContent("#vat-titel")).trim() === "Steuersatz anlegen", "Titel vorher");
    const knopf = seite.locator("[data-kh-vat-bearbeiten]").first();
    const daten = JSON.parse(await knopf.getAttribute("data-kh-vat-bearbeiten"));
    await knopf.click();
    pruefe((await seite.textContent("#vat-titel")).trim() === "Steuersatz bearbeiten", "Titel nach Bearbeiten");
    pruefe(await seite.inputValue("#vat-id") === String(daten.id), "id nicht übernommen");
    pruefe(await seite.inputValue("#vat-code") === daten.code, "Code nicht übernommen");
    pruefe(await seite.inputValue("#vat-rate") === daten.rate, "Satz nicht übernommen");
    pruefe(await seite.inputValue("#vat-rate_key") === daten.rate_key, "Rolle nicht übernommen");
    pruefe((await seite.isChecked("#vat-is_default")) === (daten.is_default === 1), "Standard-Schalter");
    await bild("01-steuersatz-bearbeiten");

    await seite.click("[data-kh-vat-abbrechen]");
    await seite.waitForFunction(() => document.getElementById("vat-id").value === "");
    pruefe((await seite.textContent("#vat-titel")).trim() === "Steuersatz anlegen", "Titel nach Abbrechen");

    await knopf.click();
    await seite.fill("#vat-name", daten.name + " (geändert)");
    await Promise.all([seite.waitForNavigation(), seite.click("#vat-form button[type=submit]")]);
    pruefe(await seite.isVisible("text=Steuersatz gespeichert."), "Erfolgsmeldung fehlt");
    pruefe(await seite.isVisible("text=" + daten.name + " (geändert)"), "geänderter Name fehlt");
  });

  await fall("Einstellungen: POP3-Postfach anlegen und Bearbeiten öffnen", async () => {
    await seite.goto(basis + "/settings?tab=email&emailtab=pop3");
    await seite.fill("#pop3-neu-name", "Rechnungseingang");
    await seite.selectOption("#pop3-neu-betrieb", { label: "Nordwerk GmbH" });
    await seite.fill("#pop3-neu-host", "pop.example.test");
    await seite.fill("#pop3-neu-user", "rechnungen");
    await seite.fill("#pop3-neu-pw", "Postfach-Kennwort-1");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-pop3-form button:has-text('Hinzufügen')")]);
    pruefe(await seite.isVisible("text=POP3-Konto gespeichert."), "Erfolgsmeldung fehlt");
    const zeile = seite.locator("tr[id^='pop3-bearbeiten-']").first();
    pruefe(!(await zeile.isVisible()), "Bearbeitungszeile schon offen");
    await seite.click("[data-kh-umschalten^='pop3-bearbeiten-']");
    pruefe(await zeile.isVisible(), "Bearbeitungszeile öffnet nicht");
    pruefe(!(await seite.content()).includes("Postfach-Kennwort-1"), "Kennwort im Klartext");
    await bild("02-pop3");
  });
};
