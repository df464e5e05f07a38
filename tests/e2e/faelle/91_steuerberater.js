// What goes to the tax advisor, in the browser: the DATEV export with its
// quick period buttons and journal options to the checked archive; the
// receipt export with its period kinds, preview and ZIP; a transfer
// profile to a folder saved, tested and run; the audit export from the
// reports page through its progress dialog to the archive.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const zwei = (n) => String(n).padStart(2, "0");
  const h = new Date();
  const vm = new Date(h.getFullYear(), h.getMonth() - 1, 1);
  const vmEnde = new Date(h.getFullYear(), h.getMonth(), 0);
  const tag = (d) => `${d.getFullYear()}-${zwei(d.getMonth() + 1)}-${zwei(d.getDate())}`;
  const monat = `${vm.getFullYear()}-${zwei(vm.getMonth() + 1)}`;

  // A final invoice of the previous month with its stored PDF.
  const rel = `uploads/betriebe/invoices/e2e/RE-E2E-9101.pdf`;
  const pdf = path.join(arbeit, "uploads", "betriebe", "invoices", "e2e", "RE-E2E-9101.pdf");
  fs.mkdirSync(path.dirname(pdf), { recursive: true });
  fs.writeFileSync(pdf, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
  sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, is_locked, locked_at,
      total_gross, subtotal_net, tax_total, pdf_path) VALUES (1, 'invoice', 'RE-E2E-9101', '${tag(vm)}', 1,
      '${tag(vm)} 10:00:00', 119, 100, 19, '${rel}');`);
  // Its fiscal year, as a booked invoice of that month would have it (in
  // January the previous month lies in the year before): the reports offer
  // the years of the fiscal years and postings.
  const vj = vm.getFullYear();
  sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${vj}', '${vj}-01-01', '${vj}-12-31'
    WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${vj}-06-30' AND end_date >= '${vj}-06-30');`);

  const laden = async (klick, name) => {
    const [download] = await Promise.all([seite.waitForEvent("download"), seite.click(klick)]);
    const datei = path.join(arbeit, name);
    await download.saveAs(datei);
    execFileSync("unzip", ["-tq", datei], { stdio: "pipe" });
    return { datei, name: download.suggestedFilename(), liste: execFileSync("unzip", ["-Z1", datei]).toString() };
  };

  await fall("Steuerberater: DATEV-Export mit Schnellwahl", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/finance/datev-export?betrieb=1");
    pruefe(await seite.inputValue("#datev-from") === tag(vm), "Vormonat vorbelegt: " + await seite.inputValue("#datev-from"));
    await seite.click("[data-zeitraum=vorjahr]");
    pruefe(await seite.inputValue("#datev-to") === `${h.getFullYear() - 1}-12-31`, "Vorjahr");
    await seite.click("[data-zeitraum=vormonat]");
    pruefe(await seite.inputValue("#datev-to") === tag(vmEnde), "Vormonat");
    await seite.uncheck("#datev-journal");
    pruefe(await seite.isDisabled("#datev-jor") && await seite.isDisabled("#datev-job"), "Journaloptionen bleiben an");
    await seite.check("#datev-journal");
    pruefe(!(await seite.isDisabled("#datev-jor")), "Journaloption aus");
    await seite.check("#datev-gobd");
    await bild("01-datev");
    const z = await laden("#datev-download", "datev-91.zip");
    pruefe(z.name === `Steuerberater_nord_${tag(vm).replace(/-/g, "")}_${tag(vmEnde).replace(/-/g, "")}.zip`, z.name);
    pruefe(z.liste.includes("EXTF_"), "kein Buchungsstapel: " + z.liste);
    pruefe(abfrage("SELECT COUNT(*) FROM audit_log WHERE action = 'datev_export';") === "1", "Protokolleintrag");
  });

  await fall("Belegübergabe: Zeitraumarten, Vorschau und ZIP", async () => {
    await seite.goto(basis + "/finance/belegexport?betrieb=1");
    pruefe(await seite.inputValue("#beleg-von") === monat, "Vormonat");
    await seite.selectOption("#beleg-zeitraum", "frei");
    pruefe(!(await seite.isVisible("#beleg-von")) && await seite.isVisible("#beleg-von-tag"), "Eingaben der Art");
    await seite.selectOption("#beleg-zeitraum", "monat");
    await seite.click("[data-monate=vormonat]");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-vorschau")]);
    await bild("02-belegvorschau");
    const zeile = seite.locator("#beleg-vorschau-tabelle tr", { hasText: "RE-E2E-9101" });
    pruefe(await zeile.isVisible(), "Beleg fehlt in der Vorschau");
    pruefe((await zeile.textContent()).includes("Ausgangsrechnungen/"), "Ablagepfad");
    const z = await laden("#beleg-zip", "belege-91.zip");
    pruefe(z.name === `Belege_nord_${monat}.zip`, z.name);
    pruefe(z.liste.includes("RE-E2E-9101.pdf"), "PDF fehlt: " + z.liste);
  });

  await fall("Übergabeprofil: anlegen, testen, übergeben", async () => {
    const ablage = path.join(arbeit, "ablage-91");
    fs.mkdirSync(ablage, { recursive: true });
    await seite.goto(basis + "/finance/belegexport?betrieb=1");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-profil-neu")]);
    pruefe(await seite.isVisible("#p-host"), "SMB zeigt den Server");
    await seite.selectOption("#p-zielart", "folder");
    pruefe(!(await seite.isVisible("#p-host")) && await seite.isVisible("#p-pfad"), "Felder der Zielart");
    pruefe(!(await seite.isVisible("#p-sofort")), "sofort nur für E-Mail");
    await seite.selectOption("#p-intervall", "woche");
    pruefe(await seite.isVisible("#p-wochentag") && !(await seite.isVisible("#p-tag")), "Wochentag");
    await seite.fill("#p-name", "Kanzlei Ordner");
    await seite.fill("#p-pfad", ablage);
    await bild("03-profil");
    await Promise.all([seite.waitForNavigation(), seite.click("#profil-speichern")]);
    pruefe((await seite.textContent("#kh-flash")).includes("Übergabeprofil „Kanzlei Ordner“ gespeichert."), "gespeichert");
    const karte = seite.locator("[data-profil]", { hasText: "Kanzlei Ordner" });
    await Promise.all([seite.waitForNavigation(), karte.locator("[data-aktion=test]").click()]);
    pruefe((await seite.textContent("#kh-flash")).includes("in Ordnung."), "Verbindungstest");
    await karte.locator("input[name=von]").fill(monat);
    await karte.locator("input[name=bis]").fill(monat);
    await Promise.all([seite.waitForNavigation(), karte.locator("[data-aktion=run]").click()]);
    const flash = await seite.textContent("#kh-flash");
    // Earlier walks may have issued documents in the same month: at least
    // this walk's invoice goes, and its file is looked for below.
    pruefe(flash.includes("Übergabe „Kanzlei Ordner“") && /[1-9]\d* Beleg\(e\)/.test(flash), "Lauf: " + flash);
    await bild("04-profil-lauf");
    const da = execFileSync("find", [ablage, "-name", "*.pdf"]).toString();
    pruefe(da.includes("RE-E2E-9101.pdf"), "Datei fehlt in der Ablage: " + da);
  });

  await fall("Prüfungs-Export: Dialog bis 100 % und Archiv", async () => {
    await seite.goto(basis + "/reports");
    await seite.selectOption("#b-jahr", String(vm.getFullYear()));
    await seite.selectOption("#b-von", String(vm.getMonth() + 1));
    await seite.selectOption("#b-bis", String(vm.getMonth() + 1));
    const [download] = await Promise.all([seite.waitForEvent("download", { timeout: 120000 }), seite.click("#pruefung-start")]);
    pruefe(await seite.isVisible("#pruefung-dialog"), "Dialog nicht offen");
    pruefe((await seite.textContent("#pruefung-balken")).trim() === "100 %", "Balken: " + await seite.textContent("#pruefung-balken"));
    await bild("05-pruefung");
    const datei = path.join(arbeit, "pruefung-91.zip");
    await download.saveAs(datei);
    execFileSync("unzip", ["-tq", datei], { stdio: "pipe" });
    const m = zwei(vm.getMonth() + 1);
    pruefe(download.suggestedFilename() === `Rechnungspruefungs_Export_${vm.getFullYear()}_M${m}-${m}.zip`,
      download.suggestedFilename());
    pruefe(execFileSync("unzip", ["-Z1", datei]).toString().includes("index.html"), "Startseite fehlt");
    await seite.waitForSelector("#pruefung-dialog", { state: "hidden", timeout: 5000 });
  });
};
