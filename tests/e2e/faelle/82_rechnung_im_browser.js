// A new invoice from start to payment in the browser: a customer created in
// the form, "Neue Rechnung" with the customer picked from the search list,
// lines added in the page's line editor at 19 % and 7 % (German numbers),
// the editor's totals against the server's after a reload, finalising, the
// PDF read by pdftotext, the mail from the page's mail form received by the
// local SMTP sink (its PDF with the embedded XRechnung), the XRechnung
// downloads checked by the e-invoice rules, and the full payment that makes
// it "bezahlt" and moves it from the list tab "Offen" to "Bezahlt".
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, artefakte, sql, db, smtp, verkaeuferStammdaten } = t;
  const summen = () => seite.evaluate(() => {
    const s = (k) => document.querySelector(`[data-summe=${k}]`).textContent.replace(/\u00a0/g, " ").trim();
    return { netto: s("netto"), steuer: s("steuer"), brutto: s("brutto") };
  });
  let belegUrl = "";
  let nummer = "";
  // The rows of the invoice list under one status tab, by document number.
  const listeImReiter = async (reiter) => {
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForNavigation(), seite.click(`.kh-statusreiter a:has-text('${reiter}')`)]);
    return seite.$$eval("#belegliste tbody tr[data-id] td.kh-belegnummer", (z) => z.map((x) => x.textContent.trim()));
  };

  await fall("Rechnung im Browser: Kunde, Positionen im Editor, Summen", async () => {
    verkaeuferStammdaten();
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/customers/new");
    await seite.selectOption("#type", "company");
    await seite.fill("#company_name", "Schreinerei Belegweg");
    await seite.fill("#email", "buero@belegweg.example");
    await seite.fill("#street", "Hobelgasse");
    await seite.fill("#house_number", "7");
    await seite.fill("#zip_code", "34117");
    await seite.fill("#city", "Kassel");
    await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit/), seite.click("#kunde-speichern")]);
    pruefe(await seite.isVisible("text=Kunde gespeichert."), "Kunde nicht gespeichert");

    // By keyboard the new-invoice page starts on its button, not on the page.
    await seite.goto(basis + "/betriebe/invoices/new");
    pruefe(await seite.evaluate(() => document.activeElement && document.activeElement.id) === "entwurf-anlegen",
      "„Rechnung anlegen“ nicht fokussiert");

    // "Neue Rechnung" posts a provisional draft; the customer is picked on
    // its page, whose search field has the focus.
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    belegUrl = seite.url();
    const kundeFokussiert = await seite.waitForFunction(
      () => document.activeElement && document.activeElement.id === "beleg-kunde-suche", null, { timeout: 5000 })
      .then(() => true, () => false);
    pruefe(kundeFokussiert, "„Kunde:“ nicht fokussiert");
    await seite.fill("#beleg-kunde-suche", "Belegweg");
    await seite.click("#beleg-kunde .search-results li >> text=Schreinerei Belegweg");
    pruefe(Number(await seite.inputValue("#beleg-kunde-id")) > 0, "Kunde nicht gewählt");
    await bild("01-neue-rechnung");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe((await seite.inputValue("#beleg-kunde-suche")).includes("Schreinerei Belegweg"), "Kunde fehlt auf dem Beleg");
    await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");

    // Three lines: 2 × 1.234,50 at 19 %, 3 × 9,99 with 10 % at 7 %, 1 × 100 at 19 %.
    const neu = [
      { name: "Eichentisch", menge: "2", preis: "1.234,50", rabatt: "", satz: "19" },
      { name: "Holzschrauben", menge: "3", preis: "9,99", rabatt: "10", satz: "7" },
      { name: "Lieferung", menge: "1", preis: "100", rabatt: "", satz: "19" },
    ];
    for (const [i, z] of neu.entries()) {
      await seite.fill("#np-name", z.name);
      await seite.fill("#np-menge", z.menge);
      await seite.selectOption("#np-satz", { label: z.satz + " %" });
      await seite.fill("#np-netto", z.preis);
      await seite.fill("#np-rabatt", z.rabatt);
      await seite.click("#beleg-neue-position button[type=submit]");
      await seite.waitForFunction((n) => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === n, i + 1);
    }
    // Editor preview: 2.469,00 + 26,97 + 100,00 net; tax 469,11 + 1,89 + 19,00.
    await seite.waitForFunction(() => document.querySelector("[data-summe=brutto]").textContent.includes("3.085,97"));
    const lokal = await summen();
    pruefe(lokal.netto === "2.595,97 €" && lokal.steuer === "490,00 €" && lokal.brutto === "3.085,97 €",
      "Editor: " + JSON.stringify(lokal));
    await bild("02-positionen");

    // A change in a row saves itself; a deleted row leaves the sums.
    const schrauben = seite.locator("[data-positionen] tr[data-item-id]").nth(1);
    const gespeichert = seite.waitForResponse((r) => /\/items\/\d+\/edit$/.test(r.url()) && r.status() === 200);
    await schrauben.locator("[name=quantity]").fill("4");
    await gespeichert;
    await seite.waitForFunction(() => document.querySelector("[data-summe=brutto]").textContent.includes("3.095,59"));
    const lieferung = seite.locator("[data-positionen] tr[data-item-id]").nth(2);
    seite.once("dialog", (d) => d.accept());
    await lieferung.locator("[data-zeile-loeschen]").click();
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 2);
    // 2.469,00 + 35,96 net; tax 469,11 + 2,52
    await seite.waitForFunction(() => document.querySelector("[data-summe=brutto]").textContent.includes("2.976,59"));
    const vorher = await summen();

    await seite.reload();
    const server = await summen();
    pruefe(JSON.stringify(server) === JSON.stringify(vorher), "Server " + JSON.stringify(server) + " / Editor " + JSON.stringify(vorher));
    pruefe(server.netto === "2.504,96 €" && server.steuer === "471,63 €" && server.brutto === "2.976,59 €",
      "Server: " + JSON.stringify(server));
    const namen = await seite.$$eval("[data-positionen] tr[data-item-id] [name=name]", (f) => f.map((x) => x.value));
    pruefe(namen.join("|") === "Eichentisch|Holzschrauben", "Zeilen: " + namen.join("|"));
    await bild("03-nach-neuladen");
  });

  await fall("Rechnung im Browser: finalisieren, PDF", async () => {
    pruefe(belegUrl !== "", "kein Beleg aus dem vorigen Fall");
    await seite.goto(belegUrl);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    await bild("04-finalisiert");
    // The reasons are read only when it failed: reading a missing element
    // would wait for the full timeout.
    if (!(await seite.isVisible("#beleg-sperrhinweis")))
      throw new Error("nicht finalisiert: " + [...(await seite.locator("#beleg-pruefung").allTextContents()),
        ...(await seite.locator(".alert").allTextContents())].join(" | "));
    nummer = (await seite.textContent("#beleg-ueberschrift")).trim().split(/\s+/).pop();

    // The PDF behind the page's button, fetched in the signed-in session.
    const href = await seite.getAttribute("#beleg-werkzeuge a[href*='/pdf']", "href");
    const antwort = await seite.request.get(basis + href);
    pruefe(antwort.status() === 200 && (antwort.headers()["content-type"] || "").includes("pdf"), "PDF: " + antwort.status() + " " + (await antwort.text()).slice(0, 300));
    const pdf = path.join(artefakte, "82-rechnung.pdf");
    fs.writeFileSync(pdf, await antwort.body());
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"]).toString().replace(/\u00a0/g, " ");
    for (const erwartet of ["Eichentisch", "Holzschrauben", "2.976,59", "469,11", "2,52", nummer]) {
      pruefe(text.includes(erwartet), "PDF ohne " + erwartet);
    }
    pruefe(/19\s?%/.test(text) && /7\s?%/.test(text), "PDF ohne beide Sätze");
    pruefe(!text.includes("Lieferung"), "gelöschte Zeile im PDF");
  });

  await fall("Rechnung im Browser: per E-Mail an die Senke, XRechnung geprüft", async () => {
    pruefe(nummer !== "", "keine finalisierte Rechnung aus dem vorigen Fall");
    smtp.einrichten(db, "rechnung@nordwerk.example");
    const vorher = smtp.anzahl();
    await seite.goto(belegUrl);
    await Promise.all([seite.waitForURL(/\/betriebe\/documents\/\d+\/email$/), seite.click("#beleg-werkzeuge a:has-text('E-Mail')")]);
    pruefe(await seite.inputValue("#to_email") === "buero@belegweg.example", "Empfänger: " + await seite.inputValue("#to_email"));
    const betreff = await seite.inputValue("#subject");
    pruefe(betreff.includes(nummer), "Betreff ohne Nummer: " + betreff);
    // A new customer has no preference: the system default, the ZUGFeRD PDF.
    pruefe(await seite.inputValue("#versandformat") === "zugferd", "Format: " + await seite.inputValue("#versandformat"));
    // The text's words for the attachment follow the format chosen, and back.
    const zugferdWorte = "als ZUGFeRD-PDF (mit eingebetteter XRechnung)";
    pruefe((await seite.inputValue("#body")).includes(zugferdWorte), "Text: " + await seite.inputValue("#body"));
    await seite.selectOption("#versandformat", "pdf");
    const nurPdf = await seite.inputValue("#body");
    pruefe(nurPdf.includes("als PDF-Datei") && !nurPdf.includes("XRechnung"), "Text bei „Nur PDF“: " + nurPdf);
    await seite.selectOption("#versandformat", "zugferd");
    pruefe((await seite.inputValue("#body")).includes(zugferdWorte), "Text zurück: " + await seite.inputValue("#body"));
    await bild("06-mailformular");
    await Promise.all([seite.waitForURL(/mail_success=1/), seite.click("#mail-senden")]);
    await bild("07-mail-versendet");
    const hinweis = (await seite.textContent("#beleg-mail-ok")).replace(/\s+/g, " ");
    pruefe(hinweis.includes("buero@belegweg.example (ZUGFeRD-PDF (XRechnung eingebettet))"), "Hinweis: " + hinweis);
    pruefe(await seite.isVisible("text=/Per E-Mail versendet: .* an buero@belegweg\\.example/"), "Versand nicht auf der Seite");

    pruefe(smtp.anzahl() === vorher + 1, "Nachrichten an der Senke: " + (smtp.anzahl() - vorher));
    const m = smtp.lesen(vorher + 1, path.join(artefakte, "82-mail-"));
    pruefe(JSON.stringify(m.an) === JSON.stringify(["buero@belegweg.example"]), "Umschlag: " + m.an.join(","));
    pruefe(m.von[0] === "rechnung@nordwerk.example", "Absender: " + m.von[0]);
    pruefe(m.kopf.Subject === betreff, "Betreff: " + m.kopf.Subject);
    pruefe(m.kopf.To.includes("buero@belegweg.example") && !m.kopf.Cc && !m.kopf.Bcc, "Köpfe: " + JSON.stringify(m.kopf));
    const pdfName = "Rechnung_" + nummer.replace(/[^A-Za-z0-9_-]+/g, "_").replace(/^_+|_+$/g, "") + ".pdf";
    pruefe(m.anhaenge.length === 1 && m.anhaenge[0].name === pdfName && m.anhaenge[0].typ === "application/pdf",
      "Anhänge: " + JSON.stringify(m.anhaenge));
    // The list of attachments stands in the text, above the closing formula.
    pruefe(m.text.includes("- " + pdfName), "Anlagenliste fehlt: " + m.text.slice(0, 500));
    const mailPdf = m.anhaenge[0].datei;
    const mailText = execFileSync("pdftotext", ["-layout", mailPdf, "-"]).toString().replace(/\u00a0/g, " ");
    pruefe(mailText.includes(nummer) && mailText.includes("2.976,59"), "PDF der Mail ohne Nummer oder Summe");
    // ZUGFeRD: the XRechnung in CII travels inside the PDF.
    const eingebettet = execFileSync("pdfdetach", ["-list", mailPdf]).toString();
    pruefe(/\.xml/i.test(eingebettet), "keine XML im PDF: " + eingebettet);
    const ciiDatei = path.join(artefakte, "82-mail-eingebettet.xml");
    execFileSync("pdfdetach", ["-save", "1", "-o", ciiDatei, mailPdf]);
    const cii = fs.readFileSync(ciiDatei, "utf8");
    pruefe(/<(\w+:)?CrossIndustryInvoice[\s>]/.test(cii) && cii.includes(nummer) && cii.includes("2976.59"),
      "eingebettete XML: " + cii.slice(0, 300));

    // The XRechnung buttons of the page, in UBL and CII, fetched in the
    // session; the rules checker reads both at once (one JVM start).
    const dateien = [];
    for (const syntax of ["ubl", "cii"]) {
      const href = await seite.getAttribute(`#beleg-werkzeuge a[href*='/xrechnung?syntax=${syntax}']`, "href");
      const r = await seite.request.get(basis + href);
      pruefe(r.status() === 200 && (r.headers()["content-type"] || "").includes("xml"), syntax + ": " + r.status());
      const xml = (await r.body()).toString("utf8");
      const wurzel = syntax === "ubl" ? /<(\w+:)?Invoice[\s>]/ : /<(\w+:)?CrossIndustryInvoice[\s>]/;
      pruefe(wurzel.test(xml) && xml.includes(">" + nummer + "<") && xml.includes("2976.59"), syntax + ": " + xml.slice(0, 300));
      const datei = path.join(artefakte, `82-xrechnung-${syntax}.xml`);
      fs.writeFileSync(datei, xml);
      dateien.push(datei);
    }
    let bericht;
    try {
      bericht = execFileSync("/work/shared/validators/einvoice-check.sh", [...dateien, ciiDatei], { timeout: 240000 }).toString();
    } catch (e) {
      throw new Error("E-Rechnungsprüfung: " + (e.stdout || "") + (e.stderr || ""));
    }
    pruefe((bericht.match(/: ok/g) || []).length === 3, "E-Rechnungsprüfung: " + bericht);
    smtp.abschalten(db);
  });

  await fall("Rechnung im Browser: Zahlung, Reiter Offen und Bezahlt", async () => {
    pruefe(nummer !== "", "keine finalisierte Rechnung aus dem vorigen Fall");
    let offen = await listeImReiter("Offen");
    let bezahlt = await listeImReiter("Bezahlt");
    pruefe(offen.includes(nummer) && !bezahlt.includes(nummer), "vor der Zahlung: offen " + offen + " / bezahlt " + bezahlt);

    await seite.goto(belegUrl);
    await seite.fill("#beleg-zahlung-form [name=amount]", "2.976,59");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    await bild("05-bezahlt");
    pruefe((await seite.textContent("#beleg-status")).trim() === "bezahlt", "Status: " + await seite.textContent("#beleg-status"));
    pruefe((await seite.textContent("#summe-offen")).replace(/\u00a0/g, " ").trim() === "0,00 €", "offen bleibt");

    offen = await listeImReiter("Offen");
    bezahlt = await listeImReiter("Bezahlt");
    await bild("08-reiter-bezahlt");
    pruefe(bezahlt.includes(nummer) && !offen.includes(nummer), "nach der Zahlung: offen " + offen + " / bezahlt " + bezahlt);
  });
};
