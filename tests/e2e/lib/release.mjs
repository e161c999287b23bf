// What the update test makes at run time from the built program: a signing key pair, installations
// of the program stamped with a version and the key, their archives and minisign signatures.
import { execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { chmodSync, cpSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const PLATFORM = "linux-x86_64";

// The marked slots the build writes the version and the update key into (CMake passes their
// layout to the test), rewritten in a copy of the program.
function slots() {
  const env = process.env;
  const layout = {
    version: { marker: env.KIVO_VERSION_MARKER, bytes: Number(env.KIVO_VERSION_SLOT_BYTES) },
    key: { marker: env.KIVO_UPDATE_KEY_MARKER, bytes: Number(env.KIVO_UPDATE_KEY_SLOT_BYTES) },
  };
  for (const slot of Object.values(layout)) {
    if (!slot.marker || !slot.bytes) throw new Error("the release slots' layout is not in the environment (run through ctest)");
  }
  return layout;
}

function slotAt(program, { marker }) {
  const at = program.indexOf(marker);
  if (at < 0 || program.indexOf(marker, at + 1) >= 0) throw new Error(`the program has no single slot ${marker}`);
  return at;
}

export function stampedVersion(programFile) {
  const program = readFileSync(programFile);
  const { version } = slots();
  const at = slotAt(program, version) + version.marker.length;
  return program.subarray(at, program.indexOf(0, at)).toString();
}

function stamp(program, slot, value) {
  const filled = Buffer.alloc(slot.bytes);
  const text = Buffer.from(slot.marker + value);
  if (text.length >= slot.bytes) throw new Error(`${value} does not fit its slot`);
  text.copy(filled);
  filled.copy(program, slotAt(program, slot));
}

// An Ed25519 key pair and minisign's formats: the public key as the program carries it (Base64
// of the public-key file) and signature files in the default mode (over the BLAKE2b-512 digest).
export function makeSigningKey() {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const raw = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const keyId = randomBytes(8);
  const keyLine = Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64");
  const idText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const publicFile = `untrusted comment: minisign public key ${idText}\n${keyLine}\n`;
  return {
    publicKey: Buffer.from(publicFile).toString("base64"),
    sign(file, trustedComment) {
      const digest = createHash("blake2b512").update(file).digest();
      const signature = sign(null, digest, privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      return [
        "untrusted comment: signature from minisign secret key",
        Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64"),
        `trusted comment: ${trustedComment}`,
        global.toString("base64"),
        "",
      ].join("\n");
    },
  };
}

export function releaseComment(version, file) {
  return `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${file}\tversion:${version}\tplatform:${PLATFORM}`;
}

// A self-contained installation in `folder`: the built program without its debug information,
// stamped with `version` and the key, the resources beside it and install.json.
export function makeInstallation(buildDir, folder, version, publicKey) {
  mkdirSync(folder, { recursive: true });
  const programFile = join(folder, "kivoland");
  execFileSync("strip", ["--strip-debug", "-o", programFile, join(buildDir, "kivoland")]);
  const program = readFileSync(programFile);
  const layout = slots();
  stamp(program, layout.version, version);
  stamp(program, layout.key, publicKey);
  writeFileSync(programFile, program);
  chmodSync(programFile, 0o755);
  cpSync(join(buildDir, "resources"), join(folder, "resources"), { recursive: true, dereference: true });
  writeFileSync(join(folder, "install.json"), JSON.stringify({ platform: PLATFORM }));
  return programFile;
}

// The archive of an installation folder's content, as an update carries it.
export function packInstallation(folder, archive) {
  execFileSync("tar", ["-czf", archive, "-C", folder, "."]);
  return readFileSync(archive);
}

export function sha256(file) {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}
