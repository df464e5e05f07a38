// An invoice that stays right, in the browser: a customer with 30 days'
// payment term gets a due date 30 days after the invoice date, the due date
// follows a new invoice date until one is typed, the draft PDF says
// "Entwurf" and carries no payment code (zbarimg finds none), the cash
// discount of the customer is offered but stays removable, and the final
// PDF, UBL and CII name the due date. After the business is renamed and the
// invoice paid, PDF and XML are byte for byte the ones issued.
"use strict";

const { execFileSync } = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, artefakte, sql, db, verkaeuferStammdaten } = t;
  let belegUrl = "";
  // The invoice carries dates of December 2026, whatever year the clock shows:
  // its fiscal year is laid on (a year before the installation's first one is
  // not laid on by itself).
  sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '2026', '2026-01-01', '2026-12-31'
    WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '2026-06-30' AND end_date >= '2026-06-30');`);
  const hash = (b) => crypto.createHash("sha256").update(b).digest("hex");
  const holen = async (pfad) => {
    const r = await seite.request.get(basis + pfad);
    pruefe(r.status() === 200, pfad + ": " + r.status() + " " + (await r.text()).slice(0, 300));
    return r.body();
  };
  const pdfText = (name, bytes) => {
    const datei = path.join(artefakte, name);
    fs.writeFileSync(datei, bytes);
    return { datei, text: execFileSync("pdftotext", ["-layout", datei, "-"]).toString().replace(/\u00a0/g, " ") };
  };
  const codes = (datei) => {
    execFileSync("pdftoppm", ["-r", "150", "-png", datei, datei]);
    let gefunden = "";
    for (const f of fs.readdirSync(path.dirname(datei)).filter((n) => n.startsWith(path.basename(datei) + "-") && n.endsWith(".png"))) {
      try {
        gefunden += execFileSync("zbarimg", ["--quiet", "--raw", path.join(path.dirname(datei), f)], { stdio: ["ignore", "pipe", "ignore"] }).toString();
      } catch (e) {
        // zbarimg exits with 4 when a page has no code
      }
    }
    return gefunden;
  };

  await fall("Beleg bleibt richtig: Fälligkeit nach Zahlungsziel des Kunden", async () => {
    verkaeuferStammdaten();
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/customers/new");
    await seite.selectOption("#type", "company");
    await seite.fill("#company_name", "Dreißig Tage GmbH");
    await seite.fill("#email", "buero@dreissig.example");
    await seite.fill("#street", "Zielweg");
    await seite.fill("#house_number", "30");
    await seite.fill("#zip_code", "34117");
    await seite.fill("#city", "Kassel");
    await seite.fill("#default_payment_terms_days", "30");
    await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit/), seite.click("#kunde-speichern")]);
    sql(db, "UPDATE customers SET default_skonto_pct = 2, default_skonto_days = 10 WHERE company_name = 'Dreißig Tage GmbH'");

    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    belegUrl = seite.url();
    await seite.fill("#beleg-kunde-suche", "Dreißig");
    await seite.click("#beleg-kunde .search-results li >> text=Dreißig Tage GmbH");
    // The page takes the customer's term over from the server's answer.
    await seite.waitForSelector("#k-due[data-faelligkeit-tage='30']", { state: "attached" });
    await seite.fill("#k-date", "2026-12-01");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe(await seite.inputValue("#k-due") === "2026-12-31", "Fälligkeit nach Kundenwahl: " + await seite.inputValue("#k-due"));

    // The due date follows the invoice date in the page, and after saving.
    await seite.fill("#k-date", "2026-12-10");
    await seite.dispatchEvent("#k-date", "change");
    pruefe(await seite.inputValue("#k-due") === "2027-01-09", "Fälligkeit folgt nicht: " + await seite.inputValue("#k-due"));
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe(await seite.inputValue("#k-due") === "2027-01-09", "Fälligkeit gespeichert: " + await seite.inputValue("#k-due"));
    // One the user types stays.
    await seite.fill("#k-due", "2027-02-01");
    await seite.fill("#k-date", "2026-12-05");
    await seite.dispatchEvent("#k-date", "change");
    pruefe(await seite.inputValue("#k-due") === "2027-02-01", "eigene Fälligkeit überschrieben");
    await seite.fill("#k-date", "2026-12-10");
    await seite.fill("#k-due", "2027-01-09");

    // The customer's cash discount is offered, not forced: taken over, then removed.
    pruefe(await seite.inputValue("#k-spct") === "0", "Skonto vorbelegt: " + await seite.inputValue("#k-spct"));
    await seite.click("[data-kh-skonto-pct]");
    pruefe(await seite.inputValue("#k-spct") === "2" && await seite.inputValue("#k-sdays") === "10", "Skonto nicht übernommen");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe(await seite.inputValue("#k-spct") === "2", "Skonto nicht gespeichert");
    await seite.fill("#k-spct", "0");
    await seite.fill("#k-sdays", "0");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe(await seite.inputValue("#k-spct") === "0", "Skonto lässt sich nicht entfernen: " + await seite.inputValue("#k-spct"));
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    pruefe(await seite.inputValue("#k-spct") === "0", "Skonto kommt beim Speichern zurück");

    await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");
    await seite.fill("#np-name", "Eichentisch");
    await seite.fill("#np-menge", "1");
    await seite.selectOption("#np-satz", { label: "19 %" });
    await seite.fill("#np-netto", "600");
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);
    await bild("01-entwurf");
  });

  await fall("Beleg bleibt richtig: Entwurfs-PDF ohne Zahlcode", async () => {
    pruefe(belegUrl !== "", "kein Beleg aus dem vorigen Fall");
    const id = belegUrl.split("/").pop();
    const { datei, text } = pdfText("86-entwurf.pdf", await holen("/betriebe/invoices/" + id + "/pdf"));
    pruefe(text.includes("(Entwurf)") && text.includes("ENTWURF"), "kein Entwurf: " + text.slice(0, 400));
    pruefe(codes(datei) === "", "Zahlcode im Entwurf");
    execFileSync("qpdf", ["--check", datei]);
  });

  await fall("Beleg bleibt richtig: finale Dateien mit Fälligkeit, unverändert nach Umbenennung und Zahlung", async () => {
    pruefe(belegUrl !== "", "kein Beleg aus dem vorigen Fall");
    const id = belegUrl.split("/").pop();
    await seite.goto(belegUrl);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    if (!(await seite.isVisible("#beleg-sperrhinweis")))
      throw new Error("nicht finalisiert: " + [...(await seite.locator("#beleg-pruefung").allTextContents()),
        ...(await seite.locator(".alert").allTextContents())].join(" | "));
    const pdf = await holen("/betriebe/invoices/" + id + "/pdf");
    const ubl = await holen("/betriebe/invoices/" + id + "/xrechnung");
    const cii = await holen("/betriebe/invoices/" + id + "/xrechnung?syntax=cii");
    const { datei, text } = pdfText("86-final.pdf", pdf);
    execFileSync("qpdf", ["--check", datei]);
    pruefe(text.includes("09.01.2027"), "Fälligkeit fehlt im PDF: " + text.slice(0, 600));
    pruefe(!text.includes("ENTWURF"), "finale Rechnung als Entwurf markiert");
    pruefe(codes(datei).startsWith("BCD"), "kein Zahlcode auf der finalen Rechnung");
    pruefe(ubl.toString().includes("<cbc:DueDate>2027-01-09</cbc:DueDate>"), "UBL DueDate");
    pruefe(/DueDateDateTime>\s*<udt:DateTimeString format="102">20270109</.test(cii.toString()), "CII DueDate");
    const dateien = [path.join(artefakte, "86-ubl.xml"), path.join(artefakte, "86-cii.xml")];
    fs.writeFileSync(dateien[0], ubl);
    fs.writeFileSync(dateien[1], cii);
    const pruefung = execFileSync("/work/shared/validators/einvoice-check.sh", dateien, { timeout: 240000 }).toString();
    pruefe(!pruefung.includes("[exit-fehler]"), pruefung);

    // Renamed, new bank account, paid in full: the issued files stay.
    // Only the invoice's business: the walks after this one still know the others by name.
    sql(db, "UPDATE betriebe SET name = 'Umbenannt AG', legal_name = 'Umbenannt AG', bank_iban = 'DE89370400440532013000' " +
      "WHERE id = (SELECT betrieb_id FROM documents WHERE id = " + id + ")");
    const gross = text.match(/Gesamtbetrag[^\d]*([\d.]+,\d\d)/);
    await seite.goto(belegUrl);
    const zahlung = seite.locator("#beleg-zahlung-form");
    if (await zahlung.count()) {
      await seite.fill("#beleg-zahlung-form input[name=amount]", gross ? gross[1] : "714,00");
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    }
    const nachher = [await holen("/betriebe/invoices/" + id + "/pdf"), await holen("/betriebe/invoices/" + id + "/xrechnung"),
      await holen("/betriebe/invoices/" + id + "/xrechnung?syntax=cii")];
    pruefe(hash(nachher[0]) === hash(pdf), "PDF nach Umbenennung und Zahlung verändert");
    pruefe(hash(nachher[1]) === hash(ubl) && hash(nachher[2]) === hash(cii), "XRechnung nach Umbenennung verändert");
    pruefe(!pdfText("86-nachher.pdf", nachher[0]).text.includes("bereits beglichen"), "Zahlstand im ausgestellten PDF");
    await bild("02-final");
  });
};
