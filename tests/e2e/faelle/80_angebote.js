// Offer follow-up overview and liquidity preview: their filter choices
// send the form as soon as they change.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW } = t;

  await fall("Angebote nachverfolgen: Auswahl sendet sofort", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/offers/follow-up");
    pruefe(await seite.isVisible("text=Keine Angebote in dieser Auswahl."), "leere Liste fehlt");
    await Promise.all([seite.waitForURL(/phase=alle/), seite.selectOption("#nv-phase", "alle")]);
    pruefe(await seite.inputValue("#nv-phase") === "alle", "Phase nicht übernommen");
    const jahr = String(new Date().getFullYear() - 1);
    await Promise.all([seite.waitForURL(new RegExp("year=" + jahr)), seite.selectOption("#nv-jahr", jahr)]);
    pruefe(await seite.isVisible("text=01.01." + jahr + " – 31.12." + jahr), "Zeitraum fehlt");
    await bild("nachverfolgung");
  });

  await fall("Liquiditätsvorschau: Zeitraum sendet sofort", async () => {
    await seite.goto(basis + "/finance/liquiditaet");
    await Promise.all([seite.waitForURL(/tage=180/), seite.selectOption("#lq-tage", "180")]);
    pruefe(await seite.inputValue("#lq-tage") === "180", "Zeitraum nicht übernommen");
    pruefe(await seite.isVisible("#lq-ende"), "Endbestand fehlt");
    pruefe(await seite.isVisible("#lq-wochen"), "Wochentabelle fehlt");
    await bild("liquiditaet");
  });
};
