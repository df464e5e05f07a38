// Document preview: the zoom tools replace the PDF frame by one with the new
// zoom in its address, step through the fixed levels and keep the choice
// for the next preview.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;

  await fall("Belegvorschau: Zoom ersetzt den Rahmen und bleibt gespeichert", async () => {
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, status, is_locked, document_date,
      subtotal_net, tax_total, total_gross) VALUES (1, 'invoice', 'RE-E2E-1', 'open', 1, '2026-03-02', 100, 19, 119);`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/invoices");
    const nummer = t.abfrage("SELECT id FROM documents WHERE document_number = 'RE-E2E-1'");
    await seite.goto(basis + "/betriebe/documents/" + nummer + "/vorschau");
    const rahmen = () => seite.getAttribute("iframe.kh-belegvorschau-rahmen", "src");
    pruefe((await rahmen()).endsWith("/pdf-preview#toolbar=0&navpanes=0&zoom=125"), "Anfang: " + await rahmen());
    pruefe(await seite.getAttribute("a[data-fsdownload]", "href") === "/betriebe/invoices/" + nummer + "/pdf?zugferd=1",
      "Download ohne ZUGFeRD");
    await seite.click("[data-vorschau-zoom=groesser]");
    pruefe((await rahmen()).endsWith("zoom=150"), "größer: " + await rahmen());
    await seite.click("[data-vorschau-zoom=kleiner]");
    await seite.click("[data-vorschau-zoom=kleiner]");
    pruefe((await rahmen()).endsWith("zoom=110"), "kleiner: " + await rahmen());
    await seite.click("[data-vorschau-zoom=page-width]");
    pruefe((await rahmen()).endsWith("zoom=page-width"), "Seitenbreite: " + await rahmen());
    await bild("seitenbreite");
    // The next preview opens with the kept zoom.
    await seite.reload();
    pruefe((await rahmen()).endsWith("zoom=page-width"), "nicht behalten: " + await rahmen());
  });
};
