// Checks what the window shows for faults a keyboard or screen-reader user meets, with the axe
// engine from the pages' own packages; only serious and critical ones fail a journey.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ENGINE = join(dirname(fileURLToPath(import.meta.url)), "../../../web/node_modules/axe-core/axe.min.js");
const FAILING = new Set(["serious", "critical"]);
let engine;

function engineSource() {
  engine ??= readFileSync(ENGINE, "utf8");
  return engine;
}

// The serious and critical findings on the page `session` shows, one line each.
export async function accessFaults(session) {
  const loaded = await session.execute("return typeof window.axe === 'object'");
  if (!loaded) await session.execute(`${engineSource()}\nreturn true;`);
  const violations = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     axe.run(document, { resultTypes: ["violations"] }).then(
       (result) => done(result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(" ")) }))),
       (error) => done([{ id: "axe-error", impact: "critical", help: String(error), targets: [] }]),
     );`,
  );
  return violations
    .filter((violation) => FAILING.has(violation.impact))
    .map((violation) => `${violation.impact} ${violation.id} (${violation.help}): ${violation.targets.slice(0, 5).join(", ")}`);
}

export async function assertAccessible(session, where) {
  assert.deepEqual(await accessFaults(session), [], `accessibility faults on ${where}`);
}
