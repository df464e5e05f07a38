// The e-invoice viewer of an incoming invoice: opened from the list in a
// modal, closed again; the PDF download; forwarding by mail from the modal's
// send link to the local SMTP sink, back on the list with the success note.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, sql, artefakte, smtp } = t;
  const abfrage = (text) => execFileSync("sqlite3", [db], { input: text }).toString().trim();
  const meldungen = async () => (await seite.$$eval(".alert", (l) => l.map((e) => e.textContent.trim()))).join(" | ");

  let rechnung = "";
  await fall("E-Rechnung: Ansicht im Modal, PDF", async () => {
    await anmelden("admin", ADMIN_PW);
    // The reader's own test invoice: an XRechnung with embedded attachments.
    const datei = path.join(__dirname, "..", "..", "..", "src", "xrviewer", "testdaten", "ubl_xrechnung.xml");
    await seite.goto(basis + "/betriebe/incoming");
    await seite.setInputFiles("#eingang-datei", datei);
    await Promise.all([seite.waitForURL(/\/betriebe\/incoming\/\d+$/), seite.click("#eingang-upload-form button")]);
    rechnung = seite.url().match(/(\d+)$/)[1];

    await seite.goto(basis + "/betriebe/incoming?q=");
    const link = seite.locator(`a[data-eansicht][href="/betriebe/incoming/${rechnung}/ansicht"]`);
    if (await link.count() === 0) {
      // Not on the first page of the list: the edit page carries the link too.
      await seite.goto(basis + `/betriebe/incoming/${rechnung}`);
    }
    await seite.locator(`a[data-eansicht][href="/betriebe/incoming/${rechnung}/ansicht"]`).first().click();
    await seite.waitForSelector("#eansicht-modal.show #eansicht-beleg");
    pruefe(!seite.url().endsWith("/ansicht"), "der Link verließ die Seite: " + seite.url());
    await seite.waitForTimeout(500);
    await bild("01-modal");
    const senden = await seite.getAttribute("#eansicht-modal [data-ea-senden]", "href");
    const vonSeite = new URL(seite.url()).pathname;
    pruefe(new URL(senden, basis).searchParams.get("zurueck").startsWith(vonSeite), "Rückweg: " + senden);
    await seite.click("#eansicht-modal [data-ea-schliessen]");
    await seite.waitForSelector("#eansicht-modal", { state: "hidden" });

    const pdf = await seite.request.get(basis + `/betriebe/incoming/${rechnung}/ansicht/pdf`);
    pruefe(pdf.status() === 200, "PDF: " + pdf.status());
    const bytes = await pdf.body();
    pruefe(bytes.slice(0, 5).toString() === "%PDF-", "kein PDF");
    fs.writeFileSync(path.join(artefakte, "89-eansicht.pdf"), bytes);
    const anhaenge = execFileSync("qpdf", ["--list-attachments", path.join(artefakte, "89-eansicht.pdf")]).toString();
    pruefe(anhaenge.includes(".xml"), "E-Rechnung nicht im PDF: " + anhaenge);
  });

  await fall("E-Rechnung: per E-Mail weiterleiten", async () => {
    smtp.einrichten(db, "eingang@nordwerk.example");
    sql(db, "DELETE FROM settings WHERE key = 'einvoice_forward_email';");
    try {
      await seite.locator(`a[data-eansicht][href="/betriebe/incoming/${rechnung}/ansicht"]`).first().click();
      await seite.waitForSelector("#eansicht-modal.show [data-ea-senden]");
      const zurueck = seite.url().replace(basis, "");
      await Promise.all([seite.waitForURL(/\/senden\?/), seite.click("#eansicht-modal [data-ea-senden]")]);
      pruefe(await seite.isChecked("#senden-merken"), "merken nicht vorbelegt");
      await seite.fill("#senden-an", "kanzlei@steuer.example");
      await seite.check("#inhalt-beides");
      await bild("02-senden");
      const vorher = smtp.anzahl();
      await Promise.all([seite.waitForURL((u) => !u.pathname.endsWith("/senden")), seite.click("#senden-los")]);
      await seite.waitForSelector(".alert");
      pruefe((await meldungen()).includes("gesendet an kanzlei@steuer.example"), "Meldung: " + await meldungen());
      pruefe(seite.url().replace(basis, "") === zurueck, "zurück auf " + seite.url() + " statt " + zurueck);
      await bild("03-gesendet");
      pruefe(smtp.anzahl() === vorher + 1, "keine Nachricht an der Senke");
      const m = smtp.lesen(vorher + 1, path.join(artefakte, "89-eansicht-mail-"));
      pruefe(m.an.some((a) => a.includes("kanzlei@steuer.example")), "Empfänger: " + JSON.stringify(m.an));
      const namen = m.anhaenge.map((a) => a.name);
      pruefe(namen.length === 2 && namen[0].startsWith("Eingangsrechnung") && namen[0].endsWith(".pdf") &&
        namen[1].endsWith(".xml"), "Anhänge: " + namen.join(", "));
      pruefe(m.text.includes("Anlagen:"), "Anlagenliste fehlt");
      pruefe(abfrage("SELECT value FROM settings WHERE key = 'einvoice_forward_email';") === "kanzlei@steuer.example",
        "Standard-Empfänger nicht gemerkt");
    } finally {
      smtp.abschalten(db);
    }
  });
};
