// The e-invoice viewer of an incoming invoice: opened from the list in a
// modal, closed again; the PDF download; forwarding by mail from the modal's
// send link to the local SMTP sink, back on the list with the success note;
// zoom, print, check report and the preview of the attachments.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, sql, artefakte, smtp } = t;
  const { abfrage } = t;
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

  // A one-page PDF with correct cross references, and a 1×1 PNG.
  const kleinesPDF = () => {
    const objekte = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"];
    let text = "%PDF-1.4\n";
    const stellen = [];
    objekte.forEach((o, i) => { stellen.push(text.length); text += `${i + 1} 0 obj\n${o}\nendobj\n`; });
    const xref = text.length;
    text += `xref\n0 ${objekte.length + 1}\n0000000000 65535 f \n`;
    for (const st of stellen) text += String(st).padStart(10, "0") + " 00000 n \n";
    text += `trailer\n<< /Size ${objekte.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return Buffer.from(text, "latin1");
  };
  const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGP4DwQACfsD/fteaysAAAAASUVORK5CYII=", "base64");

  await fall("E-Rechnung: Zoom, Druck, Prüfbericht, Anhangsvorschau", async () => {
    const quelle = fs.readFileSync(path.join(__dirname, "..", "..", "..", "src", "xrviewer", "testdaten",
      "ubl_xrechnung.xml"), "utf8");
    const anhang = (id, mime, name, daten) => `  <cac:AdditionalDocumentReference>
    <cbc:ID>${id}</cbc:ID>
    <cac:Attachment>
      <cbc:EmbeddedDocumentBinaryObject mimeCode="${mime}" filename="${name}">${daten.toString("base64")}</cbc:EmbeddedDocumentBinaryObject>
    </cac:Attachment>
  </cac:AdditionalDocumentReference>
`;
    const xml = quelle.replace("<cbc:ID>RE-2026-0815</cbc:ID>", "<cbc:ID>RE-2026-0816</cbc:ID>")
      .replace("  <cac:ProjectReference>", anhang("Foto-1", "image/png", "foto.png", PNG) +
        anhang("Lieferschein-1", "application/pdf", "lieferschein.pdf", kleinesPDF()) + "  <cac:ProjectReference>");
    const datei = path.join(artefakte, "89-eansicht-anhaenge.xml");
    fs.writeFileSync(datei, xml);
    await seite.goto(basis + "/betriebe/incoming");
    await seite.setInputFiles("#eingang-datei", datei);
    await Promise.all([seite.waitForURL(/\/betriebe\/incoming\/\d+$/), seite.click("#eingang-upload-form button")]);
    const id = seite.url().match(/(\d+)$/)[1];

    // Scrolled into view before the click, as a user would: the page moves
    // when the report or the preview closes.
    const klick = async (sel) => {
      const l = seite.locator(sel).first();
      await l.scrollIntoViewIfNeeded();
      await l.click();
    };

    // The page: zoom from its default of 125 %, kept across visits.
    await seite.evaluate(() => window.localStorage.removeItem("kh_eansicht_zoom2"));
    await seite.goto(basis + `/betriebe/incoming/${id}/ansicht`);
    await seite.waitForSelector("#eansicht-beleg");
    const zoom = async () => ({
      wert: (await seite.textContent("#eansicht-zoom-wert")).trim(),
      transform: await seite.$eval("#eansicht-beleg", (f) => f.style.transform),
      gemerkt: await seite.evaluate(() => window.localStorage.getItem("kh_eansicht_zoom2")),
    });
    let z = await zoom();
    pruefe(z.wert === "125 %" && z.transform === "scale(1.25)", "Start-Zoom: " + JSON.stringify(z));
    await seite.click('[data-ea-zoom="groesser"]');
    await seite.click('[data-ea-zoom="groesser"]');
    z = await zoom();
    pruefe(z.wert === "145 %" && z.transform === "scale(1.45)" && z.gemerkt === "145", "größer: " + JSON.stringify(z));
    await seite.keyboard.press("-");
    pruefe((await zoom()).wert === "135 %", "Taste -: " + JSON.stringify(await zoom()));
    for (let i = 0; i < 30; i++) await seite.keyboard.press("-");
    pruefe((await zoom()).wert === "50 %", "Untergrenze: " + JSON.stringify(await zoom()));
    await seite.click('[data-ea-zoom="fit"]');
    z = await zoom();
    pruefe(z.wert === "Breite" && z.gemerkt === "fit" && /^scale\(/.test(z.transform), "Seitenbreite: " + JSON.stringify(z));
    await seite.click('[data-ea-zoom="100"]');
    await seite.reload();
    await seite.waitForSelector("#eansicht-beleg");
    pruefe((await zoom()).wert === "100 %", "nicht gemerkt: " + JSON.stringify(await zoom()));
    await bild("04-zoom");

    // The status button opens the check report; Escape closes it.
    const status = (await seite.textContent("#eansicht-status")).trim();
    pruefe(status === "Formal in Ordnung" || /Fehler|Warnung/.test(status), "Status: " + status);
    pruefe(await seite.isHidden("#eansicht-pruefung"), "Bericht von Anfang an offen");
    await seite.click("#eansicht-status");
    await seite.waitForSelector("#eansicht-pruefung", { state: "visible" });
    pruefe((await seite.getAttribute("#eansicht-status", "aria-expanded")) === "true", "aria-expanded");
    await bild("05-bericht");
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-pruefung", { state: "hidden" });

    // The attachments: text, picture and PDF in the preview, the file once.
    const abrufe = [];
    const mitschreiben = (r) => { if (r.url().includes("/anhaenge/")) abrufe.push(r.url()); };
    seite.on("request", mitschreiben);
    const vorschau = async (name) => {
      await klick(`a[data-vorschau][data-name="${name}"]`);
      await seite.waitForSelector("#eansicht-vorschau");
      pruefe(seite.url().endsWith("/ansicht"), "die Vorschau verließ die Seite");
    };
    await vorschau("aufmass.csv");
    await seite.waitForSelector("#eansicht-vorschau-text");
    pruefe((await seite.textContent("#eansicht-vorschau-text")).includes("Pos;Menge"), "CSV-Text");
    pruefe((await seite.getAttribute("#eansicht-vorschau-download", "href")).endsWith("/download"), "Download-Link");
    await bild("06-vorschau-text");
    await seite.click("#eansicht-vorschau-drucken");
    await seite.waitForFunction(() => {
      const f = document.getElementById("eansicht-druck");
      return f && f.srcdoc.includes("Pos;Menge");
    });
    await seite.click("#eansicht-vorschau-schliessen");
    await seite.waitForSelector("#eansicht-vorschau", { state: "detached" });
    await vorschau("aufmass.csv");
    await seite.waitForSelector("#eansicht-vorschau-text");
    pruefe(abrufe.filter((u) => u.includes("/anzeigen")).length === 1, "zweimal geladen: " + abrufe.join(", "));
    seite.off("request", mitschreiben);
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-vorschau", { state: "detached" });
    await vorschau("foto.png");
    await seite.waitForSelector("#eansicht-vorschau-bild");
    pruefe(await seite.$eval("#eansicht-vorschau-bild", (i) => i.complete && i.naturalWidth === 1), "Bild nicht geladen");
    await bild("07-vorschau-bild");
    const [tab] = await Promise.all([seite.context().waitForEvent("page"), seite.click("#eansicht-vorschau-tab")]);
    pruefe(/\/anhaenge\/\d+\/anzeigen$/.test(tab.url()), "neuer Tab: " + tab.url());
    await tab.close();
    await seite.keyboard.press("Escape");
    await vorschau("lieferschein.pdf");
    await seite.waitForSelector("#eansicht-vorschau-pdf");
    const pdfAntwort = await seite.request.get(basis + await seite.getAttribute("#eansicht-vorschau-pdf", "src"));
    pruefe(pdfAntwort.status() === 200 && pdfAntwort.headers()["content-type"].startsWith("application/pdf"),
      "PDF-Vorschau: " + pdfAntwort.status());
    await bild("08-vorschau-pdf");
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-vorschau", { state: "detached" });

    // Printing: the framed document's print copy goes to a frame of its own
    // in which no script runs; Ctrl+P does the same.
    const druck = async () => {
      await seite.waitForSelector("#eansicht-druck[data-geladen]", { state: "attached" });
      return seite.$eval("#eansicht-druck", (f) => ({
        src: f.getAttribute("src"), sandbox: f.getAttribute("sandbox"), text: f.contentDocument.body.textContent,
      }));
    };
    await klick("#eansicht-drucken");
    let d = await druck();
    pruefe(d.src === `/betriebe/incoming/${id}/ansicht/beleg?druck=1` && d.text.includes("RE-2026-0816") &&
      !/allow-scripts/.test(d.sandbox), "Druck: " + JSON.stringify({ src: d.src, sandbox: d.sandbox }));
    const kopie = await seite.request.get(basis + d.src);
    const csp = kopie.headers()["content-security-policy"] || "";
    pruefe(!csp.includes("script-src") && csp.includes("sandbox allow-same-origin allow-modals"), "CSP der Druckkopie: " + csp);
    await seite.evaluate(() => document.getElementById("eansicht-druck").remove());
    await seite.keyboard.press("Control+P");
    d = await druck();
    pruefe(d.text.includes("RE-2026-0816"), "Strg+P druckt nicht den Beleg");

    // In the modal: Escape closes the report first, then the modal.
    await seite.goto(basis + `/betriebe/incoming/${id}`);
    await seite.click(`a[data-eansicht][href="/betriebe/incoming/${id}/ansicht"]`);
    await seite.waitForSelector("#eansicht-modal.show #eansicht-beleg");
    await seite.click("#eansicht-modal #eansicht-status");
    await seite.waitForSelector("#eansicht-modal #eansicht-pruefung", { state: "visible" });
    await seite.click("#eansicht-modal [data-ea-zoom=\"groesser\"]");
    pruefe((await seite.textContent("#eansicht-modal #eansicht-zoom-wert")).trim() === "110 %", "Zoom im Modal");
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-modal #eansicht-pruefung", { state: "hidden" });
    pruefe(await seite.isVisible("#eansicht-modal"), "Escape schloss das Modal vor dem Bericht");
    await seite.click('#eansicht-modal a[data-vorschau][data-name="aufmass.csv"]');
    await seite.waitForSelector("#eansicht-modal #eansicht-vorschau #eansicht-vorschau-text");
    await bild("09-modal-vorschau");
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-vorschau", { state: "detached" });
    pruefe(await seite.isVisible("#eansicht-modal"), "Escape schloss das Modal vor der Vorschau");
    await seite.keyboard.press("Escape");
    await seite.waitForSelector("#eansicht-modal", { state: "hidden" });
  });
};
