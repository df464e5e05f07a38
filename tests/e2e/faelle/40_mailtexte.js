// Mail texts on the settings page (preview, placeholder buttons, save and
// reset), the procedure documentation and the categories of the browser
// download folder.
"use strict";

module.exports = async (t) => {
  const { seite, basis, fall, pruefe, bild, anmelden, ADMIN_PW } = t;
  const texte = basis + "/settings?tab=email&emailtab=texte";

  await fall("Mailtexte: Vorschau, Platzhalter und Speichern", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(texte);
    const karte = seite.locator("#vorlage-offer_email");
    pruefe(await karte.count() === 1, "Karte des Angebots fehlt");
    await karte.locator("summary").click();
    const vorschau = karte.locator(".kh-vorlage-vorschau");
    pruefe((await vorschau.textContent()).includes("Angebot AN-2026-00042"), "Vorschau-Betreff mit Beispielwerten fehlt");
    pruefe((await vorschau.textContent()).includes("gültig bis 10.12.2026"), "Beispieldatum fehlt");

    // A placeholder button inserts at the cursor of the field that last had the focus.
    const betreff = karte.locator("input[name=betreff]");
    await betreff.fill("Angebot  für Sie");
    await betreff.focus();
    await betreff.evaluate((el) => el.setSelectionRange(8, 8));
    await karte.locator("[data-kh-platzhalter=belegnummer]").click();
    pruefe(await betreff.inputValue() === "Angebot {{belegnummer}} für Sie", "Betreff: " + await betreff.inputValue());
    pruefe(await betreff.evaluate((el) => el.selectionStart) === 23, "Cursor steht nicht hinter dem Platzhalter");
    const text = karte.locator("textarea[name=text]");
    await text.fill("Hallo ,\nIhr Angebot.");
    await text.focus();
    await text.evaluate((el) => el.setSelectionRange(6, 6));
    await karte.locator("[data-kh-platzhalter=name]").click();
    pruefe(await text.inputValue() === "Hallo {{name}},\nIhr Angebot.", "Text: " + await text.inputValue());
    await bild("bearbeiten");

    await Promise.all([seite.waitForNavigation(), karte.locator("button[value=speichern]").click()]);
    pruefe(seite.url().endsWith("#vorlage-offer_email"), "Anker fehlt: " + seite.url());
    pruefe(await seite.isVisible(".kh-flash >> text=„Angebot“ gespeichert."), "Erfolgsmeldung fehlt");
    const neu = seite.locator("#vorlage-offer_email");
    pruefe(await neu.evaluate((el) => el.open) === true, "Karte aus dem Anker ist nicht geöffnet");
    pruefe(await neu.locator(".badge", { hasText: "angepasst" }).count() === 1, "Kennzeichen angepasst fehlt");
    const v = await neu.locator(".kh-vorlage-vorschau").textContent();
    pruefe(v.includes("Angebot AN-2026-00042 für Sie"), "Vorschau-Betreff: " + v);
    pruefe(v.includes("Hallo Muster Bau GmbH,"), "Vorschau-Text: " + v);
    await bild("gespeichert");

    // Back to the default after the confirmation.
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), neu.locator("button[value=vorgabe]").click()]);
    pruefe(await seite.isVisible(".kh-flash >> text=„Angebot“ auf die Vorgabe zurückgesetzt."), "Rücksetzmeldung fehlt");
    pruefe(await seite.locator("#vorlage-offer_email .badge", { hasText: "Vorgabe" }).count() === 1, "Vorgabe-Kennzeichen fehlt");
  });

  await fall("Verfahrensdokumentation", async () => {
    await seite.goto(basis + "/settings/verfahrensdokumentation");
    pruefe((await seite.textContent("h1")).includes("Verfahrensdokumentation (GoBD)"), "Überschrift fehlt");
    pruefe(await seite.isVisible("text=keine im Protokoll – bitte Datensicherung einrichten"), "Sicherungszeile fehlt");
    await seite.fill("#vd_kontrollen", "Monatlicher Bankabgleich\nVier-Augen-Prinzip");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-vd-bearbeiten button[type=submit]")]);
    pruefe(await seite.isVisible(".kh-flash >> text=Verfahrensdokumentation gespeichert."), "Meldung fehlt");
    pruefe(await seite.isVisible("text=organisatorische Angaben zuletzt bearbeitet am"), "Bearbeitungsdatum fehlt");
    pruefe(await seite.isVisible("text=Vier-Augen-Prinzip"), "Freitext fehlt");
    // In print only the document itself is left.
    await seite.emulateMedia({ media: "print" });
    pruefe(!(await seite.isVisible(".kh-seitenleiste")), "Seitenleiste im Druck sichtbar");
    pruefe(!(await seite.isVisible(".kh-vd-bearbeiten")), "Bearbeiten-Karte im Druck sichtbar");
    await bild("verfahrensdoku-druck");
    await seite.emulateMedia({ media: "screen" });
  });

  await fall("Download-Ordner: Kategorien", async () => {
    const r = await seite.evaluate(() => {
      const k = window.KhFsDownload;
      const link = (href, attr) => {
        const a = document.createElement("a");
        a.href = href;
        if (attr) a.setAttribute(attr[0], attr[1]);
        return k.downloadCategoryFor(a, href);
      };
      return {
        da: !!k,
        rechnung: link("/betriebe/invoices/5/pdf"),
        gutschrift: link("/betriebe/invoices/5/credit-note/pdf"),
        datev: link("/finance/datev-export/download"),
        backup: link("/backup/files/x.zip"),
        sonst: link("/irgendwo/datei.csv"),
        vorschau: link("/betriebe/invoices/5/preview"),
        pdfVorschau: link("/betriebe/invoices/5/pdf-preview"),
        seite: link("/exports"),
        aus: link("/betriebe/invoices/5/pdf", ["data-fsdownload", "off"]),
        explizit: link("/x", ["data-fsdownload", "projekte"]),
        fremd: link("https://example.org/a.pdf"),
        ordner: Object.keys(k.SUBFOLDERS).length,
      };
    });
    pruefe(r.da, "KhFsDownload fehlt");
    const erwartet = {
      rechnung: "rechnungen", gutschrift: "gutschriften", datev: "exporte", backup: "sicherungen", sonst: "sonstiges",
      vorschau: null, pdfVorschau: null, seite: null, aus: null, explizit: "projekte", fremd: null, ordner: 14,
    };
    for (const [k, w] of Object.entries(erwartet)) pruefe(r[k] === w, `${k}: ${r[k]} statt ${w}`);
  });
};
