// An offer's road in the browser: "Neues Angebot" for a customer, an hourly
// and two material lines in the page's editor, finalised, followed up and
// accepted, taken over into a delivery note (material lines only), which is
// finalised and read back as PDF by pdftotext, and then into an invoice that
// is finalised. Each step's page shows the number and the lines the database
// holds; no mail leaves the server.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, artefakte, sql, db, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const flash = async (text) => {
    const meldung = seite.locator(".kh-flash", { hasText: text });
    pruefe(await meldung.count() > 0, "Meldung fehlt: " + text + " – da ist: " +
      (await seite.locator(".kh-flash").allTextContents()).join(" | "));
  };
  const nummer = async () => (await seite.textContent("#beleg-ueberschrift")).trim().split(/\s+/).pop();
  const idAusAdresse = (art) => Number(new RegExp(`/betriebe/${art}/(\\d+)$`).exec(seite.url())[1]);
  // The lines of the page: editor rows of an unlocked document, else the read-only table.
  const zeilen = () => seite.evaluate(() => {
    const editor = document.querySelectorAll("[data-positionen] tr[data-item-id] [name=name]");
    if (editor.length) return [...editor].map((f) => f.value);
    return [...document.querySelectorAll("#beleg-positionstabelle .beleg-pos-name")].map((s) => s.textContent.trim());
  });
  const positionenInDB = (id) => abfrage(`SELECT name FROM document_items WHERE document_id = ${id} ORDER BY position, id`)
    .split("\n").filter(Boolean).join("|");
  // A form post of the page's own kind: a data-post link the page script sends with its token.
  const postLink = async (pfad) => {
    await seite.evaluate((p) => {
      const a = document.createElement("a");
      a.id = "e2e-post";
      a.href = p;
      a.setAttribute("data-post", "");
      a.textContent = "senden";
      document.getElementById("kh-inhalt").prepend(a);
    }, pfad);
    await Promise.all([seite.waitForNavigation(), seite.click("#e2e-post")]);
  };
  // The server's day is the business day in Berlin, whatever zone the test runs in.
  const heute = t.tagBerlin();
  const morgenTag = new Date(heute + "T00:00:00Z");
  morgenTag.setUTCDate(morgenTag.getUTCDate() + 1);
  const morgen = morgenTag.toISOString().slice(0, 10);
  let angebotID = 0;
  let angebotNr = "";
  let lieferscheinID = 0;

  await fall("Angebot im Browser: Positionen im Editor, finalisieren, nachfassen, annehmen", async () => {
    verkaeuferStammdaten();
    sql(db, `INSERT INTO customers (customer_number, type, company_name, email) VALUES ('AW-1', 'company', 'Tischlerei Angebotsweg', 'buero@angebotsweg.example');
      INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city, country)
        SELECT id, 'both', 1, 'Tischlerei Angebotsweg', 'Sägeweg', '3', '34119', 'Kassel', 'DE' FROM customers WHERE customer_number = 'AW-1';`);
    await anmelden("admin", ADMIN_PW);

    // "Neues Angebot" opens a draft; the customer is picked on its page.
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/offers");
    await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+$/), seite.click("#neues-angebot")]);
    angebotID = idAusAdresse("offers");
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim().startsWith("Angebotsentwurf"), "Überschrift: " + await seite.textContent("#beleg-ueberschrift"));
    await seite.fill("#beleg-kunde-suche", "Angebotsweg");
    await seite.click("#beleg-kunde .search-results li >> text=Tischlerei Angebotsweg");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");

    // One hourly line and two material lines.
    const neu = [
      { name: "Montage vor Ort", menge: "6", einheit: "HUR", preis: "58" },
      { name: "Eichenbrett 30 mm", menge: "4", einheit: "C62", preis: "24,50" },
      { name: "Holzleim", menge: "2", einheit: "KGM", preis: "7,90" },
    ];
    for (const [i, z] of neu.entries()) {
      await seite.fill("#np-name", z.name);
      await seite.fill("#np-menge", z.menge);
      await seite.selectOption("#np-einheit", z.einheit);
      await seite.selectOption("#np-satz", { label: "19 %" });
      await seite.fill("#np-netto", z.preis);
      await seite.click("#beleg-neue-position button[type=submit]");
      await seite.waitForFunction((n) => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === n, i + 1);
    }
    // 348,00 + 98,00 + 15,80 net = 461,80; 19 % = 87,74
    await seite.waitForFunction(() => document.querySelector("[data-summe=brutto]").textContent.includes("549,54"));
    const einheiten = abfrage(`SELECT unit_code FROM document_items WHERE document_id = ${angebotID} ORDER BY position, id`);
    pruefe(einheiten.split("\n").join("|") === "HUR|C62|KGM", "Einheiten: " + einheiten);
    await bild("01-angebotsentwurf");

    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    await flash("Angebot gespeichert und finalisiert.");
    angebotNr = await nummer();
    const [dbNr, status, gesperrt] = abfrage(`SELECT document_number, status, is_locked FROM documents WHERE id = ${angebotID}`).split("|");
    pruefe(angebotNr === dbNr && status === "sent" && gesperrt === "0", `Angebot: Seite ${angebotNr}, DB ${dbNr} ${status} gesperrt=${gesperrt}`);
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim() === "Angebot " + dbNr, "Überschrift nach dem Finalisieren");
    pruefe((await zeilen()).join("|") === neu.map((z) => z.name).join("|"), "Zeilen: " + (await zeilen()).join("|"));
    pruefe(await seite.locator("#beleg-werkzeuge button:has-text('Finalisieren')").count() === 0, "Finalisieren bleibt angeboten");

    // Follow-up on the page: a contact with the next date and a note.
    const panel = seite.locator("#beleg-nachverfolgung");
    pruefe(await panel.isVisible(), "Nachverfolgung fehlt");
    await panel.locator("[name=follow_up_date]").fill(morgen);
    await panel.locator("[name=follow_up_note]").fill("Rückruf wegen Liefertermin");
    await Promise.all([seite.waitForNavigation(), panel.locator("button[value=nachgefasst]").click()]);
    await flash("Nachfassen vermerkt.");
    pruefe((await panel.textContent()).includes("1× nachgefasst, zuletzt am"), "Zähler: " + await panel.textContent());
    const nv = abfrage(`SELECT offer_follow_up_count, offer_follow_up_date, offer_follow_up_note FROM documents WHERE id = ${angebotID}`);
    pruefe(nv === `1|${morgen}|Rückruf wegen Liefertermin`, "Nachverfolgung in der DB: " + nv);
    await seite.goto(basis + "/betriebe/offers/follow-up");
    const zeile = seite.locator("tr", { has: seite.locator(`a[href="/betriebe/offers/${angebotID}"]`) });
    pruefe(await zeile.count() === 1, "Angebot fehlt in der Nachverfolgung");
    pruefe((await zeile.textContent()).includes("1×, zuletzt"), "Kontakte: " + await zeile.textContent());
    await bild("02-nachverfolgung");

    // Accepting ends the follow-up: date cleared, decision time set.
    await seite.goto(basis + "/betriebe/offers/" + angebotID);
    await postLink(`/betriebe/offers/${angebotID}/accept`);
    pruefe(seite.url() === `${basis}/betriebe/offers/${angebotID}`, "nach dem Annehmen: " + seite.url());
    const [st, wv, entschieden] = abfrage(`SELECT status, COALESCE(offer_follow_up_date, ''), COALESCE(offer_decided_at, '') FROM documents WHERE id = ${angebotID}`).split("|");
    pruefe(st === "accepted" && wv === "" && entschieden.startsWith(heute), `angenommen: ${st} ${wv} ${entschieden}`);
    const kopf = (await panel.locator("h2").textContent()).replace(/\s+/g, " ");
    pruefe(kopf.includes("angenommen"), "Abzeichen: " + kopf);
    pruefe((await panel.textContent()).includes("Entschieden am"), "Entscheidung fehlt: " + await panel.textContent());
    await bild("03-angenommen");
  });

  await fall("Angebot im Browser: Lieferschein mit den materiellen Positionen, finalisiert, PDF", async () => {
    pruefe(angebotID > 0, "kein Angebot aus dem vorigen Fall");
    await seite.goto(basis + "/betriebe/offers/" + angebotID);
    await Promise.all([seite.waitForURL(/\/betriebe\/delivery-notes\/\d+$/),
      seite.click("#beleg-werkzeuge button:has-text('In Lieferschein umwandeln')")]);
    await flash("Lieferschein aus Angebot erstellt (nur materielle Positionen).");
    lieferscheinID = idAusAdresse("delivery-notes");
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim().startsWith("Lieferscheinentwurf"), "Überschrift: " + await seite.textContent("#beleg-ueberschrift"));
    pruefe((await zeilen()).join("|") === "Eichenbrett 30 mm|Holzleim", "Lieferschein-Zeilen: " + (await zeilen()).join("|"));
    pruefe(positionenInDB(lieferscheinID) === "Eichenbrett 30 mm|Holzleim", "Zeilen in der DB: " + positionenInDB(lieferscheinID));
    pruefe(abfrage(`SELECT status FROM documents WHERE id = ${angebotID}`) === "accepted", "Angebotsstatus geändert");
    await bild("04-lieferscheinentwurf");

    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    await flash("Lieferschein gespeichert und finalisiert.");
    const lsNr = await nummer();
    const [dbNr, gesperrt] = abfrage(`SELECT document_number, is_locked FROM documents WHERE id = ${lieferscheinID}`).split("|");
    pruefe(lsNr === dbNr && gesperrt === "1", `Lieferschein: Seite ${lsNr}, DB ${dbNr} gesperrt=${gesperrt}`);
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim() === "Lieferschein " + dbNr, "Überschrift nach dem Finalisieren");
    pruefe((await zeilen()).join("|") === "Eichenbrett 30 mm|Holzleim", "Zeilen nach dem Finalisieren: " + (await zeilen()).join("|"));
    await bild("05-lieferschein");

    const href = await seite.getAttribute("#beleg-werkzeuge a[href$='/pdf']", "href");
    const antwort = await seite.request.get(basis + href);
    pruefe(antwort.status() === 200 && (antwort.headers()["content-type"] || "").includes("pdf"),
      "PDF: " + antwort.status() + " " + (await antwort.text()).slice(0, 300));
    const pdf = path.join(artefakte, "83-lieferschein.pdf");
    fs.writeFileSync(pdf, await antwort.body());
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"]).toString().replace(/\u00a0/g, " ");
    for (const erwartet of [dbNr, "Eichenbrett 30 mm", "Holzleim", "Tischlerei Angebotsweg", "Lieferschein"])
      pruefe(text.includes(erwartet), "PDF ohne " + erwartet);
    pruefe(!text.includes("Montage vor Ort"), "Stundenposition im Lieferschein-PDF");
    pruefe(!text.includes("24,50"), "Preis im Lieferschein-PDF");
  });

  await fall("Angebot im Browser: in eine Rechnung übernommen und finalisiert", async () => {
    pruefe(angebotID > 0 && lieferscheinID > 0, "kein Angebot oder Lieferschein aus den vorigen Fällen");
    // The delivery note left the offer convertible.
    await seite.goto(basis + "/betriebe/offers/" + angebotID);
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/),
      seite.click("#beleg-werkzeuge button:has-text('In Rechnung umwandeln')")]);
    await flash("Angebot in Rechnungsentwurf übernommen. Bitte prüfen und finalisieren.");
    const rechnungID = idAusAdresse("invoices");
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim().startsWith("Rechnungsentwurf"), "Überschrift: " + await seite.textContent("#beleg-ueberschrift"));
    const alle = "Montage vor Ort|Eichenbrett 30 mm|Holzleim";
    pruefe((await zeilen()).join("|") === alle, "Rechnungszeilen: " + (await zeilen()).join("|"));
    pruefe(positionenInDB(rechnungID) === alle, "Zeilen in der DB: " + positionenInDB(rechnungID));
    await seite.waitForFunction(() => document.querySelector("[data-summe=brutto]").textContent.includes("549,54"));
    pruefe(abfrage(`SELECT status FROM documents WHERE id = ${angebotID}`) === "billed", "Angebot nicht abgerechnet");
    await bild("06-rechnungsentwurf");

    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    // The reasons are read only when it failed: reading a missing element
    // would wait for the full timeout.
    if (!(await seite.isVisible("#beleg-sperrhinweis")))
      throw new Error("nicht finalisiert: " + [...(await seite.locator("#beleg-pruefung").allTextContents()),
        ...(await seite.locator(".kh-flash").allTextContents())].join(" | "));
    const reNr = await nummer();
    const [dbNr, gesperrt, brutto] = abfrage(`SELECT document_number, is_locked, printf('%.2f', total_gross) FROM documents WHERE id = ${rechnungID}`).split("|");
    pruefe(reNr === dbNr && gesperrt === "1" && brutto === "549.54", `Rechnung: Seite ${reNr}, DB ${dbNr} gesperrt=${gesperrt} ${brutto}`);
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim() === "Rechnung " + dbNr, "Überschrift nach dem Finalisieren");
    pruefe((await zeilen()).join("|") === alle, "Zeilen nach dem Finalisieren: " + (await zeilen()).join("|"));
    await bild("07-rechnung");

    // The billed offer: no further delivery note, and "angenommen" in the overview.
    await seite.goto(basis + "/betriebe/offers/" + angebotID);
    pruefe(await seite.locator("#beleg-werkzeuge button:has-text('In Lieferschein umwandeln')").count() === 0, "abgerechnetes Angebot bietet Lieferschein an");
    pruefe((await seite.textContent("#beleg-ueberschrift")).trim() === "Angebot " + angebotNr, "Angebotsnummer geändert");
    await seite.goto(basis + "/betriebe/offers/follow-up?phase=angenommen");
    const zeile = seite.locator("tr", { has: seite.locator(`a[href="/betriebe/offers/${angebotID}"]`) });
    pruefe(await zeile.count() === 1 && (await zeile.textContent()).includes("angenommen"), "Übersicht ohne das angenommene Angebot");
    await bild("08-angenommen-in-der-uebersicht");
  });
};
