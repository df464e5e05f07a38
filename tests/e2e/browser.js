// The browser the tests drive: Chromium's headless shell renders with the
// same engine as the full browser at a little more than half its CPU (one
// part of the walks: 156 s of CPU with the browser, 90 s with the shell);
// the full browser where the shell is not installed. KH_CHROMIUM names
// another one.
const fs = require("fs");

function browserPfad() {
  if (process.env.KH_CHROMIUM) return process.env.KH_CHROMIUM;
  return fs.existsSync("/usr/bin/chromium-headless-shell") ? "/usr/bin/chromium-headless-shell" : "/usr/bin/chromium";
}

module.exports = { browserPfad };
